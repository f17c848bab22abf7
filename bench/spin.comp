#version 450
// A kernel that only spends time: every invocation steps a linear
// congruential generator `push[0]` times (llvmpipe stops any loop after 65535
// iterations) and stores the result so the loop is not optimised away.
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
layout(push_constant) uniform Push { uint steps; } p;
void main() {
  uint x = gl_GlobalInvocationID.x;
  for (uint i = 0u; i < p.steps; i++)
    x = x * 1664525u + 1013904223u;
  o.w[gl_GlobalInvocationID.x % 64u] = x;
}
