#version 450
// A push block of uvec3 a[2] (array stride 16): it reads bytes 0..27 (7
// words). Words 0..5 of binding 0 receive a[0] and a[1].
layout(local_size_x = 1) in;
layout(push_constant) uniform P { uvec3 a[2]; } pc;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++) o.w[3 * i + j] = pc.a[i][j];
}
