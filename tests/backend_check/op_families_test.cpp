// Unit tests of --op's generators, worked-out values and judges, on
// examples worked out by hand. No device: op_families.h is pure.
#include "backend_check/op_families.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace bcheck;

// The shared infinities and NaN serve both as inputs and as expected results. NaN compares unequal
// to everything, itself included, so NaN checks below use std::isnan rather than ==.
const float f_inf = std::numeric_limits<float>::infinity();
const float f_nan = std::numeric_limits<float>::quiet_NaN();

// ---- formats ---------------------------------------------------------------

TEST(OpFormats, F16RoundsToNearestEvenAndOverflowsToInf)
{
    // Each row pairs an f32 input with the f16 bit pattern it must round to. For example, 65520
    // lies halfway between 65504 (0x7bff) and 65536. The tie goes to the even neighbour, 65536,
    // whose exponent is past f16's top, so the result is 0x7c00, infinity.
    const struct {
        float x;
        uint16_t bits;
    } rows[] = {
        {65504.0f, 0x7bff},  // the largest f16
        {65519.0f, 0x7bff},  // below the midpoint to 65536
        {65520.0f, 0x7c00},  // the midpoint: to even, 65536, past the top: inf
        {70000.0f, 0x7c00},  // fits f32, not f16
        {-1.0e5f, 0xfc00},
        {std::ldexp(1.0f, -24), 0x0001},             // the smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},             // half of it: a tie, to even (0)
        {3 * std::ldexp(1.0f, -25), 0x0002},         // 1.5 of it: a tie, to even (2)
        {std::ldexp(1.0f, -14), 0x0400},             // the smallest normal
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},      // a tie between 1 and 1 + 2^-10: 1
        {1.0f + 3 * std::ldexp(1.0f, -11), 0x3c02},  // a tie: to the even 1 + 2^-9
        {-0.0f, 0x8000},
        {f_inf, 0x7c00},
        {FLT_MAX, 0x7c00},
    };
    // Every row checks two routes at once: the encoding to bits, and that decoding those bits
    // agrees with round_to. The two routes to f16 rounding must never disagree.
    for (const auto& r : rows) {
        EXPECT_EQ(f16_bits(r.x), r.bits) << r.x;
        EXPECT_EQ(f16_value(r.bits), round_to(Format::f16, r.x)) << r.x;
    }
    // NaN cannot sit in the table because its bit pattern is not a single value and it never
    // compares equal; only NaN-ness survives the round trip.
    EXPECT_TRUE(std::isnan(f16_value(f16_bits(f_nan))));
    EXPECT_EQ(f16_value(0x7bff), 65504.0f);
    EXPECT_EQ(f16_value(0x0001), std::ldexp(1.0f, -24));
    EXPECT_EQ(f16_value(0xfc00), -f_inf);
}

// bf16 keeps f32's exponent with 7 fraction bits, so its ULP at 1 is 2^-7. 1 + 2^-8 is the tie
// between 1 and 1 + 2^-7, and it goes to even, 0x3f80. FLT_MAX rounds up past bf16's largest
// finite value to 0x7f80, infinity.
TEST(OpFormats, Bf16AndUlps)
{
    EXPECT_EQ(bf16_bits(1.0f + std::ldexp(1.0f, -8)), 0x3f80);      // a tie: to even, 1
    EXPECT_EQ(bf16_bits(1.0f + 3 * std::ldexp(1.0f, -8)), 0x3f82);  // a tie: to even
    EXPECT_EQ(bf16_bits(FLT_MAX), 0x7f80);                          // rounds past the top
    EXPECT_EQ(bf16_value(0x3f80), 1.0f);
    // ulp_at takes the spacing at the value's binade. In f32 that is 2^-23 at 1 and the smallest
    // subnormal 2^-149 at 0. In f16, 65504 sits in [2^15, 2^16), so its ULP is 2^15 · 2^-10 = 32.
    EXPECT_EQ(ulp_at(Format::f32, 1.0), std::ldexp(1.0, -23));
    EXPECT_EQ(ulp_at(Format::f32, 0.0), std::ldexp(1.0, -149));
    EXPECT_EQ(ulp_at(Format::f16, 1.0), std::ldexp(1.0, -10));
    EXPECT_EQ(ulp_at(Format::f16, 65504.0), 32.0);
    EXPECT_EQ(ulp_at(Format::f16, 0.0), std::ldexp(1.0, -24));
    EXPECT_EQ(ulp_at(Format::bf16, 3.0), std::ldexp(1.0, -6));
}

