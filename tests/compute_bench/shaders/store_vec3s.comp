#version 450
// A storage block of vec3 a[2]: elements 16 bytes apart, so its 32 bytes
// end in 4 of padding and only bytes 0..27 are written: 1 2 3 and 4 5 6.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer V { vec3 a[2]; } b;
void main() {
  b.a[0] = vec3(1.0, 2.0, 3.0);
  b.a[1] = vec3(4.0, 5.0, 6.0);
}
