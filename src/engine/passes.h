// Recording and submitting passes of a point: one untimed pass for the
// dump, the mean over n passes in one submission (RMS_BENCH), or per-pass
// times, recorded in chunks that reuse one command buffer and one range of
// timestamps, so that memory does not grow with the number of passes.
#pragma once

#include "base/result.h"
#include "engine/session.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace engine {

using namespace base;

// Passes per chunk: a timestamp each, so the query pool holds one more.
constexpr uint32_t kChunkPasses = 1024;

struct Recorder {
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    VkQueryPool qpool = VK_NULL_HANDLE;
    uint32_t queries = 0;
    // When set, a timing call splits each submission's wall time between
    // the warm-up and the phase it was called in, by their GPU time.
    PhaseClock* clock = nullptr;
    // When set, told the timed passes of each chunk once it is done.
    std::function<void(uint64_t passes)> chunk_done;
};

Recorder make_recorder(const Ctx& c);

// Without valid bits timestamps would be meaningless.
base::Status need_timestamps(const Ctx& c);

// One pass over every stage; the barrier after each dispatch is the only
// thing ordering one dispatch's writes before the next one's reads. Check
// stages only with `checks`: warm-up and timed passes leave them out.
void record_pass(VkCommandBuffer cb, const PointRun& run, bool checks = false);

// Commands recorded by `record` (copies of staged buffers, with their
// barriers) in a submission of their own, waited for.
void run_copies(const Ctx& c, Recorder& r, const std::function<void(VkCommandBuffer)>& record);

// One untimed pass with the check stages (a plain run, the checked pass),
// waited for.
void run_once(const Ctx& c, Recorder& r, const PointRun& run);

// Mean GPU microseconds of one pass over n passes after `warmup`, between
// two timestamps of one submission.
double time_mean(const Ctx& c, Recorder& r, const PointRun& run, uint32_t warmup, uint32_t n);

// Appends the microseconds of n passes, each between its own two
// timestamps, after `warmup` untimed ones; at most kChunkPasses per
// submission. With a `flush` (RMS_BENCH_COLD) that runs before every timed
// pass, outside its timestamps.
void time_passes(const Ctx& c, Recorder& r, const PointRun& run, uint32_t warmup, uint64_t n,
                 std::vector<double>& us, const PointRun* flush = nullptr);

}  // namespace engine
