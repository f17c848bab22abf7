#version 450
// Declares two push words; a stage that pushes one gets a 4-byte range,
// which the validation layer reports at pipeline creation.
layout(local_size_x = 1) in;
layout(push_constant) uniform P { uint a; uint b; } pc;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() { o.w[0] = pc.a + pc.b; }
