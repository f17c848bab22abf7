#version 450
#extension GL_EXT_buffer_reference : require
// Reads the word at the push constant's address into out[0] and adds one
// to it there: only the address reaches that buffer, no binding does.
layout(local_size_x = 1) in;
layout(buffer_reference, std430) buffer Ref { uint v; };
layout(std430, binding = 0) writeonly buffer Out { uint w[]; } o;
layout(push_constant) uniform P { Ref r; } pc;
void main() {
  uint v = pc.r.v;
  o.w[0] = v;
  pc.r.v = v + 1;
}
