#version 450
// N words of workgroup memory, N being specialisation constant 0 (default
// 16): 4 * N bytes. Word 0 receives the sum of the shared words (N ones).
layout(local_size_x = 1) in;
layout(constant_id = 0) const uint N = 16u;
layout(std430, set = 0, binding = 0) buffer B { uint w[]; } b;
shared uint s[N];
void main() {
  for (uint i = 0u; i < N; i++) s[i] = 1u;
  barrier();
  uint sum = 0u;
  for (uint i = 0u; i < N; i++) sum += s[i];
  b.w[0] = sum;
}
