// compute_bench <config.txt>: the config's points, each run once with its
// dumps, or timed (RMS_BENCH), after every check that can refuse them
// before any buffer is made.
#include "commands.h"

#include "base/interrupt.h"
#include "base/progress_line.h"
#include "base/settings.h"
#include "base/text.h"
#include "config/config_paths.h"
#include "config/points.h"
#include "engine/builtin.h"
#include "engine/expect_run.h"
#include "engine/measure.h"
#include "engine/passes.h"
#include "engine/peak.h"
#include "engine/session.h"
#include "report/console.h"
#include "report/exports.h"
#include "report/json_writer.h"
#include "report/peak_file.h"
#include "report/table.h"
#include "shaders/glsl_compile.h"
#include "vulkan/vk_timeout.h"
#include "vulkan/vk_validation.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

using namespace base;
using namespace config;
using namespace gpu;
using namespace shaders;
using namespace engine;
using namespace report;

// Printing a run's output: the progress line is erased first, and the time
// goes to the reporting phase.
struct Printing {
    PhaseScope phase;
    Printing(Session& s, ProgressLine& pl) : phase(&s.clock, Phase::reporting)
    {
        progress_clear(pl);
    }
};

// "[<done>/<total>] <axes>: <passes> passes, <time> left"; the axes only in
// a sweep, the passes only when timed.
static std::string progress_text(size_t done, size_t total, const Point& pt, const uint64_t* passes,
                                 const ProgressLine& pl, double fraction)
{
    std::string text = "[" + std::to_string(done) + "/" + std::to_string(total) + "] ";
    const std::string label = point_label(pt.axes);
    if (!label.empty())
        text += label + (passes ? ": " : ", ");
    if (passes)
        text += std::to_string(*passes) + " passes, ";
    return text + time_left(progress_elapsed(pl), fraction) + " left";
}

// One run of every point that is not refused, each on freshly initialised
// buffers; a sweep puts a `# NAME=value` line before each point's dumps.
static base::Status run_points(Session& s, Recorder& rec, const std::vector<Point>& points,
                               std::vector<PointResult>& res, const ExpectFiles& expected,
                               bool sweep, ProgressLine& pl)
{
    InitFiles files;
    pl.start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < points.size(); i++) {
        if (interrupted()) {
            res[i].status = PointStatus::interrupted;
            continue;
        }
        if (sweep) {
            Printing out(s, pl);
            print_point_heading(points[i], res[i]);
        }
        if (res[i].status == PointStatus::refused)
            continue;
        if (sweep)
            progress_show(
                pl, progress_text(i, points.size(), points[i], nullptr, pl,
                                  static_cast<double>(i) / static_cast<double>(points.size())));
        PointRun run;
        const base::Status st = run_point(s, rec, points[i], files, run, res[i].phases);
        if (!st)
            return st;
        // The last wait is over: the dump is not limited.
        if (i + 1 == points.size())
            stop_watchdog();
        {
            Printing out(s, pl);
            print_dumps(points[i].cfg, host_views(run));
        }
        {
            PhaseScope in(&s.clock, Phase::verification, &res[i].phases.verification);
            check_point(points[i], run, expected, res[i]);
        }
        Printing out(s, pl);
        print_expectations(points[i], res[i], sweep);
    }
    return {};
}

// Each prepared point's pipeline statistics, for the table and the JSON.
static void note_pipeline_stats(const Session& s, const std::vector<Point>& points,
                                std::vector<PointResult>& res)
{
    if (!s.c.executable_stats)
        return;
    for (size_t i = 0; i < points.size(); i++)
        if (res[i].status != PointStatus::refused)
            res[i].pipelines = stage_stats(s, points[i]);
}

