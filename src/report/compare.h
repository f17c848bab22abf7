// compute_bench compare's judgement: --json results point by point, each
// with a verdict a CI job can act on, and the table that shows them. Across
// runs the run is the unit (its median one observation): passes of one run
// share its machine state, so they are not independent draws of another
// run. Inside one run (--by) the passes of interleaved points are.
#pragma once

#include "report/results_reader.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace report {

// Below this many passes on either side no verdict but `unsure`: with 5
// and 5 a complete separation is just significant (exact p = 2/252 =
// 0.0079), with 4 and 4 it is not (2/70 = 0.029).
inline constexpr size_t compare_min_passes = 5;
inline constexpr double compare_alpha = 0.01;
// Across runs the t test on log medians needs this many runs per side:
// with two, its two degrees of freedom make the pooled spread a guess.
inline constexpr size_t compare_min_runs = 3;

struct Verdict {
    std::string word;    // faster, slower, same, unsure
    std::string reason;  // for unsure: too few passes, overlapping spread, ...
    double base_median = 0.0;
    double new_median = 0.0;
    double ratio = 0.0;  // new median over base median
    double p = 1.0;
};

// new / base; two zero medians are equal, a zero base against a positive
// new is infinitely slower.
double median_ratio(double base, double now);

// The verdict on two points' pass times. `min_effect` is a fraction (0.02
// for 2 %).
//  - too few passes: either side has fewer than compare_min_passes: unsure;
//  - significant (Mann-Whitney p < 0.01): faster or slower by the medians,
//    or same when they differ by less than the minimum effect;
//  - not significant: same when both medians' 95 % intervals lie within
//    the minimum effect of the base median, otherwise unsure (overlapping
//    spread: a change of the minimum effect could hide in the noise).
Verdict judge(const std::vector<double>& base, const std::vector<double>& now, double min_effect);

// The verdict on one point's run medians (one per run and side). The
// medians shown are the medians of the run medians.
//  - fewer than compare_min_runs on either side: unsure (one run per side,
//    or too few runs), unless `floor` (a fraction, 0.5 for 50 %) is set and
//    one side's median exceeds the other's by more than it: slower or
//    faster (past --floor);
//  - a zero median on either side: unsure;
//  - Student's t on the logarithms significant (p < 0.01) and every run of
//    one side faster than every run of the other: faster or slower, or same
//    within the minimum effect; significant without that: unsure (runs
//    overlap);
//  - not significant: same when the 99 % interval of the ratio lies within
//    the minimum effect, otherwise unsure (run-to-run spread).
Verdict judge_runs(const std::vector<double>& base, const std::vector<double>& now,
                   double min_effect, std::optional<double> floor);

struct CompareRow {
    std::string label;
    Verdict v;
};

// The table's rows, the points that have no row, and the last line: which
// test gave the verdicts.
struct Comparison {
    std::vector<CompareRow> rows;
    std::vector<std::string> notes;
    std::string test;
};

// Documents of runs per side, their points matched by their axes; a point
// repeated in a file (an axis value given twice) matches its repetition in
// the other files in order. Per point and side the observations are the
// medians of the runs where it is ok and timed.
Comparison compare_runs(const std::vector<std::vector<ResultPoint>>& base,
                        const std::vector<std::vector<ResultPoint>>& now, double min_effect,
                        std::optional<double> floor);

// Inside one document: the points that differ only in axis `by`, each
// against the point whose `by` is `base_value` (default: the axis's first
// value), by the pass-level verdict. On failure `error` says why.
Comparison compare_along(const ResultDoc& doc, const std::string& by,
                         const std::optional<std::string>& base_value, double min_effect,
                         std::string& error);

// The verdict's word, with its reason in parentheses when it has one.
std::string verdict_text(const Verdict& v);

// The geometric mean of the rows' ratios that are positive and finite, and
// how many there are.
struct Geomean {
    double value = 0.0;
    size_t count = 0;
};
Geomean ratio_geomean(const Comparison& cmp);

// The table, the notes, the geometric mean of the ratios that are
// positive and finite, and the test line.
void print_comparison(const Comparison& cmp);

// The minimum effect in percent: a non-negative plain decimal number.
std::optional<double> min_effect_value(const char* s);

// The floor in percent: a positive plain decimal number.
std::optional<double> floor_value(const char* s);

}  // namespace report
