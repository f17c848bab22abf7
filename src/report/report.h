// What a run prints: dump lines, the bench and stats lines of one point,
// the table of a timed sweep, and the JSON document (--json).
#pragma once

#include "stats/bench_stats.h"
#include "stats/median_ci.h"
#include "config/points.h"
#include "engine/session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

struct PointResult {
    std::string status = "ok";  // ok, refused, wrong (an expectation failed)
    std::string reason;         // refused, wrong: one line
    bool timed = false;
    std::vector<double> times;  // microseconds per timed pass, in the order run
    std::vector<ExpectResult> expectations;  // by expect line, once checked
    bool autom = false;         // timed by RMS_BENCH=auto
    bool reached = false;       // auto: the interval got within the noise target
};

inline double mean_of(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double t : v)
        sum += t;
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

inline void print_dumps(const Config& cfg, const PointRun& run)
{
    for (size_t d = 0; d < cfg.dumps.size(); d++) {
        const std::string& name = cfg.dumps[d];
        auto it = run.buffers.find(name);
        if (it != run.buffers.end() && cfg.dump_types[d]) {
            const uint8_t* bytes = static_cast<const uint8_t*>(it->second.map);
            std::fputs(typed_dump_line(name, *cfg.dump_types[d], bytes, it->second.size).c_str(), stdout);
            continue;
        }
        std::printf("%s", name.c_str());
        // An undeclared name has no buffer; it prints alone.
        if (it != run.buffers.end()) {
            const uint32_t* words = static_cast<const uint32_t*>(it->second.map);
            for (uint64_t i = 0; i < it->second.size / 4; i++)
                std::printf(" %08x", words[i]);
        }
        std::printf("\n");
    }
}

inline std::string fixed3(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// RMS_BENCH=auto ran out of time before the interval was tight: the
// figures stand, with this said on standard error.
inline void note_noise(const std::vector<std::pair<std::string, int64_t>>& axes, const MedianCi& ci)
{
    const std::string where = axes.empty() ? "" : " (" + point_label(axes) + ")";
    std::fprintf(stderr, "noise target not reached: median ±%.2f%% after %zu passes%s\n",
                 ci_half_width_pct(ci), ci.passes, where.c_str());
}

// The lines of one timed point: bench (the mean), then stats, ci (auto) and
// throughput (when the config declares work), each from the pass times.
// Unless their order is still wanted (--json) the times are sorted in
// place: a copy of a million passes' times would double what they take.
inline void print_timing(const Work& work, PointResult& r, double mean, bool stats, const Peak& peak,
                         bool keep_order)
{
    std::printf("bench %.3f\n", mean);
    std::vector<double> copy;
    if (keep_order)
        copy = r.times;
    std::vector<double>& sorted = keep_order ? copy : r.times;
    std::sort(sorted.begin(), sorted.end());
    if (stats)
        std::fputs(stats_line(bench_stats_sorted(sorted)).c_str(), stdout);
    const MedianCi ci = median_ci_sorted(sorted);
    if (r.autom) {
        std::printf("ci %.3f %.3f\n", ci.low, ci.high);
        if (!r.reached)
            note_noise({}, ci);
    }
    if (work.any())
        std::fputs(throughput_line(work, ci.median, peak).c_str(), stdout);
}

// One row per point in declaration order, columns padded to their widest
// cell; a refused row gives its reason in place of the figures.
inline void print_table(const Sweep& sw, const std::vector<Point>& points, const std::vector<PointResult>& res)
{
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> head;
    for (const Axis& a : sw.axes)
        head.push_back(a.name);
    for (const char* h : {"status", "median_us", "min_us", "max_us", "noise"})
        head.push_back(h);
    // Auto mode's interval and the declared rates, when there are any.
    bool autom = false;
    Work declared;
    for (size_t i = 0; i < points.size(); i++) {
        autom = autom || res[i].autom;
        const Work& w = points[i].cfg.work;
        declared.has_bytes = declared.has_bytes || w.has_bytes;
        declared.has_flops = declared.has_flops || w.has_flops;
        declared.has_elements = declared.has_elements || w.has_elements;
    }
    if (autom)
        for (const char* h : {"ci_low_us", "ci_high_us"})
            head.push_back(h);
    if (declared.has_bytes)
        head.push_back("GB/s");
    if (declared.has_flops)
        head.push_back("GFLOP/s");
    if (declared.has_elements)
        head.push_back("Gelem/s");
    rows.push_back(head);
    for (size_t i = 0; i < points.size(); i++) {
        std::vector<std::string> row;
        for (const auto& av : points[i].axes)
            row.push_back(std::to_string(av.second));
        row.push_back(res[i].status);
        if (res[i].status == "ok" && res[i].timed) {
            BenchStats st = bench_stats(res[i].times);
            char noise[32];
            std::snprintf(noise, sizeof noise, "%.1f%%", st.noise);
            for (const std::string& cell : {fixed3(st.median), fixed3(st.min), fixed3(st.max), std::string(noise)})
                row.push_back(cell);
            const MedianCi ci = median_ci(res[i].times);
            if (autom) {
                row.push_back(fixed3(ci.low));
                row.push_back(fixed3(ci.high));
            }
            const Work& w = points[i].cfg.work;
            const Rates rt = rates(w, ci.median);
            if (declared.has_bytes)
                row.push_back(w.has_bytes ? fixed3(rt.gb_s) : "-");
            if (declared.has_flops)
                row.push_back(w.has_flops ? fixed3(rt.gflop_s) : "-");
            if (declared.has_elements)
                row.push_back(w.has_elements ? fixed3(rt.gelem_s) : "-");
        } else {
            row.push_back(printable(res[i].reason));
        }
        rows.push_back(row);
    }
    // Axis values and figures line up on the right, the status on the left;
    // a refused row's reason runs on unpadded.
    const size_t status_col = sw.axes.size();
    auto spans = [&](const std::vector<std::string>& row, size_t c) {
        return row.size() != head.size() && c > status_col;
    };
    std::vector<size_t> width(head.size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); c++)
            if (!spans(row, c))
                width[c] = std::max(width[c], row[c].size());
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); c++) {
            std::string cell = row[c];
            const size_t pad = spans(row, c) ? 0 : width[c] - cell.size();
            if (c != status_col)
                cell = std::string(pad, ' ') + cell;
            else if (c + 1 < row.size())
                cell += std::string(pad, ' ');
            line += (c ? "  " : "") + cell;
        }
        std::printf("%s\n", line.c_str());
    }
    size_t best = points.size();
    double best_median = 0.0;
    for (size_t i = 0; i < points.size(); i++) {
        if (res[i].status != "ok" || !res[i].timed || res[i].times.empty())
            continue;
        const double m = bench_stats(res[i].times).median;
        if (best == points.size() || m < best_median) {
            best = i;
            best_median = m;
        }
    }
    if (best < points.size())
        std::printf("fastest: %s (median %.3f us)\n", point_label(points[best].axes).c_str(), best_median);
    else
        std::printf("fastest: none (no point ran)\n");
}

