#version 450
// Peak f32 fused multiply-add rate: eight independent vec4 chains per
// invocation, `iters` steps each (2 FLOP per lane and step). The result is
// stored only when it hits a value the chains never reach.
layout(local_size_x = 256) in;
layout(std430, set = 0, binding = 0) writeonly buffer Out { vec4 v[]; } o;
layout(push_constant) uniform Push { uint iters; } p;
void main() {
  const vec4 m = vec4(0.999);
  const vec4 c = vec4(0.001);
  vec4 x0 = vec4(float(gl_GlobalInvocationID.x) * 1e-6);
  vec4 x1 = x0 + 0.1, x2 = x0 + 0.2, x3 = x0 + 0.3;
  vec4 x4 = x0 + 0.4, x5 = x0 + 0.5, x6 = x0 + 0.6, x7 = x0 + 0.7;
  for (uint i = 0u; i < p.iters; i++) {
    x0 = fma(x0, m, c); x1 = fma(x1, m, c); x2 = fma(x2, m, c); x3 = fma(x3, m, c);
    x4 = fma(x4, m, c); x5 = fma(x5, m, c); x6 = fma(x6, m, c); x7 = fma(x7, m, c);
  }
  const vec4 s = ((x0 + x1) + (x2 + x3)) + ((x4 + x5) + (x6 + x7));
  if (s.x == -1.0)
    o.v[gl_LocalInvocationID.x] = s;
}
