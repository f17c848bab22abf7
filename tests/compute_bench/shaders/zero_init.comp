#version 450
#extension GL_EXT_null_initializer : require
// Workgroup memory with a null initialiser, which needs
// shaderZeroInitializeWorkgroupMemory: words 0..3 = s[i] + 0x10.
layout(local_size_x = 1) in;
shared uint s[4] = {};
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  for (int i = 0; i < 4; i++) o.w[i] = s[i] + 0x10u;
}