// show is expected to print the shortest digits that read back to the same value. 0.1f prints as
// "0.1" although the float is not exactly 0.1. The subnormal 2^-149 needs only "1e-45".
TEST(OpFormats, ShowReadsBack)
{
    EXPECT_EQ(show(0.1f), "0.1");
    EXPECT_EQ(show(-0.0), "-0");
    EXPECT_EQ(show(1e30f), "1e+30");
    EXPECT_EQ(show(std::ldexp(1.0f, -149)), "1e-45");
    EXPECT_EQ(show(f_nan), "nan");
    EXPECT_EQ(show(-f_inf), "-inf");
    // A double argument must not be narrowed to float first; 0.1 as a double still reads back as
    // "0.1".
    EXPECT_EQ(show(0.1), "0.1");  // a double that is no float keeps its digits
}

// ---- the element judge -------------------------------------------------------

TEST(OpJudge, ClassesSignsTolerancesAndTies)
{
    // Each case starts from a default Want and sets only the fields it needs. exact_one sets
    // nothing but want, and one ULP off is expected to fail as "not bit-exact", so a default Want
    // is judged bit-exact.
    Want exact_one;
    exact_one.want = 1.0;
    Want neg_zero;
    neg_zero.want = -0.0;
    Want any_zero = neg_zero;
    any_zero.any_zero = true;
    Want nan_due;
    nan_due.want = std::nan("");
    // 65520 rounds to inf in f16 but fits f32. The same Want therefore passes only inf in f16 and
    // passes 65520 itself in f32.
    Want over;  // 65520 is inf in f16
    over.want = 65520.0;
    Want close;
    close.want = 1.0;
    close.exact = false;
    close.tol = std::ldexp(1.0, -20);
    Want tie;
    tie.want = 2.0;
    tie.alt = 3.0;
    // An empty kind means the element must pass. Otherwise kind is the exact verdict text the
    // judge must give.
    const struct {
        const char* label;
        Format f;
        Want w;
        float got;
        std::string kind;  // empty: right
    } rows[] = {
        {"exact", Format::f32, exact_one, 1.0f, ""},
        {"exact, one ULP off", Format::f32, exact_one, 1.0f + FLT_EPSILON, "not bit-exact"},
        {"-0 for +0", Format::f32, neg_zero, 0.0f, "a zero of the wrong sign"},
        {"either zero", Format::f32, any_zero, 0.0f, ""},
        {"NaN due", Format::f32, nan_due, 0.0f, "a number where NaN is due"},
        {"NaN given", Format::f32, exact_one, f_nan, "NaN where a number is due"},
        {"overflow in f16", Format::f16, over, 65504.0f, "a number where +inf is due"},
        {"overflow, inf", Format::f16, over, f_inf, ""},
        {"no overflow in f32", Format::f32, over, 65520.0f, ""},
        {"within", Format::f32, close, 1.0f + FLT_EPSILON, ""},
        {"beyond", Format::f32, close, 1.0f + 16 * FLT_EPSILON, "off by more than the tolerance"},
        {"-inf for a number", Format::f32, close, -f_inf, "-inf where a number is due"},
        {"a tie, one way", Format::f32, tie, 2.0f, ""},
        {"a tie, the other", Format::f32, tie, 3.0f, ""},
        {"a tie, neither", Format::f32, tie, 4.0f, "not bit-exact"},
    };
    // ok must be exactly the absence of a kind. A passing verdict carries no kind, and a failing
    // one always names one.
    for (const auto& r : rows) {
        const Verdict v = judge_element(r.f, r.w, r.got);
        EXPECT_EQ(v.ok, r.kind.empty()) << r.label;
        EXPECT_EQ(v.kind, r.kind) << r.label;
    }
    // The shown text gives the expected value after rounding to the output format: 65520 in f16
    // appears as "inf". A tie lists both accepted values joined by "or".
    EXPECT_EQ(judge_element(Format::f16, over, 65504.0f).shown, "expected inf, got 65504");
    EXPECT_EQ(judge_element(Format::f32, tie, 4.0f).shown, "expected 2 or 3, got 4");
}

