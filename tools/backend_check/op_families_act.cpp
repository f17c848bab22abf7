// The parameterised and gated element-wise families (see op_families_act.h).
#include "backend_check/op_families_act.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace bcheck {

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const float f_inf = std::numeric_limits<float>::infinity();
const float f_nan = std::numeric_limits<float>::quiet_NaN();

// The result of f32 arithmetic rounded once more to an f16 output may land
// one f16 ULP from rounding once.
void one_more_rounding(Want& w, Format out)
{
    // The back end works in f32 and then stores to the output format, so the exact value is first
    // rounded to f32; for an f16 or bf16 output that second rounding may land one ULP of the
    // output format away from a single rounding. The value stays exact while the f32 result is
    // infinite or NaN.
    const double f32_result = (double)round_to(Format::f32, w.want);
    if (out != Format::f32 && std::isfinite(f32_result)) {
        w.exact = false;
        w.tol = std::max(w.tol, ulp_at(out, f32_result));
    }
}

}  // namespace

// ---- SCALE ----------------------------------------------------------------------

std::vector<ScaleParams> scale_params(bool bias)
{
    // Without a bias: exact, inexact and zero products, 1e30 that overflows f32 for large x, and
    // -inf, whose product with ±0 is NaN.
    if (!bias)
        return {{2.0f}, {-0.5f}, {0.1f}, {0.0f}, {1e30f}, {-f_inf}};
    return {{3.0f, 1.0f, true},    {0.1f, 0.3f, true},     {1.0f, -1.0f, true},
            {2.0f, FLT_MAX, true}, {1e-30f, 1e-38f, true}, {-1.0f, 65504.0f, true}};
}

Want scale_want(float x, const ScaleParams& p)
{
    Want w;
    if (!p.bias) {
        w.want = (double)x * p.s;                            // exact in double: 24 + 24 bits
        // A product that underflows must still be judged. For example, x = 2^-149 with s = 0.1
        // rounds to 0 in f32, and ggml's s·x + 0 makes the sign of that zero open.
        w.any_zero = round_to(Format::f32, w.want) == 0.0f;  // a product that rounds to 0
        return w;
    }
    // std::fmaf rounds x·s + b once, while `twice` rounds the product to f32 and then the sum.
    // Either one passes.
    const float once = std::fmaf(x, p.s, p.b);  // IEEE's fma: rounded once
    const float product = round_to(Format::f32, (double)x * p.s);
    const float twice = round_to(Format::f32, (double)product + p.b);
    // want holds the f32 result widened to double, so rounding it to f32 again in the judge leaves
    // it unchanged.
    w.want = once;
    // Two results that are equal but differ in the sign of zero count as different here, so a -0
    // from one path and a +0 from the other both pass.
    if (!(once == twice && std::signbit(once) == std::signbit(twice)) && !std::isnan(twice))
        w.alt = twice;
    return w;
}

std::string scale_rule(bool bias)
{
    if (!bias)
        return "the product x·s rounded once (IEEE 754), bit-exact; a zero product of either "
               "sign: ggml states scale as s·x + b with b = 0, where +0 comes out for -0, and its "
               "CPU multiplies alone (a note); NaN and infinities as IEEE 754 gives them";
    return "x·s + b rounded once (fma) or twice (the product, then the sum), bit-exact: ggml "
           "states s·x + b, and both its CPU (FMA vectors, scalar leftovers) and GLSL (which may "
           "contract) may take either; NaN and infinities as IEEE 754 gives them";
}

// ---- CLAMP ----------------------------------------------------------------------

std::vector<ClampParams> clamp_params()
{
    return {{-1.0f, 1.0f}, {0.0f, 65504.0f}, {-f_inf, f_inf},
            {2.5f, 2.5f},  {-0.0f, 0.0f},    {-65504.0f, 0.1f}};
}

Want clamp_want(float x, const ClampParams& p)
{
    Want w;
    if (std::isnan(x)) {
        // want and alt are the two bounds. When lo equals hi, alt stays NaN. When the bounds are
        // {-0, 0}, they compare equal, so no alt is set; any_zero then lets either sign through.
        w.want = p.hi;  // ggml's CPU: MAX(MIN(x, hi), lo)
        if (p.lo != p.hi)
            w.alt = p.lo;
        w.nan_ok = true;
        w.any_zero = true;
        return w;
    }
    // No bound is hit when x equals a bound, so want is x itself. With bounds {-0, 0} and x = -0,
    // want is -0.
    w.want = x < p.lo ? p.lo : (x > p.hi ? p.hi : x);
    // zeros compare equal: which of them is selected is open
    w.any_zero = w.want == 0.0 &&
                 ((x == 0.0f && (p.lo == 0.0f || p.hi == 0.0f)) || (p.lo == 0.0f && p.hi == 0.0f));
    return w;
}

