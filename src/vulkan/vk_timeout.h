// RMS_TIMEOUT=<seconds>: a limit on the run from its first Vulkan call to
// the end of its last wait, so that a kernel that never finishes, or a
// pipeline the driver compiles for minutes, ends the run instead of hanging
// it. A watchdog thread holds the limit; the submission's own wait has it too.
#pragma once

#include "vulkan/vk_util.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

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

// Past the limit: one line and status 1 at once, from whichever of the
// watchdog and the wait gets there first; the other never returns. The
// driver's threads may still be busy with the work, and an ordinary exit
// could wait for them.
[[noreturn]] inline void end_past_limit(const char* value)
{
    static std::atomic_flag ended = ATOMIC_FLAG_INIT;
    if (ended.test_and_set()) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::fprintf(stderr, "GPU work did not finish within %s s\n", printable(value).c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}

// The watchdog's state. Never destroyed: the thread may still wait on it
// while the process exits.
struct Watchdog {
    std::mutex m;
    std::condition_variable cv;
    bool stopped = false;
};

inline Watchdog& watchdog()
{
    static Watchdog* w = new Watchdog;
    return *w;
}

// Starts the limit of RMS_TIMEOUT (`value`, as timeout_ns reads it) now;
// nothing when there is no limit. Call before the run's first Vulkan call.
inline void start_watchdog(const char* value)
{
    const uint64_t limit = timeout_ns(value);
    if (limit == 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(std::min<uint64_t>(limit, uint64_t{1} << 62));
    std::thread([deadline, value]() {
        Watchdog& w = watchdog();
        std::unique_lock<std::mutex> lock(w.m);
        if (!w.cv.wait_until(lock, deadline, [&w] { return w.stopped; }))
            end_past_limit(value);
    }).detach();
}

// The run's last wait is over: what follows (the dump) is not limited.
inline void stop_watchdog()
{
    Watchdog& w = watchdog();
    {
        std::lock_guard<std::mutex> lock(w.m);
        w.stopped = true;
    }
    w.cv.notify_all();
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
        end_past_limit(value);
    if (res == VK_ERROR_DEVICE_LOST)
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
