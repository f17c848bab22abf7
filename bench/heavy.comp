#version 450
// bench/speed's kernel for pipeline builds: a long chain of arithmetic that
// the driver compiles in earnest; K (constant 0) makes each point's
// pipeline its own.
layout(local_size_x = 64) in;
layout(constant_id = 0) const uint K = 1u;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
layout(push_constant) uniform Push { uint a; } p;
#define STEP(i) x = x * 1664525u + (i + K); y ^= x >> (i % 13u + 1u); x += y * (K + i);
#define STEP8(i) STEP(i) STEP(i + 1u) STEP(i + 2u) STEP(i + 3u) STEP(i + 4u) STEP(i + 5u) STEP(i + 6u) STEP(i + 7u)
#define STEP64(i) STEP8(i) STEP8(i + 8u) STEP8(i + 16u) STEP8(i + 24u) STEP8(i + 32u) STEP8(i + 40u) STEP8(i + 48u) STEP8(i + 56u)
void main() {
  uint x = gl_GlobalInvocationID.x + p.a, y = K;
  STEP64(0u) STEP64(64u) STEP64(128u) STEP64(192u)
  STEP64(256u) STEP64(320u) STEP64(384u) STEP64(448u)
  if (gl_GlobalInvocationID.x < o.w.length())
    o.w[gl_GlobalInvocationID.x] = x + y;
}
