// The statistics behind RMS_BENCH=auto and compare, as functions: the
// median's confidence interval, the stopping rule, the U test and the
// verdicts. Every expected figure is worked out in the comment beside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "config/throughput.h"
#include "engine/auto_time.h"
#include "engine/measure.h"
#include "report/compare.h"
#include "report/results_reader.h"
#include "stats/mann_whitney.h"
#include "stats/median_ci.h"
#include "stats/t_test.h"

using namespace stats;
using namespace config;
using namespace engine;
using namespace report;

namespace {

// 1, 2, ..., n shifted by `from - 1` and spaced by `step`.
std::vector<double> series(size_t n, double from, double step)
{
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back(from + step * static_cast<double>(i));
    return v;
}

// ---------------------------------------------------------------------------
// Ranks of the median's interval

struct RankCase {
    size_t n;
    size_t low, high;
};

TEST(MedianRanks, SmallSamplesExact)
{
    const std::vector<RankCase> cases = {
        // P(B <= 0) = 1/32 > 2.5 %: no pair of ranks reaches 95 %, the whole range
        {1, 1, 1},
        {2, 1, 2},
        {5, 1, 5},
        // P(B <= 0) = 1/64 <= 2.5 % < P(B <= 1) = 7/64
        {6, 1, 6},
        // 2^9 = 512: P(B <= 1) = 10/512 <= 2.5 % < P(B <= 2) = 46/512
        {9, 2, 8},
        // 1024: P(B <= 1) = 11/1024, P(B <= 2) = 56/1024
        {10, 2, 9},
        // 2^20: P(B <= 5) = 21700/1048576 = 2.07 %, P(B <= 6) = 60460/1048576 = 5.77 %
        {20, 6, 15},
        // the published table values for 30, 50 and 100
        {30, 10, 21},
        {50, 18, 33},
        {100, 40, 61},
    };
    for (const RankCase& k : cases) {
        SCOPED_TRACE("n = " + std::to_string(k.n));
        const MedianRanks r = median_ranks(k.n);
        EXPECT_EQ(r.low, k.low);
        EXPECT_EQ(r.high, k.high);
    }
    EXPECT_EQ(median_ranks(0).low, 0u);
}

// The defining property up to the exact limit: the low rank is the largest
// whose tail stays within 2.5 %, and the interval is symmetric in rank.
TEST(MedianRanks, TailWithinTwoAndAHalfPercent)
{
    for (size_t n = 6; n <= exact_rank_limit; ++n) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const MedianRanks r = median_ranks(n);
        ASSERT_GE(r.low, 1u);
        EXPECT_LE(binomial_half_cdf(n, r.low - 1), 0.025);
        EXPECT_GT(binomial_half_cdf(n, r.low), 0.025);
        EXPECT_EQ(r.high, n + 1 - r.low);
    }
}

TEST(MedianRanks, NormalApproximationPastTheLimit)
{
    // floor(5000 + 0.5 - 1.96 * 100 / 2) = floor(4902.5) = 4902; 10001 - 4902
    EXPECT_EQ(median_ranks(10000).low, 4902u);
    EXPECT_EQ(median_ranks(10000).high, 5099u);
    // floor(500000 + 0.5 - 1.96 * 1000 / 2) = floor(499020.5)
    EXPECT_EQ(median_ranks(1000000).low, 499020u);
}

TEST(BinomialHalf, Cdf)
{
    EXPECT_DOUBLE_EQ(binomial_half_cdf(1, 0), 0.5);
    EXPECT_NEAR(binomial_half_cdf(4, 1), 5.0 / 16.0, 1e-12);
    EXPECT_NEAR(binomial_half_cdf(10, 2), 56.0 / 1024.0, 1e-12);
    EXPECT_NEAR(binomial_half_cdf(10, 10), 1.0, 1e-12);
    // 2^-2000 underflows a double, C(2000, 1000) overflows it; in log space
    // P(B <= 1000) = 1/2 + P(B = 1000) / 2, and P(B = 1000) ~ 1 / sqrt(1000 pi)
    // = 0.017839
    EXPECT_NEAR(binomial_half_cdf(2000, 1000), 0.5 + 0.017839 / 2.0, 1e-5);
}

