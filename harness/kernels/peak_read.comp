#version 450
// Peak read bandwidth: every vec4 of the source read once per pass. The sum
// is stored only when it hits a value a zero buffer never gives, so the
// reads cannot be dropped and almost nothing is written.
layout(local_size_x = 256) in;
layout(std430, set = 0, binding = 0) readonly buffer Src { vec4 v[]; } src;
layout(std430, set = 0, binding = 1) writeonly buffer Out { vec4 v[]; } o;
layout(push_constant) uniform Push { uint n; } p;  // vec4 words
void main() {
  const uint stride = gl_NumWorkGroups.x * 256u;
  vec4 acc = vec4(0.0);
  for (uint i = gl_GlobalInvocationID.x; i < p.n; i += stride)
    acc += src.v[i];
  if (acc.x == -1.0)
    o.v[gl_LocalInvocationID.x] = acc;
}
