// End-to-end tests of compute_bench. Timing: RMS_BENCH, its statistics, auto
// mode and cold passes.

#include "runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

#include <chrono>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Benchmark mode

TEST(Bench, PrintsOnlyBenchLine)
{
    const std::vector<Env> envs = {
        {{"RMS_BENCH", "10"}},
        {{"RMS_BENCH", "5"}, {"RMS_WARMUP", "0"}},
        {{"RMS_BENCH", "4294967297"}, {"RMS_WARMUP", "1"}},  // low 32 bits: 1 pass
        // statistics only for exactly "1"
        {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", "0"}},
        {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", ""}},
        {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", "yes"}},
        {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", "01"}},
        {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", " 1"}},
        {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", "1 "}},
    };
    for (const Env& env : envs) {
        SCOPED_TRACE(
            "RMS_BENCH=" + *env.at("RMS_BENCH") +
            (env.count("RMS_BENCH_STATS") ? " RMS_BENCH_STATS=" + *env.at("RMS_BENCH_STATS") : ""));
        CaseDir c;
        expect_bench_line(c.run_config(kCountConfig, env));
    }
}

TEST(Bench, ConfigsWithoutWork)
{
    CaseDir c;
    expect_bench_line(c.run_config("buffer a 16 ff\ndump a\n", {{"RMS_BENCH", "10"}}));
    expect_bench_line(c.run_config("", {{"RMS_BENCH", "3"}, {"RMS_WARMUP", "0"}}));
    expect_bench_line(c.run_config(
        "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndump o\n", {{"RMS_BENCH", "3"}}));
}

TEST(Bench, SourceStage)
{
    CaseDir c;
    expect_bench_line(
        c.run_config("buffer o 16 zero\nstage @SOURCES@/count.comp 0 0\nbind o\ndispatch 3 1 1\n",
                     {{"RMS_BENCH", "5"}}));
}

TEST(Bench, ErrorsStillReported)
{
    CaseDir c;
    expect_run_error(c.run_config("buffer a 16 Zero\ndump a\n", {{"RMS_BENCH", "10"}}),
                     "bad init Zero\n");
    expect_early_error(
        c.run_config("buffer a 64\n", {{"RMS_BENCH", "10"}}),
        "bad line: buffer a 64 (line 1: buffer <name> <size> <init> is missing <init>)\n");
}

// Values that count as no benchmark: the stages run once and are dumped
// (three workgroups counted once, not once per pass).
TEST(Bench, OrdinaryRunWhenCountIsZero)
{
    const std::vector<Env> envs = {
        {},
        {{"RMS_BENCH", ""}},
        {{"RMS_BENCH", "0"}},
        {{"RMS_BENCH", "4294967296"}},
        {{"RMS_BENCH", "0"}, {"RMS_WARMUP", "5"}},
        {{"RMS_WARMUP", "7"}},
        // statistics without a benchmark
        {{"RMS_BENCH_STATS", "1"}},
        {{"RMS_BENCH", "0"}, {"RMS_BENCH_STATS", "1"}},
    };
    const std::string dump = line("o", {3, 3, 1, 1});
    for (const Env& env : envs) {
        std::string label;
        for (const auto& [k, v] : env)
            label += k + "=" + v.value_or("(unset)") + " ";
        SCOPED_TRACE(label.empty() ? "no bench variables" : label);
        CaseDir c;
        expect_ok(c.run_config(kCountConfig, env), dump + dump);
    }
}

// A count with more than digits keeps its reading (the digits at its start,
// none read as 0) and draws one note before the device line; the status
// stays that of the run.
TEST(Bench, CountsPastTheirDigitsNoted)
{
    const std::string dump = line("o", {3, 3, 1, 1});
    struct Case {
        Env env;
        std::string note;
        bool timed;
    };
    const std::vector<Case> cases = {
        {{{"RMS_BENCH", "atuo"}}, "RMS_BENCH=atuo read as 0: not timed\n", false},
        {{{"RMS_BENCH", "abc"}, {"RMS_BENCH_STATS", "1"}},
         "RMS_BENCH=abc read as 0: not timed\n",
         false},
        {{{"RMS_BENCH", "3x"}}, "RMS_BENCH=3x read as 3\n", true},
        {{{"RMS_BENCH", " 3"}, {"RMS_WARMUP", "2"}}, "RMS_BENCH= 3 read as 3\n", true},
        {{{"RMS_BENCH", "2"}, {"RMS_WARMUP", "abc"}}, "RMS_WARMUP=abc read as 0\n", true},
        {{{"RMS_BENCH", "2"}, {"RMS_WARMUP", "1e3"}}, "RMS_WARMUP=1e3 read as 1\n", true},
        {{{"RMS_WARMUP", "ten"}}, "RMS_WARMUP=ten read as 0\n", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.note);
        CaseDir c;
        const Result r = c.run_config(kCountConfig, k.env);
        EXPECT_EQ(r.status, 0) << show(r);
        ASSERT_EQ(r.err.compare(0, k.note.size(), k.note), 0) << show(r);
        EXPECT_EQ(split_device_line(r.err.substr(k.note.size())).rest, "") << show(r);
        if (k.timed)
            EXPECT_TRUE(is_bench_line(r.out)) << show(r);
        else
            EXPECT_EQ(r.out, dump + dump) << show(r);
    }
}

// RMS_BENCH_STATS=1: the bench line as without it, then the statistics of
// the per-pass times; on stderr, where the run's time went. The bench figure is the mean of those times (first to
// last timestamp over n), so it lies within [min, max]; one pass is min,
// median, max and mean at once; the median of two passes is their mean.

struct BenchStatsCase {
    std::string name;
    Env env;
    unsigned long passes;
};

TEST(BenchStats, StatsLineFollowsBenchLine)
{
    const std::vector<BenchStatsCase> cases = {
        {"TenPasses", {{"RMS_BENCH", "10"}}, 10},
        {"OnePass", {{"RMS_BENCH", "1"}}, 1},
        {"OnePassNoWarmUp", {{"RMS_BENCH", "1"}, {"RMS_WARMUP", "0"}}, 1},
        {"TwoPasses", {{"RMS_BENCH", "2"}, {"RMS_WARMUP", "3"}}, 2},
        {"CountCutTo32Bits", {{"RMS_BENCH", "4294967299"}, {"RMS_WARMUP", "1"}}, 3},
    };
    for (const BenchStatsCase& k : cases) {
        SCOPED_TRACE(k.name);
        Env env = k.env;
        env["RMS_BENCH_STATS"] = "1";
        CaseDir c;
        Result r = c.run_config(kCountConfig, env);
        EXPECT_EQ(r.status, 0) << show(r);
        expect_time_line(r);
        const size_t nl = r.out.find('\n');
        ASSERT_NE(nl, std::string::npos) << show(r);
        const std::string bench = r.out.substr(0, nl + 1);
        ASSERT_TRUE(is_bench_line(bench)) << show(r);
        const std::string mean = bench.substr(6, bench.size() - 7);
        const std::optional<StatsLine> st = parse_stats_line(r.out.substr(nl + 1));
        ASSERT_TRUE(st.has_value()) << show(r);
        EXPECT_EQ(st->passes, k.passes) << show(r);
        const double lo = std::stod(st->min), mid = std::stod(st->median), hi = std::stod(st->max);
        EXPECT_LE(lo, mid) << show(r);
        EXPECT_LE(mid, hi) << show(r);
        // 0.0005: each figure is rounded to three decimals on its own.
        EXPECT_LE(lo, std::stod(mean) + 0.0005) << show(r);
        EXPECT_GE(hi, std::stod(mean) - 0.0005) << show(r);
        if (k.passes == 1) {
            EXPECT_EQ(r.out.substr(nl + 1), "stats passes 1 min " + mean + " median " + mean +
                                                " max " + mean + " noise 0.0%\n")
                << show(r);
        }
        if (k.passes == 2) {
            EXPECT_NEAR(mid, std::stod(mean), 0.0015) << show(r);
        }
    }
}

// Configs without work still time their (empty) passes.
TEST(BenchStats, ConfigsWithoutWork)
{
    for (const char* config :
         {"", "buffer a 16 ff\ndump a\n",
          "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndump o\n"}) {
        SCOPED_TRACE(config);
        CaseDir c;
        Result r = c.run_config(config, {{"RMS_BENCH", "5"}, {"RMS_BENCH_STATS", "1"}});
        EXPECT_EQ(r.status, 0) << show(r);
        const size_t nl = r.out.find('\n');
        ASSERT_NE(nl, std::string::npos) << show(r);
        EXPECT_TRUE(is_bench_line(r.out.substr(0, nl + 1))) << show(r);
        const std::optional<StatsLine> st = parse_stats_line(r.out.substr(nl + 1));
        ASSERT_TRUE(st.has_value()) << show(r);
        EXPECT_EQ(st->passes, 5u) << show(r);
    }
}

// A query count is 32 bits: 2^32 - 1 passes would need 2^32 timestamps.
TEST(BenchStats, PassCountWithoutRoomForTimestamps)
{
    CaseDir c;
    expect_run_error(
        c.run_config(kCountConfig, {{"RMS_BENCH", "4294967295"}, {"RMS_BENCH_STATS", "1"}}),
        "RMS_BENCH_STATS takes at most 4294967294 passes\n");
    // strtoul's reading of -1, noted as such.
    const Result r = c.run_config(kCountConfig, {{"RMS_BENCH", "-1"}, {"RMS_BENCH_STATS", "1"}});
    const std::string note = "RMS_BENCH=-1 read as 4294967295\n";
    EXPECT_EQ(r.status, 1) << show(r);
    ASSERT_EQ(r.err.compare(0, note.size(), note), 0) << show(r);
    EXPECT_EQ(split_device_line(r.err.substr(note.size())).rest,
              "RMS_BENCH_STATS takes at most 4294967294 passes\n")
        << show(r);
}

// ---------------------------------------------------------------------------
// RMS_BENCH=auto: timed in chunks until the median's interval is within
// RMS_BENCH_NOISE percent of it, or RMS_BENCH_TIME seconds are spent; then
// the bench, stats and ci lines.

// "ci <low> <high>\n", three decimals each.
std::optional<std::pair<double, double>> parse_ci_line(const std::string& text)
{
    static const std::regex shape(
        "ci ((?:0|[1-9][0-9]*)\\.[0-9]{3}) ((?:0|[1-9][0-9]*)\\.[0-9]{3})\n");
    std::smatch m;
    if (!std::regex_match(text, m, shape))
        return std::nullopt;
    return std::make_pair(std::stod(m[1]), std::stod(m[2]));
}

// bench, stats, ci; the interval holds the median. Returns the pass count.
unsigned long expect_auto_lines(const Result& r)
{
    EXPECT_EQ(r.status, 0) << show(r);
    const std::vector<std::string> l = out_lines(r.out);
    EXPECT_EQ(l.size(), 3u) << show(r);
    if (l.size() != 3)
        return 0;
    EXPECT_TRUE(is_bench_line(l[0])) << show(r);
    const std::optional<StatsLine> st = parse_stats_line(l[1]);
    const auto ci = parse_ci_line(l[2]);
    EXPECT_TRUE(st && ci) << show(r);
    if (!st || !ci)
        return 0;
    const double median = std::stod(st->median);
    EXPECT_LE(ci->first, median) << show(r);
    EXPECT_GE(ci->second, median) << show(r);
    EXPECT_GE(ci->first, std::stod(st->min)) << show(r);
    EXPECT_LE(ci->second, std::stod(st->max)) << show(r);
    return st->passes;
}

// A kernel of some tens of µs: 64 invocations step a generator 0x100 times.
TEST(BenchAuto, StopsWithTheIntervalOrTheBudget)
{
    CaseDir c;
    // A generous target: usually met; either way the lines are there, and
    // a budget that ran out says so.
    Result r = c.run_config(
        kSpinConfig, {{"RMS_BENCH", "auto"}, {"RMS_BENCH_NOISE", "20"}, {"RMS_BENCH_TIME", "5"}});
    const unsigned long passes = expect_auto_lines(r);
    expect_device_line(r);
    const std::string rest = split_device_line(r.err).rest;
    if (rest.empty()) {
        // met: at least ten passes and 0.1 s of GPU time, the interval within
        // 20 % of the median
        EXPECT_GE(passes, 10u) << show(r);
        const std::vector<std::string> l = out_lines(r.out);
        const double median = std::stod(parse_stats_line(l[1])->median);
        const auto ci = parse_ci_line(l[2]);
        EXPECT_LE(median - ci->first, 0.2 * median + 0.001) << show(r);
        EXPECT_LE(ci->second - median, 0.2 * median + 0.001) << show(r);
        // the GPU time is the passes' sum: their count times the bench line's mean
        EXPECT_GE(passes * std::stod(l[0].substr(6)), 100000.0 - 0.0005 * passes) << show(r);
    } else {
        EXPECT_EQ(rest.rfind("noise target not reached: median ±", 0), 0u) << show(r);
    }
}

// Out of time after the first chunks: a note on standard error with the
// interval's reach and the pass count, status 0.
TEST(BenchAuto, TimeRunsOutFirst)
{
    CaseDir c;
    Result r = c.run_config(
        kSpinConfig, {{"RMS_BENCH", "auto"}, {"RMS_BENCH_TIME", "0.000001"}, {"RMS_WARMUP", "0"}});
    // the first chunk is one pass, and the budget is gone after it
    EXPECT_EQ(expect_auto_lines(r), 1u);
    expect_device_line(r);
    // one pass: its own interval, 0 % wide; but the ten passes are missing
    EXPECT_EQ(split_device_line(r.err).rest,
              "noise target not reached: median ±0.00% after 1 passes\n")
        << show(r);

    Result few = c.run_config(
        kSpinConfig,
        {{"RMS_BENCH", "auto"}, {"RMS_BENCH_TIME", "0.3"}, {"RMS_BENCH_NOISE", "0.000001"}});
    const unsigned long passes = expect_auto_lines(few);
    EXPECT_GE(passes, 2u) << show(few);
    static const std::regex note(
        "noise target not reached: median ±[0-9]+\\.[0-9]{2}% after ([0-9]+) passes\n");
    std::smatch m;
    const std::string rest = split_device_line(few.err).rest;
    ASSERT_TRUE(std::regex_match(rest, m, note)) << show(few);
    EXPECT_EQ(std::stoul(m[1]), passes) << show(few);
}

// Only the exact word: anything else is read as a count, as before, with
// the note that says so.
TEST(BenchAuto, OnlyTheExactWord)
{
    const std::string dump = line("o", {3, 3, 1, 1});
    for (const std::string v : {"AUTO", "auto ", " auto", "automatic"}) {
        SCOPED_TRACE(v);
        CaseDir c;
        const Result r = c.run_config(kCountConfig, {{"RMS_BENCH", v}});
        const std::string note = "RMS_BENCH=" + v + " read as 0: not timed\n";
        EXPECT_EQ(r.status, 0) << show(r);
        EXPECT_EQ(r.out, dump + dump) << show(r);
        ASSERT_EQ(r.err.compare(0, note.size(), note), 0) << show(r);
        EXPECT_EQ(split_device_line(r.err.substr(note.size())).rest, "") << show(r);
    }
}

TEST(BenchAuto, ConfigsWithoutWork)
{
    CaseDir c;
    expect_auto_lines(c.run_config("buffer a 16 ff\ndump a\n",
                                   {{"RMS_BENCH", "auto"}, {"RMS_BENCH_TIME", "0.2"}}));
}

// Each point of a sweep timed by the rule; the table gains the interval.
TEST(BenchAuto, Sweep)
{
    CaseDir c;
    Result r =
        c.run_config("axis G 1 2\nbuffer o 16 zero\nbuffer s 1024 zero\nstage @SHADERS@/spin.spv 0 "
                     "0\npush 100\nbind o s\ndispatch $G 1 1\n",
                     {{"RMS_BENCH", "auto"}, {"RMS_BENCH_TIME", "0.000001"}, {"RMS_WARMUP", "0"}});
    EXPECT_EQ(r.status, 0) << show(r);
    const std::vector<std::string> l = out_lines(r.out);
    ASSERT_EQ(l.size(), 4u) << show(r);
    static const std::regex head(
        " *G  status +median_us +min_us +max_us +noise +ci_low_us +ci_high_us\n");
    EXPECT_TRUE(std::regex_match(l[0], head)) << show(r);
    // one pass each: min = median = max = both ends of the interval
    static const std::regex row(" *([12])  ok +([0-9]+\\.[0-9]{3}) +\\2 +\\2 +0\\.0% +\\2 +\\2\n");
    EXPECT_TRUE(std::regex_match(l[1], row)) << show(r);
    EXPECT_TRUE(std::regex_match(l[2], row)) << show(r);
    EXPECT_EQ(l[3].rfind("fastest: G=", 0), 0u) << show(r);
    expect_device_line(r);
    const std::string rest = split_device_line(r.err).rest;
    for (const char* g : {"1", "2"})
        EXPECT_NE(
            rest.find(std::string("noise target not reached: median ±0.00% after 1 passes (G=") +
                      g + ")\n"),
            std::string::npos)
            << show(r);
}

// ---------------------------------------------------------------------------
// RMS_BENCH_COLD=1: a flush dispatch before every timed pass, outside its
// timestamps; the scratch buffer capped at the device's limits.

TEST(BenchCold, FlushBeforeEveryPass)
{
    const std::vector<Env> envs = {
        {{"RMS_BENCH", "4"},
         {"RMS_BENCH_COLD", "1"},
         {"RMS_BENCH_STATS", "1"},
         {"RMS_FLUSH_BYTES", "65536"}},
        // at least one vec4 of scratch
        {{"RMS_BENCH", "4"},
         {"RMS_BENCH_COLD", "1"},
         {"RMS_BENCH_STATS", "1"},
         {"RMS_FLUSH_BYTES", "1"}},
        // a terabyte: cut to the device's storage buffer range
        {{"RMS_BENCH", "4"},
         {"RMS_BENCH_COLD", "1"},
         {"RMS_BENCH_STATS", "1"},
         {"RMS_FLUSH_BYTES", "0x10000000000"}},
    };
    for (const Env& env : envs) {
        SCOPED_TRACE("RMS_FLUSH_BYTES=" + *env.at("RMS_FLUSH_BYTES"));
        CaseDir c;
        Result r = c.run_config(kCountConfig, env);
        EXPECT_EQ(r.status, 0) << show(r);
        expect_time_line(r);
        const std::vector<std::string> l = out_lines(r.out);
        ASSERT_EQ(l.size(), 2u) << show(r);
        EXPECT_TRUE(is_bench_line(l[0])) << show(r);
        const auto st = parse_stats_line(l[1]);
        ASSERT_TRUE(st) << show(r);
        EXPECT_EQ(st->passes, 4u) << show(r);
    }
    // without statistics the bench line alone; with auto its three lines
    CaseDir c;
    expect_bench_line(c.run_config(
        kCountConfig, {{"RMS_BENCH", "3"}, {"RMS_BENCH_COLD", "1"}, {"RMS_FLUSH_BYTES", "4096"}}));
    expect_auto_lines(c.run_config(kCountConfig, {{"RMS_BENCH", "auto"},
                                                  {"RMS_BENCH_COLD", "1"},
                                                  {"RMS_FLUSH_BYTES", "4096"},
                                                  {"RMS_BENCH_TIME", "0.2"}}));
}

// On the simulated discrete GPU the 40-bit counter wraps 5 ms after the
// first timestamp read, inside 40 passes of at least 0.2 ms each: per-pass
// times and the mean stay those of the passes (a 64-bit subtraction across
// the wrap gives about 2^64 ticks, 10^13 s). One run per way of timing.
TEST(BenchTimestamps, CounterThatWraps)
{
    const std::string config = "buffer o 16 zero\nbuffer s 1024 zero\nstage @SHADERS@/spin.spv 0 "
                               "0\npush 20000\nbind o s\ndispatch 1 1 1\n";
    const std::vector<std::pair<std::string, Env>> ways = {
        {"per pass", {{"RMS_BENCH", "40"}, {"RMS_BENCH_STATS", "1"}}},
        {"mean", {{"RMS_BENCH", "40"}}},
        {"cold", {{"RMS_BENCH", "40"}, {"RMS_BENCH_STATS", "1"}, {"RMS_BENCH_COLD", "1"}}},
    };
    for (auto [way, env] : ways) {
        SCOPED_TRACE(way);
        env["SIM_GPU_WRAP_MS"] = "5";
        CaseDir c;
        c.sim_profile = "discrete";
        Result r = c.run_config(config, env);
        EXPECT_EQ(r.status, 0) << show(r);
        const std::vector<std::string> l = out_lines(r.out);
        ASSERT_GE(l.size(), 1u) << show(r);
        ASSERT_TRUE(is_bench_line(l[0])) << show(r);
        const double mean = std::stod(l[0].substr(6));
        EXPECT_GE(mean * 40, 5000.0) << "the passes end before the wrap\n" << show(r);
        EXPECT_LT(mean, 1e6) << show(r);
        if (env.count("RMS_BENCH_STATS")) {
            ASSERT_EQ(l.size(), 2u) << show(r);
            const auto st = parse_stats_line(l[1]);
            ASSERT_TRUE(st) << show(r);
            EXPECT_GE(std::stod(st->min) * 40, 5000.0) << show(r);
            EXPECT_LT(std::stod(st->max), 1e6) << show(r);
        }
    }
}

// Cold without a benchmark, or other values than 1: as without it.
TEST(BenchCold, OnlyWithABenchmark)
{
    CaseDir c;
    const std::string dump = line("o", {3, 3, 1, 1});
    expect_ok(c.run_config(kCountConfig, {{"RMS_BENCH_COLD", "1"}}), dump + dump);
    expect_bench_line(c.run_config(kCountConfig, {{"RMS_BENCH", "3"}, {"RMS_BENCH_COLD", "yes"}}));
}

// ---------------------------------------------------------------------------
// Check stages: in a plain run and in the checked pass, after the timed
// stages and before the expectations; never in warm-up or timed passes.

// count adds the workgroups it ran to word 0: one run of the timed stage
// (1 workgroup) before the check (2 workgroups) gives o = 1 and c = 1 + 2.
const std::string kCountThenCheck =
    "buffer o 16 zero\nbuffer c 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\n"
    "dispatch 1 1 1\nstage @SHADERS@/count.spv 0 0 check\nbind o\ndispatch 1 1 1\n"
    "stage @SHADERS@/count.spv 0 0 check\nbind c\ndispatch 2 1 1\n";

TEST(CheckStage, RunsOnceBeforeTheExpectations)
{
    CaseDir c;
    // a plain run: every stage once, in order
    expect_ok(c.run_config(kCountThenCheck + "dump o\ndump c\n"),
              line("o", {2, 1, 1, 1}) + line("c", {2, 2, 1, 1}));
    // timed: the checked pass runs each check once after the timed stage;
    // had a warm-up or timed pass run before it, o[0] would be past 2
    Result r = c.run_config(kCountThenCheck + "expect o u32 2\nexpect c u32 2\n",
                            {{"RMS_BENCH", "4"}, {"RMS_WARMUP", "3"}});
    expect_device_line(r);
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_TRUE(is_bench_line(r.out)) << show(r);
    EXPECT_EQ(split_device_line(r.err).rest,
              "expect o: 1 u32 elements ok\nexpect c: 1 u32 elements ok\n")
        << show(r);
}

// In a sweep each point's checked pass runs its checks once: G workgroups
// of the timed stage, then the check's one on the same buffer.
TEST(CheckStage, EachPointOfASweep)
{
    CaseDir c;
    Result r = c.run_config(
        "axis G 1 2\nbuffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch $G 1 1\n"
        "stage @SHADERS@/count.spv 0 0 check\nbind o\ndispatch 1 1 1\nexpect o u32 {$G + 1}\n",
        {{"RMS_BENCH", "3"}, {"RMS_WARMUP", "2"}});
    EXPECT_EQ(r.status, 0) << show(r);
    const std::vector<std::string> l = out_lines(r.out);
    ASSERT_EQ(l.size(), 4u) << show(r);
    EXPECT_EQ(l[1].find("1  ok "), 0u) << show(r);
    EXPECT_EQ(l[2].find("2  ok "), 0u) << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest,
              "# G=1\nexpect o: 1 u32 elements ok\n# G=2\nexpect o: 1 u32 elements ok\n")
        << show(r);
}

// A check that costs far more than the kernel adds nothing to its time: a
// spin of 64 workgroups of 64 invocations of 16384 steps each, against one
// workgroup of count. Measured against the same spin as a timed stage, the
// margin is two orders of magnitude; a factor of 3 leaves room for a loaded
// machine and still fails when the check is timed.
TEST(CheckStage, OutsideTheTimedPasses)
{
    CaseDir c;
    const std::string spin = "stage @SHADERS@/spin.spv 0 0";
    const std::string rest = "\npush 4000\nbind o s\ndispatch 64 1 1\n";
    const std::string base = "buffer o 16 zero\nbuffer s 4096 zero\nbuffer n 16 zero\n"
                             "stage @SHADERS@/count.spv 0 0\nbind n\ndispatch 1 1 1\n";
    const Env env{{"RMS_BENCH", "5"}, {"RMS_BENCH_STATS", "1"}, {"RMS_WARMUP", "1"}};
    auto median = [&](const std::string& cfg) {
        Result r = c.run_config(cfg, env);
        EXPECT_EQ(r.status, 0) << show(r);
        const std::optional<StatsLine> st = parse_stats_line(out_lines(r.out).back());
        EXPECT_TRUE(st) << show(r);
        return st ? std::stod(st->median) : 0.0;
    };
    const double timed = median(base + spin + rest);
    const double checked = median(base + spin + " check" + rest + "expect o u32 4096\n");
    EXPECT_LT(checked * 3, timed) << "check " << checked << " us, timed " << timed << " us";
}

// Interrupts: SIGINT or SIGTERM ends the run after the work in flight, with
// what ran; a second signal ends it at once.

// Each point first runs a stage whose result is checked (its line on
// standard error comes before any timing), then spins long enough to time.
const std::string kChecked = "buffer m 32 zero\nbuffer o 256 zero\nbuffer s 1024 zero\n"
                             "stage @SHADERS@/sweep.spv 0 0\nspec 1 1\npush 7\nbind m\n"
                             "dispatch 1 1 1\nexpect m u32 1 0 1 7\n";

// Three points of auto mode, each with a budget of 20 s and a noise target
// it cannot reach: a minute unless the signal ends it.
const std::string kLongSweep = "axis STEPS 20000 20001 20002\n" + kChecked +
                               "stage @SHADERS@/spin.spv 0 0\npush $STEPS\nbind o s\n"
                               "dispatch 64 1 1\n";
const Env kLongAuto = {{"RMS_BENCH", "auto"},
                       {"RMS_BENCH_TIME", "20"},
                       {"RMS_BENCH_NOISE", "0.001"},
                       {"RMS_RACE", "off"}};
// The last point's check is done: the timed rounds begin.
const std::string kTimingBegins = "# STEPS=20002\nexpect m: 4 u32 elements ok\n";

TEST(Interrupt, SweepEndsWithWhatRan)
{
    for (const auto& [sig, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        CaseDir c;
        c.write("run.txt", c.subst(kLongSweep));
        Result r =
            c.run_signalled({"--json", "r.json", "run.txt"}, kLongAuto, {{kTimingBegins, sig, 0}});
        EXPECT_EQ(r.how, "exit") << show(r);
        EXPECT_EQ(r.status, status) << show(r);
        // the checks, no note of a noise target: the run did not try
        EXPECT_EQ(split_device_line(r.err).rest, "# STEPS=20000\nexpect m: 4 u32 elements ok\n"
                                                 "# STEPS=20001\nexpect m: 4 u32 elements ok\n" +
                                                     kTimingBegins)
            << show(r);
        const std::vector<std::string> l = out_lines(r.out);
        ASSERT_EQ(l.size(), 5u) << show(r);
        EXPECT_EQ(l[0].rfind("STEPS  status", 0), 0u) << show(r);
        // a point timed in the rounds that ran has its figures; one that
        // had no turn yet is interrupted
        static const std::regex row("2000[012]  (ok +( +[0-9]+\\.[0-9]{3}){3} +[0-9.]+%( +[0-9]+\\."
                                    "[0-9]{3}){2}|interrupted)\n");
        for (size_t i = 1; i < 4; i++)
            EXPECT_TRUE(std::regex_match(l[i], row)) << l[i] << show(r);
        EXPECT_EQ(l[4].rfind("fastest: ", 0), 0u) << show(r);

        const nlohmann::json doc = nlohmann::json::parse(read_bytes((c.dir() / "r.json").string()));
        EXPECT_EQ(doc["interrupted"], true);
        ASSERT_EQ(doc["points"].size(), 3u);
        for (size_t i = 0; i < 3; i++) {
            const nlohmann::json& p = doc["points"][i];
            const bool ran = p["status"] == "ok";
            EXPECT_TRUE(ran || p["status"] == "interrupted") << p.dump();
            EXPECT_EQ(p.contains("timing"), ran) << p.dump();
            EXPECT_EQ(l[i + 1].find("  ok "), ran ? 5u : std::string::npos) << l[i + 1];
        }
        for (const nlohmann::json& round : doc["rounds"])
            EXPECT_FALSE(round.empty()) << doc["rounds"].dump();
    }
}

// One point, passes of a second or more in one submission: the first
// signal lets the submission finish and its bench line print; a second
// signal during it ends the process by that signal.
TEST(Interrupt, SubmissionInFlight)
{
    const std::string one = kChecked + "stage @SHADERS@/spin.spv 0 0\npush 65535\nbind o s\n"
                                       "dispatch 1024 1 1\n";
    const std::string checked = "expect m: 4 u32 elements ok\n";
    const Env env = {{"RMS_BENCH", "2"}, {"RMS_WARMUP", "0"}};
    {
        CaseDir c;
        c.write("run.txt", c.subst(one));
        Result r = c.run_signalled({"run.txt"}, env, {{checked, SIGINT, 0}});
        EXPECT_EQ(r.how, "exit") << show(r);
        EXPECT_EQ(r.status, 130) << show(r);
        EXPECT_TRUE(is_bench_line(r.out)) << show(r);
    }
    {
        CaseDir c;
        c.write("run.txt", c.subst(one));
        Result r =
            c.run_signalled({"run.txt"}, env, {{checked, SIGINT, 0}, {checked, SIGINT, 300}});
        EXPECT_EQ(r.how, "signal " + std::to_string(SIGINT)) << show(r);
        EXPECT_EQ(r.out, "") << show(r);
    }
}

// ---------------------------------------------------------------------------
// Racing: auto mode drops a point clearly slower than the best.

TEST(Race, DropsTheClearlySlower)
{
    // 16 times the steps: about ten times the pass time
    const std::string cfg = "axis STEPS 1000 16000\nbuffer o 256 zero\nbuffer s 1024 zero\n"
                            "stage @SHADERS@/spin.spv 0 0\npush $STEPS\nbind o s\n"
                            "dispatch 8 1 1\n";
    struct Case {
        std::optional<std::string> race;
        bool dropped;
    };
    for (const Case& k : std::vector<Case>{{std::nullopt, true}, {"1.25", true}, {"off", false}}) {
        SCOPED_TRACE(k.race.value_or("unset"));
        CaseDir c;
        c.write("run.txt", c.subst(cfg));
        // a noise target no point reaches: each would spend its budget
        Result r = c.run({"--json", "r.json", "run.txt"}, {{"RMS_BENCH", "auto"},
                                                           {"RMS_BENCH_TIME", "4"},
                                                           {"RMS_BENCH_NOISE", "0.001"},
                                                           {"RMS_RACE", k.race}});
        EXPECT_EQ(r.status, 0) << show(r);
        const std::vector<std::string> l = out_lines(r.out);
        ASSERT_EQ(l.size(), 4u) << show(r);
        EXPECT_EQ(l[1].find(" 1000  ok "), 0u) << show(r);
        EXPECT_EQ(l[2].find("16000  " + std::string(k.dropped ? "dropped " : "ok ")), 0u)
            << show(r);
        EXPECT_EQ(l[3].rfind("fastest: STEPS=1000 (median ", 0), 0u) << show(r);
        // a dropped point's figures stay, with no note about its noise
        // (which the budget left without a race)
        EXPECT_TRUE(std::regex_search(l[2], std::regex("  [0-9]+\\.[0-9]{3}  "))) << show(r);
        EXPECT_EQ(r.err.find("(STEPS=16000)") == std::string::npos, k.dropped) << show(r);
        const nlohmann::json doc = nlohmann::json::parse(read_bytes((c.dir() / "r.json").string()));
        const nlohmann::json& slow = doc["points"][1];
        EXPECT_EQ(slow["status"], "ok");
        EXPECT_EQ(slow.contains("dropped"), k.dropped) << slow.dump();
        EXPECT_FALSE(doc["points"][0].contains("dropped"));
        EXPECT_FALSE(doc.contains("interrupted"));
    }
    // a value that is neither off nor a factor of at least 1: before any
    // device work
    CaseDir c;
    for (const char* bad : {"0.5", "2x", "on", "-1"}) {
        SCOPED_TRACE(bad);
        expect_early_error(c.run_config(cfg, {{"RMS_BENCH", "auto"}, {"RMS_RACE", bad}}),
                           "RMS_RACE=" + std::string(bad) +
                               ": expected off or a factor of at least 1 (a plain decimal number "
                               "such as 1.25)\n");
    }
}

// ---------------------------------------------------------------------------
// Where the time went: the JSON document's phases and RMS_BENCH_STATS=1's
// time line.

// y = x + y over 2 Mi floats (8 MiB buffers): long enough per pass that the
// phases, not the process's start and exit, make up the wall time.
std::string axpy_config(const std::string& axis, bool expect)
{
    return axis + "buffer x 8388608 series:f32:0:1\nbuffer y 8388608 fill:f32:2\n" +
           "buffer want 8388608 series:f32:2:1\nstage @SHADERS@/axpy.spv 0 0\n" +
           "push 0x3f800000 " + (axis.empty() ? "2097152" : "$N") +
           "\nbind x y\ndispatch 32768 1 1\n" + (expect ? "expect y f32 buffer:want\n" : "");
}

#ifdef __SANITIZE_ADDRESS__
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct PhaseCase {
    std::string name;
    std::string config;
    Env env;
    double min_warmup_ratio;  // warm-up phase over timed GPU time, at least; 0: none at all
    std::string before;       // stderr between the device line and the time line
};

double phase(const nlohmann::json& doc, const char* name)
{
    return doc["time"]["phases"][name].get<double>();
}

TEST(Phases, AddUpToTheWallTime)
{
    const std::vector<PhaseCase> cases = {
        // 30 warm-up passes before 10 timed ones take about three times as long.
        {"WarmUpThreeTimesTimed",
         axpy_config("", true),
         {{"RMS_BENCH", "10"}, {"RMS_WARMUP", "30"}},
         1.5,
         "expect y: 2097152 f32 elements ok (max abs err 0, max rel err 0)\n"},
        {"SweepWithoutWarmUp",
         axpy_config("axis N 2097152 1048576\n", false),
         {{"RMS_BENCH", "10"}, {"RMS_WARMUP", "0"}},
         0.0,
         ""},
        // A target that ten passes reach, so that no note comes before the line.
        {"Auto",
         axpy_config("", false),
         {{"RMS_BENCH", "auto"},
          {"RMS_BENCH_NOISE", "50"},
          {"RMS_BENCH_TIME", "5"},
          {"RMS_WARMUP", "2"}},
         -1.0,
         ""},
    };
    const std::vector<const char*> keys = {
        "device", "compiling", "checks",       "pipelines", "buffers",   "initialisation",
        "warmup", "timed",     "verification", "passes",    "reporting", "other"};
    for (const PhaseCase& k : cases) {
        SCOPED_TRACE(k.name);
        CaseDir c;
        c.write("run.txt", c.subst(k.config));
        Env env = k.env;
        env["RMS_BENCH_STATS"] = "1";
        const auto start = std::chrono::steady_clock::now();
        Result r = c.run({"--json", "r.json", "run.txt"}, env);
        const double outside =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_EQ(r.status, 0) << show(r);
        const nlohmann::json doc = nlohmann::json::parse(read_bytes((c.dir() / "r.json").string()));
        ASSERT_EQ(doc["time"]["phases"].size(), keys.size()) << doc["time"];
        double sum = 0.0;
        for (const char* key : keys) {
            EXPECT_GE(phase(doc, key), 0.0) << key;
            sum += phase(doc, key);
        }
        const double wall = doc["time"]["wall"].get<double>();
        EXPECT_NEAR(sum, wall, 1e-6 * wall);
        // The process's own start and exit are outside the run's clock. They
        // are short but for the layer's teardown, and AddressSanitizer's,
        // which takes seconds to unmap its shadow of the buffers.
        EXPECT_LE(wall, outside);
        if (!g_validation && !kSanitized) {
            EXPECT_GE(wall, 0.95 * outside - 0.1) << "outside " << outside << " s";
        }
        // A point's shares are charged to the run's phases too.
        double gpu = 0.0, init = 0.0, pipelines = 0.0, verification = 0.0;
        for (const nlohmann::json& pt : doc["points"]) {
            EXPECT_GT(pt["time"]["gpu_timed"].get<double>(), 0.0) << pt;
            gpu += pt["time"]["gpu_timed"].get<double>();
            init += pt["time"]["initialisation"].get<double>();
            pipelines += pt["time"]["pipelines"].get<double>();
            verification += pt["time"]["verification"].get<double>();
        }
        // Within a millisecond, or half a per cent where a slow build makes
        // initialisation take seconds.
        EXPECT_NEAR(init, phase(doc, "initialisation"),
                    std::max(1e-3, 0.005 * phase(doc, "initialisation")));
        EXPECT_NEAR(pipelines, phase(doc, "pipelines"), 1e-3);
        EXPECT_NEAR(verification, phase(doc, "verification"), 1e-3);
        EXPECT_GT(init, 0.0);
        EXPECT_EQ(verification > 0.0, k.config.find("expect") != std::string::npos);
        // GPU time is inside the timed submissions' wall time.
        EXPECT_LE(gpu, phase(doc, "timed") * 1.01 + 1e-4);
        if (k.min_warmup_ratio == 0.0) {
            EXPECT_EQ(phase(doc, "warmup"), 0.0);
        } else if (k.min_warmup_ratio > 0.0) {
            EXPECT_GE(phase(doc, "warmup"), k.min_warmup_ratio * gpu);
        }
        // The time line gives the same figures as shares of the same total.
        const std::optional<TimeLine> t = expect_time_line(r, k.before);
        ASSERT_TRUE(t);
        EXPECT_NEAR(t->total, wall, 0.0006);
        EXPECT_NEAR(t->gpu, 100.0 * gpu / wall, 0.06);
        EXPECT_NEAR(t->warmup, 100.0 * phase(doc, "warmup") / wall, 0.06);
        EXPECT_NEAR(t->pipelines, 100.0 * phase(doc, "pipelines") / wall, 0.06);
        EXPECT_NEAR(t->initialisation, 100.0 * phase(doc, "initialisation") / wall, 0.06);
    }
}

}  // namespace
}  // namespace cb
