// compute_bench: run compute shaders (SPIR-V, or GLSL and HLSL compiled in
// the process) from a small run config and print the buffers they write,
// time them (RMS_BENCH), or report the device's subgroup capabilities (`caps`).
#include "base/settings.h"
#include "engine/auto_time.h"
#include "stats/bench_stats.h"
#include "engine/buffer_init.h"
#include "engine/builtin.h"
#include "base/cli.h"
#include "help.h"
#include "report/compare.h"
#include "config/config_paths.h"
#include "engine/expect_run.h"
#include "shaders/glsl_compile.h"
#include "engine/passes.h"
#include "engine/peak.h"
#include "config/points.h"
#include "report/report.h"
#include "stats/rounds.h"
#include "engine/session.h"
#include "vulkan/vk_util.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// How a run is timed, from the environment.
struct Timing {
    uint32_t n = 0;  // RMS_BENCH; 0: no timing
    bool autom = false;  // RMS_BENCH=auto: timed until the median is known
    uint32_t warmup = 30;
    bool stats = false;
    uint64_t seed = 1;
    AutoRule rule;
    bool cold = false;  // RMS_BENCH_COLD=1
    uint64_t flush_bytes = 256ull << 20;
    bool timed() const { return n != 0 || autom; }
};

// Room for the pass times made at once, so that a long run does not hold a
// vector's old and new storage while it grows; past this many it grows as
// usual (a count near 2^32 would otherwise ask for 32 GB up front).
constexpr uint32_t kReservePasses = 1u << 24;

static Timing timing_from_env()
{
    Timing t;
    const char* bench_env = base::settings().bench.c_str();
    t.n = bench_env ? static_cast<uint32_t>(std::strtoul(bench_env, nullptr, 10)) : 0;
    t.autom = bench_env && std::strcmp(bench_env, "auto") == 0;
    const char* stats_env = base::settings().bench_stats.c_str();
    t.stats = t.autom || (t.n != 0 && stats_env != nullptr && std::strcmp(stats_env, "1") == 0);
    t.rule = auto_rule_from_env();
    const char* cold_env = base::settings().bench_cold.c_str();
    t.cold = t.timed() && cold_env != nullptr && std::strcmp(cold_env, "1") == 0;
    const char* flush_env = base::settings().flush_bytes.c_str();
    const uint64_t flush = flush_env ? std::strtoull(flush_env, nullptr, 0) : 0;
    if (flush != 0)
        t.flush_bytes = flush;
    const char* warm_env = base::settings().warmup.c_str();
    t.warmup = warm_env ? static_cast<uint32_t>(std::strtoul(warm_env, nullptr, 10)) : 30;
    const char* seed_env = base::settings().seed.c_str();
    if (seed_env)
        t.seed = std::strtoull(seed_env, nullptr, 0);
    return t;
}

// Checks a point's expectations against its buffers and prints their lines
// (in a sweep after a `# NAME=value` line, as its dumps); the first that
// fails makes the point wrong.
static void check_point(const Point& pt, const PointRun& run, const ExpectFiles& expected, bool sweep,
                        PointResult& r)
{
    if (pt.cfg.expects.empty())
        return;
    auto bytes_of = [&run](const std::string& name) {
        return static_cast<const uint8_t*>(run.buffers.at(name).map);
    };
    r.expectations = check_expectations(pt.cfg, bytes_of, expected);
    if (sweep)
        std::fprintf(stderr, "# %s\n", point_label(pt.axes).c_str());
    for (const ExpectResult& e : r.expectations) {
        std::fputs(printable_lines(e.text).c_str(), stderr);
        if (!e.ok && r.status != "wrong") {
            r.status = "wrong";
            r.reason = e.summary;
        }
    }
}

// One untimed pass, checked; true when the point may be timed.
static bool right_pass(Session& s, Recorder& rec, const Point& pt, const PointRun& run,
                       const ExpectFiles& expected, bool sweep, PointResult& r)
{
    run_once(s.c, rec, run);
    check_point(pt, run, expected, sweep, r);
    return r.status != "wrong";
}

// One run of every point that is not refused, each on freshly initialised
// buffers; a sweep puts a `# NAME=value` line before each point's dumps.
static bool run_points(Session& s, Recorder& rec, std::vector<Point>& points, std::vector<PointResult>& res,
                       const ExpectFiles& expected, bool sweep)
{
    InitFiles files;
    for (size_t i = 0; i < points.size(); i++) {
        if (sweep)
            std::printf("# %s%s\n", point_label(points[i].axes).c_str(),
                        res[i].status == "refused" ? (" refused: " + printable(res[i].reason)).c_str() : "");
        if (res[i].status == "refused")
            continue;
        PointRun run;
        run.buffers = prepare_buffers(s, points[i]);
        if (!init_buffers(points[i].cfg, run.buffers, files))
            return false;
        run.stages = prepare_stages(s, points[i]);
        run_once(s.c, rec, run);
        // The last wait is over: the dump is not limited.
        if (i + 1 == points.size())
            stop_watchdog();
        print_dumps(points[i].cfg, run);
        check_point(points[i], run, expected, sweep, res[i]);
    }
    return true;
}

