#version 450
// Words 0..2 of binding 0 receive the word counts that bindings 0..2 see,
// which shows each binding covers its whole buffer.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer B0 { uint w[]; } b0;
layout(std430, set = 0, binding = 1) buffer B1 { uint w[]; } b1;
layout(std430, set = 0, binding = 2) buffer B2 { uint w[]; } b2;
void main() {
  b0.w[0] = uint(b0.w.length());
  b0.w[1] = uint(b1.w.length());
  b0.w[2] = uint(b2.w.length());
}
