#version 450
// Binding i writes 0xb0 + i into its word i, so a dump shows which buffer
// sits at which binding.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer B0 { uint w[]; } b0;
layout(std430, set = 0, binding = 1) buffer B1 { uint w[]; } b1;
layout(std430, set = 0, binding = 2) buffer B2 { uint w[]; } b2;
void main() { b0.w[0] = 0xb0u; b1.w[1] = 0xb1u; b2.w[2] = 0xb2u; }
