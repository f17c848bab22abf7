// compute_bench compare <base.json> <new.json> [--min-effect <percent>]:
// two --json results point by point, each with a verdict a CI job can act
// on. Exit status 1 when any point is slower, 2 when a file cannot be read.
#pragma once

#include "stats/mann_whitney.h"
#include "stats/median_ci.h"
#include "base/text.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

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
inline double median_ratio(double base, double now)
{
    if (base > 0.0)
        return now / base;
    return now > 0.0 ? HUGE_VAL : 1.0;
}

// The verdict on two points' pass times. `min_effect` is a fraction (0.02
// for 2 %).
//  - too few passes: either side has fewer than compare_min_passes: unsure;
//  - significant (Mann-Whitney p < 0.01): faster or slower by the medians,
//    or same when they differ by less than the minimum effect;
//  - not significant: same when both medians' 95 % intervals lie within
//    the minimum effect of the base median, otherwise unsure (overlapping
//    spread: a change of the minimum effect could hide in the noise).
inline Verdict judge(const std::vector<double>& base, const std::vector<double>& now, double min_effect)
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

// One point of a results file, as compare needs it.
struct ResultPoint {
    std::string key;    // the axes with names sorted: files may list them in any order
    std::string label;  // the axes as the file lists them
    std::string status;
    bool timed = false;
    std::vector<double> times;
    std::optional<double> median;  // timing.median, for a point without times
};

// "WG=8,N=64", or "-" for a config without axes.
inline std::string result_label(const nlohmann::ordered_json& axes)
{
    if (axes.empty())
        return "-";
    std::string s;
    for (auto it = axes.begin(); it != axes.end(); ++it) {
        if (!s.empty())
            s += ",";
        s += it.key() + "=" + (it->is_string() ? it->get<std::string>() : it->dump());
    }
    return printable(s);
}

// What makes a parsed document no result this program reads, or "".
inline std::string document_fault(const nlohmann::ordered_json& doc)
{
    if (!doc.is_object() || !doc.contains("schema") || !doc["schema"].is_number_integer())
        return "not a compute_bench result (no schema)";
    if (doc["schema"].get<int64_t>() != 1)
        return "schema " + doc["schema"].dump() + " is not the schema 1 this program reads";
    if (doc.contains("tool") && doc["tool"] != "compute_bench")
        return "a result of " +
               printable(doc["tool"].dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
               ", not of compute_bench";
    if (!doc.contains("points") || !doc["points"].is_array())
        return "no points array";
    return "";
}

// One entry of `points`; "" or what is wrong with it.
inline std::string read_point(const nlohmann::ordered_json& p, ResultPoint& rp)
{
    if (!p.is_object() || !p.contains("axes") || !p["axes"].is_object() || !p.contains("status") ||
        !p["status"].is_string())
        return "needs an axes object and a status";
    rp.key = nlohmann::json(p["axes"]).dump();
    rp.label = result_label(p["axes"]);
    rp.status = p["status"].get<std::string>();
    if (!p.contains("timing"))
        return "";
    const nlohmann::ordered_json& t = p["timing"];
    if (!t.is_object())
        return "timing is not an object";
    rp.timed = true;
    if (t.contains("times")) {
        if (!t["times"].is_array())
            return "times is not an array";
        for (const nlohmann::ordered_json& x : t["times"]) {
            if (!x.is_number() || !std::isfinite(x.get<double>()) || x.get<double>() < 0.0)
                return "a pass time that is not a number of µs: " + printable(x.dump());
            rp.times.push_back(x.get<double>());
        }
    }
    if (t.contains("median")) {
        if (!t["median"].is_number())
            return "median is not a number";
        rp.median = t["median"].get<double>();
    }
    return "";
}

// Reads a --json document from `in`, named `name` in messages; on failure
// an empty result and `error` set to one line.
inline std::vector<ResultPoint> read_results(std::istream& in, const std::string& name, std::string& error)
{
    const std::string where = printable(name) + ": ";
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(in);
    } catch (const nlohmann::json::parse_error& e) {
        error = where + "not JSON (byte " + std::to_string(e.byte) + ")";
        return {};
    } catch (const nlohmann::json::exception& e) {
        // A number past a double's range, say.
        error = where + "not JSON we can read (" + e.what() + ")";
        return {};
    }
    const std::string fault = document_fault(doc);
    if (!fault.empty()) {
        error = where + fault;
        return {};
    }
    std::vector<ResultPoint> points;
    for (size_t i = 0; i < doc["points"].size(); i++) {
        ResultPoint rp;
        const std::string wrong = read_point(doc["points"][i], rp);
        if (!wrong.empty()) {
            error = where + "point " + std::to_string(i + 1) + ": " + wrong;
            return {};
        }
        points.push_back(std::move(rp));
    }
    return points;
}

