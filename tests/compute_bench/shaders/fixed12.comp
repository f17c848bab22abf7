#version 450
// A storage block of a fixed uint v[12] (48 bytes): v[i] = i + 1.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer Out { uint v[12]; } o;
void main() {
  for (uint i = 0u; i < 12u; i++) o.v[i] = i + 1u;
}
