#version 450
// A plain copy, one vec4 per invocation: the hand-written check of
// `compute_bench peak`'s copy figure.
layout(local_size_x = 256) in;
layout(std430, set = 0, binding = 0) readonly buffer Src { vec4 v[]; } src;
layout(std430, set = 0, binding = 1) writeonly buffer Dst { vec4 v[]; } dst;
void main() {
  dst.v[gl_GlobalInvocationID.x] = src.v[gl_GlobalInvocationID.x];
}