inline std::vector<ResultPoint> read_results(const std::string& path, std::string& error)
{
    std::ifstream in(path);
    if (!in || is_directory(path)) {
        error = "cannot open " + printable(path);
        return {};
    }
    return read_results(in, path, error);
}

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
inline Comparison compare_points(const std::vector<ResultPoint>& base, const std::vector<ResultPoint>& now,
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

// The table, the notes and the geometric mean of the ratios that are
// positive and finite.
inline void print_comparison(const Comparison& cmp)
{
    size_t width = 5;  // "point"
    for (const CompareRow& r : cmp.rows)
        width = std::max(width, r.label.size());
    const int w = static_cast<int>(width);
    std::printf("%-*s %12s %12s %7s  %s\n", w, "point", "base median", "new median", "ratio", "verdict");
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
        std::printf("geomean %.3f over %zu point%s\n", std::exp(log_sum / static_cast<double>(ratios)),
                    ratios, ratios == 1 ? "" : "s");
}

// The minimum effect in percent: a non-negative plain decimal number.
inline std::optional<double> min_effect_value(const char* s)
{
    const std::optional<double> v = plain_decimal(s);
    if (!v || *v >= 100.0)
        return std::nullopt;
    return v;
}

struct CompareArgs {
    std::vector<std::string> files;
    double min_effect = 2.0;  // percent
};

// -1 when the arguments are good, otherwise the exit status after the
// message (0 after --help).
inline int compare_args(int argc, char** argv, const char* argv0, CompareArgs& args)
{
    bool unknown_option = false;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        std::optional<std::string> value;
        if (a == "--help" || a == "-h") {
            std::printf("usage: %s compare <base.json> <new.json> [--min-effect <percent>]\n"
                        "The verdicts, the table and the exit status: see compute_bench(1).\n", argv0);
            return 0;
        }
        if (a == "--min-effect" && i + 1 < argc)
            value = argv[++i];
        else if (a.rfind("--min-effect=", 0) == 0)
            value = a.substr(13);
        else if (a.size() > 1 && a[0] == '-')
            unknown_option = true;
        else
            args.files.push_back(a);
        if (value) {
            std::optional<double> pct = min_effect_value(value->c_str());
            if (!pct) {
                std::fprintf(stderr, "compare: --min-effect takes a percentage below 100, not %s\n",
                             printable(*value).c_str());
                return 2;
            }
            args.min_effect = *pct;
        }
    }
    if (unknown_option || args.files.size() != 2) {
        std::fprintf(stderr, "usage: %s compare <base.json> <new.json> [--min-effect <percent>]\n", argv0);
        return 2;
    }
    return -1;
}

// argv: the arguments after the word "compare". Status 1 when a point is
// slower, 2 for a file that cannot be read or wrong arguments.
inline int compare_main(int argc, char** argv, const char* argv0)
{
    CompareArgs args;
    const int bad = compare_args(argc, argv, argv0, args);
    if (bad >= 0)
        return bad;
    std::string error;
    const std::vector<ResultPoint> base = read_results(args.files[0], error);
    std::vector<ResultPoint> now;
    if (error.empty())
        now = read_results(args.files[1], error);
    if (!error.empty()) {
        std::fprintf(stderr, "compare: %s\n", error.c_str());
        return 2;
    }
    const Comparison cmp = compare_points(base, now, args.min_effect / 100.0);
    print_comparison(cmp);
    for (const CompareRow& r : cmp.rows)
        if (r.v.word == "slower")
            return 1;
    return 0;
}
