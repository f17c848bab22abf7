#version 450
// A push block of one column-major mat2x3: two vec3 columns 16 bytes apart,
// so it reads bytes 0..27 (7 words). Words 0..5 of binding 0 receive the
// six elements, column by column, as integers.
layout(local_size_x = 1) in;
layout(push_constant) uniform P { mat2x3 m; } pc;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  for (int c = 0; c < 2; c++)
    for (int r = 0; r < 3; r++) o.w[3 * c + r] = uint(pc.m[c][r]);
}
