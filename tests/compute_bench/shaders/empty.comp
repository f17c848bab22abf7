#version 450
// No buffers, no push constants.
layout(local_size_x = 1) in;
void main() {}
