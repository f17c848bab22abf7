// The two back ends a run needs: ggml's Vulkan device by index and its CPU
// back end. A broken Vulkan stack makes ggml throw while it counts the
// devices; that, like any back end that does not open, is an error line for
// the program to print.
#pragma once

#include "base/result.h"

#include <string>
#include <vector>

struct ggml_backend;

namespace bcheck {

struct Backends {
    ggml_backend* vk = nullptr;
    ggml_backend* cpu = nullptr;
    std::string description;  // the Vulkan device's, as ggml gives it
    std::string startup_log;  // what ggml logged while the two opened
};

// Opens both, or neither: on failure the line that says why.
base::Result<Backends> open_backends(int device);

void close_backends(Backends& b);

// The features the loaded CPU back end was built with (ggml's names, those
// set to "1"): they decide which of its SIMD paths run.
std::vector<std::string> cpu_features();

}  // namespace bcheck