std::string clamp_rule()
{
    return "bit-exact: x held between the bounds (lo <= hi: GLSL leaves clamp() with lo > hi "
           "undefined and ggml states nothing for it); a zero of either sign where zeros meet; "
           "ggml's CPU takes MAX(MIN(x, hi), lo) (ggml-cpu/ops.cpp), comparisons a NaN fails, "
           "so NaN in gives NaN or a bound";
}

// ---- LEAKY_RELU -------------------------------------------------------------------

std::vector<float> leaky_slopes()
{
    return {0.01f, 0.0f, 1.0f, -0.5f, 1e30f};
}

Want leaky_want(float x, float slope, Format out)
{
    Want w;
    // Every LEAKY_RELU output accepts a zero of either sign, because ggml adds its two branches.
    w.any_zero = true;
    if (std::isnan(x)) {
        w.want = 0.0;  // (x > 0 ? x : 0) + slope·(x < 0 ? x : 0)
        w.nan_ok = true;
        return w;
    }
    // This covers ±0 and +inf, which pass through unchanged.
    if (x >= 0.0f) {
        w.want = x;
        return w;
    }
    if (std::isinf(x)) {
        // Working out slope·-inf directly would give NaN for a slope of 0 (0·inf), so the limit is
        // set by hand.
        w.want = slope > 0 ? -inf : (slope < 0 ? inf : 0.0);  // the limit, 0 for a slope of 0
        return w;
    }
    // A product of two floats is exact in double, so only the output rounding adds error.
    w.want = (double)slope * x;
    one_more_rounding(w, out);
    return w;
}

std::string leaky_rule()
{
    return "x above 0, slope·x below rounded once (bit-exact; one f16 ULP more for f16, computed "
           "in f32), a zero of either sign (ggml adds the two branches, +0 + slope·-0), the limit "
           "at -inf (0 for a slope of 0); ggml defines it by comparisons (ggml-cpu/vec.h), so "
           "NaN in gives NaN or their 0";
}

// ---- GLU ------------------------------------------------------------------------------

std::vector<float> glu_inputs()
{
    // std::ldexp(1, -149) is f32's smallest subnormal. 5.9604645e-08 is 2^-24, f16's smallest
    // subnormal.
    return {0.0f,          -0.0f,  f_inf,    -f_inf,    f_nan,
            1.0f,          -1.0f,  0.5f,     -2.5f,     3.0f,
            10.0f,         -10.0f, 88.8f,    -88.8f,    100.0f,
            -100.0f,       300.0f, 65504.0f, -65504.0f, std::ldexp(1.0f, -149),
            5.9604645e-08f};
}

std::vector<float> glu_gates()
{
    // The gate 300 paired with the input 300 gives 90000, which is past f16's largest value.
    return {1.0f, -2.5f, 0.0f, -0.0f, f_nan, 300.0f, 0.1f, 65504.0f};
}

namespace {

const char* const glu_names[] = {"REGLU",     "GEGLU",       "SWIGLU",      "SWIGLU_OAI",
                                 "GEGLU_ERF", "GEGLU_QUICK", "SWIGLU_CLAMP"};

double sigmoid(double x)
{
    // For very negative x, exp overflows to inf and 1 / inf gives 0, which is the limit.
    return 1.0 / (1.0 + std::exp(-x));
}

// x·sigmoid(k·x), its limits at the infinities.
double x_sigmoid(double x, double k)
{
    // Without this check, x = -inf would give -inf · sigmoid(-inf) = -inf · 0 = NaN instead of the
    // limit 0.
    if (std::isinf(x))
        return x > 0 ? x : 0.0;
    return x * sigmoid(k * x);
}

bool bounded(const std::string& op)
{
    return op == "SWIGLU_OAI" || op == "SWIGLU_CLAMP";
}

// REGLU as ggml's CPU states it: a > 0 ? a·g : 0.
Want reglu_want(Format out, float a, float g)
{
    Want w;
    w.any_zero = true;
    // When a > 0 and g is NaN, the product a·g is NaN and nan_ok stays false, so NaN is demanded.
    if (std::isnan(a) || (!(a > 0.0f) && std::isnan(g))) {
        w.want = 0.0;  // the comparison discards g, or fails on a NaN
        w.nan_ok = true;
        return w;
    }
    w.want = a > 0.0f ? (double)a * g : 0.0;
    one_more_rounding(w, out);
    return w;
}

}  // namespace

bool knows_glu(const std::string& op)
{
    return std::find(std::begin(glu_names), std::end(glu_names), op) != std::end(glu_names);
}

