#version 450
// RMS_BENCH_COLD: overwrites a scratch buffer larger than the caches before
// a timed pass, so that the pass finds none of its own data there.
layout(local_size_x = 256) in;
layout(std430, set = 0, binding = 0) writeonly buffer Scratch { uvec4 v[]; } s;
layout(push_constant) uniform Push { uint n; uint stamp; } p;  // n: uvec4 words
void main() {
  const uint stride = gl_NumWorkGroups.x * 256u;
  for (uint i = gl_GlobalInvocationID.x; i < p.n; i += stride)
    s.v[i] = uvec4(p.stamp ^ i);
}