// ---- element-wise operations ---------------------------------------------------

TEST(OpUnary, WorkedOutValues)
{
    // Several rows expect a signed zero. 0.0 == -0.0 holds, so the loop also compares signbit.
    // ROUND of the float just below 0.5 must give 0. 8388609 is 2^23 + 1, where f32 spacing is
    // already 1, so it stays unchanged.
    const struct {
        const char* op;
        float x;
        double want;
    } rows[] = {
        {"ABS", -0.0f, 0.0},
        {"NEG", 0.0f, -0.0},
        {"RELU", -3.0f, 0.0},
        {"STEP", 0.5f, 1.0},
        {"SGN", -2.0f, -1.0},
        {"FLOOR", -0.5f, -1.0},
        {"CEIL", -0.5f, -0.0},
        {"TRUNC", -1.5f, -1.0},
        {"ROUND", 0.49999997f, 0.0},
        {"ROUND", -0.0f, -0.0},
        {"ROUND", 8388609.0f, 8388609.0},
        {"SQRT", -0.0f, -0.0},
        {"LOG", 0.0f, -INFINITY},
        {"EXP", -f_inf, 0.0},
        {"SIGMOID", f_inf, 1.0},
        {"SILU", -f_inf, 0.0},
        {"GELU", -f_inf, 0.0},
        {"TANH", -f_inf, -1.0},
        {"SQR", 65504.0f, 65504.0 * 65504.0},
    };
    for (const auto& r : rows) {
        const Want w = unary_want(r.op, Format::f32, r.x);
        EXPECT_EQ(w.want, r.want) << r.op << " " << r.x;
        EXPECT_EQ(std::signbit(w.want), std::signbit(r.want)) << r.op << " " << r.x;
    }
    // NaN propagates through these operations: the expected value is NaN itself.
    for (const char* op : {"SQRT", "EXP", "SILU"})
        EXPECT_TRUE(std::isnan(unary_want(op, Format::f32, f_nan).want)) << op;
    // defined by a comparison that a NaN fails: its value, 0, or NaN
    for (const char* op : {"RELU", "STEP", "SGN"}) {
        // RELU, STEP and SGN are defined by comparisons that a NaN fails. Their want is therefore
        // 0, and nan_ok also lets a NaN pass.
        EXPECT_EQ(unary_want(op, Format::f32, f_nan).want, 0.0) << op;
        EXPECT_TRUE(unary_want(op, Format::f32, f_nan).nan_ok) << op;
    }
    // The log of a negative number is NaN; XIELU is an operation the table does not know.
    EXPECT_TRUE(std::isnan(unary_want("LOG", Format::f32, -1.0f).want));
    EXPECT_FALSE(knows_unary("XIELU"));
}