// The timed run: a single point by itself with its bench lines, a sweep in
// rounds with its table.
static base::Status time_points(Bench& b, const std::vector<Point>& points,
                                std::vector<PointResult>& res, const Sweep& sw, const Peak& peak,
                                bool keep_times, RunFacts& facts, ProgressLine& pl)
{
    const bool sweep = !sw.axes.empty();
    b.checked = [&](size_t i) {
        Printing out(b.s, pl);
        print_expectations(points[i], res[i], sweep);
    };
    pl.start = std::chrono::steady_clock::now();
    b.progress = [&](const Progress& p) {
        progress_show(pl,
                      progress_text(p.done, p.total, points[p.point], &p.passes, pl, p.fraction));
    };
    if (!sweep) {
        const base::Status st = time_one(b, points[0], res[0], keep_times);
        if (interrupted())
            mark_interrupted(res);
        Printing out(b.s, pl);
        if (st && res[0].timed)
            print_timing(points[0].cfg.work, res[0], mean_of(res[0].times), b.t.stats, peak,
                         keep_times);
        return st;
    }
    const base::Status st = b.t.autom ? time_sweep_auto(b, points, res, facts)
                                      : time_sweep_fixed(b, points, res, facts);
    Printing out(b.s, pl);
    if (!st)
        return st;
    // Interrupted: the table of what ran; the rest would only say so.
    if (interrupted())
        mark_interrupted(res);
    else if (b.t.autom)
        note_sweep_noise(points, res);
    note_pipeline_stats(b.s, points, res);
    print_table(sw, points, res, base::settings().pipe_stats.value == "1");
    return {};
}

// Runs every point once, or times them.
static base::Status execute(Session& s, const std::vector<Point>& points,
                            std::vector<PointResult>& res, const Sweep& sw,
                            const ExpectFiles& expected, const Timing& t, bool keep_times,
                            RunFacts& facts, ProgressLine& pl)
{
    enter(s.clock, Phase::buffers);
    base::Status made = make_buffers(s, points, t.timed());
    if (!made)
        return made;
    enter(s.clock, Phase::other);
    Recorder rec = make_recorder(s.c);
    rec.clock = &s.clock;
    if (t.timed()) {
        const base::Status st = need_timestamps(s.c);
        if (!st)
            return st;
        // A query count is 32 bits wide.
        if (t.stats && t.n == UINT32_MAX)
            return base::Error{"RMS_BENCH_STATS takes at most " + std::to_string(UINT32_MAX - 1) +
                               " passes"};
    }
    PointRun flush;
    if (t.cold) {
        base::Result<PointRun> f = make_flush(s.c, builtin_bytes(s.c, t.flush_bytes));
        if (!f)
            return f.error;
        flush = std::move(*f);
    }
    const Peak peak = cached_peak(peak_cache_path(s.c), device_facts(s.c));
    if (!t.timed())
        return run_points(s, rec, points, res, expected, !sw.axes.empty(), pl);
    Bench b{s, rec, t, t.cold ? &flush : nullptr, expected, nullptr, nullptr};
    return time_points(b, points, res, sw, peak, keep_times, facts, pl);
}

static PointResult refused_result(const std::string& why)
{
    PointResult r;
    r.status = PointStatus::refused;
    r.reason = why;
    return r;
}

// Points refused before any device work (a value outside its field). A
// single point's refusal is the run's error.
static base::Status early_refusals(const std::vector<Point>& points, std::vector<PointResult>& res,
                                   bool sweep)
{
    for (size_t i = 0; i < points.size(); i++) {
        if (points[i].refused.empty())
            continue;
        if (!sweep)
            return base::Error{printable(points[i].refused)};
        res[i] = refused_result(points[i].refused);
    }
    return {};
}

// A point that cannot run: in a sweep it is refused and the sweep goes on;
// a single point's refusal is the run's error.
static base::Status refuse_point(Point& pt, PointResult& r, const std::string& why, bool sweep)
{
    if (!sweep)
        return base::Error{why};
    r = refused_result(why);
    pt.refused = why;
    return {};
}

// Every point's limits, then its files; the features its modules need go
// into `needs`.
static base::Status check_limits(Session& s, std::vector<Point>& points,
                                 std::vector<PointResult>& res, bool sweep, Features& needs)
{
    for (size_t i = 0; i < points.size(); i++) {
        if (res[i].status == PointStatus::refused)
            continue;
        const std::string why = past_limits(s.c, points[i].cfg);
        base::Status st = why.empty() ? load_stages(s, points[i], needs)
                                      : refuse_point(points[i], res[i], why, sweep);
        if (!st)
            return st;
    }
    return {};
}