double glu_activation(const std::string& op, double a)
{
    if (op == "REGLU")
        return a > 0 ? a : 0.0;
    // the activations of the unary operations of the same names
    if (op == "GEGLU")
        return unary_value("GELU", a);
    if (op == "GEGLU_ERF")
        return unary_value("GELU_ERF", a);
    if (op == "GEGLU_QUICK")
        return unary_value("GELU_QUICK", a);
    if (op == "SWIGLU_OAI")
        return x_sigmoid(a, (double)glu_oai_alpha);
    return unary_value("SILU", a);  // SWIGLU, SWIGLU_CLAMP
}

Want glu_want(const std::string& op, Format out, float a, float g)
{
    // REGLU takes its own path because it is bit-exact and has no composite tolerance.
    if (op == "REGLU")
        return reglu_want(out, a, g);
    // what min(a, limit) and clamp(g, -limit, limit) may give; NaN passes or not
    std::vector<double> xs = {a}, gs = {g};
    if (bounded(op)) {
        // A NaN a may come out of min as NaN or as the limit 7, and a NaN g may come out of clamp
        // as NaN, -7 or 7. Finite inputs have one candidate each; for example, a = 300 becomes 7.
        xs = std::isnan(a) ? std::vector<double>{nan_value, glu_limit}
                           : std::vector<double>{std::min((double)a, (double)glu_limit)};
        gs =
            std::isnan(g)
                ? std::vector<double>{nan_value, -glu_limit, glu_limit}
                : std::vector<double>{std::clamp((double)g, -(double)glu_limit, (double)glu_limit)};
    }
    std::vector<double> values;
    bool some_nan = false;
    double tol = 0.0;
    // Every pair of candidates is tried, and NaN products only raise some_nan. want and alt take
    // the first two distinct values found.
    for (double x : xs) {
        for (double gg : gs) {
            const double factor = op == "SWIGLU_OAI" ? gg + 1.0 : gg;
            const double act = glu_activation(op, x);
            const double v = act * factor;
            if (std::isnan(v)) {
                some_nan = true;
                continue;
            }
            // Exact double equality is used, so -0 and +0 count as one value.
            if (std::find(values.begin(), values.end(), v) == values.end())
                values.push_back(v);
            // The tolerance is the largest over all candidates: the activation's composite
            // tolerance scaled by |factor|, plus one f32 ULP for the product. An infinite product
            // adds nothing to it.
            if (std::isfinite(v))
                tol = std::max(tol,
                               composite_tol(x, act) * std::fabs(factor) + ulp_at(Format::f32, v));
        }
    }
    Want w;
    w.exact = false;
    // When every candidate is NaN, want is NaN and the judge demands NaN.
    w.want = values.empty() ? nan_value : values[0];
    if (values.size() > 1)
        w.alt = values[1];
    // NaN is accepted beside a number only when some candidate gave a number.
    w.nan_ok = some_nan && !values.empty();
    w.tol = tol;
    // This is the one more rounding step for an f16 or bf16 output, taken at the exact value.
    if (out != Format::f32 && std::isfinite(w.want))
        w.tol += ulp_at(out, w.want);
    return w;
}

std::string glu_rule(const std::string& op)
{
    if (op == "REGLU")
        return "bit-exact: a > 0 ? a·g : 0 rounded once (one f16 ULP more for f16, computed in "
               "f32), a zero of either sign; ggml defines it by that comparison "
               "(ggml-cpu/vec.h), so where it discards g, or fails on a NaN, NaN is as right as 0";
    std::string act = op == "GEGLU"          ? "GELU's tanh form"
                      : op == "GEGLU_ERF"    ? "0.5·a·(1 + erf(a/sqrt 2))"
                      : op == "GEGLU_QUICK"  ? "a·sigmoid(1.702·a)"
                      : op == "SWIGLU_OAI"   ? "x·sigmoid(1.702·x)·(y + 1), x = min(a, 7), "
                                               "y = clamp(g, -7, 7)"
                      : op == "SWIGLU_CLAMP" ? "SiLU(min(a, 7))·clamp(g, -7, 7)"
                                             : "SiLU(a)·g";
    // The SWIGLU_OAI and SWIGLU_CLAMP descriptions already name their gate, so "·g" is appended
    // only for the other operations.
    std::string rule = act + (op == "SWIGLU_OAI" || op == "SWIGLU_CLAMP" ? "" : "·g") +
                       ": the activation within 8 + 2|a| ULP or 2^-20 (the composites' rule), "
                       "times |g|, and one rounding of the product (one f16 ULP more for f16); "
                       "limits at the infinities, NaN for NaN";
    if (bounded(op))
        rule += ", or a bound where min and clamp meet a NaN (comparisons it fails)";
    return rule;
}

}  // namespace bcheck