TEST(OpUnary, TiesAndTolerances)
{
    // 2.5 is a tie. want follows roundf away from zero (3), and alt records the other neighbour
    // (2), so either passes.
    const Want half = unary_want("ROUND", Format::f32, 2.5f);
    EXPECT_EQ(half.want, 3.0);  // roundf: away from zero
    EXPECT_EQ(half.alt, 2.0);   // the other neighbour counts too
    // 2.25 has a single nearest integer, so alt stays NaN, meaning no second accepted value.
    EXPECT_TRUE(std::isnan(unary_want("ROUND", Format::f32, 2.25f).alt));
    EXPECT_TRUE(unary_want("ABS", Format::f32, 2.0f).exact);
    EXPECT_TRUE(unary_want("RELU", Format::f32, 0.0f).any_zero);  // max(-0, 0): either zero
    // exp at 10: 3 + 2·10 ULP of e^10 (in [2^14, 2^15): ULP 2^-9)
    EXPECT_EQ(unary_want("EXP", Format::f32, 10.0f).tol, 23.0 * std::ldexp(1.0, -9));
    // log inside [0.5, 2]: 2^-21 absolute; outside 3 ULP
    EXPECT_EQ(unary_want("LOG", Format::f32, 1.5f).tol, std::ldexp(1.0, -21));
    // log 8 ≈ 2.079 lies outside [0.5, 2] and in [2, 4), where the f32 ULP is 2^-22, so the
    // tolerance is 3 · 2^-22.
    EXPECT_EQ(unary_want("LOG", Format::f32, 8.0f).tol, 3.0 * std::ldexp(1.0, -22));
    // 3 · 3 = 9 is exact in f32, so SQR allows no error at all.
    EXPECT_EQ(unary_want("SQR", Format::f32, 3.0f).tol, 0.0);
    // an f16 output allows at least one f16 ULP
    EXPECT_EQ(unary_want("SQRT", Format::f16, 4.0f).tol, std::ldexp(1.0, -9));
}

// want is kept unrounded as a double. FLT_MAX + FLT_MAX stays 2·FLT_MAX, and the f16 ADD stays
// 65520; rounding to the output format is left to round_to, as the checks after the loop show.
// exact is false for DIV and for the f16 ADD.
TEST(OpBinary, WorkedOutValues)
{
    const struct {
        const char* op;
        Format out;
        float a, b;
        double want;
        bool exact;
    } rows[] = {
        {"ADD", Format::f32, f_inf, -f_inf, std::nan(""), true},
        {"MUL", Format::f32, 0.0f, f_inf, std::nan(""), true},
        {"DIV", Format::f32, 1.0f, -0.0f, -INFINITY, false},
        {"DIV", Format::f32, 0.0f, 0.0f, std::nan(""), false},
        {"SUB", Format::f32, 1.0f, 1.0f, 0.0, true},
        {"ADD", Format::f32, FLT_MAX, FLT_MAX, 2.0 * FLT_MAX, true},  // inf once rounded
        {"ADD", Format::f16, 65504.0f, 16.0f, 65520.0, false},        // inf in f16
    };
    for (const auto& r : rows) {
        const Want w = binary_want(r.op, r.out, r.a, r.b);
        if (std::isnan(r.want)) {
            EXPECT_TRUE(std::isnan(w.want)) << r.op;
        } else {
            EXPECT_EQ(w.want, r.want) << r.op;
        }
        EXPECT_EQ(w.exact, r.exact) << r.op << " " << r.a << " " << r.b;
    }
    EXPECT_EQ(round_to(Format::f32, binary_want("ADD", Format::f32, FLT_MAX, FLT_MAX).want), f_inf);
    EXPECT_EQ(round_to(Format::f16, binary_want("ADD", Format::f16, 65504.0f, 16.0f).want), f_inf);
    // 1/3 lies in [0.25, 0.5), where the f32 ULP is 2^-25, so DIV allows 3 ULP, 3 · 2^-25.
    EXPECT_EQ(binary_want("DIV", Format::f32, 1.0f, 3.0f).tol, 3.0 * std::ldexp(1.0, -25));
}

// edge_values must hold the signed zeros, infinities, the f16 limits and the smallest subnormals
// of f32 and f16. The lookup also compares signbit because -0 == +0.
TEST(OpInputs, EdgeValuesHoldTheIssuesEdges)
{
    const std::vector<float> e = edge_values();
    auto has = [&](float v) {
        for (float x : e)
            if (x == v && std::signbit(x) == std::signbit(v))
                return true;
        return false;
    };
    for (float v : {0.0f, -0.0f, f_inf, -f_inf, 65504.0f, 65520.0f, FLT_MAX, std::ldexp(1.0f, -149),
                    std::ldexp(1.0f, -24)})
        EXPECT_TRUE(has(v)) << v;
    // NaN is searched for with isnan, since the == lookup above can never find it.
    bool nan = false;
    for (float x : e)
        nan = nan || std::isnan(x);
    EXPECT_TRUE(nan);
}