// The points of a timed sweep, prepared; a point whose results are wrong
// is not timed, so it is left out of `live`. False after an initialiser
// error.
static bool points_to_time(Session& s, Recorder& rec, std::vector<Point>& points, std::vector<PointResult>& res,
                           const ExpectFiles& expected, std::vector<PointRun>& runs, InitFiles& files,
                           std::vector<size_t>& live)
{
    for (size_t i = 0; i < points.size(); i++) {
        if (res[i].status == "refused")
            continue;
        runs[i] = prepare(s, points[i]);
        if (!points[i].cfg.expects.empty()) {
            if (!init_buffers(points[i].cfg, runs[i].buffers, files))
                return false;
            if (!right_pass(s, rec, points[i], runs[i], expected, true, res[i]))
                continue;
        }
        live.push_back(i);
        res[i].timed = true;
    }
    return true;
}

// The points of a sweep timed in rounds: each round gives every point a
// slice of its passes, in an order shuffled per round, so that the
// machine's drift spreads over all points instead of favouring the first.
static bool time_sweep(Session& s, Recorder& rec, std::vector<Point>& points, std::vector<PointResult>& res,
                       const ExpectFiles& expected, const Timing& t, const PointRun* flush, RunFacts& facts)
{
    std::vector<size_t> live;
    std::vector<PointRun> runs(points.size());
    InitFiles files;
    if (!points_to_time(s, rec, points, res, expected, runs, files, live))
        return false;
    for (size_t i : live)
        res[i].times.reserve(std::min<uint32_t>(t.n, kReservePasses));
    uint64_t rng = t.seed;
    const uint32_t rounds = std::min<uint32_t>(t.n, kRounds);
    for (uint32_t r = 0; r < rounds; r++) {
        std::vector<size_t> order = shuffled(live, rng);
        facts.rounds.push_back(order);
        for (size_t i : order) {
            const uint64_t passes = uint64_t(t.n) * (r + 1) / rounds - uint64_t(t.n) * r / rounds;
            if (!init_buffers(points[i].cfg, runs[i].buffers, files))
                return false;
            // The first slice warms up fully; later ones with one pass, as
            // another point's work ran since.
            time_passes(s.c, rec, runs[i], r == 0 ? t.warmup : std::min<uint32_t>(t.warmup, 1), passes,
                        res[i].times, flush);
        }
    }
    return true;
}

// RMS_BENCH=auto over a sweep: rounds as above, each giving every point that
// is not done one chunk, until each point's interval is tight or its own
// budget is spent. A point whose results are wrong is not timed.
static bool time_sweep_auto(Session& s, Recorder& rec, std::vector<Point>& points, std::vector<PointResult>& res,
                            const ExpectFiles& expected, const Timing& t, const PointRun* flush, RunFacts& facts)
{
    std::vector<size_t> live;
    std::vector<PointRun> runs(points.size());
    std::vector<AutoProgress> progress(points.size());
    InitFiles files;
    if (!points_to_time(s, rec, points, res, expected, runs, files, live))
        return false;
    for (size_t i : live)
        res[i].autom = true;
    uint64_t rng = t.seed;
    while (!live.empty()) {
        std::vector<size_t> order = shuffled(live, rng);
        facts.rounds.push_back(order);
        for (size_t i : order) {
            if (!init_buffers(points[i].cfg, runs[i].buffers, files))
                return false;
            auto_chunk(s.c, rec, runs[i], t.warmup, std::min<uint32_t>(t.warmup, 1), t.rule, flush,
                       res[i].times, progress[i]);
        }
        live.erase(std::remove_if(live.begin(), live.end(),
                                  [&](size_t i) { return progress[i].state != AutoState::more; }),
                   live.end());
    }
    for (size_t i = 0; i < points.size(); i++) {
        if (!res[i].autom)
            continue;
        res[i].reached = progress[i].state == AutoState::tight;
        if (!res[i].reached)
            note_noise(points[i].axes, progress[i].ci);
    }
    return true;
}

