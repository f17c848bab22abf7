#version 450
// First stage: tmp[i] = x[i] * x[i].
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) readonly buffer X { uint x[]; };
layout(set = 0, binding = 1) writeonly buffer T { uint tmp[]; };

void main() {
    uint i = gl_GlobalInvocationID.x;
    tmp[i] = x[i] * x[i];
}
