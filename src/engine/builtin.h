// The program's own kernels (compiled at build time and carried inside it):
// the cache flush of RMS_BENCH_COLD and the kernels of `compute_bench peak`,
// each made into a PointRun that records and times like a config's point.
#pragma once

#include "base/result.h"
#include "engine/session.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

using namespace base;

// Workgroups of 256 invocations, one vec4 word each, in rows of at most
// 65535 (the least maxComputeWorkGroupCount Vulkan allows) so that a large
// buffer's count fits the device's limits.
Dispatch3 rows_for(uint64_t words);

// A one-stage run of the kernel `words` over `bufs`.
PointRun builtin_run(const Ctx& c, const uint32_t* words, size_t count,
                     const std::vector<const Buffer*>& bufs, std::vector<uint32_t> push,
                     Dispatch3 groups);

template <size_t N>
inline PointRun builtin_run(const Ctx& c, const uint32_t (&words)[N],
                            const std::vector<const Buffer*>& bufs, std::vector<uint32_t> push,
                            Dispatch3 groups)
{
    return builtin_run(c, words, N, bufs, std::move(push), groups);
}

// The largest buffer a built-in kernel binds: `want` bytes, at most the
// device's storage buffer range and an eighth of the host-visible heap (a
// peak run holds two), in whole vec4 words.
uint64_t builtin_bytes(const Ctx& c, uint64_t want);

// RMS_BENCH_COLD's flush: overwrites a scratch buffer of `bytes`.
base::Result<PointRun> make_flush(const Ctx& c, uint64_t bytes);

}  // namespace engine