// A config without axes, timed. With expectations one pass is checked
// first and only a right kernel is timed, from fresh buffers again.
static bool time_one(Session& s, Recorder& rec, const Point& pt, PointResult& r, const ExpectFiles& expected,
                     const Timing& t, const PointRun* flush, const Peak& peak, bool keep_order)
{
    InitFiles files;
    PointRun one;
    one.buffers = prepare_buffers(s, pt);
    if (!init_buffers(pt.cfg, one.buffers, files))
        return false;
    one.stages = prepare_stages(s, pt);
    if (!pt.cfg.expects.empty()) {
        if (!right_pass(s, rec, pt, one, expected, false, r))
            return true;
        if (!init_buffers(pt.cfg, one.buffers, files))
            return false;
    }
    r.timed = true;
    double mean = 0.0;
    if (t.autom) {
        AutoProgress p;
        while (p.state == AutoState::more)
            auto_chunk(s.c, rec, one, t.warmup, 0, t.rule, flush, r.times, p);
        r.autom = true;
        r.reached = p.state == AutoState::tight;
        mean = mean_of(r.times);
    } else if (!t.stats && !keep_order && !flush) {
        // One submission between two timestamps, as without statistics
        // it always was.
        mean = time_mean(s.c, rec, one, t.warmup, t.n);
        r.times.assign(1, mean);
    } else {
        r.times.reserve(std::min<uint32_t>(t.n, kReservePasses));
        time_passes(s.c, rec, one, t.warmup, t.n, r.times, flush);
        mean = mean_of(r.times);
    }
    print_timing(pt.cfg.work, r, mean, t.stats, peak, keep_order);
    return true;
}

// Points refused before any device work (a value outside its field). A
// single point's refusal is the run's error: false after printing it.
static bool early_refusals(const std::vector<Point>& points, std::vector<PointResult>& res, bool sweep)
{
    for (size_t i = 0; i < points.size(); i++) {
        if (points[i].refused.empty())
            continue;
        if (!sweep) {
            std::fprintf(stderr, "%s\n", printable(points[i].refused).c_str());
            return false;
        }
        res[i] = {"refused", points[i].refused, false, {}, {}};
    }
    return true;
}

// The device and everything checked before any buffer is made: every
// point's limits, then its files, then, on the device created with the
// features the modules need, its checks. A sweep's point is refused and the
// sweep goes on; a single point's refusal is the run's error (false).
static bool open_session(Session& s, std::vector<Point>& points, std::vector<PointResult>& res, bool sweep,
                         size_t& runnable)
{
    // Source stages compile while the instance is created and the device
    // chosen; the device itself is created once the modules are known.
    Compiles compiles;
    start_compiles(points, compiles);
    start_watchdog(base::settings().timeout.c_str());  // RMS_TIMEOUT: from here to the last wait
    s.c = pick_device();
    if (!finish_compiles(points, compiles))
        return false;
    auto refuse = [&](size_t i, const std::string& why) {
        if (!sweep) {
            std::fprintf(stderr, "%s\n", why.c_str());
            return false;
        }
        res[i] = {"refused", why, false, {}, {}};
        points[i].refused = why;
        return true;
    };
    Features needs;
    for (size_t i = 0; i < points.size(); i++) {
        if (res[i].status == "refused")
            continue;
        const std::string why = past_limits(s.c, points[i].cfg);
        if (!why.empty() && !refuse(i, why))
            return false;
        if (why.empty())
            load_stages(s, points[i], needs);
    }
    open_device(s.c, needs);
    runnable = 0;
    for (size_t i = 0; i < points.size(); i++) {
        if (res[i].status == "refused")
            continue;
        const std::string why = check_refusal(s, points[i]);
        if (!why.empty() && !refuse(i, why))
            return false;
        runnable += why.empty();
    }
    return true;
}

// Runs every point once, or times them; false after an error.
static bool execute(Session& s, std::vector<Point>& points, std::vector<PointResult>& res, const Sweep& sw,
                    const ExpectFiles& expected, const Timing& t, bool json, RunFacts& facts)
{
    const bool sweep = !sw.axes.empty();
    make_buffers(s, points);
    Recorder rec = make_recorder(s.c);
    if (t.timed()) {
        need_timestamps(s.c);
        // A query count is 32 bits wide.
        if (t.stats && t.n == UINT32_MAX) {
            std::fprintf(stderr, "RMS_BENCH_STATS takes at most %u passes\n", UINT32_MAX - 1);
            return false;
        }
    }
    PointRun flush;
    if (t.cold)
        flush = make_flush(s.c, builtin_bytes(s.c, t.flush_bytes));
    const PointRun* fl = t.cold ? &flush : nullptr;
    const Peak peak = cached_peak(s.c);
    if (!t.timed())
        return run_points(s, rec, points, res, expected, sweep);
    if (!sweep)
        return time_one(s, rec, points[0], res[0], expected, t, fl, peak, json);
    if (!(t.autom ? time_sweep_auto(s, rec, points, res, expected, t, fl, facts)
                  : time_sweep(s, rec, points, res, expected, t, fl, facts)))
        return false;
    print_table(sw, points, res);
    return true;
}

