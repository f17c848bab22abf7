#version 450
// A std140 push block of one row-major mat2x3: three vec2 rows 16 bytes
// apart, so it reads bytes 0..39 (10 words). Words 0..5 of binding 0
// receive the six elements, column by column, as integers.
layout(local_size_x = 1) in;
layout(std140, push_constant) uniform P { layout(row_major) mat2x3 m; } pc;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  for (int c = 0; c < 2; c++)
    for (int r = 0; r < 3; r++) o.w[3 * c + r] = uint(pc.m[c][r]);
}
