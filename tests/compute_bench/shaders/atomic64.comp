#version 450
#extension GL_EXT_shader_atomic_int64 : require
#extension GL_EXT_shader_explicit_arithmetic_types_int64 : require
// A 64-bit atomic on a buffer (Int64Atomics): the 64-bit value in words
// 0..1 gets 2^32 + 3 added.
layout(local_size_x = 1) in;
layout(std430, set = 0, binding = 0) buffer Out { uint64_t d[]; } o;
void main() { atomicAdd(o.d[0], 0x100000003ul); }
