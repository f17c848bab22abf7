#version 450
// Peak copy bandwidth: every vec4 read from one buffer and written to
// another, once per pass.
layout(local_size_x = 256) in;
layout(std430, set = 0, binding = 0) readonly buffer Src { vec4 v[]; } src;
layout(std430, set = 0, binding = 1) writeonly buffer Dst { vec4 v[]; } dst;
layout(push_constant) uniform Push { uint n; } p;  // vec4 words
void main() {
  const uint stride = gl_NumWorkGroups.x * 256u;
  for (uint i = gl_GlobalInvocationID.x; i < p.n; i += stride)
    dst.v[i] = src.v[i];
}
