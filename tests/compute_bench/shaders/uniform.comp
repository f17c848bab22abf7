#version 450
// Reads a uniform buffer at binding 0; compute_bench binds storage buffers.
layout(local_size_x = 1) in;
layout(std140, set = 0, binding = 0) uniform U { uint v; } u;
layout(std430, set = 0, binding = 1) buffer B { uint w[]; } b;
void main() { b.w[0] = u.v; }