static int run(std::vector<Point>& points, const Sweep& sw, const std::string& config,
               const std::string& json)
{
    const bool sweep = !sw.axes.empty();
    const Timing t = timing_from_env();
    std::vector<PointResult> res(points.size());
    if (!early_refusals(points, res, sweep))
        return 1;
    // Expectation files are read before any device work, once for all
    // points.
    ExpectFiles expected;
    for (const Point& pt : points)
        if (pt.refused.empty() && !load_expect_files(pt.cfg, expected))
            return 1;

    Session s;
    size_t runnable = 0;
    if (!open_session(s, points, res, sweep, runnable))
        return 1;
    RunFacts facts;
    facts.config = config;
    facts.seed = t.seed;
    if (!execute(s, points, res, sw, expected, t, !json.empty(), facts))
        return 1;
    stop_watchdog();
    if (!json.empty() && !write_json(json, s.c, sw, points, res, facts))
        return validation_status(1);
    if (sweep && runnable == 0) {
        std::fprintf(stderr, "no point of the sweep can run\n");
        return validation_status(1);
    }
    for (const PointResult& r : res)
        if (r.status == "wrong")
            return validation_status(1);
    return validation_status(0);
}

static int caps()
{
    Ctx c = make_ctx();
    SubgroupCaps sg = query_subgroups(c.pd);
    std::printf("subgroups min %u max %u size %u control %u full %u\n", sg.min, sg.max,
                sg.size, sg.control, sg.full);
    return validation_status(0);
}

// The options before the operand: -a NAME=v1,v2,... (any number) and
// --json <file>. Returns the index of the first other argument, or -1 after
// a usage error.
struct RunOptions {
    std::vector<std::string> axes;
    std::string json;
};

static int run_options(int argc, char** argv, RunOptions& opt)
{
    int i = 1;
    while (i < argc) {
        const std::string a = argv[i];
        if (a == "-a" || a == "--json") {
            if (i + 1 >= argc || (a == "--json" && argv[i + 1][0] == '\0'))
                return -1;
            (a == "-a" ? opt.axes.emplace_back() : opt.json) = argv[i + 1];
            i += 2;
        } else if (a.compare(0, 7, "--json=") == 0) {
            opt.json = a.substr(7);
            if (opt.json.empty())
                return -1;
            i++;
        } else {
            break;
        }
    }
    return i;
}

static int run_config_file(const char* path, const RunOptions& opt)
{
    std::ifstream in(path);
    if (!in || is_directory(path)) {
        std::fprintf(stderr, "cannot open %s\n", printable(path).c_str());
        return 1;
    }
    Sweep sw;
    if (!read_sweep(in, sw))
        return 1;
    for (const std::string& a : opt.axes)
        if (!override_axis(sw, a))
            return 1;
    std::vector<Point> points;
    if (!expand(sw, points))
        return 1;
    for (Point& pt : points)
        resolve_paths(pt.cfg, path);
    if (points.empty()) {
        std::fprintf(stderr, "no point of the sweep meets its require lines\n");
        return 1;
    }
    return run(points, sw, path, opt.json);
}

int main(int argc, char** argv)
{
    // compare reads files, not a device, and has options of its own.
    if (argc >= 2 && std::strcmp(argv[1], "compare") == 0)
        return compare_main(argc - 2, argv + 2, argv[0]);
    const Cli cli{"compute_bench", COMPUTE_TOOLS_VERSION,
                  "[-a NAME=v1,v2,...]... [--json <file>] <config.txt|caps>", compute_bench_help, 1, false};
    const char* argv0 = argc > 0 ? argv[0] : "compute_bench";
    RunOptions opt;
    const int first = run_options(argc, argv, opt);
    // What follows the run options is the operand, or --help and the like.
    std::vector<char*> rest{argc > 0 ? argv[0] : nullptr};
    for (int i = first < 0 ? argc : first; i < argc; i++)
        rest.push_back(argv[i]);
    rest.push_back(nullptr);
    const int option = handle_options(static_cast<int>(rest.size() - 1), rest.data(), cli);
    if (option >= 0)
        return option;
    if (first < 0 || rest.size() != 3) {
        print_usage(stderr, argv0, cli);
        return 1;
    }
    if (std::strcmp(rest[1], "caps") == 0 || std::strcmp(rest[1], "peak") == 0) {
        if (first > 1) {
            print_usage(stderr, argv0, cli);
            return 1;
        }
        return rest[1][0] == 'c' ? caps() : peak_main();
    }
    return run_config_file(rest[1], opt);
}
