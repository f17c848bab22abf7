#version 450
// out[i] = in[i] + k for the first N words (N = constant 0, default 16),
// one invocation per word; in and out may be the same buffer.
layout(local_size_x = 16) in;
layout(constant_id = 0) const uint N = 16u;
layout(push_constant) uniform P { uint k; } pc;
layout(std430, set = 0, binding = 0) buffer In { uint w[]; } src;
layout(std430, set = 0, binding = 1) buffer Out { uint w[]; } dst;
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < N && i < uint(src.w.length()) && i < uint(dst.w.length()))
    dst.w[i] = src.w[i] + pc.k;
}
