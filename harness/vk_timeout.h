// RMS_TIMEOUT=<seconds>: the run's one submission waited for with a limit,
// so that a kernel that never finishes ends the run instead of hanging it.
#pragma once

#include "vk_util.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// The limit in nanoseconds; 0 (no limit) when `value` is unset, empty, zero
// or not a plain decimal number such as `2` or `0.25`.
inline uint64_t timeout_ns(const char* value)
{
    if (value == nullptr)
        return 0;
    size_t digits = 0;
    size_t dots = 0;
    for (const char* p = value; *p; p++) {
        if (std::isdigit(static_cast<unsigned char>(*p)))
            digits++;
        else if (*p == '.')
            dots++;
        else
            return 0;
    }
    if (digits == 0 || dots > 1)
        return 0;
    const double seconds = std::strtod(value, nullptr);
    if (seconds <= 0.0)
        return 0;
    const double ns = std::round(seconds * 1e9);
    if (ns >= 18446744073709551615.0)
        return UINT64_MAX;  // what vkWaitForFences takes as no limit anyway
    // A positive limit below half a nanosecond is still a limit.
    return ns < 1.0 ? 1 : static_cast<uint64_t>(ns);
}

// Submits `sub` with a fence and waits at most `limit_ns`. Past the limit,
// or when the device is lost, the process ends at once with status 1: the
// driver's threads may still be busy with the work, and an ordinary exit
// could wait for them.
inline void submit_within(const Ctx& c, const VkSubmitInfo& sub, uint64_t limit_ns,
                          const char* value)
{
    VkFenceCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    VkFence fence;
    VK_CHECK(vkCreateFence(c.dev, &fci, nullptr, &fence));
    VK_CHECK(vkQueueSubmit(c.queue, 1, &sub, fence));
    VkResult res = vkWaitForFences(c.dev, 1, &fence, VK_TRUE, limit_ns);
    if (res == VK_TIMEOUT)
        std::fprintf(stderr, "GPU work did not finish within %s s\n", printable(value).c_str());
    else if (res == VK_ERROR_DEVICE_LOST)
        std::fprintf(stderr, "device lost while waiting for GPU work (VK_ERROR_DEVICE_LOST)\n");
    else if (res != VK_SUCCESS)
        std::fprintf(stderr, "%s:%d: vkWaitForFences(c.dev, 1, &fence, VK_TRUE, limit_ns) failed: %d\n",
                     __FILE__, __LINE__, static_cast<int>(res));
    if (res != VK_SUCCESS) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(1);
    }
}
