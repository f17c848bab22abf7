#version 450
// A storage block of one column-major mat2x3: two vec3 columns 16 bytes
// apart, so its 32 bytes end in 4 of padding and only bytes 0..27 are
// written: columns 1 2 3 and 4 5 6.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer M { mat2x3 m; } b;
void main() {
  for (int c = 0; c < 2; c++)
    for (int r = 0; r < 3; r++) b.m[c][r] = float(3 * c + r + 1);
}
