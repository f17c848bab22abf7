// compute_bench compare's judgement: two --json results point by point,
// each with a verdict a CI job can act on, and the table that shows them.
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

struct Verdict {
    std::string word;    // faster, slower, same, unsure
    std::string reason;  // for unsure: too few passes, overlapping spread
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

struct CompareRow {
    std::string label;
    Verdict v;
};

// The table's rows, and the points that have no row.
struct Comparison {
    std::vector<CompareRow> rows;
    std::vector<std::string> notes;
};

// Points matched by their axes; a point repeated in a file (an axis value
// given twice) matches its repetition in the other file in order.
Comparison compare_points(const std::vector<ResultPoint>& base, const std::vector<ResultPoint>& now,
                          double min_effect);

// The table, the notes and the geometric mean of the ratios that are
// positive and finite.
void print_comparison(const Comparison& cmp);

// The minimum effect in percent: a non-negative plain decimal number.
std::optional<double> min_effect_value(const char* s);

}  // namespace report
