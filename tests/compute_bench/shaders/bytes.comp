#version 450
#extension GL_EXT_shader_8bit_storage : require
// Reads bytes 16 and 17 of binding 0 and its byte length, which the dump of
// an 18-byte buffer cannot show.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer In { uint8_t b[]; } src;
layout(std430, set = 0, binding = 1) buffer Out { uint w[]; } o;
void main() {
  o.w[0] = uint(src.b[16]);
  o.w[1] = uint(src.b[17]);
  o.w[2] = uint(src.b.length());
}
