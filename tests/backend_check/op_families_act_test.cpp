// Unit tests of --op's parameterised and gated families, SET_ROWS' layout
// and the NaN rule of operations ggml defines by a comparison, on examples
// worked out by hand. No device.
#include "backend_check/op_families.h"
#include "backend_check/op_families_act.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace bcheck;

const float f_inf = std::numeric_limits<float>::infinity();
const float f_nan = std::numeric_limits<float>::quiet_NaN();

std::string kind_of(const Want& w, float got, Format f = Format::f32)
{
    const Verdict v = judge_element(f, w, got);
    return v.ok ? "" : v.kind;
}

// ---- the NaN rule --------------------------------------------------------------

// RELU is x > 0 ? x : 0 in ggml (a NaN fails the comparison: 0); EXP has no
// comparison, so only NaN will do.
TEST(OpNanRule, ComparisonsMayGiveTheirValueOthersOnlyNaN)
{
    const struct {
        const char* op;
        float got;
        std::string kind;
    } rows[] = {
        {"RELU", 0.0f, ""},
        {"RELU", -0.0f, ""},
        {"RELU", f_nan, ""},
        {"RELU", 1.0f, "not bit-exact"},
        {"STEP", 0.0f, ""},
        {"STEP", f_nan, ""},
        {"STEP", 1.0f, "not bit-exact"},
        {"SGN", 0.0f, ""},
        {"SGN", -1.0f, "not bit-exact"},
        {"HARDSIGMOID", 0.0f, ""},  // fmaxf(0, NaN) = 0, then fminf(1, 0)
        {"HARDSIGMOID", 1.0f, ""},  // GLSL's min(1, NaN) may give 1
        {"HARDSIGMOID", 0.5f, "off by more than the tolerance"},
        {"HARDSWISH", 0.0f, "a number where NaN is due"},  // x · anything is NaN
        {"EXP", 0.0f, "a number where NaN is due"},
        {"EXP", f_nan, ""},
        {"ABS", 0.0f, "a number where NaN is due"},
        {"SILU", 0.0f, "a number where NaN is due"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(kind_of(unary_want(r.op, Format::f32, f_nan), r.got), r.kind)
            << r.op << " got " << r.got;
    for (Format f : {Format::f32, Format::f16})
        EXPECT_EQ(kind_of(unary_want("RELU", f, f_nan), 0.0f, f), "");
    // infinities stay strict
    EXPECT_EQ(kind_of(unary_want("RELU", Format::f32, f_inf), 0.0f), "a number where +inf is due");
    EXPECT_EQ(judge_element(Format::f32, unary_want("STEP", Format::f32, f_nan), 2.0f).shown,
              "expected 0 or nan, got 2");
}

// HARDSIGMOID and HARDSWISH, and ELU, EXPM1, SOFTPLUS, GELU_ERF and
// GELU_QUICK, whose limits at the infinities are ggml's too.
TEST(OpNanRule, HardSigmoidAndSwishValues)
{
    const struct {
        const char* op;
        float x;
        double want;
    } rows[] = {
        {"HARDSIGMOID", 0.0f, 0.5},
        {"HARDSIGMOID", -3.0f, 0.0},
        {"HARDSIGMOID", 3.0f, 1.0},
        {"HARDSIGMOID", 1.5f, 0.75},
        {"HARDSIGMOID", -f_inf, 0.0},
        {"HARDSWISH", 1.5f, 1.125},
        {"HARDSWISH", -1.5f, -0.375},
        {"HARDSWISH", -f_inf, 0.0},
        {"HARDSWISH", f_inf, INFINITY},
        {"HARDSWISH", 4.0f, 4.0},
        {"ELU", -f_inf, -1.0},
        {"ELU", 2.0f, 2.0},
        {"EXPM1", -1.0f, -0.6321205588285577},   // 1/e - 1
        {"SOFTPLUS", 0.0f, 0.6931471805599453},  // log 2
        {"SOFTPLUS", 1e5f, 1e5},                 // e^x would overflow
        {"SOFTPLUS", -f_inf, 0.0},
        {"GELU_ERF", -f_inf, 0.0},
        {"GELU_QUICK", -f_inf, 0.0},
    };
    for (const auto& r : rows) {
        const double got = unary_want(r.op, Format::f32, r.x).want;
        if (std::isinf(r.want)) {
            EXPECT_EQ(got, r.want) << r.op << " " << r.x;
        } else {
            EXPECT_NEAR(got, r.want, 1e-15 * std::fabs(r.want)) << r.op << " " << r.x;
        }
    }
    // Phi(1) and sigmoid(1.702)
    EXPECT_NEAR(unary_want("GELU_ERF", Format::f32, 1.0f).want, 0.8413447460685429, 1e-15);
    EXPECT_NEAR(unary_want("GELU_QUICK", Format::f32, 1.0f).want, 0.8457957687936359, 1e-9);
    EXPECT_TRUE(std::isnan(unary_want("ELU", Format::f32, f_nan).want));  // expm1f(NaN)
    // 0.75 is in [0.5, 1): 4 ULP of 2^-24
    EXPECT_EQ(unary_want("HARDSIGMOID", Format::f32, 1.5f).tol, 4.0 * std::ldexp(1.0, -24));
}

// ---- SCALE --------------------------------------------------------------------

TEST(OpScale, ProductsZerosAndOneOrTwoRoundings)
{
    ScaleParams half{-0.5f};
    // 2^-149 · -0.5 = -2^-150: a tie between -0 and -2^-149, to even: -0
    const Want tiny = scale_want(std::ldexp(1.0f, -149), half);
    EXPECT_TRUE(tiny.any_zero);
    EXPECT_EQ(kind_of(tiny, 0.0f), "");  // s·x + 0 gives +0
    EXPECT_EQ(kind_of(tiny, -0.0f), "");
    const Want two = scale_want(2.0f, half);
    EXPECT_EQ(two.want, -1.0);
    EXPECT_FALSE(two.any_zero);
    EXPECT_TRUE(std::isnan(scale_want(f_inf, ScaleParams{0.0f}).want));
    EXPECT_EQ(kind_of(scale_want(FLT_MAX, ScaleParams{1e30f}), f_inf), "");  // overflows
    // (1 + 2^-12)² - 1: once 2^-11 + 2^-24; twice the product ties to 1 + 2^-11 (even)
    const float x = 1.0f + std::ldexp(1.0f, -12);
    const Want w = scale_want(x, ScaleParams{x, -1.0f, true});
    EXPECT_EQ(w.want, std::ldexp(1.0, -11) + std::ldexp(1.0, -24));
    EXPECT_EQ(w.alt, std::ldexp(1.0, -11));
    EXPECT_EQ(kind_of(w, (float)std::ldexp(1.0, -11)), "");
    EXPECT_EQ(kind_of(w, (float)(std::ldexp(1.0, -11) + std::ldexp(1.0, -23))), "not bit-exact");
    // FLT_MAX · 2 - FLT_MAX: once FLT_MAX, twice inf
    const Want big = scale_want(FLT_MAX, ScaleParams{2.0f, -FLT_MAX, true});
    EXPECT_EQ(big.want, (double)FLT_MAX);
    EXPECT_EQ(big.alt, INFINITY);
    // 3 · 1 + 1: both ways 4, no second value
    EXPECT_TRUE(std::isnan(scale_want(1.0f, ScaleParams{3.0f, 1.0f, true}).alt));
    for (const ScaleParams& p : scale_params(false))
        EXPECT_FALSE(p.bias);
    for (const ScaleParams& p : scale_params(true))
        EXPECT_NE(p.b, 0.0f);  // b = 0 takes the CPU's product-only path
}

// ---- CLAMP and LEAKY_RELU ---------------------------------------------------------

TEST(OpClamp, BoundsZerosAndNaN)
{
    const ClampParams unit{-1.0f, 1.0f}, zeros{-0.0f, 0.0f}, upper{0.0f, 65504.0f};
    EXPECT_EQ(clamp_want(5.0f, unit).want, 1.0);
    EXPECT_EQ(clamp_want(-f_inf, unit).want, -1.0);
    EXPECT_EQ(clamp_want(0.25f, unit).want, 0.25);
    EXPECT_EQ(kind_of(clamp_want(-0.0f, unit), 0.0f), "a zero of the wrong sign");
    EXPECT_EQ(kind_of(clamp_want(-0.0f, upper), 0.0f), "");  // -0 and the bound +0 are equal
    EXPECT_EQ(kind_of(clamp_want(5.0f, zeros), -0.0f), "");  // ggml's CPU: MAX(+0, -0) is -0
    EXPECT_EQ(kind_of(clamp_want(-5.0f, upper), -0.0f), "a zero of the wrong sign");
    EXPECT_EQ(clamp_want(-f_inf, ClampParams{-f_inf, f_inf}).want, -INFINITY);
    const Want nan = clamp_want(f_nan, unit);
    EXPECT_EQ(nan.want, 1.0);  // MIN(NaN, 1) is 1
    EXPECT_EQ(nan.alt, -1.0);
    EXPECT_EQ(kind_of(nan, f_nan), "");
    EXPECT_EQ(kind_of(nan, 0.5f), "not bit-exact");
    for (const ClampParams& p : clamp_params())
        EXPECT_LE(p.lo, p.hi);
}

TEST(OpLeakyRelu, SlopesLimitsAndNaN)
{
    EXPECT_EQ(leaky_want(-3.0f, -0.5f, Format::f32).want, 1.5);
    EXPECT_EQ(leaky_want(2.0f, 0.01f, Format::f32).want, 2.0);
    EXPECT_EQ(leaky_want(-f_inf, 0.0f, Format::f32).want, 0.0);  // the limit of 0·x
    EXPECT_EQ(leaky_want(-f_inf, 0.01f, Format::f32).want, -INFINITY);
    EXPECT_EQ(leaky_want(-f_inf, -0.5f, Format::f32).want, INFINITY);
    EXPECT_EQ(kind_of(leaky_want(-0.0f, 0.01f, Format::f32), 0.0f), "");
    EXPECT_EQ(kind_of(leaky_want(f_nan, 0.01f, Format::f32), 0.0f), "");
    EXPECT_EQ(kind_of(leaky_want(f_nan, 0.01f, Format::f32), 1.0f), "not bit-exact");
    EXPECT_EQ(kind_of(leaky_want(-1e10f, 1e30f, Format::f32), -f_inf), "");  // -1e40 overflows
    const Want f32 = leaky_want(-3.0f, 0.01f, Format::f32);
    EXPECT_TRUE(f32.exact);
    // -0.03 in [2^-6, 2^-5): one f16 ULP is 2^-16
    const Want f16 = leaky_want(-3.0f, 0.01f, Format::f16);
    EXPECT_FALSE(f16.exact);
    EXPECT_EQ(f16.tol, std::ldexp(1.0, -16));
}

// ---- the GLU operations ---------------------------------------------------------------

TEST(OpGlu, WorkedOutValues)
{
    const struct {
        const char* op;
        float a, g;
        double want;
    } rows[] = {
        {"REGLU", 2.0f, 3.0f, 6.0},
        {"REGLU", -2.0f, 3.0f, 0.0},
        {"SWIGLU", 1.0f, 2.0f, 1.4621171572600098},        // 2 / (1 + e^-1)
        {"GEGLU", 1.0f, 1.0f, 0.8411919906082768},         // 0.5 (1 + tanh(0.79788 · 1.044715))
        {"GEGLU_ERF", 1.0f, 1.0f, 0.8413447460685429},     // Phi(1)
        {"GEGLU_QUICK", 1.0f, 1.0f, 0.8457957687936359},   // sigmoid(1.702)
        {"SWIGLU_OAI", 10.0f, 10.0f, 55.99962502648411},   // 7 sigmoid(1.702 · 7) (7 + 1)
        {"SWIGLU_CLAMP", 1.0f, 10.0f, 5.117410050410034},  // SiLU(1) · 7
        {"SWIGLU", -f_inf, 2.0f, 0.0},                     // limits at the infinities
        {"GEGLU_ERF", -f_inf, 2.0f, 0.0},
        {"GEGLU", f_inf, 2.0f, INFINITY},
    };
    for (const auto& r : rows) {
        const double got = glu_want(r.op, Format::f32, r.a, r.g).want;
        if (std::isinf(r.want)) {
            EXPECT_EQ(got, r.want) << r.op;
        } else {
            EXPECT_NEAR(got, r.want, 1e-7 * std::fabs(r.want)) << r.op << " " << r.a << " " << r.g;
        }
    }
    EXPECT_TRUE(knows_glu("SWIGLU_CLAMP"));
    EXPECT_FALSE(knows_glu("GLU"));
    // the composites' rule at a = 1: 10 ULP of 0.84 (2^-24 each) is below 2^-20; one
    // rounding of the product more
    EXPECT_EQ(glu_want("GEGLU", Format::f32, 1.0f, 1.0f).tol,
              std::ldexp(1.0, -20) + std::ldexp(1.0, -24));
    EXPECT_EQ(glu_want("GEGLU", Format::f32, 1.0f, 4.0f).tol,
              4.0 * std::ldexp(1.0, -20) + std::ldexp(1.0, -22));
    EXPECT_TRUE(glu_want("REGLU", Format::f32, 2.0f, 3.0f).exact);
    // 300 · 300 overflows f16
    EXPECT_EQ(kind_of(glu_want("REGLU", Format::f16, 300.0f, 300.0f), 65504.0f, Format::f16),
              "a number where +inf is due");
}

TEST(OpGlu, NaNThroughComparisons)
{
    // REGLU's comparison discards g where a <= 0: 0 as right as NaN
    EXPECT_EQ(kind_of(glu_want("REGLU", Format::f32, -1.0f, f_nan), 0.0f), "");
    EXPECT_EQ(kind_of(glu_want("REGLU", Format::f32, -1.0f, f_nan), f_nan), "");
    EXPECT_EQ(kind_of(glu_want("REGLU", Format::f32, f_nan, 2.0f), 0.0f), "");
    EXPECT_EQ(kind_of(glu_want("REGLU", Format::f32, 1.0f, f_nan), 0.0f),
              "a number where NaN is due");
    EXPECT_EQ(kind_of(glu_want("REGLU", Format::f32, f_inf, 0.0f), 0.0f),
              "a number where NaN is due");  // inf · 0
    // no comparison in SwiGLU: a NaN gate gives NaN
    EXPECT_EQ(kind_of(glu_want("SWIGLU", Format::f32, -1.0f, f_nan), 0.0f),
              "a number where NaN is due");
    // SWIGLU_OAI: min(NaN, 7) may give 7: 7 sigmoid(1.702 · 7) (0 + 1)
    const Want a_nan = glu_want("SWIGLU_OAI", Format::f32, f_nan, 0.0f);
    EXPECT_TRUE(a_nan.nan_ok);
    EXPECT_NEAR(a_nan.want, 6.999953128310514, 1e-9);
    // clamp(NaN, -7, 7) may give -7 or 7: sigmoid(1.702) (-7 + 1) or (7 + 1)
    const Want g_nan = glu_want("SWIGLU_OAI", Format::f32, 1.0f, f_nan);
    EXPECT_TRUE(g_nan.nan_ok);
    EXPECT_NEAR(g_nan.want, -5.074774612761816, 1e-9);
    EXPECT_NEAR(g_nan.alt, 6.7663661503490875, 1e-9);
    EXPECT_EQ(kind_of(g_nan, 0.0f), "off by more than the tolerance");
    EXPECT_FALSE(glu_want("SWIGLU_OAI", Format::f32, 1.0f, 2.0f).nan_ok);
    // the gates hold no infinity
    for (float g : glu_gates())
        EXPECT_FALSE(std::isinf(g)) << g;
}

// ---- SET_ROWS --------------------------------------------------------------------

TEST(OpSetRows, IndicesAndPlacement)
{
    // (3i + 3) mod 10
    EXPECT_EQ(set_rows_index(7, 10, 0), (std::vector<int>{3, 6, 9, 2, 5, 8, 1}));
    EXPECT_EQ(set_rows_placement(set_rows_index(7, 10, 0), 10),
              (std::vector<int>{-1, 6, 3, 0, -1, 4, 1, -1, 5, 2}));
    // (3i + 4) mod 7 for plane 1
    EXPECT_EQ(set_rows_index(5, 7, 1), (std::vector<int>{4, 0, 3, 6, 2}));
    // 513 = 27 · 19: k = 5
    EXPECT_EQ(set_rows_index(2, 513, 0), (std::vector<int>{3, 8}));
    for (int block : {1, 32, 64, 128}) {
        bool two_d = false, one_d = false, broadcast = false;
        const int wg = block == 1 ? 512 : 32 * block;
        for (const SetRowsShape& s : set_rows_shapes(block)) {
            EXPECT_EQ(s.cols % block, 0) << block;
            for (int p = 0; p < s.index_planes; p++) {
                const std::vector<int> idx = set_rows_index(s.rows, s.dst_rows, p);
                EXPECT_EQ(std::set<int>(idx.begin(), idx.end()).size(), idx.size());
                EXPECT_LT(*std::max_element(idx.begin(), idx.end()), s.dst_rows);
                EXPECT_FALSE(std::is_sorted(idx.begin(), idx.end()));
            }
            // ggml dispatches one workgroup per wg values, 2-d past 512 of them
            const long n = (long)s.cols * s.rows * s.planes;
            one_d = one_d || n == 512L * wg;
            two_d = two_d || n == 513L * wg;
            broadcast = broadcast || (s.planes == 2 && s.index_planes == 1);
        }
        EXPECT_TRUE(one_d && two_d && broadcast) << block;
    }
}

TEST(OpSetRows, QuantisedDestinationsKnownInAdvance)
{
    // q1_0: block 0 has 3 zeros, so d = 125/128; a zero is a tie of ±d
    const std::vector<float> x = q1_0_input(1);
    ASSERT_EQ(x.size(), 128u);
    EXPECT_EQ(std::count(x.begin(), x.end(), 0.0f), 3);
    const std::vector<Want> w = q1_0_wants(x);
    for (size_t i = 0; i < x.size(); i++) {
        const double d = 125.0 / 128.0;
        EXPECT_EQ(w[i].want, x[i] < 0 ? -d : d) << i;
        if (x[i] == 0.0f) {
            EXPECT_EQ(w[i].alt, -d);
        }
    }
    // q2_0 at scale 1: -1, 0, 1 exact, ±0.5 either neighbour
    EXPECT_EQ(quant_want(q2_0_range, 0.5f).want, 0.0);
    EXPECT_EQ(quant_want(q2_0_range, 0.5f).alt, 1.0);
    for (float v : quant_input(q2_0_range, 4)) {
        EXPECT_LE(std::fabs(v), 1.0f);
        EXPECT_EQ(v * 2, std::round(v * 2));
    }
    // iq4_nl: each block led by -127, every value on the grid
    const std::vector<float> g = iq4_nl_input(2);
    const std::set<float> grid = {-127, -104, -83, -65, -49, -35, -22, -10,
                                  1,    13,   25,  38,  53,  69,  89,  113};
    EXPECT_EQ(g[0], -127.0f);
    EXPECT_EQ(g[32], -127.0f);
    for (float v : g)
        EXPECT_EQ(grid.count(v), 1u) << v;
}

}  // namespace
