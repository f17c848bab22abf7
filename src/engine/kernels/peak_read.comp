#version 450
// Peak read bandwidth: every vec4 of the source read once per pass, one per
// invocation (on llvmpipe markedly faster than a loop over many). The value
// is stored only when it is one a zero buffer never holds, so the reads
// cannot be dropped and almost nothing is written.
layout(local_size_x = 256) in;
layout(std430, set = 0, binding = 0) readonly buffer Src { vec4 v[]; } src;
layout(std430, set = 0, binding = 1) writeonly buffer Out { vec4 v[]; } o;
layout(push_constant) uniform Push { uint n; } p;  // vec4 words
void main() {
  const uint i = (gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x) * 256u + gl_LocalInvocationID.x;
  if (i >= p.n)
    return;
  const vec4 a = src.v[i];
  if (a.x == -1.0)
    o.v[gl_LocalInvocationID.x] = a;
}