// ---- reductions ---------------------------------------------------------------

TEST(OpReductions, SumsOfSmallIntegers)
{
    // sum_rows_of yields one row of each kind at the given length, in the order checked below.
    const std::vector<Row> rows = sum_rows_of(3);
    // small integers: (37c mod 19) - 9 for c = 0, 1, 2: -9, 9, 8
    ASSERT_EQ(rows[0].x, (std::vector<float>{-9.0f, 9.0f, 8.0f}));
    // -9 + 9 + 8 = 8, and the mean is 8/3.
    EXPECT_EQ(sum_want(rows[0].x).want, 8.0);
    EXPECT_EQ(mean_want(rows[0].x).want, 8.0 / 3.0);
    // 8/3 ≈ 2.67 lies in [2, 4), where the f32 ULP is 2^-22; the mean allows 3 ULP there.
    EXPECT_EQ(mean_want(rows[0].x).tol, 3.0 * std::ldexp(1.0, -22));  // 8/3 in [2, 4)
    // The running sums are -9, -9 + 9 = 0 and 0 + 8 = 8.
    const std::vector<Want> c = cumsum_wants(rows[0].x);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[0].want, -9.0);
    EXPECT_EQ(c[1].want, 0.0);
    EXPECT_EQ(c[2].want, 8.0);
    std::vector<std::string> kinds;
    for (const Row& r : rows)
        kinds.push_back(r.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"small integers", "all equal", "all negative",
                                               "NaN inside", "+inf at the end", "+inf and -inf"}));
    // A NaN anywhere, or +inf meeting -inf, makes the sum NaN; +inf alone keeps it +inf.
    EXPECT_TRUE(std::isnan(sum_want(rows[3].x).want));
    EXPECT_EQ(sum_want(rows[4].x).want, INFINITY);
    EXPECT_TRUE(std::isnan(sum_want(rows[5].x).want));
    // the longest row's sum stays an integer below 2^24
    for (const Row& r : sum_rows_of(65537))
        if (std::isfinite(exact_sum(r.x))) {
            // 16777216 is 2^24. Below it every integer is an f32, so every partial sum is exact
            // whatever the order.
            EXPECT_LT(std::fabs(exact_sum(r.x)), 16777216.0) << r.kind;
        }
}

// When the maximum appears more than once, any of its places passes. conv reports which one was
// picked: "first", "last" or "other". It is set to "" when the maximum is unique.
TEST(OpReductions, ArgmaxTiesAreAConvention)
{
    const Row r{"t", {1.0f, 3.0f, 3.0f, 0.0f}};
    std::string conv;
    EXPECT_TRUE(judge_argmax_row(r, 1, conv).ok);
    EXPECT_EQ(conv, "first");
    EXPECT_TRUE(judge_argmax_row(r, 2, conv).ok);
    EXPECT_EQ(conv, "last");
    const Verdict v = judge_argmax_row(r, 0, conv);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(v.kind, "an index without the maximum");
    // The failure text names the maximum, how many places hold it, and the first and last of them.
    EXPECT_EQ(v.shown, "argmax = 0 (the maximum, 3, at 2 places from 1 to 2)");
    EXPECT_TRUE(judge_argmax_row({"e", {2.0f, 2.0f, 2.0f}}, 1, conv).ok);
    EXPECT_EQ(conv, "other");
    EXPECT_TRUE(judge_argmax_row({"u", {0.0f, 5.0f}}, 1, conv).ok);
    EXPECT_EQ(conv, "");  // a unique maximum has no convention
    // The maximum is 0, held by both -0 at index 0 and +0 at index 1; index 0 passes because -0 ==
    // +0.
    EXPECT_TRUE(judge_argmax_row({"z", {-0.0f, 0.0f, -1.0f}}, 0, conv).ok);  // -0 == +0
}

