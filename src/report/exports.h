// Tables for other tools: a run's points as CSV and as Markdown (--csv,
// --markdown), and compare's result as Markdown, after hyperfine's exports:
// one header row, a fixed unit per column named in its header, plain
// numbers in CSV, the axes as parameter_<NAME> columns.
#pragma once

#include "base/result.h"
#include "config/points.h"
#include "config/throughput.h"
#include "engine/results.h"
#include "report/compare.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace report {

using namespace config;
using namespace engine;

// One point as the exports give it.
struct ExportRow {
    PointAxes axes;
    std::string status;
    bool timed = false;  // ok and timed: the figures below hold
    double median = 0.0, ci_low = 0.0, ci_high = 0.0, min = 0.0, max = 0.0;  // µs per pass
    size_t passes = 0;
    Work work;  // the point's declared work
    Rates rates;
};

struct ExportTable {
    std::vector<std::string> axes;
    Work declared;  // a rate column for each kind any point declares
    std::vector<ExportRow> rows;
};

ExportTable export_table(const Sweep& sw, const std::vector<Point>& points,
                         const std::vector<PointResult>& res);

// parameter_<NAME>...,status,median_us,ci_low_us,ci_high_us,min_us,max_us,
// passes, then gb_per_s, gflop_per_s, gelem_per_s as declared; a point
// that was not timed has empty figures.
std::string csv_text(const ExportTable& t);

// The same columns as a Markdown table, with the median relative to the
// fastest point's.
std::string markdown_text(const ExportTable& t);

// compare's table as Markdown: per point the medians, their ratio and the
// verdict, then the points without a row and the geometric mean.
std::string compare_markdown(const Comparison& cmp);

// Writes the text to `path`, or says why it could not.
base::Status write_text(const std::string& path, const std::string& text);

}  // namespace report