inline std::string api_text(uint32_t v)
{
    return std::to_string(VK_API_VERSION_MAJOR(v)) + "." + std::to_string(VK_API_VERSION_MINOR(v)) + "." +
           std::to_string(VK_API_VERSION_PATCH(v));
}

inline std::string utc_now()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

struct RunFacts {
    std::string config;
    uint64_t seed = 0;
    std::vector<std::vector<size_t>> rounds;  // timed sweeps: point order per round
};

inline nlohmann::ordered_json point_json(const Point& pt, const PointResult& r)
{
    nlohmann::ordered_json j;
    j["axes"] = nlohmann::ordered_json::object();
    for (const auto& [name, v] : pt.axes)
        j["axes"][name] = v;
    j["status"] = r.status;
    if (!r.reason.empty())
        j["reason"] = r.reason;
    if (r.timed && r.status == "ok") {
        BenchStats st = bench_stats(r.times);
        nlohmann::ordered_json t;
        t["passes"] = st.passes;
        t["mean"] = mean_of(r.times);
        t["median"] = st.median;
        t["min"] = st.min;
        t["max"] = st.max;
        t["noise"] = st.noise;
        if (r.autom) {
            const MedianCi ci = median_ci(r.times);
            t["ci"] = {{"level", 0.95}, {"low", ci.low}, {"high", ci.high}};
            t["noise_target_reached"] = r.reached;
        }
        t["times"] = r.times;
        j["timing"] = t;
        const Work& w = pt.cfg.work;
        if (w.any()) {
            const Rates rt = rates(w, st.median);
            nlohmann::ordered_json tp;
            if (w.has_bytes) {
                tp["bytes"] = w.bytes;
                tp["gb_per_s"] = rt.gb_s;
            }
            if (w.has_flops) {
                tp["flops"] = w.flops;
                tp["gflop_per_s"] = rt.gflop_s;
            }
            if (w.has_elements) {
                tp["elements"] = w.elements;
                tp["gelem_per_s"] = rt.gelem_s;
            }
            j["throughput"] = tp;
        }
    }
    if (!r.expectations.empty()) {
        j["expectations"] = nlohmann::ordered_json::array();
        for (size_t k = 0; k < r.expectations.size(); k++) {
            const std::string& line = pt.cfg.expects[k].line;
            j["expectations"].push_back({{"line", line.substr(0, line.find_last_not_of(" \t\r\v\f") + 1)},
                                         {"ok", r.expectations[k].ok},
                                         {"result", r.expectations[k].summary}});
        }
    }
    return j;
}

// The whole run as one document; false after printing why it could not be
// written.
inline bool write_json(const std::string& path, const Ctx& c, const Sweep& sw, const std::vector<Point>& points,
                       const std::vector<PointResult>& res, const RunFacts& facts)
{
    nlohmann::ordered_json doc;
    doc["schema"] = 1;
    doc["tool"] = "compute_bench";
    doc["version"] = COMPUTE_TOOLS_VERSION;
    doc["date"] = utc_now();
    doc["config"] = facts.config;
    doc["device"] = {{"name", c.props.deviceName},
                     {"vendor_id", c.props.vendorID},
                     {"device_id", c.props.deviceID},
                     {"driver_version", c.props.driverVersion},
                     {"api_version", api_text(c.props.apiVersion)}};
    nlohmann::ordered_json env = nlohmann::ordered_json::object();
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).compare(0, 4, "RMS_") == 0)
            vars.push_back(*e);
    std::sort(vars.begin(), vars.end());
    for (const std::string& kv : vars) {
        size_t eq = kv.find('=');
        env[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    }
    doc["environment"] = env;
    doc["axes"] = nlohmann::ordered_json::array();
    for (const Axis& a : sw.axes)
        doc["axes"].push_back({{"name", a.name}, {"values", a.values}});
    doc["seed"] = facts.seed;
    doc["rounds"] = facts.rounds;
    doc["points"] = nlohmann::ordered_json::array();
    for (size_t i = 0; i < points.size(); i++)
        doc["points"].push_back(point_json(points[i], res[i]));

    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // Text from the config may hold any bytes; the document stays valid.
    f << doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    f.close();
    if (!f) {
        std::fprintf(stderr, "cannot write %s\n", printable(path).c_str());
        return false;
    }
    return true;
}
