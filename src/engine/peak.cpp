/*
 * Builds and runs the device peak measurement. make_peak_bench places three buffers as a config's
 * buffers would be placed and zeroes them. It then wraps the read, write, copy and fma built-in
 * kernels as PointRuns, each with the bytes or FLOP one pass does. time_peak_kernel times one
 * kernel with the bench's shared Recorder and rule, so make_peak_bench must run first. peak_rate
 * turns a median pass time into GB/s or GFLOP/s.
 */
#include "engine/peak.h"

#include "base/settings.h"
#include "builtin_kernels.h"
#include "engine/builtin.h"
#include "shaders/module_cache.h"  // cache_dir

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace engine {

using namespace base;
using namespace shaders;

std::string peak_cache_path(const Ctx& c)
{
    const std::string dir = cache_dir();
    if (dir.empty())
        return "";
    char name[96];
    // Vendor, device and driver each appear as 8 hex digits, so a new driver version gets a new
    // file.
    std::snprintf(name, sizeof name, "/peak-%08x-%08x-%08x.json", c.props.vendorID,
                  c.props.deviceID, c.props.driverVersion);
    return dir + name;
}

base::Result<PeakBench> make_peak_bench(const Ctx& c)
{
    PeakBench b;
    b.rule = auto_rule_from_env();
    // RMS_PEAK_BYTES: a smaller buffer for a device with little memory (or
    // a quick check); the default is well past the caches of today's GPUs.
    const char* bytes_env = base::settings().peak_bytes.c_str();
    // A value of 0, or one strtoull cannot parse, falls back to 256 MiB before builtin_bytes sizes
    // the buffers.
    const uint64_t want = bytes_env ? std::strtoull(bytes_env, nullptr, 0) : 0;
    const uint64_t bytes = builtin_bytes(c, want != 0 ? want : 256ull << 20);
    // The count of 16-byte elements. For example, 256 MiB gives 16,777,216.
    const uint32_t words = static_cast<uint32_t>(bytes / 16);
    // Placed together as a config's buffers would be, so that the rates
    // compare with a config's kernels.
    const std::vector<BufferAsk> asks = {{"src", bytes, MemoryWish::standard},
                                         {"dst", bytes, MemoryWish::standard},
                                         {"out", 256 * 16, MemoryWish::standard}};
    const MemoryRoom mem = memory_room(c);
    const std::vector<Placement> place = place_buffers(mem, asks);
    const std::string why = heap_refusal(mem, asks, place, false);
    // A non-empty reason means the heaps cannot hold these buffers, and no buffer is made.
    if (!why.empty())
        return base::Error{why};
    Buffer made[3];
    BufferUse use;
    use.host_copy = false;  // zeroed on the device
    for (int i = 0; i < 3; i++) {
        base::Result<Buffer> m = make_buffer(c, asks[i].size, place[i], use);
        if (!m)
            return m.error;
        made[i] = *m;
    }
    const Buffer src = made[0], dst = made[1], out = made[2];
    b.rec = make_recorder(c);
    // Buffers the host can reach are zeroed in place. Staged ones are filled with zeros on the
    // device in one submission. The barrier then makes those transfer writes visible to the
    // kernels' shader reads and writes.
    for (const Buffer& m : made)
        if (!m.place.staged)
            std::memset(host_bytes(m).data, 0, host_bytes(m).size);
    if (made[0].place.staged || made[1].place.staged || made[2].place.staged) {
        run_copies(c, b.rec, [&](VkCommandBuffer cb) {
            for (const Buffer& m : made)
                if (m.place.staged)
                    vkCmdFillBuffer(cb, m.buf, 0, VK_WHOLE_SIZE, 0);
            record_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                           VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                           VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        });
    }

    const Dispatch3 groups = rows_for(words);
    const double size = static_cast<double>(bytes);
    // 2 FLOP per lane × 4 lanes × 8 chains × 1024 steps × 256 invocations × 256 groups = 2^32 FLOP
    // per pass.
    const double fma_flops = 2.0 * 4 * 8 * kPeakFmaSteps * 256.0 * kPeakFmaGroups;
    b.kernels.push_back({"read", builtin_run(c, k_peak_read, {&src, &out}, {words}, groups), size});
    b.kernels.push_back({"write", builtin_run(c, k_peak_write, {&dst}, {words}, groups), size});
    // Copy reads src and writes dst, so one pass moves twice the buffer size.
    b.kernels.push_back(
        {"copy", builtin_run(c, k_peak_copy, {&src, &dst}, {words}, groups), 2.0 * size});
    b.kernels.push_back(
        {"fma", builtin_run(c, k_peak_fma, {&out}, {kPeakFmaSteps}, {kPeakFmaGroups, 1, 1}),
         fma_flops});
    return b;
}

AutoProgress time_peak_kernel(const Ctx& c, PeakBench& b, const PeakKernel& k)
{
    std::vector<double> us;
    AutoProgress p;
    // Each call gets the same `us`, so the times build up across chunks until the rule stops the
    // kernel.
    while (p.state == AutoState::more)
        auto_chunk(c, b.rec, k.run, kPeakWarmup, 0, b.rule, nullptr, us, p);
    return p;
}

double peak_rate(const PeakKernel& k, double median_us)
{
    // Bytes (or FLOP) per microsecond, divided by 1000, gives GB/s (or GFLOP/s). For example,
    // 268,435,456 bytes in 500 µs gives about 537 GB/s.
    return k.work / median_us / 1000.0;
}

}  // namespace engine
