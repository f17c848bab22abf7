#version 450
// y[i] = a * x[i] + y[i] for the first n floats; push: a (a float), n.
layout(local_size_x = 64) in;
layout(push_constant) uniform P { float a; uint n; } pc;
layout(std430, set = 0, binding = 0) readonly buffer X { float v[]; } x;
layout(std430, set = 0, binding = 1) buffer Y { float v[]; } y;
void main() {
  uint i = gl_GlobalInvocationID.x;
  if (i < pc.n && i < uint(x.v.length()) && i < uint(y.v.length()))
    y.v[i] = pc.a * x.v[i] + y.v[i];
}
