#include "engine/measure.h"

#include "base/settings.h"
#include "engine/auto_time.h"
#include "stats/rounds.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace engine {

using namespace base;
using namespace stats;

// Room for the pass times made at once, so that a long run does not hold a
// vector's old and new storage while it grows; past this many it grows as
// usual (a count near 2^32 would otherwise ask for 32 GB up front).
constexpr uint32_t kReservePasses = 1u << 24;

Timing timing_from_env()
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

void check_point(const Point& pt, const PointRun& run, const ExpectFiles& expected, PointResult& r)
{
    if (pt.cfg.expects.empty())
        return;
    auto bytes_of = [&run](const std::string& name) {
        return static_cast<const uint8_t*>(host_bytes(run.buffers.at(name)).data);
    };
    r.expectations = check_expectations(pt.cfg, bytes_of, expected);
    for (const ExpectResult& e : r.expectations) {
        if (!e.ok && r.status != PointStatus::wrong) {
            r.status = PointStatus::wrong;
            r.reason = e.summary;
        }
    }
}

base::Status run_point(Session& s, Recorder& rec, const Point& pt, InitFiles& files, PointRun& run)
{
    run.buffers = prepare_buffers(s, pt);
    base::Status st = init_buffers(s.c, rec, pt.cfg, run.buffers, files);
    if (!st)
        return st;
    base::Result<std::vector<StageRun>> stages = prepare_stages(s, pt);
    if (!stages)
        return stages.error;
    run.stages = std::move(*stages);
    run_once(s.c, rec, run);
    // Staged buffers come back only for what reads them.
    if (!pt.cfg.dumps.empty() || !pt.cfg.expects.empty())
        read_back(s.c, rec, run.buffers);
    return {};
}

// Phase "checked pass": one untimed pass, checked and handed on; true when
// the point may be timed.
static bool right_pass(Bench& b, const Point& pt, const PointRun& run, PointResult& r, size_t index)
{
    run_once(b.s.c, b.rec, run);
    read_back(b.s.c, b.rec, run.buffers);
    check_point(pt, run, b.expected, r);
    if (b.checked)
        b.checked(index);
    return r.status != PointStatus::wrong;
}

// Phase "warm-up" in a sweep: in full before a point's first chunk, one
// pass before a later one, as another point's work ran since.
static uint32_t sweep_warmup(const Timing& t, bool first)
{
    return first ? t.warmup : std::min<uint32_t>(t.warmup, 1);
}

uint64_t fixed_slice(uint32_t n, uint32_t rounds, uint32_t r)
{
    return uint64_t(n) * (r + 1) / rounds - uint64_t(n) * r / rounds;
}

// Auto mode alone: chunks back to back until the stop rule says done.
static void time_auto_alone(Bench& b, const PointRun& run, PointResult& r)
{
    AutoProgress p;
    while (p.state == AutoState::more)
        auto_chunk(b.s.c, b.rec, run, b.t.warmup, 0, b.t.rule, b.flush, r.times, p);
    r.autom = true;
    r.reached = p.state == AutoState::tight;
    r.ci = p.ci;
}

// Fixed count alone: one chunk of n passes. Without statistics, order or a
// flush, one submission between two timestamps, as it always was.
static void time_fixed_alone(Bench& b, const PointRun& run, PointResult& r, bool keep_order)
{
    const Timing& t = b.t;
    if (!t.stats && !keep_order && !b.flush) {
        r.times.assign(1, time_mean(b.s.c, b.rec, run, t.warmup, t.n));
        return;
    }
    r.times.reserve(std::min<uint32_t>(t.n, kReservePasses));
    time_passes(b.s.c, b.rec, run, t.warmup, t.n, r.times, b.flush);
}

base::Status time_one(Bench& b, const Point& pt, PointResult& r, bool keep_order)
{
    InitFiles files;
    PointRun one;
    one.buffers = prepare_buffers(b.s, pt);
    base::Status st = init_buffers(b.s.c, b.rec, pt.cfg, one.buffers, files);
    if (!st)
        return st;
    base::Result<std::vector<StageRun>> stages = prepare_stages(b.s, pt);
    if (!stages)
        return stages.error;
    one.stages = std::move(*stages);
    if (!pt.cfg.expects.empty()) {
        if (!right_pass(b, pt, one, r, 0))
            return {};
        // Timed from fresh buffers again.
        st = init_buffers(b.s.c, b.rec, pt.cfg, one.buffers, files);
        if (!st)
            return st;
    }
    r.timed = true;
    if (b.t.autom)
        time_auto_alone(b, one, r);
    else
        time_fixed_alone(b, one, r, keep_order);
    return {};
}

