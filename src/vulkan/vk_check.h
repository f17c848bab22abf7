// The check around every Vulkan call that fails only through a driver or
// programming fault: one line naming the call, and status 1.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace gpu {

// The call's own text is printed, so call sites keep their variable names
// exactly as they should appear in the message.
#define VK_CHECK(expr)                                                                             \
    do {                                                                                           \
        VkResult vk_check_res_ = (expr);                                                           \
        if (vk_check_res_ != VK_SUCCESS) {                                                         \
            std::fprintf(stderr, "%s:%d: %s failed: %d\n", __FILE__, __LINE__, #expr,              \
                         static_cast<int>(vk_check_res_));                                         \
            std::exit(1);                                                                          \
        }                                                                                          \
    } while (0)

}  // namespace gpu
