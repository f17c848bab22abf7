#version 450
// Copies the three push-constant words into words 0..2 of binding 0.
layout(local_size_x = 1) in;
layout(push_constant) uniform P { uint a; uint b; uint c; } pc;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() { o.w[0] = pc.a; o.w[1] = pc.b; o.w[2] = pc.c; }
