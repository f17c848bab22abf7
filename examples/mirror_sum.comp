#version 450
// Second stage: y[i] = tmp[i] + tmp[n - 1 - i]. Each invocation reads a word
// that another workgroup of the first stage wrote, so the result is right only
// if the barrier between the stages orders them.
layout(local_size_x = 4) in;
layout(set = 0, binding = 0) readonly buffer T { uint tmp[]; };
layout(set = 0, binding = 1) writeonly buffer Y { uint y[]; };
layout(push_constant) uniform Push { uint n; };

void main() {
    uint i = gl_GlobalInvocationID.x;
    y[i] = tmp[i] + tmp[n - 1u - i];
}
