#version 450
#pragma use_vulkan_memory_model
#extension GL_KHR_memory_scope_semantics : require
// On the Vulkan memory model (VulkanMemoryModel), with a device-scope
// atomic (VulkanMemoryModelDeviceScope): word 0 = 7 + the push word.
layout(local_size_x = 1) in;
layout(push_constant) uniform P { uint k; } pc;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  atomicStore(o.w[0], 7u + pc.k, gl_ScopeDevice, gl_StorageSemanticsBuffer, gl_SemanticsRelease);
}
