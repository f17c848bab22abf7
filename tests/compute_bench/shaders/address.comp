#version 450
#extension GL_EXT_buffer_reference : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// A buffer reference in the push block (PhysicalStorageBufferAddresses),
// followed only when it is not null: word 0 = 0xad when it is null.
layout(local_size_x = 1) in;
layout(buffer_reference, std430) buffer Ref { uint v; };
layout(push_constant) uniform P { Ref r; } pc;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  o.w[0] = uint64_t(pc.r) == 0ul ? 0xadu : pc.r.v;
}