TEST(OpReductions, ArgsortAndTopK)
{
    // The values hold a tie, 2 at indices 0 and 2. stable reports whether tied values kept their
    // input order. For example, {1, 2, 0} ascending puts index 2 before index 0, so it is correct
    // but not stable.
    const Row r{"t", {2.0f, 1.0f, 2.0f}};
    const struct {
        std::vector<int> idx;
        bool asc;
        std::string kind;
        bool stable;
    } rows[] = {
        {{1, 0, 2}, true, "", true},
        {{1, 2, 0}, true, "", false},
        {{0, 2, 1}, false, "", true},
        {{0, 1, 2}, true, "out of order", true},
        {{1, 1, 2}, true, "not a permutation", true},
        {{1, 0, 3}, true, "not a permutation", true},
    };
    for (const auto& row : rows) {
        bool stable = true;
        // stable starts true for every row; the judge only reports on it for a passing row, so it
        // is checked only then.
        const Verdict v = judge_argsort_row(r, row.asc, row.idx.data(), stable);
        EXPECT_EQ(v.kind, row.kind) << row.idx[0] << row.idx[1] << row.idx[2];
        if (row.kind.empty()) {
            EXPECT_EQ(stable, row.stable) << row.idx[0] << row.idx[1] << row.idx[2];
        }
    }
    // Any order of the k largest passes. {0, 3} holds 3 in place of the second 5. {3, 2, 0} takes
    // 3, 5 and 5, the three largest, in ascending order.
    const Row t{"t", {5.0f, -1.0f, 5.0f, 3.0f}};
    const int ok1[] = {0, 2}, ok2[] = {2, 0}, bad[] = {0, 3}, dup[] = {0, 0};
    EXPECT_TRUE(judge_top_k_row(t, 2, ok1).ok);
    EXPECT_TRUE(judge_top_k_row(t, 2, ok2).ok);
    EXPECT_EQ(judge_top_k_row(t, 2, bad).kind, "not the k largest");
    EXPECT_EQ(judge_top_k_row(t, 2, dup).kind, "not k distinct indices");
    const int three[] = {3, 2, 0};
    EXPECT_TRUE(judge_top_k_row(t, 3, three).ok);
}

// ---- normalisations ------------------------------------------------------------

TEST(OpNorms, WorkedOutValues)
{
    // RMS of {3, 4}: the mean square is (9 + 16) / 2 = 12.5. NORM of {1, 3}: the mean is 2 and
    // sigma is 1, giving -1 and 1. L2 divides by 5.
    const std::vector<double> rms = exact_norm("RMS_NORM", {3.0f, 4.0f}, 0.0);
    EXPECT_DOUBLE_EQ(rms[0], 3.0 / std::sqrt(12.5));
    EXPECT_DOUBLE_EQ(rms[1], 4.0 / std::sqrt(12.5));
    const std::vector<double> norm = exact_norm("NORM", {1.0f, 3.0f}, 0.0);
    EXPECT_DOUBLE_EQ(norm[0], -1.0);
    EXPECT_DOUBLE_EQ(norm[1], 1.0);
    const std::vector<double> l2 = exact_norm("L2_NORM", {3.0f, 4.0f}, 0.0);
    EXPECT_DOUBLE_EQ(l2[0], 0.6);
    EXPECT_DOUBLE_EQ(l2[1], 0.8);
    // zeros: epsilon keeps every one finite, and zero
    for (const char* op : {"NORM", "RMS_NORM", "L2_NORM"})
        for (double y : exact_norm(op, {0.0f, 0.0f}, 1e-6))
            EXPECT_EQ(y, 0.0) << op;
    // the offset row normalises as the pattern does: the offset is no spread
    const std::vector<Row> rows = norm_rows_of(4);
    // rows[3] is expected to normalise to rows[0]'s result within 1e-12, since shifting a row by a
    // constant leaves its spread unchanged.
    ASSERT_EQ(rows[3].kind, "offset (1e4 + the pattern)");
    const std::vector<double> a = exact_norm("NORM", rows[0].x, 0.0);
    const std::vector<double> b = exact_norm("NORM", rows[3].x, 0.0);
    for (size_t i = 0; i < a.size(); i++)
        EXPECT_NEAR(a[i], b[i], 1e-12);
    // RMS and L2 norm: against the largest result; L2 of {3, -4}: 0.6, -0.8
    const std::vector<Want> w = norm_wants("L2_NORM", {3.0f, -4.0f}, 0.0);
    EXPECT_DOUBLE_EQ(w[1].want, -0.8);
    // The tolerance is 10 · 2^-24 times 0.8, the largest |result|, plus 2^-126, the smallest
    // normal f32, so near-zero results keep a floor.
    EXPECT_EQ(w[0].tol, 10.0 * std::ldexp(1.0, -24) * 0.8 + std::ldexp(1.0, -126));
    EXPECT_FALSE(w[1].exact);
    // norm: max|x| / sigma; {1, 3}: sigma 1, so 3
    EXPECT_EQ(norm_wants("NORM", {1.0f, 3.0f}, 0.0)[0].tol,
              10.0 * std::ldexp(1.0, -24) * 3.0 + std::ldexp(1.0, -126));
}

