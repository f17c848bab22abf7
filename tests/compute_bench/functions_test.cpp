// compute_bench's test runner's own shape checks, and the statistics of
// RMS_BENCH_STATS and the reading of RMS_TIMEOUT as functions, without
// starting the program.

#include "runner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "stats/bench_stats.h"
#include "vulkan/vk_timeout.h"

using namespace stats;
using namespace gpu;

namespace cb {
namespace {

// The shape checks themselves, so that they can be trusted to fail.
TEST(Helpers, BenchLineShape)
{
    for (const char* good : {"bench 0.000\n", "bench 12.345\n", "bench 1234567.890\n"})
        EXPECT_TRUE(is_bench_line(good)) << good;
    for (const char* bad :
         {"bench 1.23\n", "bench 1.2345\n", "bench -1.000\n", "bench 01.000\n", "bench 1.000",
          "bench 1.000\nbench 1.000\n", "bench .123\n", "bench 1e3.000\n", "o 00000000\n", ""})
        EXPECT_FALSE(is_bench_line(bad)) << bad;
}

TEST(Helpers, StatsLineShape)
{
    const std::optional<StatsLine> good = parse_stats_line(
        "stats passes 30 min 4812.001 median 5003.250 max 12000.000 noise 12.5%\n");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->passes, 30u);
    EXPECT_EQ(good->min, "4812.001");
    EXPECT_EQ(good->median, "5003.250");
    EXPECT_EQ(good->max, "12000.000");
    EXPECT_EQ(good->noise, "12.5");
    EXPECT_TRUE(parse_stats_line("stats passes 1 min 0.000 median 0.000 max 0.000 noise 0.0%\n"));
    for (const char* bad :
         {"stats passes 1 min 0.00 median 0.000 max 0.000 noise 0.0%\n",
          "stats passes 1 min 0.000 median 0.000 max 0.000 noise 0.00%\n",
          "stats passes 1 min 0.000 median 0.000 max 0.000 noise 0.0\n",
          "stats passes 0 min 0.000 median 0.000 max 0.000 noise 0.0%\n",
          "stats passes 1 min 0.000 median 0.000 max 0.000 noise 0.0%",
          "stats passes 1 min -1.000 median 0.000 max 0.000 noise 0.0%\n",
          "stats passes 1 median 0.000 min 0.000 max 0.000 noise 0.0%\n", "bench 0.000\n", ""})
        EXPECT_FALSE(parse_stats_line(bad)) << bad;
}

TEST(Helpers, LanesFromDeviceName)
{
    EXPECT_EQ(lanes_of("llvmpipe (LLVM 15.0.6, 256 bits)"), 8u);
    EXPECT_EQ(lanes_of("llvmpipe (LLVM 15.0.6, 128 bits)"), 4u);
    EXPECT_EQ(lanes_of("Some GPU"), 0u);
}

// ---------------------------------------------------------------------------
// The statistics of RMS_BENCH_STATS as a function: per-pass times in µs ->
// the line. Medians of an even count are the mean of the middle two; noise
// is the sample standard deviation (n - 1) over the mean.

struct StatsCase {
    std::string name;
    std::vector<double> us;
    std::string line;
};

TEST(StatsFunction, LineFromTimes)
{
    const std::vector<StatsCase> cases = {
        {"OnePass", {5.0}, "stats passes 1 min 5.000 median 5.000 max 5.000 noise 0.0%\n"},
        // mean 2, deviations -1 0 1: sd sqrt(2 / 2) = 1, 50 %; order does not matter
        {"ThreeUnsorted",
         {3.0, 1.0, 2.0},
         "stats passes 3 min 1.000 median 2.000 max 3.000 noise 50.0%\n"},
        // mean 2.5, squares 2.25 0.25 0.25 2.25: sd sqrt(5 / 3) = 1.29099, 51.64 %
        {"FourEven",
         {4.0, 1.0, 3.0, 2.0},
         "stats passes 4 min 1.000 median 2.500 max 4.000 noise 51.6%\n"},
        // mean 50.5, sd 49.5 * sqrt(2) = 70.0036, 138.62 %
        {"TwoFarApart",
         {1.0, 100.0},
         "stats passes 2 min 1.000 median 50.500 max 100.000 noise 138.6%\n"},
        // one slow pass moves the mean (15) but not the median; sd sqrt(750 / 5) = 12.2474, 81.65 %
        {"OneOutlier",
         {10.0, 10.0, 40.0, 10.0, 10.0, 10.0},
         "stats passes 6 min 10.000 median 10.000 max 40.000 noise 81.6%\n"},
        {"AllEqual",
         {7.25, 7.25, 7.25, 7.25},
         "stats passes 4 min 7.250 median 7.250 max 7.250 noise 0.0%\n"},
        // no time at all: no spread rather than 0 / 0
        {"AllZero",
         {0.0, 0.0, 0.0},
         "stats passes 3 min 0.000 median 0.000 max 0.000 noise 0.0%\n"},
        // mean 0.25417, sd 0.24378, 95.91 %; 0.0125 is stored a hair above, so it rounds up
        {"SubMicrosecond",
         {0.0125, 0.5, 0.25},
         "stats passes 3 min 0.013 median 0.250 max 0.500 noise 95.9%\n"},
    };
    for (const StatsCase& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(stats_line(bench_stats(k.us)), k.line);
    }
}

// n + 1 timestamps -> n pass times: tick differences times the period (ns
// per tick), in µs.
TEST(StatsFunction, PassTimesFromTimestamps)
{
    EXPECT_EQ(pass_times({1000, 3000, 6000}, 1.0, 64), (std::vector<double>{2.0, 3.0}));
    EXPECT_EQ(pass_times({100, 300, 700, 700}, 2.5, 64), (std::vector<double>{0.5, 1.0, 0.0}));
    EXPECT_EQ(pass_times({42}, 1.0, 64), std::vector<double>{});
    // Counters that start high still give differences.
    EXPECT_EQ(pass_times({0xfffffffffffff000ull, 0xfffffffffffff800ull}, 1.0, 64),
              std::vector<double>{2.048});
    // A 40-bit counter that wraps between the first two: 0x10 ticks before
    // 2^40, then 0x20 after it; a 64-bit subtraction would give ~2^64.
    EXPECT_EQ(pass_times({0xfffffffff0ull, 0x20, 0x60}, 2.5, 40),
              (std::vector<double>{0.12, 0.16}));
}

// The difference modulo 2^bits; the undefined bits above are ignored.
TEST(StatsFunction, TicksBetweenModuloValidBits)
{
    struct Case {
        uint64_t a, b;
        uint32_t bits;
        uint64_t ticks;
    };
    const Case cases[] = {
        {5, 9, 64, 4},
        {~0ull, 3, 64, 4},                  // wraps at 2^64
        {0xffffffffull, 3, 32, 4},          // wraps at 2^32
        {0xdead0000fffffffeull, 1, 32, 3},  // junk above bit 32
        {0xfffffffffeull, 0x100000001ull, 40, 0x100000003ull},
        {0x10, 0x10, 36, 0},
        {0, 1, 1, 1},
        {1, 0, 1, 1},  // a 1-bit counter: 1 -> 0 is one tick
    };
    for (const Case& k : cases)
        EXPECT_EQ(ticks_between(k.a, k.b, k.bits), k.ticks) << k.a << " " << k.b << " " << k.bits;
}

// What the line past the limit names: a wait for the GPU wins over a
// pipeline compiled meanwhile, pipelines over the rest; pipelines built on
// several threads count until the last is done.
TEST(TimeoutPhase, NamesWhatRanOut)
{
    EXPECT_STREQ(phase_text(), "set-up");
    enter_phase(LimitPhase::pipelines);
    EXPECT_STREQ(phase_text(), "pipeline creation");
    enter_phase(LimitPhase::pipelines);
    leave_phase(LimitPhase::pipelines);
    EXPECT_STREQ(phase_text(), "pipeline creation");
    enter_phase(LimitPhase::gpu_work);
    EXPECT_STREQ(phase_text(), "GPU work");
    leave_phase(LimitPhase::gpu_work);
    EXPECT_STREQ(phase_text(), "pipeline creation");
    leave_phase(LimitPhase::pipelines);
    EXPECT_STREQ(phase_text(), "set-up");
}

// The limit RMS_TIMEOUT gives, in ns; 0 is no limit.
TEST(TimeoutValue, PlainDecimalSeconds)
{
    const std::vector<std::pair<const char*, uint64_t>> cases = {
        {"0.5", 500000000ull},
        {"2", 2000000000ull},
        {".25", 250000000ull},
        {"1.", 1000000000ull},
        {"0.3", 300000000ull},
        {"007", 7000000000ull},
        {"0.000000001", 1ull},
        // below half a nanosecond, but positive: still a limit
        {"0.0000000001", 1ull},
        // past 2^64 ns: the longest limit there is
        {"99999999999999999999999", UINT64_MAX},
        // no limit: empty, zero, not a plain decimal number
        {"", 0},
        {"0", 0},
        {"0.0", 0},
        {"000", 0},
        {".", 0},
        {"abc", 0},
        {"-1", 0},
        {"+1", 0},
        {"1e3", 0},
        {"0x10", 0},
        {" 1", 0},
        {"1 ", 0},
        {"1s", 0},
        {"1.2.3", 0},
        {"inf", 0},
        {"nan", 0},
    };
    for (const auto& [value, ns] : cases) {
        SCOPED_TRACE(std::string("RMS_TIMEOUT=") + value);
        EXPECT_EQ(timeout_ns(value), ns);
    }
    EXPECT_EQ(timeout_ns(nullptr), 0u);
}

}  // namespace
}  // namespace cb
