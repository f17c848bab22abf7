#version 450
// c[i] = a[i] + b[i] for i < n. The element type T is a macro the run config
// sets (`define T=uint`; uint when unset), the workgroup size is
// specialisation constant 0, the element count n is the first push-constant
// word.
#ifndef T
#define T uint
#endif
layout(local_size_x_id = 0) in;
layout(set = 0, binding = 0) readonly buffer A { T a[]; };
layout(set = 0, binding = 1) readonly buffer B { T b[]; };
layout(set = 0, binding = 2) writeonly buffer C { T c[]; };
layout(push_constant) uniform Push { uint n; };

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i < n)
        c[i] = a[i] + b[i];
}
