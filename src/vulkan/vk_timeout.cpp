#include "vulkan/vk_timeout.h"

#include "base/settings.h"
#include "base/text.h"
#include "vulkan/vk_check.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace gpu {

using namespace base;

uint64_t timeout_ns(const char* value)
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

const Timeout& run_timeout()
{
    static const Timeout t = [] {
        const char* value = base::settings().timeout.c_str();
        return Timeout{timeout_ns(value), value};
    }();
    return t;
}

static std::atomic<int> pipelines_building{0};
static std::atomic<bool> waiting_for_gpu{false};

void enter_phase(LimitPhase p)
{
    if (p == LimitPhase::pipelines)
        pipelines_building++;
    else if (p == LimitPhase::gpu_work)
        waiting_for_gpu = true;
}

void leave_phase(LimitPhase p)
{
    if (p == LimitPhase::pipelines)
        pipelines_building--;
    else if (p == LimitPhase::gpu_work)
        waiting_for_gpu = false;
}

const char* phase_text()
{
    if (waiting_for_gpu)
        return "GPU work";
    if (pipelines_building > 0)
        return "pipeline creation";
    return "set-up";
}

// Past the limit: one line and status 1 at once, from whichever of the
// watchdog and the wait gets there first; the other never returns. The
// driver's threads may still be busy with the work, and an ordinary exit
// could wait for them.
[[noreturn]] static void end_past_limit(const char* value)
{
    static std::atomic_flag ended = ATOMIC_FLAG_INIT;
    if (ended.test_and_set()) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    std::fprintf(stderr, "%s did not finish within %s s\n", phase_text(), printable(value).c_str());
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

static Watchdog& watchdog()
{
    static Watchdog* w = new Watchdog;
    return *w;
}

void start_watchdog(const Timeout& t)
{
    if (t.ns == 0)
        return;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::nanoseconds(std::min<uint64_t>(t.ns, uint64_t{1} << 62));
    const char* value = t.value;
    std::thread([deadline, value]() {
        Watchdog& w = watchdog();
        std::unique_lock<std::mutex> lock(w.m);
        if (!w.cv.wait_until(lock, deadline, [&w] { return w.stopped; }))
            end_past_limit(value);
    }).detach();
}

void stop_watchdog()
{
    Watchdog& w = watchdog();
    {
        std::lock_guard<std::mutex> lock(w.m);
        w.stopped = true;
    }
    w.cv.notify_all();
}

static std::atomic<bool> g_gpu_running{false};
static struct sigaction g_before[2];

static void on_gpu_fault(int sig)
{
    const int i = sig == SIGBUS;
    if (!g_gpu_running.load()) {
        // Not ours: the handler from before takes the signal when the
        // faulting instruction runs again.
        sigaction(sig, &g_before[i], nullptr);
        return;
    }
    static const char* const lines[2] = {
        "the driver crashed while running GPU work (SIGSEGV): a shader may have used a bad "
        "address\n",
        "the driver crashed while running GPU work (SIGBUS): a shader may have used a bad "
        "address\n"};
    // The main thread waits inside the driver, not in stdio: the dumps of
    // earlier points may still be flushed.
    std::fflush(stdout);
    ssize_t w = write(2, lines[i], std::strlen(lines[i]));
    (void)w;
    _exit(1);
}

void guard_gpu_faults(bool on)
{
    static bool installed = false;
    if (on && !installed) {
        struct sigaction sa {};
        sa.sa_handler = on_gpu_fault;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &g_before[0]);
        sigaction(SIGBUS, &sa, &g_before[1]);
        installed = true;
    }
    g_gpu_running.store(on);
}

void end_device_lost()
{
    std::fprintf(stderr, "device lost while waiting for GPU work (VK_ERROR_DEVICE_LOST)\n");
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(1);
}

void submit_within(const Ctx& c, const VkSubmitInfo& sub, const Timeout& t)
{
    const uint64_t limit_ns = t.ns;
    // One fence for the device, reset after each wait: a long sweep makes
    // thousands of submissions, and a fence each would grow without bound.
    static VkDevice fence_dev = VK_NULL_HANDLE;
    static VkFence fence = VK_NULL_HANDLE;
    if (fence_dev != c.dev) {
        VkFenceCreateInfo fci{};
        fci.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
        VK_CHECK(vkCreateFence(c.dev, &fci, nullptr, &fence));
        fence_dev = c.dev;
    }
    enter_phase(LimitPhase::gpu_work);
    const VkResult sent = vkQueueSubmit(c.queue, 1, &sub, fence);
    if (sent == VK_ERROR_DEVICE_LOST)
        end_device_lost();
    VK_CHECK(sent);
    VkResult res = vkWaitForFences(c.dev, 1, &fence, VK_TRUE, limit_ns);
    if (res == VK_TIMEOUT)
        end_past_limit(t.value);
    if (res == VK_ERROR_DEVICE_LOST)
        end_device_lost();
    if (res != VK_SUCCESS)
        std::fprintf(stderr,
                     "%s:%d: vkWaitForFences(c.dev, 1, &fence, VK_TRUE, limit_ns) failed: %d\n",
                     __FILE__, __LINE__, static_cast<int>(res));
    if (res != VK_SUCCESS) {
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(1);
    }
    VK_CHECK(vkResetFences(c.dev, 1, &fence));
    leave_phase(LimitPhase::gpu_work);
}

}  // namespace gpu
