// compute_bench peak: what the device can do at best, measured with the
// built-in kernels (read, write and copy bandwidth over buffers much larger
// than any cache, f32 fused multiply-add rate), each timed with auto mode,
// and kept per device and driver so that throughput lines can give a share
// of it.
#pragma once

#include "base/result.h"
#include "engine/auto_time.h"
#include "engine/passes.h"

#include <string>
#include <vector>

namespace engine {

using namespace base;

// Steps of each fma chain per pass; with 256 workgroups of 256 invocations
// and 8 vec4 chains a pass is 2^32 FLOP (2 per lane and step).
constexpr uint32_t kPeakFmaSteps = 1024;
constexpr uint32_t kPeakFmaGroups = 256;
// Warm-up passes before each kernel: enough to touch every page and build
// the driver's state, few since each pass moves hundreds of MB.
constexpr uint32_t kPeakWarmup = 3;

// One kernel of the measurement and what one pass of it does.
struct PeakKernel {
    const char* what;  // read, write, copy, fma
    PointRun run;
    double work;  // bytes moved, or FLOP, per pass
};

// The kernels in the order they are timed, over their buffers, with the
// rule that times each.
struct PeakBench {
    Recorder rec;
    AutoRule rule;
    std::vector<PeakKernel> kernels;
};

// <cache_dir()>/peak-<vendor>-<device>-<driver>.json, beside the module
// cache, or "" when there is no cache directory.
std::string peak_cache_path(const Ctx& c);

// The buffers (RMS_PEAK_BYTES, default 256 MiB, capped) and kernels. The
// device must have timestamps (need_timestamps).
base::Result<PeakBench> make_peak_bench(const Ctx& c);

// Times one kernel under RMS_BENCH=auto's rule until it stops.
AutoProgress time_peak_kernel(const Ctx& c, PeakBench& b, const PeakKernel& k);

// The kernel's figure, GB/s or GFLOP/s, at the median time of a pass.
double peak_rate(const PeakKernel& k, double median_us);

}  // namespace engine
