// The table of a timed sweep: one row per point in declaration order,
// columns padded to their widest cell, then the fastest point.
#pragma once

#include "config/points.h"
#include "engine/results.h"

#include <string>
#include <utility>
#include <vector>

namespace report {

using namespace config;
using namespace engine;

// With `stats` (RMS_PIPELINE_STATS=1) a column per pipeline statistic the
// device reports, after the others.
void print_table(const Sweep& sw, const std::vector<Point>& points,
                 const std::vector<PointResult>& res, bool stats = false);

// A point's pipeline statistics as the table's columns name them, in the
// order the driver reports them: (column, cell).
std::vector<std::pair<std::string, std::string>> pipeline_cells(const PointResult& r);

// A run without axes under RMS_PIPELINE_STATS=1: `pipeline <column> <cell>
// ...` after its other lines; nothing where the device reports none.
void print_pipeline_line(const PointResult& r);

}  // namespace report
