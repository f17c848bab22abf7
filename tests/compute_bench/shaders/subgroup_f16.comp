#version 450
#extension GL_EXT_shader_explicit_arithmetic_types_float16 : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_EXT_shader_subgroup_extended_types_float16 : require
// subgroupAdd on float16_t, which needs shaderSubgroupExtendedTypes. Four
// invocations in one subgroup add 1 + 2 + 3 + 4: word 0 = 10.
layout(local_size_x = 4) in;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  float16_t s = subgroupAdd(float16_t(gl_LocalInvocationIndex + 1u));
  if (gl_LocalInvocationIndex == 0u) o.w[0] = uint(s);
}
