#version 450
// Writes 0xb0 into word 0 of binding 0.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer B0 { uint w[]; } b0;
void main() { b0.w[0] = 0xb0u; }
