#version 450
#extension GL_EXT_shader_atomic_float : require
// A float atomic add (AtomicFloat32AddEXT), which needs a device extension.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer Out { float f[]; } o;
void main() { atomicAdd(o.f[0], 1.0); }
