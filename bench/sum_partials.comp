#version 450
// The check of bench/check_stage: one workgroup sums the n partial sums
// that bench/reduce.comp left in part into total[0].
layout(local_size_x = 256) in;
layout(std430, set = 0, binding = 0) readonly buffer Part { uint w[]; } part;
layout(std430, set = 0, binding = 1) writeonly buffer Total { uint t[]; } total;
layout(push_constant) uniform Push { uint n; } p;
shared uint s[256];
void main() {
  const uint lid = gl_LocalInvocationID.x;
  uint sum = 0u;
  for (uint i = lid; i < p.n; i += 256u)
    sum += part.w[i];
  s[lid] = sum;
  barrier();
  for (uint k = 128u; k > 0u; k /= 2u) {
    if (lid < k)
      s[lid] += s[lid + k];
    barrier();
  }
  if (lid == 0u)
    total.t[0] = s[0];
}
