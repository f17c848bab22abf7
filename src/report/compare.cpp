#include "report/compare.h"

#include "base/text.h"
#include "stats/mann_whitney.h"
#include "stats/median_ci.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace report {

using namespace base;
using namespace stats;

double median_ratio(double base, double now)
{
    if (base > 0.0)
        return now / base;
    return now > 0.0 ? HUGE_VAL : 1.0;
}

Verdict judge(const std::vector<double>& base, const std::vector<double>& now, double min_effect)
{
    Verdict v;
    const MedianCi b = median_ci(base);
    const MedianCi n = median_ci(now);
    v.base_median = b.median;
    v.new_median = n.median;
    v.ratio = median_ratio(b.median, n.median);
    if (base.size() < compare_min_passes || now.size() < compare_min_passes) {
        v.word = "unsure";
        v.reason = "too few passes";
        return v;
    }
    v.p = mann_whitney_p(base, now);
    if (v.p < compare_alpha) {
        if (std::fabs(v.ratio - 1.0) < min_effect || v.ratio == 1.0)
            v.word = "same";
        else
            v.word = v.ratio < 1.0 ? "faster" : "slower";
        return v;
    }
    const double lo = b.median * (1.0 - min_effect);
    const double hi = b.median * (1.0 + min_effect);
    if (b.low >= lo && b.high <= hi && n.low >= lo && n.high <= hi) {
        v.word = "same";
    } else {
        v.word = "unsure";
        v.reason = "overlapping spread";
    }
    return v;
}

Comparison compare_points(const std::vector<ResultPoint>& base, const std::vector<ResultPoint>& now,
                          double min_effect)
{
    Comparison cmp;
    std::map<std::string, std::vector<size_t>> in_new;
    for (size_t i = 0; i < now.size(); i++)
        in_new[now[i].key].push_back(i);
    std::vector<bool> matched(now.size(), false);
    for (const ResultPoint& b : base) {
        std::vector<size_t>& candidates = in_new[b.key];
        if (candidates.empty()) {
            cmp.notes.push_back("only in base: " + b.label);
            continue;
        }
        const ResultPoint& n = now[candidates.front()];
        matched[candidates.front()] = true;
        candidates.erase(candidates.begin());
        if (b.status != "ok" || n.status != "ok" || !b.timed || !n.timed) {
            const std::string why = b.status != "ok"   ? "base " + b.status
                                    : n.status != "ok" ? "new " + n.status
                                                       : "not timed";
            cmp.notes.push_back("not compared: " + b.label + " (" + printable(why) + ")");
            continue;
        }
        CompareRow row{b.label, judge(b.times, n.times, min_effect)};
        // Without per-pass times the medians still give a ratio.
        if (b.times.empty() && b.median)
            row.v.base_median = *b.median;
        if (n.times.empty() && n.median)
            row.v.new_median = *n.median;
        row.v.ratio = median_ratio(row.v.base_median, row.v.new_median);
        cmp.rows.push_back(row);
    }
    for (size_t i = 0; i < now.size(); i++)
        if (!matched[i])
            cmp.notes.push_back("only in new: " + now[i].label);
    return cmp;
}

void print_comparison(const Comparison& cmp)
{
    size_t width = 5;  // "point"
    for (const CompareRow& r : cmp.rows)
        width = std::max(width, r.label.size());
    const int w = static_cast<int>(width);
    std::printf("%-*s %12s %12s %7s  %s\n", w, "point", "base median", "new median", "ratio",
                "verdict");
    double log_sum = 0.0;
    size_t ratios = 0;
    for (const CompareRow& r : cmp.rows) {
        std::string verdict = r.v.word;
        if (!r.v.reason.empty())
            verdict += " (" + r.v.reason + ")";
        std::printf("%-*s %12.3f %12.3f %7.3f  %s\n", w, r.label.c_str(), r.v.base_median,
                    r.v.new_median, r.v.ratio, verdict.c_str());
        if (r.v.ratio > 0.0 && std::isfinite(r.v.ratio)) {
            log_sum += std::log(r.v.ratio);
            ratios++;
        }
    }
    for (const std::string& s : cmp.notes)
        std::printf("%s\n", s.c_str());
    if (ratios == 0)
        std::printf("geomean - over 0 points\n");
    else
        std::printf("geomean %.3f over %zu point%s\n",
                    std::exp(log_sum / static_cast<double>(ratios)), ratios,
                    ratios == 1 ? "" : "s");
}

std::optional<double> min_effect_value(const char* s)
{
    const std::optional<double> v = plain_decimal(s);
    if (!v || *v >= 100.0)
        return std::nullopt;
    return v;
}

}  // namespace report