// The device and everything checked before any buffer is made: every
// point's limits, then its files, then, on the device created with the
// features the modules need, its checks.
// `statistics`: the run shows pipeline statistics (the JSON document or
// RMS_PIPELINE_STATS=1), so the device is asked for them.
static base::Status open_session(Session& s, std::vector<Point>& points,
                                 std::vector<PointResult>& res, bool sweep, bool statistics,
                                 size_t& runnable)
{
    // Source stages compile while the instance is created and the device
    // chosen; the device itself is created once the modules are known.
    Compiles compiles;
    enter(s.clock, Phase::compiling);
    base::Status st = start_compiles(points, compiles);
    if (!st)
        return st;
    start_watchdog(run_timeout());  // RMS_TIMEOUT: from here to the last wait
    enter(s.clock, Phase::device);
    base::Result<Ctx> picked = pick_device();
    if (!picked) {
        // The compiles' threads must end before `compiles` goes.
        join_running_compiles();
        return picked.error;
    }
    s.c = *picked;
    enter(s.clock, Phase::compiling);
    st = finish_compiles(points, compiles);
    if (!st)
        return st;
    enter(s.clock, Phase::checks);
    Features needs;
    st = check_limits(s, points, res, sweep, needs);
    if (!st)
        return st;
    enter(s.clock, Phase::device);
    open_device(s.c, needs, statistics);
    enter(s.clock, Phase::checks);
    check_ahead(s, points);
    runnable = 0;
    for (size_t i = 0; i < points.size(); i++) {
        if (res[i].status == PointStatus::refused)
            continue;
        const StageVerdict verdict = check_refusal(s, points[i]);
        for (const std::string& w : verdict.warnings)
            std::fprintf(stderr, "%s\n", w.c_str());
        const std::string& why = verdict.refusal;
        if (!why.empty() && !(st = refuse_point(points[i], res[i], why, sweep)))
            return st;
        runnable += why.empty();
    }
    // The points' shares add up to the pipelines phase; loading the
    // pipeline cache and starting the builds are the run's own.
    enter(s.clock, Phase::other);
    start_pipelines(s, points);
    return {};
}

// Points whose buffers do not fit the device's heaps, before anything is
// allocated.
static base::Status check_memory(Session& s, std::vector<Point>& points,
                                 std::vector<PointResult>& res, bool sweep, bool timed,
                                 size_t& runnable)
{
    enter(s.clock, Phase::buffers);
    const std::vector<std::string> why = plan_memory(s, points, timed);
    for (size_t i = 0; i < points.size(); i++) {
        if (res[i].status == PointStatus::refused || why[i].empty())
            continue;
        base::Status st = refuse_point(points[i], res[i], why[i], sweep);
        if (!st)
            return st;
        runnable--;
    }
    return {};
}

// The files asked for: the JSON document, the CSV and the Markdown table.
static base::Status write_files(const Session& s, const std::vector<Point>& points,
                                const std::vector<PointResult>& res, const Sweep& sw,
                                const RunOptions& opt, const RunFacts& facts)
{
    base::Status st;
    if (!opt.json.empty()) {
        DeviceFacts device = device_facts(s.c);
        device.buffers = buffer_placements(s);
        st = write_json(opt.json, device, sw, points, res, facts);
    }
    if (opt.csv.empty() && opt.markdown.empty())
        return st;
    const ExportTable table = export_table(sw, points, res);
    if (st && !opt.csv.empty())
        st = write_text(opt.csv, csv_text(table));
    if (st && !opt.markdown.empty())
        st = write_text(opt.markdown, markdown_text(table));
    return st;
}

