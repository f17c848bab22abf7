#version 450
// An array of two storage buffers at binding 0; compute_bench binds one
// buffer per binding.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer B { uint w[]; } b[2];
void main() { b[0].w[0] = 0xb0u; b[1].w[0] = 0xb1u; }
