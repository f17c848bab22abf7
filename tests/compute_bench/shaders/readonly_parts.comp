#version 450
// Bindings 0 and 2 are read only (NonWritable on every member); binding 1
// has one member that is written; binding 3 is read through one block and
// written through another.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) readonly buffer A { uint n; uint w[]; } a;
layout(std430, set = 0, binding = 1) buffer B { readonly uint n; uint w[]; } b;
layout(std430, set = 0, binding = 2) readonly buffer C { uint w[]; } c;
layout(std430, set = 0, binding = 3) readonly buffer D { uint w[]; } d;
layout(std430, set = 0, binding = 3) buffer E { uint w[]; } e;
void main() {
  b.w[0] = a.n + a.w[0] + c.w[0] + d.w[0];
  e.w[1] = b.n;
}