// How the run ends once every point ran: the files, then a sweep with no
// point that could run, then a wrong point, each fail the run.
static Outcome finish(const Session& s, const std::vector<Point>& points,
                      const std::vector<PointResult>& res, const Sweep& sw, const RunOptions& opt,
                      const RunFacts& facts, size_t runnable)
{
    const base::Status st = write_files(s, points, res, sw, opt, facts);
    if (!st)
        return failed(*st.error, validation_status(1));
    // As the shell reports a process the signal ended: 130, 143.
    if (facts.interrupted)
        return {128 + interrupt_signal(), {}};
    if (!sw.axes.empty() && runnable == 0)
        return failed({"no point of the sweep can run"}, validation_status(1));
    for (const PointResult& r : res)
        if (r.status == PointStatus::wrong)
            return {validation_status(1), {}};
    return {validation_status(0), {}};
}

static Outcome run(std::vector<Point>& points, const Sweep& sw, const std::string& config,
                   const RunOptions& opt, const PhaseClock& clock)
{
    const bool sweep = !sw.axes.empty();
    const char* race = base::settings().race.c_str();
    if (!race_factor(race))
        return failed({"RMS_RACE=" + printable(race) +
                       ": expected off or a factor of at least 1 (a plain decimal number such as "
                       "1.25)"});
    catch_interrupts();
    const Timing t = timing_from_env();
    std::vector<PointResult> res(points.size());
    base::Status st = early_refusals(points, res, sweep);
    // Expectation files are read before any device work, once for all
    // points.
    ExpectFiles expected;
    for (size_t i = 0; st && i < points.size(); i++) {
        if (!points[i].refused.empty())
            continue;
        st = load_expect_files(points[i].cfg, expected);
        const std::string why = st ? expect_files_refusal(points[i].cfg, expected) : "";
        if (!why.empty())
            st = refuse_point(
                points[i], res[i],
                printable(why) + (sweep ? " (" + point_label(points[i].axes) + ")" : ""), sweep);
    }
    Session s;
    s.clock = clock;
    size_t runnable = 0;
    if (st)
        st = open_session(s, points, res, sweep,
                          !opt.json.empty() || base::settings().pipe_stats.value == "1", runnable);
    if (st)
        st = check_memory(s, points, res, sweep, t.timed(), runnable);
    RunFacts facts;
    facts.config = config;
    facts.seed = t.seed;
    ProgressLine pl = progress_line();
    if (st)
        st = execute(s, points, res, sw, expected, t, opt.keeps_times(), facts, pl);
    progress_clear(pl);
    {
        PhaseScope in(&s.clock, Phase::other);  // the pipeline cache saved
        end_pipelines(s);
    }
    if (!st)
        return failed(*st.error);
    stop_watchdog();
    enter(s.clock, Phase::reporting);
    note_pipeline_stats(s, points, res);
    if (!sweep && base::settings().pipe_stats.value == "1")
        print_pipeline_line(res[0]);
    facts.phases = phase_seconds(s.clock);
    facts.interrupted = interrupted();
    const Outcome end = finish(s, points, res, sw, opt, facts, runnable);
    if (t.timed() && t.phase_line)
        std::fputs(time_line(facts.phases, res).c_str(), stderr);
    return end;
}

Outcome run_config_file(const char* path, const RunOptions& opt)
{
    const PhaseClock clock;  // the run's wall time starts here
    std::ifstream in(path);
    if (!in || is_directory(path))
        return failed({"cannot open " + printable(path)});
    // The config's first error, as its line.
    Sweep sw;
    base::Status st = read_sweep(in, sw);
    for (size_t i = 0; st && i < opt.axes.size(); i++)
        st = override_axis(sw, opt.axes[i]);
    std::vector<Point> points;
    if (st)
        st = expand(sw, points);
    if (!st)
        return failed(*st.error);
    for (Point& pt : points)
        resolve_paths(pt.cfg, path);
    if (points.empty())
        return failed({"no point of the sweep meets its require lines"});
    // Found now rather than after the whole run.
    for (const std::string* file : {&opt.json, &opt.csv, &opt.markdown}) {
        const std::string why = file->empty() ? "" : why_unwritable(*file);
        if (!why.empty())
            return failed({"cannot write " + printable(*file) + ": " + why});
    }
    return run(points, sw, path, opt, clock);
}
