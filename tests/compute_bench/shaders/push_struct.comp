#version 450
// A push block of S s[2], S = {uint x; uvec3 v;}: v at 16, stride 32, so
// it reads bytes 0..59 (15 words). Words 0..7 of binding 0 receive x and v
// of s[0], then of s[1].
layout(local_size_x = 1) in;
struct S { uint x; uvec3 v; };
layout(push_constant) uniform P { S s[2]; } pc;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  for (int i = 0; i < 2; i++) {
    o.w[4 * i] = pc.s[i].x;
    for (int j = 0; j < 3; j++) o.w[4 * i + 1 + j] = pc.s[i].v[j];
  }
}
