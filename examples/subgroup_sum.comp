#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_arithmetic : require
// One partial sum per subgroup: sums[s] = sum of the values of subgroup s.
// Run with full subgroups and a required size, the partition is fixed:
// subgroup s covers values [s*size, (s+1)*size).
layout(local_size_x = 32) in;
layout(set = 0, binding = 0) readonly buffer V { uint v[]; };
layout(set = 0, binding = 1) writeonly buffer S { uint sums[]; };

void main() {
    uint s = gl_WorkGroupID.x * gl_NumSubgroups + gl_SubgroupID;
    uint total = subgroupAdd(v[gl_GlobalInvocationID.x]);
    if (subgroupElect())
        sums[s] = total;
}
