#version 450
#extension GL_EXT_shader_8bit_storage : require
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
// 8-bit push constants (StoragePushConstant8): word 0 = b[0] + b[1] + b[2] + b[3].
layout(local_size_x = 1) in;
layout(push_constant) uniform P { uint8_t b[4]; } pc;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() { o.w[0] = uint(pc.b[0]) + uint(pc.b[1]) + uint(pc.b[2]) + uint(pc.b[3]); }
