#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// Follows addresses read from a buffer: out[i] = *ptrs[i] for the first
// four, and out[4] = the word at the push constant's address.
layout(local_size_x = 1) in;
layout(buffer_reference, std430) buffer Ref { uint v; };
layout(std430, binding = 0) buffer Ptrs { Ref p[4]; } ptrs;
layout(std430, binding = 1) buffer Out { uint w[]; } o;
layout(push_constant) uniform P { Ref r; } pc;
void main() {
  for (int i = 0; i < 4; i++)
    o.w[i] = ptrs.p[i].v;
  o.w[4] = pc.r.v;
}
