/*
 * Records compute passes into the one command buffer a Recorder owns, submits them, waits, and
 * turns GPU timestamps into microseconds. Every submitting call follows the same order: begin
 * resets and opens the buffer, passes or copies are recorded, then submit_and_wait ends, submits
 * and blocks (finish_and_wait first adds a compute-to-host barrier). time_mean brackets all n
 * passes with one pair of timestamps, while time_passes stamps each pass and works in chunks of at
 * most kChunkPasses, reusing the same query slots. Both charge the warm-up's share of a submission
 * to r.clock when it is set, and time_passes reports each finished chunk through r.chunk_done.
 */
#include "engine/passes.h"

#include "base/interrupt.h"

#include "stats/bench_stats.h"  // pass_times
#include "vulkan/vk_timeout.h"

#include <algorithm>

namespace engine {

using namespace stats;
using namespace gpu;

// The pool is created with the reset bit because begin resets this single buffer before every
// recording; without the bit that reset is not allowed.
Recorder make_recorder(const Ctx& c)
{
    Recorder r;
    VkCommandPoolCreateInfo cpi{};
    cpi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    cpi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    cpi.queueFamilyIndex = c.qfam;
    VK_CHECK(vkCreateCommandPool(c.dev, &cpi, nullptr, &r.pool));

    VkCommandBufferAllocateInfo cbai{};
    cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cbai.commandPool = r.pool;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbai.commandBufferCount = 1;
    VK_CHECK(vkAllocateCommandBuffers(c.dev, &cbai, &r.cb));
    return r;
}

// Without valid bits timestamps would be meaningless.
base::Status need_timestamps(const Ctx& c)
{
    // A count of zero valid bits means the queue writes no usable timestamps.
    if (c.timestamp_bits == 0)
        return base::Error{"timestamps not supported on this queue"};
    return {};
}

// The pool only grows: a request no larger than the current count keeps it, so the largest request
// made so far decides its size.
static void need_queries(const Ctx& c, Recorder& r, uint32_t queries)
{
    if (r.queries >= queries)
        return;
    VkQueryPoolCreateInfo qpci{};
    qpci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    qpci.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qpci.queryCount = queries;
    VK_CHECK(vkCreateQueryPool(c.dev, &qpci, nullptr, &r.qpool));
    r.queries = queries;
}

// The buffer is reset and reopened as one-time-submit on every call, because each recording is
// submitted once and then recorded afresh.
static void begin(Recorder& r)
{
    VK_CHECK(vkResetCommandBuffer(r.cb, 0));
    VkCommandBufferBeginInfo cbbi{};
    cbbi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    cbbi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VK_CHECK(vkBeginCommandBuffer(r.cb, &cbbi));
}

void record_pass(VkCommandBuffer cb, const PointRun& run, bool checks)
{
    for (const StageRun& st : run.stages) {
        if (st.check && !checks)
            continue;
        vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, st.pipe);
        vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, st.layout, 0, 1, &st.ds, 0,
                                nullptr);
        // The push constants are sent from offset 0 at 4 bytes per element of st.push.
        vkCmdPushConstants(cb, st.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                           static_cast<uint32_t>(4 * st.push.size()), st.push.data());
        for (const Dispatch3& d : st.dispatches) {
            vkCmdDispatch(cb, d.x, d.y, d.z);
            VkMemoryBarrier mb{};
            mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            mb.srcAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
            mb.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
            vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &mb, 0, nullptr, 0,
                                 nullptr);
        }
    }
}

// Ends the recording, submits and waits (within RMS_TIMEOUT when set). A
// lost device ends the run with one line: nothing after it can work.
static void submit_and_wait(const Ctx& c, Recorder& r)
{
    VK_CHECK(vkEndCommandBuffer(r.cb));

    VkSubmitInfo sub{};
    sub.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    sub.commandBufferCount = 1;
    sub.pCommandBuffers = &r.cb;
    // A zero limit means no timeout: a plain submit and vkQueueWaitIdle. A lost device ends the
    // run before VK_CHECK sees the error.
    const Timeout& limit = run_timeout();
    // The fault guard is on only while the GPU runs this submission.
    guard_gpu_faults(true);
    if (limit.ns == 0) {
        VkResult res = vkQueueSubmit(c.queue, 1, &sub, VK_NULL_HANDLE);
        if (res == VK_SUCCESS)
            res = vkQueueWaitIdle(c.queue);
        if (res == VK_ERROR_DEVICE_LOST)
            end_device_lost();
        VK_CHECK(res);
    } else {
        submit_within(c, sub, limit);
    }
    guard_gpu_faults(false);
}

// Closes the recording with a compute-to-host barrier, submits and waits.
static void finish_and_wait(const Ctx& c, Recorder& r)
{
    VkMemoryBarrier mb{};
    mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    vkCmdPipelineBarrier(r.cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0,
                         1, &mb, 0, nullptr, 0, nullptr);
    submit_and_wait(c, r);
}

void run_copies(const Ctx& c, Recorder& r, const std::function<void(VkCommandBuffer)>& record)
{
    begin(r);
    record(r.cb);
    submit_and_wait(c, r);
}

void run_once(const Ctx& c, Recorder& r, const PointRun& run)
{
    begin(r);
    record_pass(r.cb, run, true);
    finish_and_wait(c, r);
}

