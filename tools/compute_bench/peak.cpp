// compute_bench peak: each built-in kernel timed by auto mode, the figures
// printed and kept for this device and driver.
#include "commands.h"

#include "engine/peak.h"
#include "report/console.h"
#include "report/peak_file.h"
#include "vulkan/vk_validation.h"

using namespace gpu;
using namespace engine;
using namespace report;

Outcome peak_command()
{
    base::Result<Ctx> ctx = make_ctx();
    if (!ctx)
        return failed(ctx.error);
    const Ctx& c = *ctx;
    const base::Status timestamps = need_timestamps(c);
    if (!timestamps)
        return failed(*timestamps.error);
    base::Result<PeakBench> bench = make_peak_bench(c);
    if (!bench)
        return failed(bench.error);
    PeakBench& b = *bench;
    // Slots follow kernel order and are read back by index: 0 read, 1 write, 2 copy, 3 fma.
    double rate[4] = {};
    for (size_t k = 0; k < b.kernels.size(); k++) {
        const AutoProgress p = time_peak_kernel(c, b, b.kernels[k]);
        // A kernel that never reaches the tight state gets a noise note, but its median is still
        // used for the rate.
        if (p.state != AutoState::tight)
            note_kernel_noise(b.kernels[k].what, p.ci);
        rate[k] = peak_rate(b.kernels[k], p.ci.median);
    }
    Peak p;
    p.read = rate[0];
    p.write = rate[1];
    p.copy = rate[2];
    p.fma = rate[3];
    p.known = true;
    print_peak(p);
    // The figures are already printed, so a store failure only changes the status and adds the
    // error line.
    const base::Status stored = store_peak(peak_cache_path(c), device_facts(c), p);
    if (!stored)
        return failed(*stored.error, validation_status(1));
    return {validation_status(0), {}};
}
