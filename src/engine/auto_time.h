// RMS_BENCH=auto: a point is timed in chunks of passes until the median's
// 95 % interval is tight (median_ci.h) or its wall-time budget is spent, so
// nobody has to guess a pass count.
#pragma once

#include "engine/passes.h"
#include "stats/median_ci.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace engine {

using namespace stats;

// A chunk never holds more passes than this, so that a sweep's points take
// turns often and the budget is checked often.
constexpr uint64_t kAutoMaxChunk = 65536;

// The next chunk's size: one pass first, to learn the pace; then up to the
// minimum count; then a quarter of what ran so far (the interval narrows
// with the square root of the count, so each chunk is worth a check). At
// least what the GPU-time minimum still needs at the median's pace, and no
// more than the budget left allows at that pace (but one pass).
uint64_t auto_chunk_passes(size_t done, double median_us, double gpu_s, double wall_left_s,
                           const AutoRule& rule);

// One point's progress under the rule.
struct AutoProgress {
    double wall_s = 0.0;  // spent on this point's chunks
    double gpu_s = 0.0;   // sum of its pass times
    bool warmed = false;
    AutoState state = AutoState::more;
    MedianCi ci;
};

// Times one more chunk of the point's passes and decides whether it is done.
// The first chunk follows `warmup` passes, later ones `rewarm` (a sweep's
// other points ran in between).
void auto_chunk(const Ctx& c, Recorder& r, const PointRun& run, uint32_t warmup, uint32_t rewarm,
                const AutoRule& rule, const PointRun* flush, std::vector<double>& us,
                AutoProgress& p);

// How much of the point's timing is done, as estimated (0 to 1): the larger
// of its budget spent and its passes over those the rule will want (the
// interval narrows with the square root of the count).
double auto_fraction(const AutoProgress& p, size_t passes, const AutoRule& rule);

// RMS_BENCH_NOISE and RMS_BENCH_TIME, defaults for anything but a positive
// plain decimal number.
AutoRule auto_rule_from_env();

// RMS_RACE unset or empty.
constexpr double kDefaultRace = 1.25;

// RMS_RACE: `off` is 0, a plain decimal number of at least 1 the factor,
// unset or empty the default; nullopt for anything else.
std::optional<double> race_factor(const char* value);

}  // namespace engine