// A sweep's points while they are timed.
struct SweepState {
    const std::vector<Point>& points;
    std::vector<PointRun> runs;
    std::vector<size_t> live;  // the points still timed
    InitFiles files;
    uint64_t rng;
};

// Phase "checked pass" of a sweep: every point that is not refused,
// prepared; one whose results are wrong is not timed, so it is left out
// of `live`.
static base::Status start_sweep(Bench& b, SweepState& sw, std::vector<PointResult>& res)
{
    for (size_t i = 0; i < sw.points.size(); i++) {
        if (res[i].status == PointStatus::refused)
            continue;
        base::Result<PointRun> run = prepare(b.s, sw.points[i]);
        if (!run)
            return run.error;
        sw.runs[i] = std::move(*run);
        if (!sw.points[i].cfg.expects.empty()) {
            base::Status st =
                init_buffers(b.s.c, b.rec, sw.points[i].cfg, sw.runs[i].buffers, sw.files);
            if (!st)
                return st;
            if (!right_pass(b, sw.points[i], sw.runs[i], res[i], i))
                continue;
        }
        sw.live.push_back(i);
        res[i].timed = true;
    }
    return {};
}

// One round: the live points in an order shuffled for it, each on freshly
// initialised buffers and given one chunk.
static base::Status sweep_round(Bench& b, SweepState& sw, RunFacts& facts,
                                const std::function<void(size_t)>& chunk)
{
    std::vector<size_t> order = shuffled(sw.live, sw.rng);
    facts.rounds.push_back(order);
    for (size_t i : order) {
        base::Status st =
            init_buffers(b.s.c, b.rec, sw.points[i].cfg, sw.runs[i].buffers, sw.files);
        if (!st)
            return st;
        chunk(i);
    }
    return {};
}

base::Status time_sweep_fixed(Bench& b, const std::vector<Point>& points,
                              std::vector<PointResult>& res, RunFacts& facts)
{
    const Timing& t = b.t;
    SweepState sw{points, std::vector<PointRun>(points.size()), {}, {}, t.seed};
    base::Status st = start_sweep(b, sw, res);
    if (!st)
        return st;
    for (size_t i : sw.live)
        res[i].times.reserve(std::min<uint32_t>(t.n, kReservePasses));
    // Stop rule: after the last round every point has its n passes.
    const uint32_t rounds = std::min<uint32_t>(t.n, kRounds);
    for (uint32_t r = 0; r < rounds && st; r++) {
        st = sweep_round(b, sw, facts, [&](size_t i) {
            time_passes(b.s.c, b.rec, sw.runs[i], sweep_warmup(t, r == 0),
                        fixed_slice(t.n, rounds, r), res[i].times, b.flush);
        });
    }
    return st;
}

base::Status time_sweep_auto(Bench& b, const std::vector<Point>& points,
                             std::vector<PointResult>& res, RunFacts& facts)
{
    const Timing& t = b.t;
    SweepState sw{points, std::vector<PointRun>(points.size()), {}, {}, t.seed};
    std::vector<AutoProgress> progress(points.size());
    base::Status st = start_sweep(b, sw, res);
    if (!st)
        return st;
    for (size_t i : sw.live)
        res[i].autom = true;
    while (!sw.live.empty()) {
        st = sweep_round(b, sw, facts, [&](size_t i) {
            auto_chunk(b.s.c, b.rec, sw.runs[i], t.warmup, sweep_warmup(t, false), t.rule, b.flush,
                       res[i].times, progress[i]);
        });
        if (!st)
            return st;
        // Stop rule: a point is done once its interval is tight or its
        // budget spent.
        sw.live.erase(
            std::remove_if(sw.live.begin(), sw.live.end(),
                           [&](size_t i) { return progress[i].state != AutoState::more; }),
            sw.live.end());
    }
    for (size_t i = 0; i < points.size(); i++) {
        if (!res[i].autom)
            continue;
        res[i].reached = progress[i].state == AutoState::tight;
        res[i].ci = progress[i].ci;
    }
    return {};
}

}  // namespace engine
