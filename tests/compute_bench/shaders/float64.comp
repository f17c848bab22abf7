#version 450
// Uses double, whose Float64 capability needs shaderFloat64, a feature the
// device is created without. Word 0 = 3 * k / 2 for push word k.
layout(local_size_x = 1) in;
layout(push_constant) uniform P { uint k; } pc;
layout(std430, set = 0, binding = 0) buffer B { uint w[]; } b;
void main() { b.w[0] = uint(double(pc.k) * 1.5lf); }
