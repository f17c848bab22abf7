#version 450
// What a sweep point set: word 0 the workgroup size (constant 0), word 1 the
// macro E, word 2 constant 1, word 3 the push word; word 4 counts the runs
// that saw this buffer, so a point that is not freshly initialised shows.
#ifndef E
#define E 0
#endif
layout(local_size_x_id = 0) in;
layout(constant_id = 1) const uint C = 0;
layout(std430, binding = 0) buffer Out { uint v[]; };
layout(push_constant) uniform P { uint p; };
void main() {
    if (gl_GlobalInvocationID.x == 0) {
        v[0] = gl_WorkGroupSize.x;
        v[1] = E;
        v[2] = C;
        v[3] = p;
        v[4] += 1;
    }
}