// ---- soft_max ------------------------------------------------------------------

TEST(OpSoftMax, WorkedOutValuesMasksSinksAlibi)
{
    // e^0 = 1 and e^ln 3 = 3, so the weights are 1/4 and 3/4.
    SoftMaxRow r{"r", {0.0f, (float)std::log(3.0)}, {}};
    std::vector<Want> w = soft_max_wants(r, 1.0f);
    EXPECT_NEAR(w[0].want, 0.25, 1e-7);
    EXPECT_NEAR(w[1].want, 0.75, 1e-7);
    // A -inf mask gives that element weight 0, and all the weight goes to the other.
    r = {"masked", {0.0f, 5.0f}, {0.0f, -INFINITY}};
    w = soft_max_wants(r, 1.0f);
    EXPECT_EQ(w[0].want, 1.0);
    EXPECT_EQ(w[1].want, 0.0);
    r.mask = {-INFINITY, -INFINITY};
    EXPECT_TRUE(soft_max_wants(r, 1.0f).empty());  // masked whole: no soft-max
    // The sink adds e^sink to the denominator only: here 1 / (1 + 1) = 0.5.
    SoftMaxRow sink{"sink", {0.0f}, {}};
    sink.has_sink = true;
    sink.sink = 0.0f;
    EXPECT_EQ(soft_max_wants(sink, 1.0f)[0].want, 0.5);  // e^0 / (e^0 + e^0)
    // a scale of 2 and an ALiBi slope of 0.5 on a mask of -2: x·2 + 0.5·(-2)
    SoftMaxRow alibi{"alibi", {1.0f, 1.0f}, {0.0f, -2.0f}};
    // The scores become 1·2 + 0 = 2 and 1·2 + 0.5·(-2) = 1. The first weight is e^2 / (e^2 + e^1)
    // = 1 / (1 + e^-1).
    alibi.slope = 0.5f;
    w = soft_max_wants(alibi, 2.0f);
    EXPECT_NEAR(w[0].want, 1.0 / (1.0 + std::exp(-1.0)), 1e-12);
    // ggml's slopes: 4 heads, max_bias 8: m0 = 2^-2, heads take m0^(h+1)
    EXPECT_FLOAT_EQ(alibi_slope(8.0f, 4, 0), 0.25f);
    // Head 3 takes 0.25^4 = 2^-8.
    EXPECT_FLOAT_EQ(alibi_slope(8.0f, 4, 3), 0.00390625f);
    // 3 heads: 2 take m0 = 2^-4 powers, the third m1 = 2^-2 to the first power
    EXPECT_FLOAT_EQ(alibi_slope(8.0f, 3, 0), 0.0625f);
    EXPECT_FLOAT_EQ(alibi_slope(8.0f, 3, 1), 0.00390625f);
    EXPECT_FLOAT_EQ(alibi_slope(8.0f, 3, 2), 0.25f);
    // the peak lies past exp's range from the rest: 100 - (-2) > 88
    bool peak = false;
    // A row of the "a peak of 100" kind must appear at length 20000.
    for (const SoftMaxRow& row : soft_max_rows_of(20000))
        peak = peak || row.kind == "a peak of 100";
    EXPECT_TRUE(peak);
}

