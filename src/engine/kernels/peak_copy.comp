#version 450
// Peak copy bandwidth: every vec4 read from one buffer and written to
// another once per pass, one per invocation.
layout(local_size_x = 256) in;
layout(std430, set = 0, binding = 0) readonly buffer Src { vec4 v[]; } src;
layout(std430, set = 0, binding = 1) writeonly buffer Dst { vec4 v[]; } dst;
layout(push_constant) uniform Push { uint n; } p;  // vec4 words
void main() {
  const uint i = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 256u + gl_LocalInvocationID.x;
  if (i < p.n)
    dst.v[i] = src.v[i];
}
