#version 450
// Workgroup size from specialisation constant 0 (default 2). Compiled for
// vulkan1.3, which declares that size with LocalSizeId: valid only on a
// device created with maintenance4, which the run then enables.
// Every invocation writes 0xa0 + its index.
layout(local_size_x_id = 0) in;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  o.w[gl_LocalInvocationIndex] = 0xa0u + gl_LocalInvocationIndex;
}
