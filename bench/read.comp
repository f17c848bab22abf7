#version 450
// Reads one vec4 per invocation; stores only on a value a zero buffer never
// holds, so the reads stay and almost nothing is written.
layout(local_size_x = 256) in;
layout(std430, set = 0, binding = 0) readonly buffer Src { vec4 v[]; } src;
layout(std430, set = 0, binding = 1) writeonly buffer Out { vec4 v[]; } o;
void main() {
  const vec4 a = src.v[gl_GlobalInvocationID.x];
  if (a.x == -1.0)
    o.v[gl_LocalInvocationID.x] = a;
}
