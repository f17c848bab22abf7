// The table of a timed sweep: one row per point in declaration order,
// columns padded to their widest cell, then the fastest point.
#pragma once

#include "config/points.h"
#include "engine/results.h"

#include <vector>

namespace report {

using namespace config;
using namespace engine;

// With `stats` (RMS_PIPELINE_STATS=1) a column per pipeline statistic the
// device reports, after the others.
void print_table(const Sweep& sw, const std::vector<Point>& points,
                 const std::vector<PointResult>& res, bool stats = false);

}  // namespace report
