#include "engine/measure.h"

#include "base/interrupt.h"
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
    t.n = leading_count(bench_env);
    t.autom = bench_env && std::strcmp(bench_env, "auto") == 0;
    const char* stats_env = base::settings().bench_stats.c_str();
    t.phase_line = stats_env != nullptr && std::strcmp(stats_env, "1") == 0;
    t.stats = t.autom || (t.n != 0 && t.phase_line);
    t.rule = auto_rule_from_env();
    const char* cold_env = base::settings().bench_cold.c_str();
    t.cold = t.timed() && cold_env != nullptr && std::strcmp(cold_env, "1") == 0;
    const char* flush_env = base::settings().flush_bytes.c_str();
    const uint64_t flush = flush_env ? std::strtoull(flush_env, nullptr, 0) : 0;
    if (flush != 0)
        t.flush_bytes = flush;
    const char* warm_env = base::settings().warmup.c_str();
    t.warmup = warm_env ? leading_count(warm_env) : 30;
    const char* seed_env = base::settings().seed.c_str();
    if (seed_env)
        t.seed = std::strtoull(seed_env, nullptr, 0);
    t.race = race_factor(base::settings().race.c_str()).value_or(kDefaultRace);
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

// The point's buffers written from its initialisers (or restored), in
// phase "initialisation"; with `held`, those that no stage of the point
// writes and that still hold their initialiser are left as they are.
static base::Status init_point(Session& s, Recorder& rec, const Point& pt, PointRun& run,
                               InitFiles& files, PointPhases& ph, HeldInits* held = nullptr)
{
    PhaseScope in(&s.clock, Phase::initialisation, &ph.initialisation);
    if (!held)
        return init_buffers(s.c, rec, pt.cfg, run.buffers, files);
    return refresh_buffers(s.c, rec, pt.cfg, run.buffers, run.written, files, *held);
}

// The point's pipelines and descriptor sets, in phase "pipelines".
static base::Status point_stages(Session& s, const Point& pt, PointRun& run, PointPhases& ph)
{
    PhaseScope in(&s.clock, Phase::pipelines, &ph.pipelines);
    base::Result<std::vector<StageRun>> stages = prepare_stages(s, pt);
    if (!stages)
        return stages.error;
    run.stages = std::move(*stages);
    return {};
}

