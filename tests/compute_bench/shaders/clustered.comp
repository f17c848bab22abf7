#version 450
#extension GL_KHR_shader_subgroup_clustered : require
// A clustered subgroup operation (GroupNonUniformClustered).
layout(local_size_x = 4) in;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() { o.w[gl_LocalInvocationIndex] = subgroupClusteredAdd(1u, 2u); }
