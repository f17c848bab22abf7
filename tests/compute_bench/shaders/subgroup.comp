#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_arithmetic : require
// Word 0: gl_SubgroupSize; word 1: active invocations in the first
// subgroup; word 2: subgroups in the workgroup.
layout(local_size_x = 32) in;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  uint n = subgroupAdd(1u);
  if (gl_LocalInvocationIndex == 0u) {
    o.w[0] = gl_SubgroupSize;
    o.w[1] = n;
    o.w[2] = gl_NumSubgroups;
  }
}
