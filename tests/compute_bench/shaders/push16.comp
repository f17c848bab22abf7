#version 450
#extension GL_EXT_shader_16bit_storage : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
// 16-bit push constants (StoragePushConstant16): word 0 = h[0] * h[1].
layout(local_size_x = 1) in;
layout(push_constant) uniform P { uint16_t h[2]; } pc;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() { o.w[0] = uint(pc.h[0]) * uint(pc.h[1]); }
