#version 450
// A storage block of uint v[N], N specialisation constant 0 (default 4):
// v[i] = i + 1.
layout(local_size_x = 1) in;
layout(constant_id = 0) const uint N = 4u;
layout(std430, set = 0, binding = 0) buffer Out { uint v[N]; } o;
void main() {
  for (uint i = 0u; i < N; i++) o.v[i] = i + 1u;
}
