#version 450
// Time spent in few workgroups: every invocation steps a generator push[0]
// times (llvmpipe ends any loop after 65535 iterations), counts itself in
// word 0 of binding 0 and raises word 1 to the steps it ran. Binding 1
// takes each invocation's last value, so the loop cannot be dropped.
layout(local_size_x = 64) in;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
layout(std430, set = 0, binding = 1) buffer Sink { uint w[]; } sink;
layout(push_constant) uniform Push { uint steps; } p;
void main() {
  uint x = gl_GlobalInvocationID.x;
  uint i = 0u;
  for (; i < p.steps; i++)
    x = x * 1664525u + 1013904223u;
  atomicAdd(o.w[0], 1u);
  atomicMax(o.w[1], i);
  sink.w[gl_GlobalInvocationID.x] = x;
}
