#version 450
// A workgroup array of N / 4 words, N specialisation constant 0 (default
// 8): N = 2 leaves it no elements, which is invalid. Word 0 = 5 + N / 4.
layout(local_size_x = 1) in;
layout(constant_id = 0) const uint N = 8u;
shared uint a[N / 4u];
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  a[0] = 5u;
  barrier();
  o.w[0] = a[0] + N / 4u;
}