// ---- matrix multiplication and quantised copies -------------------------------------

TEST(OpMatMul, ShapesValuesAndBound)
{
    EXPECT_EQ(mat_values(4, 4, -8, 7, 0), (std::vector<float>{-8.0f, 7.0f, 6.0f, -3.0f}));
    // The result is 1·3 + 2·(-4) = -5. The tolerance is 2 · 2^-11 times 11, the sum of the
    // absolute products, 3 + 8.
    const std::vector<Want> w = mat_wants({2, 1, 1}, {1.0f, 2.0f}, {3.0f, -4.0f});
    EXPECT_EQ(w[0].want, -5.0);
    EXPECT_EQ(w[0].tol, 2.0 * std::ldexp(1.0, -11) * 11.0);
    // result element (i, j) sits at j·M + i
    const std::vector<Want> m = mat_wants({1, 2, 2}, {1.0f, 2.0f}, {10.0f, 100.0f});
    // Element (1, 0) is 2·10 = 20, at index 0·2 + 1. Element (0, 1) is 1·100 = 100, at index 1·2 +
    // 0.
    EXPECT_EQ(m[1].want, 20.0);
    EXPECT_EQ(m[2].want, 100.0);
    EXPECT_TRUE(std::isnan(m[2].alt));
    // past f16's range an f16 sum may have been clamped: 300 · 300 = 90000
    const std::vector<Want> big = mat_wants({1, 1, 1}, {-300.0f}, {300.0f});
    // -300 · 300 = -90000 lies below -65504. A clamped f16 sum is accepted through alt.
    EXPECT_EQ(big[0].alt, -65504.0);
    for (const MatShape& s : mat_shapes(32))
        EXPECT_EQ(s.k % 32, 0);
    bool k_odd = false, n_one = false, m_one = false;
    // Unaligned shapes must include k = 33 and the one-column and one-row cases n = 1 and m = 1.
    for (const MatShape& s : mat_shapes(1)) {
        k_odd = k_odd || s.k == 33;
        n_one = n_one || s.n == 1;
        m_one = m_one || s.m == 1;
    }
    EXPECT_TRUE(k_odd && n_one && m_one);
    // products stay below 2^24: exact in f32 whatever the order
    EXPECT_LT(9.0 * 32 * 127 * 127, 16777216.0);
}

TEST(OpQuant, IntegersAndHalvesAtScaleOne)
{
    // q4_0 holds codes from -8 to 7. q4_K has no range in this table, so quant_range returns null.
    const QuantRange* q = quant_range("q4_0");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->lo, -8);
    EXPECT_EQ(q->hi, 7);
    EXPECT_EQ(quant_range("q4_K"), nullptr);
    const std::vector<float> x = quant_input(*q, 2);
    ASSERT_EQ(x.size(), 64u);
    EXPECT_EQ(x[0], -8.0f);  // the block's lo and hi fix d at 1
    EXPECT_EQ(x[1], 7.0f);
    EXPECT_EQ(x[32], -8.0f);
    EXPECT_EQ(x[33], 7.0f);
    // Every value must stay within [lo, hi]: the even block checks its floor at -8, and the odd
    // block stays at or below 6.5.
    for (int i = 2; i < 32; i++) {
        EXPECT_EQ(x[i], std::floor(x[i]));                   // the even block: integers
        EXPECT_EQ(x[32 + i] - std::floor(x[32 + i]), 0.5f);  // the odd one: halves
        EXPECT_GE(x[i], -8.0f);
        EXPECT_LE(x[32 + i], 6.5f);
    }
    // 2.5 lies halfway between codes 2 and 3, so either passes. -3 is a code, so there is no
    // alternative.
    const Want half = quant_want(*q, 2.5f);
    EXPECT_EQ(half.want, 2.0);
    EXPECT_EQ(half.alt, 3.0);
    const Want whole = quant_want(*q, -3.0f);
    EXPECT_EQ(whole.want, -3.0);
    EXPECT_TRUE(std::isnan(whole.alt));
}

}  // namespace
