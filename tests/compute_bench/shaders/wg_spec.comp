#version 450
// The workgroup size is specialisation constants 0, 1 and 2 (default 1 1 1);
// word 0 receives its x size and word 1 counts the invocations that ran.
layout(local_size_x_id = 0, local_size_y_id = 1, local_size_z_id = 2) in;
layout(std430, set = 0, binding = 0) buffer B { uint w[]; } b;
void main() {
  if (gl_LocalInvocationIndex == 0u) b.w[0] = gl_WorkGroupSize.x;
  atomicAdd(b.w[1], 1u);
}
