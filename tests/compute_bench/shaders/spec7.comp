#version 450
// Copies specialisation constants 0..6 into words 0..6 of binding 0. The
// defaults (0xd0..0xd6) show through when the run gives no value.
layout(local_size_x = 1) in;
layout(constant_id = 0) const uint S0 = 0xd0u;
layout(constant_id = 1) const uint S1 = 0xd1u;
layout(constant_id = 2) const uint S2 = 0xd2u;
layout(constant_id = 3) const uint S3 = 0xd3u;
layout(constant_id = 4) const uint S4 = 0xd4u;
layout(constant_id = 5) const uint S5 = 0xd5u;
layout(constant_id = 6) const uint S6 = 0xd6u;
layout(std430, set = 0, binding = 0) buffer Out { uint w[]; } o;
void main() {
  o.w[0] = S0; o.w[1] = S1; o.w[2] = S2; o.w[3] = S3;
  o.w[4] = S4; o.w[5] = S5; o.w[6] = S6;
}
