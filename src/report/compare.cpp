/*
 * Turns benchmark results into per-point verdicts of faster, slower, same or unsure, collected in
 * a Comparison. There are two paths. compare_runs matches points across several result documents
 * per side by key and occurrence, takes one median per run, and judges those medians with
 * judge_runs, a t test on their logarithms. compare_along pairs points of one document that differ
 * only in one axis and judges their pass times with judge, a Mann-Whitney test. Both paths put
 * judged points into rows and unmatched or uncomparable points into notes, and set the test line
 * that print_comparison and ratio_geomean later read.
 */
#include "report/compare.h"

#include "base/text.h"
#include "stats/mann_whitney.h"
#include "stats/median_ci.h"
#include "stats/t_test.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace report {

using namespace base;
using namespace stats;

double median_ratio(double base, double now)
{
    // A base that is not positive never divides. For example, base 2.0 and now 3.0 give 1.5, base
    // 0 and now 0 give 1.0, and base 0 and now 5 give HUGE_VAL, which ratio_geomean skips as not
    // finite.
    if (base > 0.0)
        return now / base;
    return now > 0.0 ? HUGE_VAL : 1.0;
}

Verdict judge(const std::vector<double>& base, const std::vector<double>& now, double min_effect)
{
    Verdict v;
    const MedianCi b = median_ci(base);
    const MedianCi n = median_ci(now);
    // The medians and the ratio are set before the pass count is checked, so an unsure row still
    // shows them.
    v.base_median = b.median;
    v.new_median = n.median;
    v.ratio = median_ratio(b.median, n.median);
    if (base.size() < compare_min_passes || now.size() < compare_min_passes) {
        v.word = "unsure";
        v.reason = "too few passes";
        return v;
    }
    // p is computed only when both sides have enough passes; otherwise it keeps the Verdict
    // default.
    v.p = mann_whitney_p(base, now);
    if (v.p < compare_alpha) {
        // Significance alone does not make a change. With min_effect 0.02, a ratio of 0.985
        // differs by 0.015 and is same, while 0.97 is faster.
        if (std::fabs(v.ratio - 1.0) < min_effect || v.ratio == 1.0)
            v.word = "same";
        else
            v.word = v.ratio < 1.0 ? "faster" : "slower";
        return v;
    }
    // Both intervals are held to the band around the base median. Base median 100 and min_effect
    // 0.02 give 98..102: a new interval of 99..101 is same, and 97..101 is unsure.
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

// A run's median of one point: from its times, or timing.median without.
static std::optional<double> run_median(const ResultPoint& p)
{
    // Recorded pass times take precedence over the stored median. A point with neither yields an
    // empty optional, which side_observations counts as not comparable.
    if (!p.times.empty())
        return median_ci(p.times).median;
    return p.median;
}

static double median_of(std::vector<double> v)
{
    // An empty side gives 0.0 without calling median_ci.
    return v.empty() ? 0.0 : median_ci(std::move(v)).median;
}

// Whether the larger of a and b exceeds the smaller by more than `floor`.
static bool past_floor(double a, double b, double floor)
{
    // The test is symmetric, so either side may be the larger. With floor 0.5 and a=100: b=160
    // passes because 160 > 150, and b=140 does not.
    return std::max(a, b) > std::min(a, b) * (1.0 + floor);
}

// The 99 % interval of the ratio lies within the minimum effect.
static bool within_effect(const LogTTest& t, double min_effect)
{
    // diff and se are on the log scale, so exp turns diff ± half into an interval of the ratio.
    // For example, diff 0.005, half 0.01 and min_effect 0.02 give 0.995..1.015, which lies within
    // 0.98..1.02.
    const double half = t.se * student_t_quantile(compare_alpha, t.df);
    return std::exp(t.diff - half) >= 1.0 - min_effect &&
           std::exp(t.diff + half) <= 1.0 + min_effect;
}

// Every run of one side on the same side of every run of the other.
static bool separated(const std::vector<double>& a, const std::vector<double>& b)
{
    // Only the extremes are compared, and ties count as overlap. Base {10,11,12} against new
    // {12,13,14} is not separated. Both vectors must be non-empty because the iterators are
    // dereferenced; judge_runs calls this only after its run-count check.
    const auto [alo, ahi] = std::minmax_element(a.begin(), a.end());
    const auto [blo, bhi] = std::minmax_element(b.begin(), b.end());
    return *ahi < *blo || *bhi < *alo;
}

// Takes the Verdict by value, so the medians, ratio and p already set are kept.
static Verdict unsure(Verdict v, const std::string& why)
{
    v.word = "unsure";
    v.reason = why;
    return v;
}

Verdict judge_runs(const std::vector<double>& base, const std::vector<double>& now,
                   double min_effect, std::optional<double> floor)
{
    Verdict v;
    v.base_median = median_of(base);
    v.new_median = median_of(now);
    v.ratio = median_ratio(v.base_median, v.new_median);
    // The direction comes from the medians of the run medians. Equal medians never pass
    // past_floor.
    const bool slower = v.new_median > v.base_median;
    if (base.size() < compare_min_runs || now.size() < compare_min_runs) {
        // The floor is consulted only when runs are too few. For example, base median 100, new
        // median 160 and floor 0.5 give slower (past --floor).
        if (floor && past_floor(v.base_median, v.new_median, *floor)) {
            v.word = slower ? "slower" : "faster";
            v.reason = "past --floor";
            return v;
        }
        return unsure(v, base.size() == 1 && now.size() == 1 ? "one run per side" : "too few runs");
    }
    // log_t_test takes logarithms, so every run median must be strictly positive; !(m > 0.0) also
    // rejects NaN.
    for (const std::vector<double>* side : {&base, &now})
        for (double m : *side)
            if (!(m > 0.0))
                return unsure(v, "zero median");
    const LogTTest t = log_t_test(base, now);
    // p is stored before any branch, so a "runs overlap" verdict still reports it.
    v.p = t.p;
    if (t.p < compare_alpha) {
        // A significant t test also needs every run of one side beyond every run of the other.
        if (!separated(base, now))
            return unsure(v, "runs overlap");
        if (std::fabs(v.ratio - 1.0) < min_effect)
            v.word = "same";
        else
            v.word = slower ? "slower" : "faster";
        return v;
    }
    // Without significance, same requires the whole ratio interval to lie inside the band.
    if (within_effect(t, min_effect)) {
        v.word = "same";
        return v;
    }
    return unsure(v, "run-to-run spread");
}

namespace {

// One point's runs on one side: its medians where it was ok and timed, and
// the status of the first run where it was not.
struct SideObs {
    // One entry per run in which the point was ok, timed and had a median.
    std::vector<double> medians;
    // The first non-empty label seen across the runs.
    std::string label;
    // The first reason seen for a run that gave no median: its status, or "not timed".
    std::string not_ok;
    // Tells a fresh map entry from one already seen, so that order records each key once.
    bool present = false;
};

}  // namespace

// Per side, each point (its key and occurrence) in the order first seen.
static std::map<std::string, SideObs>
side_observations(const std::vector<std::vector<ResultPoint>>& runs,
                  std::vector<std::string>& order)
{
    std::map<std::string, SideObs> obs;
    for (const std::vector<ResultPoint>& run : runs) {
        // seen is reset per run, so occurrence numbers count within one document. The second "n=4"
        // point of each run becomes "n=4#1" and matches the second "n=4" point of the other runs.
        std::map<std::string, size_t> seen;
        for (const ResultPoint& p : run) {
            const std::string key = p.key + "#" + std::to_string(seen[p.key]++);
            SideObs& o = obs[key];
            if (!o.present)
                order.push_back(key);
            o.present = true;
            if (o.label.empty())
                o.label = p.label;
            const std::optional<double> m = run_median(p);
            // A point that is ok but untimed or has no median is recorded as "not timed".
            if (p.status == "ok" && p.timed && m)
                o.medians.push_back(*m);
            else if (o.not_ok.empty())
                o.not_ok = p.status != "ok" ? p.status : "not timed";
        }
    }
    return obs;
}

static std::string runs_text(size_t n, const char* side)
{
    // n=1 gives "1 base run" and n=3 gives "3 base runs".
    return std::to_string(n) + " " + side + " run" + (n == 1 ? "" : "s");
}

static std::string runs_test_line(size_t nb, size_t nn, std::optional<double> floor)
{
    std::string s = "test: runs as the unit: Student's t on log run medians";
    if (nb >= compare_min_runs && nn >= compare_min_runs)
        return s + ", α = 0.01 (" + runs_text(nb, "base") + ", " + runs_text(nn, "new") + ")";
    // pct stays empty without a floor. %g prints a floor of 0.5 as "50". For example, 2 and 2
    // documents with that floor give "... needs 3 per side; 2 base runs, 2 new runs: verdicts only
    // past --floor 50%".
    char pct[64] = "";
    if (floor)
        std::snprintf(pct, sizeof pct, "%g", *floor * 100.0);
    return s + " needs " + std::to_string(compare_min_runs) + " per side; " +
           runs_text(nb, "base") + ", " + runs_text(nn, "new") + ": " +
           (floor ? std::string("verdicts only past --floor ") + pct + "%" : "ratios only");
}

Comparison compare_runs(const std::vector<std::vector<ResultPoint>>& base,
                        const std::vector<std::vector<ResultPoint>>& now, double min_effect,
                        std::optional<double> floor)
{
    Comparison cmp;
    std::vector<std::string> base_order, new_order;
    const std::map<std::string, SideObs> b = side_observations(base, base_order);
    const std::map<std::string, SideObs> n = side_observations(now, new_order);
    // Rows and base-only notes follow the order in which base first saw each key.
    for (const std::string& key : base_order) {
        const SideObs& bo = b.at(key);
        const auto it = n.find(key);
        if (it == n.end()) {
            cmp.notes.push_back("only in base: " + bo.label);
            continue;
        }
        const SideObs& no = it->second;
        if (bo.medians.empty() || no.medians.empty()) {
            // When both sides lack medians, the base side's reason is the one reported.
            const std::string why = bo.medians.empty() ? "base " + bo.not_ok : "new " + no.not_ok;
            cmp.notes.push_back("not compared: " + bo.label + " (" + printable(why) + ")");
            continue;
        }
        cmp.rows.push_back({bo.label, judge_runs(bo.medians, no.medians, min_effect, floor)});
    }
    // New-only notes come after all notes from the base pass.
    for (const std::string& key : new_order)
        if (!b.count(key))
            cmp.notes.push_back("only in new: " + n.at(key).label);
    // The counts passed here are documents per side. A single point may have fewer medians than
    // that if some of its runs were not ok.
    cmp.test = runs_test_line(base.size(), now.size(), floor);
    return cmp;
}

// The point's axes but `by`, as a key; `value` gets its `by` value.
static std::string others_key(const ResultPoint& p, const std::string& by, std::string& value,
                              bool& has)
{
    // The remaining axes are sorted by name, so the axis order within a point does not change the
    // key. For example, axes size=8, n=4 and algo=b with by "size" give the key "algo=b\nn=4\n"
    // and the value "8".
    std::vector<std::pair<std::string, std::string>> rest;
    // value is left untouched when the point lacks the axis.
    has = false;
    for (const auto& [name, v] : p.axes) {
        if (name == by) {
            value = v;
            has = true;
        } else {
            rest.emplace_back(name, v);
        }
    }
    std::sort(rest.begin(), rest.end());
    std::string key;
    for (const auto& [name, v] : rest)
        key += name + "=" + v + "\n";
    return key;
}

// The axis's values as the document declares them, else as its points
// hold them.
static std::vector<std::string> axis_values(const ResultDoc& doc, const std::string& by)
{
    // A declared list is returned as it stands. Otherwise the result is the distinct values in
    // first-seen order.
    for (const auto& [name, values] : doc.axes)
        if (name == by)
            return values;
    std::vector<std::string> values;
    for (const ResultPoint& p : doc.points)
        for (const auto& [name, v] : p.axes)
            if (name == by && std::find(values.begin(), values.end(), v) == values.end())
                values.push_back(v);
    return values;
}

static std::string joined(const std::vector<std::string>& v)
{
    std::string s;
    for (const std::string& x : v)
        s += (s.empty() ? "" : ", ") + x;
    return s;
}

// Why --by or --base cannot be used on `doc`, or "".
static std::string along_fault(const ResultDoc& doc, const std::string& by,
                               const std::vector<std::string>& values, const std::string& base)
{
    // An empty value list means the axis is neither declared nor carried by any point.
    if (values.empty()) {
        std::vector<std::string> names;
        for (const auto& [name, v] : doc.axes)
            names.push_back(name);
        return "--by " + printable(by) + ": no axis " + printable(by) + " in the document" +
               (names.empty() ? " (it has no axes)" : " (its axes: " + joined(names) + ")");
    }
    // The default base is values.front(), so only an explicit --base can fail this check.
    if (std::find(values.begin(), values.end(), base) == values.end())
        return "--base " + printable(base) + ": no value " + printable(base) + " of " +
               printable(by) + " (its values: " + joined(values) + ")";
    return "";
}

Comparison compare_along(const ResultDoc& doc, const std::string& by,
                         const std::optional<std::string>& base_value, double min_effect,
                         std::string& error)
{
    Comparison cmp;
    const std::vector<std::string> values = axis_values(doc, by);
    // An absent --base falls back to the axis's first value.
    const std::string base = base_value ? *base_value : values.empty() ? "" : values.front();
    // error is always assigned; it is "" on success.
    error = along_fault(doc, by, values, base);
    if (!error.empty())
        return cmp;
    // The base point of each combination of the other axes (the first).
    std::map<std::string, const ResultPoint*> bases;
    for (const ResultPoint& p : doc.points) {
        std::string v;
        bool has = false;
        const std::string key = others_key(p, by, v, has);
        // The first base point for a key wins; later points with the same key and base value are
        // ignored.
        if (has && v == base && !bases.count(key))
            bases[key] = &p;
    }
    const std::string base_label = printable(by) + "=" + base;
    for (const ResultPoint& p : doc.points) {
        std::string v;
        bool has = false;
        const std::string key = others_key(p, by, v, has);
        // Points without the axis and the base points themselves get no row.
        if (!has || v == base)
            continue;
        const auto it = bases.find(key);
        const ResultPoint* bp = it == bases.end() ? nullptr : it->second;
        // The checks run in order (missing base, base status, new status, untimed), and the first
        // failure gives the note's reason.
        const std::string why = !bp                      ? "no " + base_label + " point"
                                : bp->status != "ok"     ? "base " + bp->status
                                : p.status != "ok"       ? "new " + p.status
                                : !bp->timed || !p.timed ? "not timed"
                                                         : "";
        if (!why.empty()) {
            cmp.notes.push_back("not compared: " + p.label + " (" + printable(why) + ")");
            continue;
        }
        // A side with no pass times falls below compare_min_passes, so such a row is unsure (too
        // few passes).
        CompareRow row{p.label, judge(bp->times, p.times, min_effect)};
        // Without per-pass times the medians still give a ratio.
        if (bp->times.empty() && bp->median)
            row.v.base_median = *bp->median;
        if (p.times.empty() && p.median)
            row.v.new_median = *p.median;
        // The ratio is recomputed because the medians may have just been replaced by stored ones.
        row.v.ratio = median_ratio(row.v.base_median, row.v.new_median);
        cmp.rows.push_back(row);
    }
    cmp.test =
        "test: passes within one run: Mann-Whitney U, α = 0.01, each point against " + base_label;
    return cmp;
}

std::string verdict_text(const Verdict& v)
{
    return v.reason.empty() ? v.word : v.word + " (" + v.reason + ")";
}

Geomean ratio_geomean(const Comparison& cmp)
{
    // Every row with a usable ratio counts, whatever its verdict. For example, ratios 0.5 and 2.0
    // have a log sum of 0, giving 1.0 over 2 points; 0, HUGE_VAL and NaN are skipped.
    double log_sum = 0.0;
    Geomean g;
    for (const CompareRow& r : cmp.rows)
        if (r.v.ratio > 0.0 && std::isfinite(r.v.ratio)) {
            log_sum += std::log(r.v.ratio);
            g.count++;
        }
    if (g.count)
        g.value = std::exp(log_sum / static_cast<double>(g.count));
    return g;
}

void print_comparison(const Comparison& cmp)
{
    // The point column is at least as wide as its heading and widens to the longest label.
    size_t width = 5;  // "point"
    for (const CompareRow& r : cmp.rows)
        width = std::max(width, r.label.size());
    // The %*s field width takes an int.
    const int w = static_cast<int>(width);
    std::printf("%-*s %12s %12s %7s  %s\n", w, "point", "base median", "new median", "ratio",
                "verdict");
    for (const CompareRow& r : cmp.rows)
        std::printf("%-*s %12.3f %12.3f %7.3f  %s\n", w, r.label.c_str(), r.v.base_median,
                    r.v.new_median, r.v.ratio, verdict_text(r.v).c_str());
    for (const std::string& s : cmp.notes)
        std::printf("%s\n", s.c_str());
    const Geomean g = ratio_geomean(cmp);
    if (g.count == 0)
        std::printf("geomean - over 0 points\n");
    else
        std::printf("geomean %.3f over %zu point%s\n", g.value, g.count, g.count == 1 ? "" : "s");
    std::printf("%s\n", cmp.test.c_str());
}

std::optional<double> min_effect_value(const char* s)
{
    const std::optional<double> v = plain_decimal(s);
    // The parsed value is returned as is; 100 and above are refused.
    if (!v || *v >= 100.0)
        return std::nullopt;
    return v;
}

std::optional<double> floor_value(const char* s)
{
    const std::optional<double> v = plain_decimal(s);
    // !(*v > 0.0) rejects zero and NaN, and isfinite rejects infinity.
    if (!v || !(*v > 0.0) || !std::isfinite(*v))
        return std::nullopt;
    return v;
}

}  // namespace report
