// RMS_TIMEOUT=<seconds>: a limit on the run from its first Vulkan call to
// the end of its last wait, so that a kernel that never finishes, or a
// pipeline the driver compiles for minutes, ends the run instead of hanging
// it. A watchdog thread holds the limit; the submission's own wait has it too.
#pragma once

#include "vulkan/context.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace gpu {

// The limit in nanoseconds; 0 (no limit) when `value` is unset, empty, zero
// or not a plain decimal number such as `2` or `0.25`.
uint64_t timeout_ns(const char* value);

// RMS_TIMEOUT as read once: the limit (0: none) and the value as written,
// which the message past the limit quotes.
struct Timeout {
    uint64_t ns = 0;
    const char* value = nullptr;
};

// The run's limit, parsed on the first call from the settings.
const Timeout& run_timeout();

// Starts the limit `t` now; nothing when there is no limit. Call before the
// run's first Vulkan call.
void start_watchdog(const Timeout& t);

// The run's last wait is over: what follows (the dump) is not limited.
void stop_watchdog();

// The device is lost (a kernel faulted, or read a bad address): one line,
// and status 1 at once, as in submit_within.
[[noreturn]] void end_device_lost();

// While `on`, a crash inside the driver (a software device runs shaders on
// the host's threads, where a bad buffer address is a SIGSEGV) ends the run
// with one line and status 1 instead of a silent signal. Outside, a
// signal goes where it went before.
void guard_gpu_faults(bool on);

// What the run is doing, for the line past the limit: its set-up (device,
// checks, buffers), the driver's compile of a pipeline (any number at
// once), or a wait for GPU work.
enum class LimitPhase { setup, pipelines, gpu_work };
void enter_phase(LimitPhase p);
void leave_phase(LimitPhase p);

// The phase the line past the limit names now: "GPU work" during a wait,
// else "pipeline creation" while one is compiled, else "set-up".
const char* phase_text();

// Submits `sub` with a fence and waits at most `t.ns`. Past the limit, or
// when the device is lost, the process ends at once with status 1: the
// driver's threads may still be busy with the work, and an ordinary exit
// could wait for them.
void submit_within(const Ctx& c, const VkSubmitInfo& sub, const Timeout& t);

}  // namespace gpu