// The share of a submission's GPU span, from the warm-up's first stamp to
// `end`, that its warm-up took (up to `warm_end`); the counter may wrap.
static double warm_share(uint64_t warm_start, uint64_t warm_end, uint64_t end, uint32_t bits)
{
    // ticks_between takes the counter width, so a stamp that wrapped past 2^bits still gives the
    // right distance. A zero span returns 0 instead of dividing by zero. For example, warm-up
    // stamps 100 and 400 with an end of 1100 give 300 / 1000 = 0.3.
    const uint64_t span = stats::ticks_between(warm_start, end, bits);
    if (span == 0)
        return 0.0;
    return static_cast<double>(stats::ticks_between(warm_start, warm_end, bits)) /
           static_cast<double>(span);
}

double time_mean(const Ctx& c, Recorder& r, const PointRun& run, uint32_t warmup, uint32_t n)
{
    // Slot 2 marks the warm-up's start, so its share of the wall time is known.
    need_queries(c, r, 3);
    begin(r);
    vkCmdResetQueryPool(r.cb, r.qpool, 0, 3);
    vkCmdWriteTimestamp(r.cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, r.qpool, 2);
    for (uint32_t i = 0; i < warmup; i++)
        record_pass(r.cb, run);
    vkCmdWriteTimestamp(r.cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, r.qpool, 0);
    for (uint32_t i = 0; i < n; i++)
        record_pass(r.cb, run);
    vkCmdWriteTimestamp(r.cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, r.qpool, 1);
    finish_and_wait(c, r);
    uint64_t ts[3] = {0, 0, 0};
    VK_CHECK(vkGetQueryPoolResults(c.dev, r.qpool, 0, 3, sizeof(ts), ts, 8,
                                   VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT));
    if (r.clock)
        charge_share(*r.clock, Phase::warmup, warm_share(ts[2], ts[0], ts[1], c.timestamp_bits));
    // Ticks times timestampPeriod (nanoseconds per tick) gives nanoseconds, and / 1000 / n gives
    // microseconds per pass. For example, 2,000,000 ticks at a period of 1.0 over n = 100 gives
    // 2000 µs / 100 = 20 µs.
    double t = static_cast<double>(stats::ticks_between(ts[0], ts[1], c.timestamp_bits));
    t = t * static_cast<double>(c.props.limits.timestampPeriod);
    return t / 1000.0 / n;
}

void time_passes(const Ctx& c, Recorder& r, const PointRun& run, uint32_t warmup, uint64_t n,
                 std::vector<double>& us, const PointRun* flush)
{
    // Two slots past the passes' mark the first chunk's warm-up.
    need_queries(c, r, 2 * kChunkPasses + 2);
    const double period = static_cast<double>(c.props.limits.timestampPeriod);
    std::vector<uint64_t> ts;
    // An interrupt ends the passes after the submission in flight.
    for (uint64_t done = 0; done < n && !(done > 0 && base::interrupted());) {
        const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(kChunkPasses, n - done));
        // Back to back a pass starts where the one before ended; after a
        // flush it has its own start, once the flush is done.
        const uint32_t queries = flush ? 2 * k : k + 1;
        // Only the first chunk of a call gets the warm-up. Later chunks run right after the
        // previous one.
        const bool warm = done == 0 && warmup > 0;
        begin(r);
        vkCmdResetQueryPool(r.cb, r.qpool, 0, queries + (warm ? 2 : 0));
        if (warm)
            vkCmdWriteTimestamp(r.cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, r.qpool, queries);
        for (uint32_t i = 0; warm && i < warmup; i++)
            record_pass(r.cb, run);
        if (warm)
            vkCmdWriteTimestamp(r.cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, r.qpool, queries + 1);
        if (!flush)
            vkCmdWriteTimestamp(r.cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, r.qpool, 0);
        for (uint32_t i = 0; i < k; i++) {
            if (flush) {
                record_pass(r.cb, *flush);
                // This stamp is written after the flush's dispatches, so the pass's span leaves
                // the flush out.
                vkCmdWriteTimestamp(r.cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, r.qpool, 2 * i);
            }
            record_pass(r.cb, run);
            vkCmdWriteTimestamp(r.cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, r.qpool,
                                flush ? 2 * i + 1 : i + 1);
        }
        finish_and_wait(c, r);
        ts.assign(queries + (warm ? 2 : 0), 0);
        VK_CHECK(vkGetQueryPoolResults(c.dev, r.qpool, 0, static_cast<uint32_t>(ts.size()),
                                       ts.size() * 8, ts.data(), 8,
                                       VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT));
        // The warm-up's share is measured up to the last pass's end stamp, ts[queries - 1]. Chunks
        // without a warm-up charge 0.
        if (r.clock)
            charge_share(
                *r.clock, Phase::warmup,
                warm ? warm_share(ts[queries], ts[queries + 1], ts[queries - 1], c.timestamp_bits)
                     : 0.0);
        // The two warm-up slots sit after the pass slots, so dropping them leaves only the passes'
        // stamps for pass_times.
        if (warm)
            ts.resize(queries);
        if (flush) {
            for (uint32_t i = 0; i < k; i++)
                us.push_back(static_cast<double>(
                                 stats::ticks_between(ts[2 * i], ts[2 * i + 1], c.timestamp_bits)) *
                             period / 1000.0);
        } else {
            for (double t : pass_times(ts, period, c.timestamp_bits))
                us.push_back(t);
        }
        done += k;
        if (r.chunk_done)
            r.chunk_done(k);
    }
}

}  // namespace engine
