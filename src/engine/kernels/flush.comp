#version 450
// RMS_BENCH_COLD: overwrites a scratch buffer larger than the caches before
// a timed pass, so that the pass finds none of its own data there. One vec4
// per invocation, the workgroups laid out in rows (x * y covers the words).
layout(local_size_x = 256) in;
layout(std430, set = 0, binding = 0) writeonly buffer Scratch { uvec4 v[]; } s;
layout(push_constant) uniform Push { uint n; uint stamp; } p;  // n: uvec4 words
void main() {
  const uint i = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 256u + gl_LocalInvocationID.x;
  if (i < p.n)
    s.v[i] = uvec4(p.stamp ^ i);
}
