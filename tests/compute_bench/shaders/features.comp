#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int16 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int8 : require
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_EXT_shader_16bit_storage : require
// Uses the optional features the device is created with (64-, 16- and 8-bit
// integers, half floats, 16-bit storage). The push word k keeps the
// arithmetic at run time; results for k = 3 in the comments.
layout(local_size_x = 1) in;
layout(push_constant) uniform P { uint k; } pc;
layout(std430, set = 0, binding = 0) buffer H { uint16_t h[]; } s16;
layout(std430, set = 0, binding = 1) buffer Out { uint w[]; } o;
void main() {
  uint64_t wide = uint64_t(pc.k) << 36;            // 0x3000000000
  o.w[0] = uint(wide >> 32);                        // 0x30
  uint16_t s = uint16_t(pc.k) * uint16_t(0x5555);   // 0xffff
  o.w[1] = uint(s);
  uint8_t b = uint8_t(pc.k) * uint8_t(100);         // 300 mod 256 = 0x2c
  o.w[2] = uint(b);
  float16_t f = float16_t(pc.k) * float16_t(0.5);   // 1.5
  o.w[3] = floatBitsToUint(float(f));               // 0x3fc00000
  o.w[4] = uint(s16.h[0]);                          // low half of word 0
  s16.h[1] = uint16_t(0xabcd);                      // high half of word 0
}
