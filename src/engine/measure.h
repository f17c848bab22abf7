// How a run's points are timed. Two strategies, each in the same named
// phases:
//  - the checked pass: a point with expectations runs once untimed and is
//    timed only when its results are right;
//  - warm-up: untimed passes before a point's first chunk (RMS_WARMUP), and
//    one before each later chunk in a sweep, where other points ran since;
//  - timed chunks: passes between timestamps, appended to the point's times;
//  - the stop rule.
// Fixed count (RMS_BENCH=<n>): a sweep gives each point a slice of its n
// passes per round; it stops after the last round. Auto (RMS_BENCH=auto):
// chunk sizes follow auto_chunk_passes; a point stops when its median's
// interval is tight or its budget is spent (auto_state).
// A sweep's rounds visit the points in an order shuffled per round, so that
// the machine's drift spreads over all points instead of favouring the
// first. Nothing here prints: the results are records for the report.
#pragma once

#include "base/result.h"
#include "config/points.h"
#include "engine/auto_time.h"
#include "engine/buffer_init.h"
#include "engine/expect_run.h"
#include "engine/passes.h"
#include "engine/results.h"
#include "stats/median_ci.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace engine {

using namespace base;
using namespace stats;
using namespace config;

// How a run is timed, from the environment.
struct Timing {
    uint32_t n = 0;      // RMS_BENCH; 0: no timing
    bool autom = false;  // RMS_BENCH=auto: timed until the median is known
    uint32_t warmup = 30;
    bool stats = false;
    bool phase_line = false;  // RMS_BENCH_STATS=1: where the run's time went
    uint64_t seed = 1;
    AutoRule rule;
    bool cold = false;           // RMS_BENCH_COLD=1
    double race = kDefaultRace;  // RMS_RACE's factor; 0: off
    uint64_t flush_bytes = 256ull << 20;
    bool timed() const { return n != 0 || autom; }
};

Timing timing_from_env();

// Called as soon as a point's checked pass is done (its expectations in its
// result), so that the program shows them before the timing starts.
using PointChecked = std::function<void(size_t point)>;

// How far the timing is, after every chunk of passes: for the program's
// progress line.
struct Progress {
    size_t done = 0;        // points whose timing is over
    size_t total = 0;       // points timed
    size_t point = 0;       // the point timed now (index into the points)
    uint64_t passes = 0;    // its timed passes so far
    double fraction = 0.0;  // of the whole timing, as estimated
};
using ProgressFn = std::function<void(const Progress&)>;

// What every strategy works with.
struct Bench {
    Session& s;
    Recorder& rec;
    const Timing& t;
    const PointRun* flush;  // RMS_BENCH_COLD's, before every timed pass
    const ExpectFiles& expected;
    PointChecked checked;
    ProgressFn progress;
};

// After an interrupt: every point that is neither refused nor wrong and has
// no timed pass (or, untimed, did not run: its caller leaves it untimed) is
// interrupted.
void mark_interrupted(std::vector<PointResult>& res);

// Phase "timed chunks", fixed count: round r's slice (0-based) of the n
// passes, the rounds' slices as even as whole passes allow.
uint64_t fixed_slice(uint32_t n, uint32_t rounds, uint32_t r);

// The checked pass's check: the point's expectations against its buffers;
// the first that fails makes the point wrong.
void check_point(const Point& pt, const PointRun& run, const ExpectFiles& expected, PointResult& r);

// One untimed pass of a point on freshly initialised buffers (a plain run);
// its initialisation and pipelines go into `ph`.
base::Status run_point(Session& s, Recorder& rec, const Point& pt, InitFiles& files, PointRun& run,
                       PointPhases& ph);

// A config without axes, timed by either strategy. A wrong point is left
// untimed; its times otherwise as run (mean_of gives the bench line).
base::Status time_one(Bench& b, const Point& pt, PointResult& r, bool keep_order);

// The points of a sweep that are not refused, by fixed count; the order of
// each round goes into `facts`.
base::Status time_sweep_fixed(Bench& b, const std::vector<Point>& points,
                              std::vector<PointResult>& res, RunFacts& facts);

// The same by auto mode: rounds until every point has stopped, or has been
// dropped by the race (RMS_RACE) as clearly slower than the best point.
base::Status time_sweep_auto(Bench& b, const std::vector<Point>& points,
                             std::vector<PointResult>& res, RunFacts& facts);

}  // namespace engine