// ---------------------------------------------------------------------------
// The interval on times

struct CiCase {
    std::string name;
    std::vector<double> us;
    double median, low, high;
};

TEST(MedianCiFunction, FromTimes)
{
    const std::vector<CiCase> cases = {
        {"OnePass", {7.0}, 7.0, 7.0, 7.0},
        // n = 5: the whole range
        {"FiveUnsorted", {5.0, 1.0, 4.0, 2.0, 3.0}, 3.0, 1.0, 5.0},
        // n = 10, ranks 2 and 9 of 1..10; median (5 + 6) / 2
        {"TenEven", {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 5.5, 2.0, 9.0},
        // n = 20, ranks 6 and 15 of 101..120
        {"Twenty", series(20, 101.0, 1.0), 110.5, 106.0, 115.0},
        // bimodal, 12 fast and 8 slow: sorted ranks 6 and 15 are 2.2 and 4.4,
        // the median (ranks 10, 11) is fast
        {"Bimodal",
         {2.2, 4.4, 2.2, 4.4, 2.2, 2.2, 4.4, 2.2, 4.4, 2.2,
          2.2, 4.4, 2.2, 2.2, 4.4, 2.2, 4.4, 2.2, 4.4, 2.2},
         2.2,
         2.2,
         4.4},
    };
    for (const CiCase& k : cases) {
        SCOPED_TRACE(k.name);
        const MedianCi ci = median_ci(k.us);
        EXPECT_EQ(ci.passes, k.us.size());
        EXPECT_DOUBLE_EQ(ci.median, k.median);
        EXPECT_DOUBLE_EQ(ci.low, k.low);
        EXPECT_DOUBLE_EQ(ci.high, k.high);
    }
    EXPECT_EQ(median_ci({}).passes, 0u);
}

TEST(MedianCiFunction, HalfWidthInPercent)
{
    // the larger side: 100 - 98 = 2 against 101 - 100 = 1
    EXPECT_DOUBLE_EQ(ci_half_width_pct({20, 100.0, 98.0, 101.0}), 2.0);
    EXPECT_DOUBLE_EQ(ci_half_width_pct({20, 100.0, 99.5, 103.0}), 3.0);
    EXPECT_DOUBLE_EQ(ci_half_width_pct({20, 50.0, 50.0, 50.0}), 0.0);
    EXPECT_DOUBLE_EQ(ci_half_width_pct({20, 0.0, 0.0, 0.0}), 0.0);
    EXPECT_EQ(ci_half_width_pct({20, 0.0, 0.0, 0.5}), HUGE_VAL);
}

// ---------------------------------------------------------------------------
// The stopping rule of RMS_BENCH=auto

struct AutoCase {
    std::string name;
    MedianCi ci;
    double gpu_s, wall_s;
    AutoRule rule;
    AutoState state;
};

TEST(AutoStop, Rule)
{
    const MedianCi tight10{10, 100.0, 99.5, 100.8};  // ±0.8 %
    const MedianCi wide10{10, 100.0, 90.0, 100.5};   // ±10 %
    const MedianCi tight9{9, 100.0, 99.5, 100.5};
    const AutoRule defaults;
    AutoRule strict;
    strict.noise_pct = 0.5;
    AutoRule short_budget;
    short_budget.time_s = 2.0;
    const std::vector<AutoCase> cases = {
        {"TightAfterTenPasses", tight10, 0.1, 0.3, defaults, AutoState::tight},
        {"NinePassesAreTooFew", tight9, 0.2, 0.3, defaults, AutoState::more},
        {"TooLittleGpuTime", tight10, 0.099, 0.3, defaults, AutoState::more},
        {"WideInterval", wide10, 1.0, 3.0, defaults, AutoState::more},
        {"WideUntilTimeRunsOut", wide10, 1.0, 10.0, defaults, AutoState::out_of_time},
        {"TightWinsOverTime", tight10, 0.5, 11.0, defaults, AutoState::tight},
        {"TighterTarget", tight10, 0.5, 1.0, strict, AutoState::more},
        {"TighterTargetOutOfTime", tight10, 0.5, 10.5, strict, AutoState::out_of_time},
        {"ShorterBudget", wide10, 0.5, 2.0, short_budget, AutoState::out_of_time},
        // a slow kernel: time runs out before ten passes
        {"FewSlowPasses",
         {3, 4000000.0, 3900000.0, 4100000.0},
         12.0,
         12.1,
         defaults,
         AutoState::out_of_time},
    };
    for (const AutoCase& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(auto_state(k.ci, k.gpu_s, k.wall_s, k.rule), k.state);
    }
}

TEST(AutoStop, SettingsFromEnvironmentText)
{
    const std::vector<std::pair<const char*, double>> cases = {
        {"2", 2.0},
        {"0.5", 0.5},
        {".25", 0.25},
        {"10.", 10.0},
        {"007", 7.0},
        // the default for anything else
        {"", 9.0},
        {"0", 9.0},
        {"0.0", 9.0},
        {"-1", 9.0},
        {"+1", 9.0},
        {"1e3", 9.0},
        {"abc", 9.0},
        {" 1", 9.0},
        {"1 ", 9.0},
        {"1.2.3", 9.0},
        {".", 9.0},
        {"inf", 9.0},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(std::string("value \"") + text + "\"");
        EXPECT_DOUBLE_EQ(positive_decimal(text, 9.0), value);
    }
    EXPECT_DOUBLE_EQ(positive_decimal(nullptr, 9.0), 9.0);
}

struct ChunkCase {
    std::string name;
    size_t done;
    double median_us, gpu_s, wall_left_s;
    uint64_t passes;
};

TEST(AutoStop, ChunkSizes)
{
    const AutoRule rule;  // 10 passes, 0.1 s of GPU time
    const std::vector<ChunkCase> cases = {
        {"FirstPassAlone", 0, 0.0, 0.0, 10.0, 1},
        // up to ten, but (0.1 - 0.0001) s at 100 µs a pass needs 999 + 1 more
        {"ThenTheGpuMinimum", 1, 100.0, 0.0001, 10.0, 1000},
        // 9 still missing of the ten; 0.1 s already spent on slow passes
        {"UpToTen", 1, 200000.0, 0.2, 10.0, 9},
        // a quarter of 400 done
        {"QuarterOfDone", 400, 1000.0, 0.4, 5.0, 100},
        // 0.01 s left at 1 ms a pass: 10 passes fit of the 25
        {"BudgetCuts", 100, 1000.0, 0.1, 0.01, 10},
        // nothing left: still one pass, the caller stops after it
        {"BudgetSpent", 100, 1000.0, 0.1, -0.5, 1},
        {"LargestChunk", 1000000, 1.0, 1.0, 10.0, kAutoMaxChunk},
        // zero-time passes give no pace to go by
        {"ZeroMedian", 40, 0.0, 0.0, 10.0, 10},
    };
    for (const ChunkCase& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(auto_chunk_passes(k.done, k.median_us, k.gpu_s, k.wall_left_s, rule), k.passes);
    }
}

// A fixed count's rounds share its passes: none lost or added, even when n
// is near 2^32 (where n * (r + 1) passes 32 bits), and no round more than
// one pass longer than another.
TEST(FixedCount, SlicesShareThePasses)
{
    const std::vector<uint32_t> counts = {1,  2,    9,    10,          11,
                                          25, 1000, 1001, 4294967294u, 4294967295u};
    for (uint32_t n : counts) {
        SCOPED_TRACE("n = " + std::to_string(n));
        const uint32_t rounds = std::min<uint32_t>(n, 10);
        uint64_t sum = 0, least = UINT64_MAX, most = 0;
        for (uint32_t r = 0; r < rounds; ++r) {
            const uint64_t k = fixed_slice(n, rounds, r);
            sum += k;
            least = std::min(least, k);
            most = std::max(most, k);
        }
        EXPECT_EQ(sum, n);
        EXPECT_GE(least, 1u);
        EXPECT_LE(most - least, 1u);
    }
    // 25 over 10 rounds: floor(25 (r + 1) / 10) - floor(25 r / 10) gives
    // 2, 3, 2, 3, ...
    EXPECT_EQ(fixed_slice(25, 10, 0), 2u);
    EXPECT_EQ(fixed_slice(25, 10, 1), 3u);
}

// ---------------------------------------------------------------------------
// Throughput: per-pass counts over the pass time

struct ThroughputCase {
    std::string name;
    std::vector<std::vector<std::string>> lines;
    double us;
    Peak peak;
    std::string line;
};

TEST(Throughput, Line)
{
    Peak peak;
    peak.known = true;
    peak.copy = 8.0;
    peak.fma = 500.0;
    const std::vector<ThroughputCase> cases = {
        // 2e6 bytes in 1000 µs: 2e9 B/s
        {"BytesOnly", {{"bytes", "2000000"}}, 1000.0, {}, "throughput 2.000 GB/s\n"},
        {"AllThree",
         {{"elements", "500000"}, {"flops", "0x1000000"}, {"bytes", "4000000"}},
         2000.0,
         {},
         // 16777216 / 2000 µs = 8.389 GFLOP/s; 500000 / 2000 µs = 0.25 Gelem/s
         "throughput 2.000 GB/s 8.389 GFLOP/s 0.250 Gelem/s\n"},
        // a later line replaces an earlier one
        {"LaterLineWins", {{"bytes", "1"}, {"bytes", "3000"}}, 1.0, {}, "throughput 3.000 GB/s\n"},
        // against a peak of 8 GB/s copy and 500 GFLOP/s: 25 % and 1.7 %
        {"ShareOfPeak",
         {{"bytes", "2000000"}, {"flops", "8388608"}},
         1000.0,
         peak,
         "throughput 2.000 GB/s (25.0% of peak copy) 8.389 GFLOP/s (1.7% of peak fma)\n"},
        {"ElementsHaveNoPeak", {{"elements", "1000"}}, 1.0, peak, "throughput 1.000 Gelem/s\n"},
        // no time, no rate
        {"ZeroTime", {{"bytes", "100"}}, 0.0, peak, "throughput 0.000 GB/s (0.0% of peak copy)\n"},
    };
    for (const ThroughputCase& k : cases) {
        SCOPED_TRACE(k.name);
        Work w;
        for (const auto& tok : k.lines) {
            ASSERT_TRUE(is_work_keyword(tok[0]));
            ASSERT_TRUE(parse_work_line(tok, w));
        }
        EXPECT_EQ(throughput_line(w, k.us, k.peak), k.line);
    }
    Work w;
    EXPECT_FALSE(parse_work_line({"bytes"}, w));
    EXPECT_FALSE(w.any());
    EXPECT_FALSE(is_work_keyword("byte"));
}

// ---------------------------------------------------------------------------
// Mann-Whitney U

struct UCase {
    std::string name;
    std::vector<double> a, b;
    double p;
    double tolerance;
};

TEST(MannWhitney, TwoSidedP)
{
    std::vector<double> odd, even;
    for (int i = 1; i <= 62; ++i)
        (i % 2 ? odd : even).push_back(i);
    const std::vector<UCase> cases = {
        // complete separation of 5 and 5: 2 of C(10, 5) = 252 orderings as extreme
        {"FiveAgainstFive", {1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, 2.0 / 252.0, 1e-12},
        {"FiveAgainstFiveReversed", {6, 7, 8, 9, 10}, {1, 2, 3, 4, 5}, 2.0 / 252.0, 1e-12},
        // 4 and 4: 2 of C(8, 4) = 70
        {"FourAgainstFour", {1, 2, 3, 4}, {5, 6, 7, 8}, 2.0 / 70.0, 1e-12},
        // rank sums of 2 of ranks 1, 2, 3: 3, 4, 5 around the mean 4; the
        // observed 3 and the mirror 5 are as extreme: 2 of 3
        {"TwoAgainstOne", {1, 2}, {3}, 2.0 / 3.0, 1e-12},
        // the same values on both sides: the rank sum is its mean
        {"Identical", {1, 2, 3}, {1, 2, 3}, 1.0, 0.0},
        // ties across the sets: doubled mid-ranks 3 3 7 7 11 11, a's sum 13
        // against the mean 21; of the C(6, 3) = 20 subsets only the two
        // summing to 13 (3 + 3 + either 7) and the two summing to 29 are as far
        {"TiesAcross", {1, 1, 2}, {2, 3, 3}, 4.0 / 20.0, 1e-12},
        {"AllEqual", {5, 5, 5, 5, 5}, {5, 5, 5, 5, 5}, 1.0, 0.0},
        // ties where the two readings of "two-sided" part: mid-ranks 2 2 2
        // 5 5 for the base (5 is the mean of 4, 5, 6 shared with one 110 of
        // the new side), sum 16 against the mean 30. Of C(11, 5) = 462
        // subsets 4 lie at least 14 from 30: 3 at or below 16 and 1 at or
        // above 44, since ties make the distribution lopsided. p = 4/462,
        // significant at 0.01; twice the lower tail would be 6/462
        {"TiesBothTails",
         {100, 100, 100, 110, 110},
         {110, 120, 120, 120, 130, 130},
         4.0 / 462.0,
         1e-12},
        // 31 and 31, past the exact limit: a holds the odd ranks, sum 31^2 =
        // 961, U = 961 - 496 = 465 against 480.5; sd sqrt(31 * 31 * 63 / 12)
        // = 71.027, z = (15.5 - 0.5) / 71.027 = 0.21119, p = erfc(z / sqrt 2)
        // = 0.8327
        {"NormalInterleaved", odd, even, 0.8327, 1e-4},
        // complete separation of 31 and 31: z = 480 / 71.027 = 6.758,
        // p = erfc(4.779) = 1.4e-11
        {"NormalSeparated", series(31, 1, 1), series(31, 32, 1), 1.4e-11, 0.1e-11},
        {"Empty", {}, {1, 2}, 1.0, 0.0},
    };
    for (const UCase& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_NEAR(mann_whitney_p(k.a, k.b), k.p, k.tolerance);
    }
}

// ---------------------------------------------------------------------------
// Verdicts

struct VerdictCase {
    std::string name;
    std::vector<double> base, now;
    double min_effect;
    std::string word, reason;
    double ratio;
};

TEST(CompareVerdict, Table)
{
    // two modes: 10 of 100 and 10 of 200 against 9 of 100 and 11 of 200
    std::vector<double> bimodal_base(10, 100.0), bimodal_new(9, 100.0);
    bimodal_base.insert(bimodal_base.end(), 10, 200.0);
    bimodal_new.insert(bimodal_new.end(), 11, 200.0);
    const std::vector<double> steady = series(20, 100.0, 0.01);  // 100.00 .. 100.19, median 100.095
    const std::vector<VerdictCase> cases = {
        // 100..119 against 80..99: complete separation (p = 2 / C(40, 20));
        // medians 109.5 and 89.5
        {"ClearSpeedUp", series(20, 100, 1), series(20, 80, 1), 0.02, "faster", "", 89.5 / 109.5},
        {"ClearSlowDown", series(20, 80, 1), series(20, 100, 1), 0.02, "slower", "", 109.5 / 89.5},
        // p = 1, and both intervals (ranks 6 and 15: 100.05 and 100.14) lie
        // within 2 % of 100.095
        {"Identical", steady, steady, 0.02, "same", "", 1.0},
        // every pass 1 µs slower: significant, but 101.095 / 100.095 is 1 %
        {"TinyChangeBelowMinimumEffect", steady, series(20, 101.0, 0.01), 0.02, "same", "",
         101.095 / 100.095},
        {"TinyChangeAboveASmallerMinimum", steady, series(20, 101.0, 0.01), 0.005, "slower", "",
         101.095 / 100.095},
        // separated, but four passes on one side cannot reach p < 0.01
        {"TooFewSamples",
         {100, 101, 102, 103},
         series(20, 80, 1),
         0.02,
         "unsure",
         "too few passes",
         89.5 / 101.5},
        // the median jumps from 150 to 200 with one pass changing mode: no
        // significance, intervals [100, 200]
        {"OverlappingSpread", bimodal_base, bimodal_new, 0.02, "unsure", "overlapping spread",
         200.0 / 150.0},
        // not significant either, but a narrow spread within 2 % says same:
        // 5 passes alternate around 100 on both sides
        {"NoiseWithinMinimumEffect",
         {99.9, 100.1, 100.0, 99.8, 100.2},
         {100.0, 99.9, 100.1, 100.2, 99.8},
         0.02,
         "same",
         "",
         1.0},
        // the same spread against a minimum effect of 0.1 %: cannot tell
        {"NoiseAboveATinyMinimum",
         {99.9, 100.1, 100.0, 99.8, 100.2},
         {100.0, 99.9, 100.1, 100.2, 99.8},
         0.001,
         "unsure",
         "overlapping spread",
         1.0},
    };
    for (const VerdictCase& k : cases) {
        SCOPED_TRACE(k.name);
        const Verdict v = judge(k.base, k.now, k.min_effect);
        EXPECT_EQ(v.word, k.word) << "p " << v.p;
        EXPECT_EQ(v.reason, k.reason);
        EXPECT_NEAR(v.ratio, k.ratio, 1e-9);
    }
}

TEST(CompareVerdict, MedianRatioOfZeros)
{
    EXPECT_DOUBLE_EQ(median_ratio(0.0, 0.0), 1.0);
    EXPECT_EQ(median_ratio(0.0, 1.0), HUGE_VAL);
    EXPECT_DOUBLE_EQ(median_ratio(4.0, 1.0), 0.25);
}

TEST(CompareVerdict, MinimumEffectValue)
{
    EXPECT_EQ(min_effect_value("2"), 2.0);
    EXPECT_EQ(min_effect_value("0.5"), 0.5);
    EXPECT_EQ(min_effect_value("0"), 0.0);
    EXPECT_EQ(min_effect_value("0.00"), 0.0);
    EXPECT_EQ(min_effect_value("99.5"), 99.5);
    for (const char* bad : {"", "-1", "100", "150", "abc", "2%", "1e1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(min_effect_value(bad).has_value());
    }
}

// ---------------------------------------------------------------------------
// The test across runs: Student's t on log run medians

TEST(StudentT, PublishedQuantiles)
{
    // t = 1 with one degree of freedom is the Cauchy distribution's
    // quartile: exactly half the mass lies beyond ±1.
    EXPECT_NEAR(student_t_p(1.0, 1.0), 0.5, 1e-12);
    // two-sided 5 % and 1 % points of the t tables
    EXPECT_NEAR(student_t_p(2.776, 4.0), 0.05, 1e-4);
    EXPECT_NEAR(student_t_p(4.604, 4.0), 0.01, 1e-5);
    EXPECT_NEAR(student_t_p(2.228, 10.0), 0.05, 1e-4);
    EXPECT_NEAR(student_t_p(2.878, 18.0), 0.01, 1e-4);
    EXPECT_NEAR(student_t_p(-2.878, 18.0), 0.01, 1e-4);
    EXPECT_EQ(student_t_p(0.0, 4.0), 1.0);
    EXPECT_NEAR(student_t_quantile(0.01, 4.0), 4.604, 1e-3);
    EXPECT_NEAR(student_t_quantile(0.05, 1.0), 12.706, 1e-3);
}

TEST(StudentT, LogTest)
{
    // new = base * e: a log difference of 1 with no spread at all
    const LogTTest exact = log_t_test({1.0, 2.0, 4.0}, {M_E, 2.0 * M_E, 4.0 * M_E});
    EXPECT_NEAR(exact.diff, 1.0, 1e-12);
    EXPECT_EQ(exact.df, 4.0);
    // ss of ln 1, ln 2, ln 4 about ln 2: 2 (ln 2)^2 per side; pooled
    // variance (ln 2)^2, se = ln 2 * sqrt(2/3)
    EXPECT_NEAR(exact.se, std::log(2.0) * std::sqrt(2.0 / 3.0), 1e-12);
    EXPECT_NEAR(exact.p, student_t_p(1.0 / exact.se, 4.0), 1e-12);
    EXPECT_EQ(log_t_test({5.0, 5.0, 5.0}, {5.0, 5.0, 5.0}).p, 1.0);
    // no spread but rounding: p as good as 0
    EXPECT_LT(log_t_test({5.0, 5.0, 5.0}, {6.0, 6.0, 6.0}).p, 1e-30);
}

struct RunsCase {
    std::string name;
    std::vector<double> base, now;
    std::optional<double> floor;
    std::string word, reason;
    double ratio;
};

TEST(CompareVerdict, AcrossRuns)
{
    std::vector<double> mostly_100(9, 100.0);
    mostly_100.push_back(120.0);
    const std::vector<RunsCase> cases = {
        // every run twice as slow: a log difference of ln 2 with the same
        // spread on both sides; separated (196 > 102)
        {"Doubled", {98, 100, 102}, {196, 200, 204}, {}, "slower", "", 2.0},
        {"Halved", {196, 200, 204}, {98, 100, 102}, {}, "faster", "", 0.5},
        // ±10 % and ±5 % between runs: no significance, and the ratio's
        // interval reaches far past 2 %
        {"RunToRunSpread", {90, 100, 110}, {95, 100, 105}, {}, "unsure", "run-to-run spread", 1.0},
        // a floor does not override the test where there are runs enough
        {"FloorIgnoredWithRunsEnough",
         {90, 100, 110},
         {95, 100, 105},
         0.01,
         "unsure",
         "run-to-run spread",
         1.0},
        // ±0.1 % and ±0.05 %: se = sqrt(2.5e-6 / 4 * 2 / 3) = 6.5e-4, times
        // t(0.01, 4) = 4.604 is ±0.3 %, inside ±2 %
        {"SteadyRuns", {99.9, 100, 100.1}, {99.95, 100, 100.05}, {}, "same", "", 1.0},
        // 1 % slower in every run: t about 12, separated, under 2 %
        {"BelowMinimumEffect", {99.9, 100, 100.1}, {100.9, 101, 101.1}, {}, "same", "", 1.01},
        // nine runs at 100 and one at 120 against ten at 110: t = 4.23 with
        // 18 degrees of freedom (p < 0.001), but the 120 run is slower than
        // every new one
        {"SignificantButOverlapping",
         mostly_100,
         std::vector<double>(10, 110.0),
         {},
         "unsure",
         "runs overlap",
         1.1},
        {"OneRunPerSide", {100}, {200}, {}, "unsure", "one run per side", 2.0},
        {"TooFewRuns", {100, 101}, {200, 201, 202}, {}, "unsure", "too few runs", 2.0},
        // 200 > 100 * 1.5: past a 50 % floor either way; not past 150 %
        {"PastFloorSlower", {100}, {200}, 0.5, "slower", "past --floor", 2.0},
        {"PastFloorFaster", {200}, {100}, 0.5, "faster", "past --floor", 0.5},
        {"WithinFloor", {100}, {200}, 1.5, "unsure", "one run per side", 2.0},
        {"ZeroMedian", {0, 1, 2}, {1, 2, 3}, {}, "unsure", "zero median", 2.0},
    };
    for (const RunsCase& k : cases) {
        SCOPED_TRACE(k.name);
        const Verdict v = judge_runs(k.base, k.now, 0.02, k.floor);
        EXPECT_EQ(v.word, k.word) << "p " << v.p;
        EXPECT_EQ(v.reason, k.reason);
        EXPECT_NEAR(v.ratio, k.ratio, 1e-9);
    }
}

TEST(CompareVerdict, FloorValue)
{
    EXPECT_EQ(floor_value("50"), 50.0);
    EXPECT_EQ(floor_value("300"), 300.0);
    EXPECT_EQ(floor_value("0.5"), 0.5);
    for (const char* bad : {"", "0", "-5", "abc", "5%", "1e2"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(floor_value(bad).has_value());
    }
}

}  // namespace
