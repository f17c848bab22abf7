// What a run prints as it goes: a sweep point's heading, dump lines, the
// expectations' lines, and the bench and stats lines of one timed point.
#pragma once

#include "config/points.h"
#include "config/throughput.h"
#include "engine/results.h"
#include "stats/median_ci.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace gpu {
struct HostBytes;
}  // namespace gpu

namespace report {

using namespace gpu;

using namespace stats;
using namespace config;
using namespace engine;

// A plain sweep's `# NAME=value` line before a point's dumps, with the
// reason when the point is refused.
void print_point_heading(const Point& pt, const PointResult& r);

// The config's dump lines: hex words, or typed elements. A name that is no
// buffer prints alone.
void print_dumps(const Config& cfg, const std::map<std::string, HostBytes>& buffers);

// The point's expectation lines on standard error, in a sweep after a
// `# NAME=value` line; nothing for a point without expectations.
void print_expectations(const Point& pt, const PointResult& r, bool sweep);

// RMS_BENCH=auto ran out of time before the interval was tight: the
// figures stand, with this said on standard error.
void note_noise(const config::PointAxes& axes, const MedianCi& ci);

// note_noise for every point of an auto sweep that did not get there.
void note_sweep_noise(const std::vector<Point>& points, const std::vector<PointResult>& res);

// The lines of one timed point: bench (the mean), then stats, ci (auto) and
// throughput (when the config declares work), each from the pass times.
// Unless their order is still wanted (--json) the times are sorted in
// place: a copy of a million passes' times would double what they take.
void print_timing(const Work& work, PointResult& r, double mean, bool stats, const Peak& peak,
                  bool keep_order);

// The same for one of peak's kernels ("read", "fma").
void note_kernel_noise(const char* what, const MedianCi& ci);

// peak's figures.
void print_peak(const Peak& p);

// RMS_BENCH_STATS=1's summary: "time: <total> s, GPU timed <x> %, warm-up
// <y> %, pipelines <z> %, initialisation <w> %, other <v> %\n", the shares
// of the phases' total; GPU timed is the points' timed GPU time, other the
// rest.
std::string time_line(const PhaseSeconds& phases, const std::vector<PointResult>& res);

}  // namespace report
