#version 450
// The kernel of bench/sweep: a sum to one word per workgroup. Each
// invocation adds EPT words, read at a stride of the workgroup size so that
// neighbours read neighbours; the workgroup then halves its partial sums in
// shared memory (the workgroup size is a power of two).
#ifndef EPT
#define EPT 1
#endif
layout(local_size_x_id = 0) in;
layout(std430, set = 0, binding = 0) readonly buffer In { uint v[]; } src;
layout(std430, set = 0, binding = 1) writeonly buffer Out { uint w[]; } dst;
layout(push_constant) uniform Push { uint n; } p;
shared uint part[gl_WorkGroupSize.x];
void main() {
  const uint wg = gl_WorkGroupSize.x;
  const uint lid = gl_LocalInvocationID.x;
  const uint base = gl_WorkGroupID.x * wg * EPT + lid;
  uint sum = 0u;
  for (uint k = 0u; k < EPT; k++) {
    const uint i = base + k * wg;
    if (i < p.n)
      sum += src.v[i];
  }
  part[lid] = sum;
  barrier();
  for (uint s = wg / 2u; s > 0u; s /= 2u) {
    if (lid < s)
      part[lid] += part[lid + s];
    barrier();
  }
  if (lid == 0u)
    dst.w[gl_WorkGroupID.x] = part[0];
}
