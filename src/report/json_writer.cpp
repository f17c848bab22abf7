/*
 * Builds the run's JSON document from the device facts, the sweep, each point with its result, and
 * the run facts, then writes it in one dump. document() fixes the top-level key order, since
 * ordered_json keeps insertion order. point_json() assembles each point from the timing,
 * throughput, expectation and pipeline helpers, each a function of its inputs alone. The
 * environment is read from the process at write time rather than passed in.
 */
#include "report/json_writer.h"

#include "base/text.h"
#include "config/throughput.h"
#include "stats/bench_stats.h"
#include "stats/median_ci.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ctime>
#include <fstream>

// POSIX's null-terminated array of NAME=value strings; environment_json walks it up to the
// terminating null.
extern char** environ;  // the whole environment, for the document

namespace report {

using namespace base;
using namespace stats;
using namespace config;

using Json = nlohmann::ordered_json;

static std::string utc_now()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // gmtime_r fills the caller's own tm with UTC fields, so no shared static buffer is involved.
    gmtime_r(&t, &tm);
    char buf[32];
    // The ISO 8601 form with a Z suffix is twenty characters, well inside the 32-byte buffer.
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Takes the statistics point_json already computed so they are not redone; the mean and the
// confidence interval come from the raw times, which are written in full and in run order.
static Json timing_json(const PointResult& r, const BenchStats& st)
{
    Json t;
    t["passes"] = st.passes;
    t["mean"] = mean_of(r.times);
    t["median"] = st.median;
    t["min"] = st.min;
    t["max"] = st.max;
    t["noise"] = st.noise;
    // The interval and whether the noise target was reached exist only for points timed in auto
    // mode.
    if (r.autom) {
        const MedianCi ci = median_ci(r.times);
        t["ci"] = {{"level", 0.95}, {"low", ci.low}, {"high", ci.high}};
        t["noise_target_reached"] = r.reached;
    }
    t["times"] = r.times;
    return t;
}

// The declared work and its rates at the median.
static Json throughput_json(const Work& w, double median)
{
    // Rates are computed once at the given median, and only the kinds the work declares are
    // written, each beside its amount.
    const Rates rt = rates(w, median);
    Json tp;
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
    return tp;
}

static Json expectations_json(const Point& pt, const PointResult& r)
{
    Json list = Json::array();
    for (size_t k = 0; k < r.expectations.size(); k++) {
        const std::string& line = pt.cfg.expects[k].line;
        // Trailing whitespace is cut from the expect line; for a line of only whitespace
        // find_last_not_of gives npos, and npos + 1 wraps to 0, so the line becomes empty. The
        // config's expects are indexed by the result's index, so the two lists must line up.
        list.push_back({{"line", line.substr(0, line.find_last_not_of(" \t\r\v\f") + 1)},
                        {"ok", r.expectations[k].ok},
                        {"result", r.expectations[k].summary}});
    }
    return list;
}

// A name as a string, a number as a number.
static Json axis_value_json(const AxisValue& v)
{
    return v.is_name ? Json(v.name) : Json(v.number);
}

static Json statistic_json(const gpu::Statistic& s)
{
    // The kind character picks which member holds the value; any kind not listed returns u.
    switch (s.kind) {
    case 'b': return s.b;
    case 'i': return s.i;
    case 'f': return s.f;
    default: return s.u;
    }
}

// Per stage, its executables: name, subgroup size, statistics by name.
static Json pipelines_json(const std::vector<std::vector<gpu::ExecutableStats>>& stages)
{
    Json out = Json::array();
    for (size_t i = 0; i < stages.size(); i++) {
        Json exes = Json::array();
        for (const gpu::ExecutableStats& e : stages[i]) {
            Json stats = Json::object();
            for (const gpu::Statistic& s : e.statistics)
                stats[s.name] = statistic_json(s);
            exes.push_back(
                {{"name", e.name}, {"subgroup_size", e.subgroup_size}, {"statistics", stats}});
        }
        // A stage is identified by its position in the outer vector.
        out.push_back({{"stage", i}, {"executables", exes}});
    }
    return out;
}

static Json point_json(const Point& pt, const PointResult& r)
{
    Json j;
    j["axes"] = Json::object();
    // Axes appear in the point's own order.
    for (const auto& [name, v] : pt.axes)
        j["axes"][name] = axis_value_json(v);
    j["status"] = status_text(r.status);
    if (r.dropped)
        j["dropped"] = true;
    if (!r.reason.empty())
        j["reason"] = r.reason;
    // Timing and throughput are written only for a point that is both timed and ok, so a wrong or
    // refused point carries no figures even if it ran.
    if (r.timed && r.status == PointStatus::ok) {
        const BenchStats st = bench_stats(r.times);
        j["timing"] = timing_json(r, st);
        if (pt.cfg.work.any())
            j["throughput"] = throughput_json(pt.cfg.work, st.median);
    }
    if (!r.expectations.empty())
        j["expectations"] = expectations_json(pt, r);
    if (!r.pipelines.empty())
        j["pipeline_statistics"] = pipelines_json(r.pipelines);
    // A refused point has no phase times; every other status records them.
    if (r.status != PointStatus::refused)
        j["time"] = {{"pipelines", r.phases.pipelines},
                     {"initialisation", r.phases.initialisation},
                     {"verification", r.phases.verification},
                     {"gpu_timed", r.phases.gpu_timed}};
    return j;
}

// The RMS_* variables of the run, sorted by name.
static Json environment_json()
{
    Json env = Json::object();
    std::vector<std::string> vars;
    // compare(0, 4, ...) tests the prefix; an entry shorter than four characters compares unequal
    // and is skipped.
    for (char** e = environ; *e; ++e)
        if (std::string(*e).compare(0, 4, "RMS_") == 0)
            vars.push_back(*e);
    // Sorting the whole entries gives the object a fixed key order, since ordered_json keeps
    // insertion order.
    std::sort(vars.begin(), vars.end());
    for (const std::string& kv : vars) {
        size_t eq = kv.find('=');
        // An entry without '=' becomes a key with an empty value, and substr(0, npos) takes the
        // whole entry as its name.
        env[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
    }
    return env;
}

static Json document(const DeviceFacts& device, const Sweep& sw, const std::vector<Point>& points,
                     const std::vector<PointResult>& res, const RunFacts& facts)
{
    Json doc;
    doc["schema"] = 1;
    doc["tool"] = "compute_bench";
    doc["version"] = COMPUTE_TOOLS_VERSION;
    doc["date"] = utc_now();
    doc["config"] = facts.config;
    doc["device"] = {{"name", device.name},
                     {"vendor_id", device.vendor_id},
                     {"device_id", device.device_id},
                     {"driver_version", device.driver_version},
                     {"api_version", device.api_version},
                     {"heaps", Json::array()},
                     {"memory_types", Json::array()}};
    for (const HeapFacts& h : device.heaps)
        doc["device"]["heaps"].push_back({{"size", h.size}, {"device_local", h.device_local}});
    for (const MemoryTypeFacts& t : device.memory_types)
        doc["device"]["memory_types"].push_back({{"heap", t.heap}, {"flags", t.flags}});
    doc["device"]["buffers"] = Json::array();
    for (const BufferPlacement& b : device.buffers) {
        Json j = {{"name", b.name},
                  {"size", b.size},
                  {"placement", b.staged ? "staged" : "mapped"},
                  {"heap", b.heap},
                  {"type", b.type}};
        if (b.staged)
            j["host_copy"] = {{"heap", b.stage_heap}, {"type", b.stage_type}};
        doc["device"]["buffers"].push_back(j);
    }
    doc["environment"] = environment_json();
    doc["axes"] = Json::array();
    for (const Axis& a : sw.axes) {
        Json values = Json::array();
        for (const AxisValue& v : a.values)
            values.push_back(axis_value_json(v));
        doc["axes"].push_back({{"name", a.name}, {"values", values}});
    }
    if (facts.interrupted)
        doc["interrupted"] = true;
    doc["seed"] = facts.seed;
    doc["rounds"] = facts.rounds;
    Json phases = Json::object();
    // Each phase index is cast back to a Phase to find its key; the wall time is the sum of the
    // same per-phase figures.
    for (size_t p = 0; p < kPhases; p++)
        phases[phase_key(static_cast<Phase>(p))] = facts.phases[p];
    doc["time"] = {{"wall", total_of(facts.phases)}, {"phases", phases}};
    doc["points"] = Json::array();
    // res is indexed alongside points, so it must hold at least as many results.
    for (size_t i = 0; i < points.size(); i++)
        doc["points"].push_back(point_json(points[i], res[i]));
    return doc;
}

base::Status write_json(const std::string& path, const DeviceFacts& device, const Sweep& sw,
                        const std::vector<Point>& points, const std::vector<PointResult>& res,
                        const RunFacts& facts)
{
    const Json doc = document(device, sw, points, res, facts);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    // Text from the config may hold any bytes; the document stays valid.
    f << doc.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
    f.close();
    // The stream is tested after close, so a failure while flushing is reported as well as one
    // while opening.
    if (!f)
        return base::Error{"cannot write " + printable(path)};
    return {};
}

}  // namespace report
