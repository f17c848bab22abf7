#version 450
// Word 0 counts workgroups; workgroup (0,0,0) stores gl_NumWorkGroups in
// words 1..3.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  atomicAdd(o.w[0], 1u);
  if (gl_WorkGroupID == uvec3(0u)) {
    o.w[1] = gl_NumWorkGroups.x;
    o.w[2] = gl_NumWorkGroups.y;
    o.w[3] = gl_NumWorkGroups.z;
  }
}