base::Status run_point(Session& s, Recorder& rec, const Point& pt, InitFiles& files, PointRun& run,
                       PointPhases& ph)
{
    run.buffers = prepare_buffers(s, pt);
    base::Status st = init_point(s, rec, pt, run, files, ph);
    if (st)
        st = point_stages(s, pt, run, ph);
    if (!st)
        return st;
    PhaseScope in(&s.clock, Phase::passes);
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
    {
        PhaseScope in(&b.s.clock, Phase::verification, &r.phases.verification);
        run_once(b.s.c, b.rec, run);
        read_back(b.s.c, b.rec, run.buffers);
        check_point(pt, run, b.expected, r);
    }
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

// Tells the program how far the timing is.
static void tell(const Bench& b, const Progress& pr)
{
    if (b.progress)
        b.progress(pr);
}

// Fixed count: after each chunk, the current point's passes and those of
// all points against `total`.
static void count_chunks(Bench& b, Progress& pr, uint64_t& all, uint64_t total)
{
    b.rec.chunk_done = [&b, &pr, &all, total](uint64_t k) {
        pr.passes += k;
        all += k;
        pr.fraction = total ? static_cast<double>(all) / static_cast<double>(total) : 1.0;
        tell(b, pr);
    };
}

// Auto mode alone: chunks back to back until the stop rule says done.
static void time_auto_alone(Bench& b, const PointRun& run, PointResult& r, Progress& pr)
{
    AutoProgress p;
    while (p.state == AutoState::more && !interrupted()) {
        auto_chunk(b.s.c, b.rec, run, b.t.warmup, 0, b.t.rule, b.flush, r.times, p);
        pr.passes = r.times.size();
        pr.fraction = auto_fraction(p, r.times.size(), b.t.rule);
        tell(b, pr);
    }
    r.autom = true;
    r.reached = p.state == AutoState::tight;
    r.ci = p.ci;
}

// Fixed count alone: one chunk of n passes. Without statistics, order or a
// flush, one submission between two timestamps, as it always was.
static void time_fixed_alone(Bench& b, const PointRun& run, PointResult& r, bool keep_order,
                             Progress& pr)
{
    const Timing& t = b.t;
    if (!t.stats && !keep_order && !b.flush) {
        r.times.assign(1, time_mean(b.s.c, b.rec, run, t.warmup, t.n));
        return;
    }
    r.times.reserve(std::min<uint32_t>(t.n, kReservePasses));
    uint64_t all = 0;
    count_chunks(b, pr, all, t.n);
    time_passes(b.s.c, b.rec, run, t.warmup, t.n, r.times, b.flush);
    b.rec.chunk_done = nullptr;
}

void mark_interrupted(std::vector<PointResult>& res)
{
    for (PointResult& r : res) {
        if (r.status != PointStatus::ok || (r.timed && !r.times.empty()))
            continue;
        r.status = PointStatus::interrupted;
        r.timed = false;
    }
}

base::Status time_one(Bench& b, const Point& pt, PointResult& r, bool keep_order)
{
    InitFiles files;
    HeldInits held;
    PointRun one;
    one.buffers = prepare_buffers(b.s, pt);
    one.written = written_buffers(pt);
    base::Status st = init_point(b.s, b.rec, pt, one, files, r.phases, &held);
    if (st)
        st = point_stages(b.s, pt, one, r.phases);
    if (!st)
        return st;
    if (!pt.cfg.expects.empty()) {
        if (!right_pass(b, pt, one, r, 0))
            return {};
        // Timed from fresh buffers again.
        st = init_point(b.s, b.rec, pt, one, files, r.phases, &held);
        if (!st)
            return st;
    }
    r.timed = true;
    PhaseScope in(&b.s.clock, Phase::timed);
    Progress pr;
    pr.total = 1;
    if (b.t.autom)
        time_auto_alone(b, one, r, pr);
    else
        time_fixed_alone(b, one, r, keep_order, pr);
    // Without per-pass times the one time is the mean of n passes.
    const double n = !b.t.autom && r.times.size() == 1 ? b.t.n : 1.0;
    r.phases.gpu_timed = mean_of(r.times) * static_cast<double>(r.times.size()) * n / 1e6;
    return {};
}

// A sweep's points while they are timed.
struct SweepState {
    const std::vector<Point>& points;
    std::vector<PointRun> runs;
    std::vector<size_t> live;  // the points still timed
    InitFiles files;
    uint64_t rng;
    HeldInits held;
};

// Point i's buffers as its initialisers make them: those a stage writes
// restored, those it only reads left as they are when they still hold
// the same.
static base::Status refresh(Session& s, Recorder& rec, SweepState& sw, size_t i, PointPhases& ph)
{
    sw.files.keep_typed = true;
    return init_point(s, rec, sw.points[i], sw.runs[i], sw.files, ph, &sw.held);
}

// Phase "checked pass" of a sweep: every point that is not refused,
// prepared; one whose results are wrong is not timed, so it is left out
// of `live`.
static base::Status start_sweep(Bench& b, SweepState& sw, std::vector<PointResult>& res)
{
    for (size_t i = 0; i < sw.points.size() && !interrupted(); i++) {
        if (res[i].status == PointStatus::refused)
            continue;
        sw.runs[i].buffers = prepare_buffers(b.s, sw.points[i]);
        sw.runs[i].written = written_buffers(sw.points[i]);
        base::Status st = point_stages(b.s, sw.points[i], sw.runs[i], res[i].phases);
        if (!st)
            return st;
        if (!sw.points[i].cfg.expects.empty()) {
            st = refresh(b.s, b.rec, sw, i, res[i].phases);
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
// initialised buffers and given one chunk. An interrupt ends it after the
// chunk in flight; the round lists the points that ran.
static base::Status sweep_round(Session& s, Recorder& rec, SweepState& sw,
                                std::vector<PointResult>& res, RunFacts& facts,
                                const std::function<void(size_t)>& chunk)
{
    const std::vector<size_t> order = shuffled(sw.live, sw.rng);
    facts.rounds.emplace_back();
    for (size_t i : order) {
        if (interrupted())
            break;
        base::Status st = refresh(s, rec, sw, i, res[i].phases);
        if (!st)
            return st;
        PhaseScope in(&s.clock, Phase::timed);
        chunk(i);
        facts.rounds.back().push_back(i);
    }
    if (facts.rounds.back().empty())
        facts.rounds.pop_back();
    return {};
}

// Each timed point's GPU time, once its passes are all in.
static void add_gpu_times(std::vector<PointResult>& res)
{
    for (PointResult& r : res)
        if (r.timed)
            r.phases.gpu_timed = mean_of(r.times) * static_cast<double>(r.times.size()) / 1e6;
}

base::Status time_sweep_fixed(Bench& b, const std::vector<Point>& points,
                              std::vector<PointResult>& res, RunFacts& facts)
{
    const Timing& t = b.t;
    SweepState sw{points, std::vector<PointRun>(points.size()), {}, {}, t.seed, {}};
    base::Status st = start_sweep(b, sw, res);
    if (!st)
        return st;
    for (size_t i : sw.live)
        res[i].times.reserve(std::min<uint32_t>(t.n, kReservePasses));
    Progress pr;
    pr.total = sw.live.size();
    uint64_t all = 0;
    count_chunks(b, pr, all, uint64_t(t.n) * sw.live.size());
    // Stop rule: after the last round every point has its n passes.
    const uint32_t rounds = std::min<uint32_t>(t.n, kRounds);
    for (uint32_t r = 0; r < rounds && st && !interrupted(); r++) {
        st = sweep_round(b.s, b.rec, sw, res, facts, [&](size_t i) {
            pr.point = i;
            pr.passes = res[i].times.size();
            time_passes(b.s.c, b.rec, sw.runs[i], sweep_warmup(t, r == 0),
                        fixed_slice(t.n, rounds, r), res[i].times, b.flush);
            pr.done += r + 1 == rounds;
        });
    }
    b.rec.chunk_done = nullptr;
    add_gpu_times(res);
    return st;
}

// Phase "race": the point with the lowest median so far is the best; a
// live point whose interval's low end lies above the best's high end times
// the factor is dropped. Only intervals of at least the rule's minimum
// passes count: below 6 passes an interval is the whole range, not 95 %.
static void race(std::vector<size_t>& live, const std::vector<AutoProgress>& progress,
                 std::vector<PointResult>& res, const Timing& t)
{
    auto counts = [&](size_t i) { return res[i].times.size() >= t.rule.min_passes; };
    size_t best = res.size();
    for (size_t i = 0; i < res.size(); i++)
        if (res[i].autom && !res[i].dropped && counts(i) &&
            (best == res.size() || progress[i].ci.median < progress[best].ci.median))
            best = i;
    if (best == res.size())
        return;
    const double bar = progress[best].ci.high * t.race;
    live.erase(std::remove_if(live.begin(), live.end(),
                              [&](size_t i) {
                                  res[i].dropped =
                                      i != best && counts(i) && progress[i].ci.low > bar;
                                  return res[i].dropped;
                              }),
               live.end());
}

base::Status time_sweep_auto(Bench& b, const std::vector<Point>& points,
                             std::vector<PointResult>& res, RunFacts& facts)
{
    const Timing& t = b.t;
    SweepState sw{points, std::vector<PointRun>(points.size()), {}, {}, t.seed, {}};
    std::vector<AutoProgress> progress(points.size());
    base::Status st = start_sweep(b, sw, res);
    if (!st)
        return st;
    for (size_t i : sw.live)
        res[i].autom = true;
    const std::vector<size_t> timed = sw.live;
    Progress pr;
    pr.total = timed.size();
    while (!sw.live.empty() && !interrupted()) {
        st = sweep_round(b.s, b.rec, sw, res, facts, [&](size_t i) {
            auto_chunk(b.s.c, b.rec, sw.runs[i], t.warmup, sweep_warmup(t, false), t.rule, b.flush,
                       res[i].times, progress[i]);
            if (!b.progress)
                return;
            pr.point = i;
            pr.passes = res[i].times.size();
            double sum = 0.0;
            pr.done = 0;
            for (size_t j : timed) {
                sum += auto_fraction(progress[j], res[j].times.size(), t.rule);
                pr.done += progress[j].state != AutoState::more;
            }
            pr.fraction = sum / static_cast<double>(timed.size());
            tell(b, pr);
        });
        if (!st)
            return st;
        // Stop rule: a point is done once its interval is tight or its
        // budget spent.
        sw.live.erase(
            std::remove_if(sw.live.begin(), sw.live.end(),
                           [&](size_t i) { return progress[i].state != AutoState::more; }),
            sw.live.end());
        if (t.race > 0.0)
            race(sw.live, progress, res, t);
    }
    for (size_t i = 0; i < points.size(); i++) {
        if (!res[i].autom)
            continue;
        res[i].reached = progress[i].state == AutoState::tight;
        res[i].ci = progress[i].ci;
    }
    add_gpu_times(res);
    return {};
}

}  // namespace engine
