#version 450
// Its one storage buffer is at set 1, where compute_bench binds nothing.
layout(local_size_x = 1) in;
layout(std430, set = 1, binding = 0) buffer B { uint w[]; } b;
void main() { b.w[0] = 0xb0u; }
