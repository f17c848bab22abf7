// The operation families' generators, worked-out values and rules (see
// op_families.h).
#include "backend_check/op_families.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace bcheck {

namespace {

// Infinity and NaN in double: the reference functions return them as limits, and judge_element
// treats a NaN alternative as no alternative at all.
const double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double pi = 3.14159265358979323846;

// Copies a float's bits into an integer through memcpy, which keeps to C++'s aliasing rules;
// float_of does the reverse.
uint32_t bits_of(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

float float_of(uint32_t u)
{
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// A format's precision (significand bits after the point), smallest normal
// exponent and largest finite value.
struct Layout {
    // The number of significand bits after the point: 10 for f16, 7 for bf16, 23 for f32.
    int mant;
    int emin;
    double max;
};

// Any Format value other than f16 and bf16 leaves the switch and gets f32's layout.
Layout layout(Format f)
{
    switch (f) {
    case Format::f16: return {10, -14, 65504.0};
    case Format::bf16: return {7, -126, (double)float_of(0x7f7f0000u)};
    case Format::f32: break;
    }
    return {23, -126, (double)FLT_MAX};
}

// Names a value's class for a verdict's reason; every finite value, zeros and subnormals included,
// is "a number".
const char* class_of(double x)
{
    if (std::isnan(x))
        return "NaN";
    if (std::isinf(x))
        return x > 0 ? "+inf" : "-inf";
    return "a number";
}

}  // namespace

// The spacing of format f's values at x, 2^(max(e - 1, emin) - mant). For f16 at 1.0, frexp gives
// e = 1, so the spacing is 2^(0 - 10) = 2^-10. Below 2^-14 the exponent is clamped to emin, which
// gives f16's subnormal spacing 2^-24; zero gets that spacing too.
double ulp_at(Format f, double x)
{
    const Layout l = layout(f);
    if (x == 0.0)
        return std::ldexp(1.0, l.emin - l.mant);
    int e = 0;
    std::frexp(std::fabs(x), &e);  // |x| in [2^(e-1), 2^e)
    return std::ldexp(1.0, std::max(e - 1, l.emin) - l.mant);
}

// Rounds x to format f by dividing by the spacing at x, rounding to an integer and multiplying
// back. For f16, 1 + 2^-11 over 2^-10 is 1024.5, which goes to the even 1024, giving 1.0. For
// 65520, frexp gives e = 16, so the spacing is 32; 65520 / 32 = 2047.5 goes to 2048, and 65536 is
// past the maximum.
float round_to(Format f, double x)
{
    if (std::isnan(x) || std::isinf(x) || x == 0.0)
        return (float)x;
    const Layout l = layout(f);
    const double q = ulp_at(f, x);
    double r = std::nearbyint(x / q) * q;  // the default rounding mode: ties to even
    // A magnitude past the format's largest finite value becomes an infinity of x's sign, as
    // overflow under round-to-nearest gives.
    if (std::fabs(r) > l.max)
        r = std::copysign(inf, x);
    // A value that underflows to zero keeps x's sign, so -2^-25 in f16 gives -0 rather than +0.
    if (r == 0.0)
        r = std::copysign(0.0, x);
    if (f == Format::f32)
        return (float)r;
    return (float)r;  // exact: r has at most 11 significant bits
}

// Builds the binary16 bit pattern from the value after f16 rounding. Because round_to has already
// rounded, ldexp(a, 24) and ldexp(m, 11) are whole numbers, and the casts drop nothing. For 1.5,
// frexp gives m = 0.75 and e = 1, so exp = 15 and frac = 1536 - 1024 = 512, and the result is (15
// << 10) | 512 = 0x3e00.
uint16_t f16_bits(float x)
{
    const float r = round_to(Format::f16, x);
    const uint32_t u = bits_of(r);
    const uint16_t sign = (uint16_t)((u >> 16) & 0x8000u);
    if (std::isnan(r))
        return sign | 0x7e00u;
    if (std::isinf(r))
        return sign | 0x7c00u;
    const double a = std::fabs((double)r);
    if (a < std::ldexp(1.0, -14))
        return sign | (uint16_t)std::ldexp(a, 24);  // subnormal: multiples of 2^-24
    int e = 0;
    const double m = std::frexp(a, &e);  // a = m 2^e, m in [0.5, 1)
    const uint16_t exp = (uint16_t)(e - 1 + 15);
    const uint16_t frac = (uint16_t)(std::ldexp(m, 11) - 1024.0);
    return sign | (uint16_t)(exp << 10) | frac;
}

// The inverse of f16_bits: a normal value is (1024 + frac) · 2^(exp - 15 - 10). For 0x3e00, exp =
// 15 and frac = 512, giving 1536 · 2^-10 = 1.5. A NaN comes back as a plain quiet NaN, without its
// sign or payload.
float f16_value(uint16_t h)
{
    const double sign = (h & 0x8000u) ? -1.0 : 1.0;
    const int exp = (h >> 10) & 0x1f;
    const int frac = h & 0x3ff;
    if (exp == 0x1f)
        return frac ? std::numeric_limits<float>::quiet_NaN() : (float)(sign * inf);
    if (exp == 0)
        return (float)(sign * std::ldexp((double)frac, -24));
    return (float)(sign * std::ldexp(1024.0 + frac, exp - 25));
}

// A bf16 value is the upper half of an f32. After round_to, the lower 16 bits are zero, so a shift
// gives the pattern.
uint16_t bf16_bits(float x)
{
    const float r = round_to(Format::bf16, x);
    // For a NaN, the OR sets the highest of bf16's seven fraction bits, so that dropping the lower
    // half cannot leave an all-zero fraction.
    if (std::isnan(r))
        return (uint16_t)((bits_of(r) >> 16) | 0x40u);
    return (uint16_t)(bits_of(r) >> 16);
}

// Exact: the 16 bits go back into the upper half of an f32 whose lower half is zero.
float bf16_value(uint16_t h)
{
    return float_of((uint32_t)h << 16);
}

// Finds the shortest %g form, from 1 to 17 digits, that reads back to x. When a float can hold x
// exactly, the comparison is done in float, so 0.1f prints as "0.1" and not as its 17-digit
// double.
std::string show(double x)
{
    if (std::isnan(x))
        return "nan";
    if (std::isinf(x))
        return x > 0 ? "inf" : "-inf";
    if (x == 0.0)
        return std::signbit(x) ? "-0" : "0";
    const bool is_float = std::fabs(x) <= FLT_MAX && (double)(float)x == x;
    for (int digits = 1; digits <= 17; digits++) {
        const std::string s = fmt("%.*g", digits, x);
        const double back = std::strtod(s.c_str(), nullptr);
        if (is_float ? (float)back == (float)x : back == x)
            return s;
    }
    return fmt("%.17g", x);
}

namespace {

// Without exact, only the absolute difference counts. With exact, zeros are told apart by sign
// unless any_zero is set, and any other value must be equal. For example, a wanted -0 with +0 got
// fails here, and judge_element then reports the wrong sign.
bool within(const Want& w, double v, float got)
{
    if (!w.exact)
        return std::fabs((double)got - v) <= w.tol;
    if (v == 0.0 && got == 0.0f)
        return w.any_zero || std::signbit(v) == std::signbit(got);
    return (double)got == v;
}

}  // namespace

// Both the wanted value and the alternative are first rounded to the output format, so
// expectations worked out in double are held against values that format can represent. A NaN
// result passes at once when nan_ok is set. The tolerance applies only when both values are
// finite, so no tolerance lets a finite result stand in for an infinity. Otherwise the class must
// match exactly: NaN for NaN, or the same infinity, or equality with the alternative. For example,
// f16's want of 65519 rounds to 65504, and a result of +inf is reported as "+inf where a number is
// due".
Verdict judge_element(Format f, const Want& w, float got)
{
    const double want = (double)round_to(f, w.want);
    const double alt = std::isnan(w.alt) ? nan_value : (double)round_to(f, w.alt);
    if (w.nan_ok && std::isnan(got))
        return right();
    if (std::isfinite(want) && std::isfinite(got)) {
        if (within(w, want, got) || (!std::isnan(alt) && within(w, alt, got)))
            return right();
    } else if (std::isnan(want) ? std::isnan(got) : (double)got == want) {
        return right();
    } else if (!std::isnan(alt) && (double)got == alt) {
        return right();
    }
    const std::string shown =
        "expected " + show(want) + (std::isnan(alt) ? "" : " or " + show(alt)) +
        (w.nan_ok && !std::isnan(want) ? " or nan" : "") + ", got " + show(got);
    // The reason chosen: a mismatch of class comes first, then a zero of the wrong sign, and then
    // an exact or tolerance failure.
    if (!std::isfinite(want) || !std::isfinite(got))
        return wrong(fmt("%s where %s is due", class_of(got), class_of(want)), shown);
    if (w.exact && want == 0.0 && got == 0.0f)
        return wrong("a zero of the wrong sign", shown);
    return wrong(w.exact ? "not bit-exact" : "off by more than the tolerance", shown);
}

// The f32 inputs the unary expectations are judged on. Several of them are edges only after
// round_to takes the expectation to f16 or bf16.
std::vector<float> edge_values()
{
    const float f_inf = std::numeric_limits<float>::infinity();
    return {
        0.0f,
        -0.0f,
        f_inf,
        -f_inf,
        std::numeric_limits<float>::quiet_NaN(),
        float_of(1u),  // f32's smallest subnormal
        -float_of(1u),
        float_of(0x007fffffu),  // f32's largest subnormal
        FLT_MIN,
        FLT_MAX,
        -FLT_MAX,
        65504.0f,  // f16's largest
        -65504.0f,
        65519.0f,  // rounds to 65504 in f16
        65520.0f,  // halfway to 65536: overflows in f16
        70000.0f,  // overflows in f16, not in f32
        -1.0e5f,
        5.9604645e-08f,  // f16's smallest subnormal, 2^-24
        2.9802322e-08f,  // half of it: ties to 0 in f16
        6.1035156e-05f,  // f16's smallest normal
        1.00048828125f,  // 1 + 2^-11: halfway between two f16 values
        0.5f,
        -0.5f,
        0.49999997f,  // below a half: x + 0.5 rounds up to 1 in f32
        8388609.0f,   // 2^23 + 1: x + 0.5 is a tie in f32
        1.5f,
        2.5f,
        -2.5f,
        1.0f,
        -1.0f,
        3.0f,
        -7.25f,
        0.1f,
        100.0f,
        -100.0f,
    };
}

// Fourteen values of the same kinds as edge_values: signed zeros, both infinities, NaN, f32's
// smallest subnormal, FLT_MAX, f16's largest and smallest subnormal, and a few ordinary numbers.
std::vector<float> pair_values()
{
    const float f_inf = std::numeric_limits<float>::infinity();
    return {0.0f,  -0.0f,          f_inf,        -f_inf,  std::numeric_limits<float>::quiet_NaN(),
            1.0f,  -2.5f,          float_of(1u), FLT_MAX, 65504.0f,
            16.0f, 5.9604645e-08f, 0.1f,         3.0f};
}

// ---- element-wise ------------------------------------------------------------

namespace {

// At large negative x, exp(-x) overflows to inf, and the quotient becomes 0.
double sigmoid(double x)
{
    return 1.0 / (1.0 + std::exp(-x));
}

// GELU as ggml states it: the tanh approximation.
double gelu(double x)
{
    // At -inf, 0.5 · x · (1 + tanh(-inf)) would be -inf · 0, which is NaN, so the limit 0 is given
    // instead; at +inf, the limit is x itself.
    if (std::isinf(x))
        return x > 0 ? x : 0.0;
    const double c = std::sqrt(2.0 / pi);
    return 0.5 * x * (1.0 + std::tanh(c * (x + 0.044715 * x * x * x)));
}

// One row of unary_ops: the reference function in double, and flags that unary_want copies into
// each Want.
struct UnaryOp {
    const char* name;
    double (*value)(double);
    bool exact;     // an exact operation: bit for bit
    bool any_zero;  // the sign of a zero result is not defined by the operation
    bool ties;      // halves are a tie: either neighbour
    // ggml defines it by a comparison that a NaN fails (value() is that
    // definition): NaN in may give NaN or what the comparison selects
    bool by_comparison = false;
    // A NaN here means no second value. Of the table's rows, only HARDSIGMOID sets it, to 1.
    double nan_alt = __builtin_nan("");  // a second value the selection may give
};

double op_abs(double x)
{
    return std::fabs(x);
}
double op_neg(double x)
{
    return -x;
}
// RELU, STEP and SGN as ggml's CPU states them (ggml-cpu/vec.h): a NaN
// fails every comparison and takes the last branch.
double op_relu(double x)
{
    // A NaN fails x > 0 and gives 0.0, the value that by_comparison then lets stand beside NaN.
    return x > 0 ? x : 0.0;
}
double op_step(double x)
{
    return x > 0 ? 1.0 : 0.0;
}
double op_sgn(double x)
{
    return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
}
// x above 0, e^x - 1 below (ggml-cpu/vec.h: expm1f); -1 at -inf.
double op_elu(double x)
{
    // At -inf, expm1 gives -1, and a NaN stays NaN through expm1.
    return x > 0 ? x : std::expm1(x);
}
double op_expm1(double x)
{
    return std::expm1(x);
}
// x·sigmoid(1.702·x), ggml's constant as the f32 it is.
double op_gelu_quick(double x)
{
    // Casting 1.702f to double makes the reference use the constant exactly as an f32 holds it,
    // not the nearest double to 1.702. The infinite branches give the limits, since -inf ·
    // sigmoid(-inf) would be -inf · 0.
    return std::isinf(x) ? (x > 0 ? x : 0.0) : x * sigmoid((double)1.702f * x);
}
double op_gelu_erf(double x)
{
    // Limits at the infinities, for the same reason as gelu.
    return std::isinf(x) ? (x > 0 ? x : 0.0) : 0.5 * x * (1.0 + std::erf(x / std::sqrt(2.0)));
}
// log(1 + e^x), without e^x overflowing double for large x.
double op_softplus(double x)
{
    // For x above 30, the identity log(1 + e^x) = x + log(1 + e^-x) is used: at x = 1000,
    // exp(1000) would be inf, but 1000 + log1p(e^-1000) is 1000. At -inf the result is log1p(0) =
    // 0, and +inf stays +inf.
    return x > 30 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
}
// min(1, max(0, (x + 3) / 6)); fmaxf and fminf take the number beside a NaN.
double op_hardsigmoid(double x)
{
    // The result for NaN follows fmaxf(0, NaN) = 0 and then fminf(1, 0) = 0. The table's nan_alt
    // of 1 covers a selection that meets the NaN in fminf first, since fminf(1, NaN) = 1.
    if (std::isnan(x))
        return 0.0;
    return std::min(1.0, std::max(0.0, (x + 3.0) / 6.0));
}
// x · hardsigmoid(x): 0 from -3 down, so its limit at -inf is 0.
double op_hardswish(double x)
{
    // At -inf, x · hardsigmoid(x) would be -inf · 0.
    if (std::isinf(x))
        return x > 0 ? x : 0.0;
    return x * op_hardsigmoid(x);
}
double op_floor(double x)
{
    return std::floor(x);
}
double op_ceil(double x)
{
    return std::ceil(x);
}
double op_round(double x)
{
    // std::round takes halves away from zero, so 2.5 gives 3 and -2.5 gives -3; unary_want adds
    // trunc's neighbour as the alternative.
    return std::round(x);
}
double op_trunc(double x)
{
    return std::trunc(x);
}
double op_sqr(double x)
{
    return x * x;
}
double op_sqrt(double x)
{
    return std::sqrt(x);
}
double op_log(double x)
{
    return std::log(x);
}
double op_sin(double x)
{
    return std::sin(x);
}
double op_cos(double x)
{
    return std::cos(x);
}
double op_exp(double x)
{
    return std::exp(x);
}
double op_tanh(double x)
{
    return std::tanh(x);
}
double op_sigmoid(double x)
{
    return std::isinf(x) ? (x > 0 ? 1.0 : 0.0) : sigmoid(x);
}
double op_silu(double x)
{
    // At -inf, x · sigmoid(x) would be -inf · 0, a NaN, so the limit 0 is given instead.
    return std::isinf(x) ? (x > 0 ? x : 0.0) : x * sigmoid(x);
}

// Fields by position: name, value, exact, any_zero, ties, and optionally by_comparison and
// nan_alt. RELU, STEP and SGN are the rows defined by a comparison; ROUND is the only one with
// ties; HARDSIGMOID is the one row defined by a comparison that is not exact.
const UnaryOp unary_ops[] = {
    {"ABS", op_abs, true, false, false},
    {"NEG", op_neg, true, false, false},
    {"RELU", op_relu, true, true, false, true},
    {"STEP", op_step, true, true, false, true},
    {"SGN", op_sgn, true, true, false, true},
    {"FLOOR", op_floor, true, false, false},
    {"CEIL", op_ceil, true, false, false},
    {"ROUND", op_round, true, false, true},
    {"TRUNC", op_trunc, true, false, false},
    {"SQR", op_sqr, false, false, false},
    {"SQRT", op_sqrt, false, false, false},
    {"LOG", op_log, false, false, false},
    {"SIN", op_sin, false, false, false},
    {"COS", op_cos, false, false, false},
    {"EXP", op_exp, false, false, false},
    {"TANH", op_tanh, false, false, false},
    {"SIGMOID", op_sigmoid, false, false, false},
    {"SILU", op_silu, false, false, false},
    {"GELU", gelu, false, false, false},
    {"HARDSIGMOID", op_hardsigmoid, false, false, false, true, 1.0},
    {"HARDSWISH", op_hardswish, false, false, false},
    {"ELU", op_elu, false, false, false},
    {"GELU_QUICK", op_gelu_quick, false, false, false},
    {"GELU_ERF", op_gelu_erf, false, false, false},
    {"EXPM1", op_expm1, false, false, false},
    {"SOFTPLUS", op_softplus, false, false, false},
};

// A linear search by exact name, which gives nullptr for an unknown name. unary_value, unary_want
// and unary_rule dereference the result without a check, so the name must be one knows_unary
// accepts.
const UnaryOp* find_unary(const std::string& op)
{
    for (const UnaryOp& u : unary_ops)
        if (op == u.name)
            return &u;
    return nullptr;
}

// The tolerance is in f32 units at the expected value v, not at x, except where an absolute bound
// is stated. For EXP at x = 10, it is (3 + 20) = 23 ULP of e^10.
double unary_tol(const std::string& op, double x, double v)
{
    const double u = ulp_at(Format::f32, v);
    if (op == "SQR")
        return 0.0;  // one product, correctly rounded
    if (op == "SQRT")
        return 5.0 * u;  // Vulkan: 1 / inversesqrt(): 2 ULP, then a division of 2.5
    if (op == "LOG")
        return (x >= 0.5 && x <= 2.0) ? std::ldexp(1.0, -21) : 3.0 * u;
    if (op == "EXP")
        return (3.0 + 2.0 * std::fabs(x)) * u;
    if (op == "SIN" || op == "COS")
        return std::fabs(x) <= pi ? std::ldexp(1.0, -11) : 2.0;  // outside [-pi, pi]: no bound
    if (op == "HARDSIGMOID")
        return 4.0 * u;  // x + 3 (0.5 ULP, under 0.7 of the result's), a division (2.5)
    if (op == "HARDSWISH")
        return 5.0 * u;  // and one product more
    // The names left to this fallback are TANH, SIGMOID, SILU, GELU, ELU, GELU_QUICK, GELU_ERF,
    // EXPM1 and SOFTPLUS.
    return composite_tol(x, v);
}

}  // namespace

// A composite of exp and a division (tanh, sigmoid, SiLU, GELU): Vulkan's
// table states exp to 3 + 2|x| ULP and a division to 2.5 ULP; 8 + 2|x| ULP
// of the result, and 2^-20 absolute where the result passes near zero.
double composite_tol(double x, double v)
{
    // An infinite x counts as 0, and |x| is capped at 100, so the tolerance stays finite. At x = 2
    // for tanh (v ≈ 0.964, ULP 2^-24), 12 ULP is 0.75 · 2^-20, and the 2^-20 floor wins. At x =
    // 10, 28 ULP is 1.75 · 2^-20.
    const double ax = std::isfinite(x) ? std::fabs(x) : 0.0;
    return std::max((8.0 + 2.0 * std::min(ax, 100.0)) * ulp_at(Format::f32, v),
                    std::ldexp(1.0, -20));
}

bool knows_unary(const std::string& op)
{
    return find_unary(op) != nullptr;
}

// As with the others, op must be a known name; an unknown one is a null dereference.
double unary_value(const std::string& op, double x)
{
    return find_unary(op)->value(x);
}

Want unary_want(const std::string& op, Format f, float x)
{
    const UnaryOp* u = find_unary(op);
    Want w;
    w.want = u->value((double)x);
    w.exact = u->exact;
    w.any_zero = u->any_zero;
    // A half: x = -2.5 wants round's -3, with trunc's -2 as the alternative. 0.49999997 has no
    // alternative, since its fraction is not exactly 0.5.
    if (u->ties && std::fabs(x - std::trunc(x)) == 0.5f)
        w.alt = (double)std::trunc(x);  // round's other neighbour of a half
    // For NaN in, an operation defined by a comparison may give NaN or the comparison's own value:
    // 0, or also 1 for HARDSIGMOID. The zero's sign is then left open.
    if (u->by_comparison && std::isnan(x)) {
        w.nan_ok = true;
        w.alt = u->nan_alt;
        w.any_zero = true;
    }
    // Only inexact operations with a finite expectation get a tolerance; an infinite or NaN
    // expectation is judged by class.
    if (!w.exact && std::isfinite(w.want)) {
        w.tol = unary_tol(op, x, w.want);
        // For EXP at x = 1 with f16 output, the f32 bound is 5 · 2^-22. f16's spacing at e is
        // 2^-9, which is far larger, so it wins.
        if (f != Format::f32)
            w.tol = std::max(w.tol, ulp_at(f, w.want));  // one more rounding, to f16 or bf16
    }
    return w;
}

// The text that explains the rule unary_want applies. The order of the tests matters: ROUND's ties
// come before the exact cases, and the comparison-defined exact cases come before the plain ones.
// The final return covers TANH, SIGMOID, SILU, GELU and GELU_QUICK.
std::string unary_rule(const std::string& op)
{
    const UnaryOp* u = find_unary(op);
    if (u->ties)
        return "bit-exact, -0 told from +0, and a half may go to either neighbour (ggml's CPU "
               "takes roundf's away from zero; other rounding functions take it to even)";
    if (u->exact && u->by_comparison)
        return "bit-exact (a zero result of either sign); ggml defines it by a comparison "
               "(ggml-cpu/vec.h), so NaN in gives NaN or the comparison's value, 0";
    if (u->exact)
        return std::string("bit-exact, NaN for NaN") +
               (u->any_zero ? " (a zero result of either sign)" : ", -0 told from +0");
    if (op == "HARDSIGMOID")
        return "within 4 ULP: x + 3 and a division by 6 (2.5 ULP, Vulkan's precision table), "
               "then min and max; ggml defines it by fminf and fmaxf, so NaN in gives NaN or "
               "what the selection gives, 0 or 1";
    if (op == "HARDSWISH")
        return "within 5 ULP: HARDSIGMOID's 4 and a product; NaN for NaN (the product carries "
               "it), and its limit 0 at -inf";
    if (op == "SQR")
        return "correctly rounded: one product (Vulkan's precision table), one f16/bf16 rounding "
               "more";
    if (op == "SQRT")
        return "within 5 ULP: Vulkan states sqrt as 1 / inversesqrt() (2 ULP and a division of "
               "2.5 ULP)";
    if (op == "LOG")
        return "within 3 ULP, or 2^-21 absolute on [0.5, 2] (Vulkan's precision table)";
    if (op == "EXP")
        return "within 3 + 2|x| ULP (Vulkan's precision table)";
    if (op == "SIN" || op == "COS")
        return "within 2^-11 absolute on [-pi, pi] (Vulkan's precision table); outside it only "
               "the class (Vulkan states no bound there)";
    if (op == "ELU" || op == "EXPM1" || op == "SOFTPLUS" || op == "GELU_ERF")
        return "within 8 + 2|x| ULP or 2^-20 absolute, the composites' rule: exp (3 + 2|x| ULP), "
               "a subtraction, a log or a division, and for GELU_ERF the shaders' erf (Abramowitz "
               "and Stegun, within 1.5e-7); limits at the infinities";
    return "within 8 + 2|x| ULP or 2^-20 absolute: a composite of exp (3 + 2|x| ULP) and a "
           "division (2.5 ULP) in Vulkan's precision table; limits at the infinities";
}

// Any name other than ADD, SUB and MUL is taken as division.
double binary_value(const std::string& op, double a, double b)
{
    if (op == "ADD")
        return a + b;
    if (op == "SUB")
        return a - b;
    if (op == "MUL")
        return a * b;
    return a / b;
}

// Only DIV gets a tolerance for f32 output; ADD, SUB and MUL keep whatever exactness Want starts
// with unless the output is f16 or bf16.
Want binary_want(const std::string& op, Format out, float a, float b)
{
    Want w;
    w.want = binary_value(op, a, b);
    // f32 arithmetic rounds once; to f16 it rounds twice (f32, then f16),
    // which may land one f16 ULP from rounding once.
    const double f32_result = (double)round_to(Format::f32, w.want);
    if (op == "DIV") {
        w.exact = false;
        // An infinite result gets no tolerance and must match by class.
        w.tol = std::isfinite(f32_result) ? 3.0 * ulp_at(Format::f32, f32_result) : 0.0;
    }
    if (out != Format::f32 && std::isfinite(f32_result)) {
        w.exact = false;
        w.tol = std::max(w.tol, ulp_at(out, f32_result));
    }
    return w;
}

std::string binary_rule(const std::string& op)
{
    if (op == "DIV")
        return "within 3 ULP (Vulkan's bound for a division is 2.5 ULP); 1 ULP of f16/bf16 for "
               "such outputs; NaN and infinities as IEEE 754 gives them";
    return "correctly rounded, as IEEE 754 and Vulkan's precision table require of it, and 1 ULP "
           "of f16/bf16 for such outputs (f32 first, then the output type); NaN and infinities "
           "as IEEE 754 gives them";
}

// ---- reductions ----------------------------------------------------------------

std::vector<int> reduction_lengths()
{
    // Each of 32, 512, 1024, 16384 and 65536 appears with its neighbours on both sides, together
    // with 1 and 7.
    return {1,    7,    31,    32,    33,    511,   512,   513,  1023,
            1024, 1025, 16383, 16384, 16385, 65535, 65536, 65537};
}

// The rows hold whole numbers: mixed lies in [-9, 9] (at c = 1, 37 % 19 = 18 gives 9), and neg
// lies in [-7, -1]. Even at 65537 columns, sums stay far below 2^24, so the f32 sum is exact in
// any order, and sum_want can leave out a tolerance.
std::vector<Row> sum_rows_of(int len)
{
    std::vector<Row> rows;
    std::vector<float> mixed(len), neg(len);
    for (int c = 0; c < len; c++) {
        mixed[c] = (float)((c * 37) % 19 - 9);
        neg[c] = (float)(-(c % 7) - 1);
    }
    const float f_inf = std::numeric_limits<float>::infinity();
    rows.push_back({"small integers", mixed});
    rows.push_back({"all equal", std::vector<float>(len, 1.0f)});
    rows.push_back({"all negative", neg});
    std::vector<float> x = mixed;
    x[len / 2] = std::numeric_limits<float>::quiet_NaN();
    rows.push_back({"NaN inside", x});
    x = mixed;
    x[len - 1] = f_inf;
    rows.push_back({"+inf at the end", x});
    // With one column, x[0] and x[len - 1] are the same element, so this row is skipped, and a
    // length of 1 gives five rows instead of six.
    if (len > 1) {
        x = mixed;
        x[0] = f_inf;
        x[len - 1] = -f_inf;
        rows.push_back({"+inf and -inf", x});
    }
    return rows;
}

// The sum is taken in double; for the rows above it is exact. A row with both infinities gives
// NaN, as IEEE addition does.
double exact_sum(const std::vector<float>& x)
{
    double s = 0.0;
    for (float v : x)
        s += (double)v;
    return s;
}

Want sum_want(const std::vector<float>& x)
{
    Want w;
    w.want = exact_sum(x);
    // Reordered sums of the same values may reach zero with either sign, so a zero of either sign
    // is accepted.
    w.any_zero = true;
    return w;
}

Want mean_want(const std::vector<float>& x)
{
    Want w;
    // An empty row gives 0 / 0, which is NaN, and so no tolerance.
    w.want = exact_sum(x) / (double)x.size();
    w.exact = false;
    if (std::isfinite(w.want))
        w.tol = 3.0 * ulp_at(Format::f32, w.want);
    return w;
}

// Each place wants the running sum in double up to and including itself, with a zero of either
// sign accepted.
std::vector<Want> cumsum_wants(const std::vector<float>& x)
{
    std::vector<Want> w(x.size());
    double s = 0.0;
    for (size_t i = 0; i < x.size(); i++) {
        s += (double)x[i];
        w[i].want = s;
        w[i].any_zero = true;
    }
    return w;
}

// base lies in [-50, 50]. Because 37 and 101 are coprime, the first 101 columns hold distinct
// values, so ties in these rows come only from the values placed on purpose.
std::vector<Row> order_rows_of(int len)
{
    std::vector<float> base(len);
    for (int c = 0; c < len; c++)
        base[c] = (float)((c * 37) % 101) - 50.0f;
    std::vector<Row> rows;
    std::vector<float> x = base;
    x[0] = x[len - 1] = 1000.0f;
    rows.push_back({"maximum at both ends", x});
    x = base;
    // For odd lengths, the two places coincide. A length of 7 ties the maximum at places 3 and 2,
    // and a length of 8 at places 4, 3 and 2.
    x[len / 2] = x[(len - 1) / 2] = 1000.0f;
    if (len > 2)
        x[len / 3] = 1000.0f;
    rows.push_back({"maximum tied in the middle", x});
    rows.push_back({"all equal", std::vector<float>(len, 2.0f)});
    std::vector<float> neg(len);
    for (int c = 0; c < len; c++)
        neg[c] = -1.0f - (float)((c * 13) % 29);
    rows.push_back({"all negative", neg});
    x = std::vector<float>(len, -1.0f);
    // The even columns alternate +0 (c % 4 == 0) and -0 (c % 4 == 2), and the odd ones are -1, so
    // the maximum is a zero tied across both signs.
    for (int c = 0; c < len; c += 2)
        x[c] = c % 4 == 0 ? 0.0f : -0.0f;
    rows.push_back({"-0 and +0 (equal) above -1", x});
    x = base;
    x[len - 1] = std::numeric_limits<float>::infinity();
    // With one column, this write replaces the +inf, leaving only -inf.
    x[0] = -std::numeric_limits<float>::infinity();
    rows.push_back({"infinities at the ends", x});
    return rows;
}

// The maximum is found with >, and ties are counted with ==, so -0 and +0 tie. The result is right
// when it indexes any element equal to the maximum. When there is a tie, convention records which
// one was chosen: in "maximum at both ends" with 33 columns, got = 32 gives "last".
Verdict judge_argmax_row(const Row& r, int got, std::string& convention)
{
    convention.clear();
    float best = -std::numeric_limits<float>::infinity();
    int first = -1, last = -1, count = 0;
    for (int c = 0; c < (int)r.x.size(); c++) {
        if (first < 0 || r.x[c] > best) {
            best = r.x[c];
            first = last = c;
            count = 1;
        } else if (r.x[c] == best) {
            last = c;
            count++;
        }
    }
    const std::string shown = fmt("argmax = %d (the maximum, %s, at %d place%s from %d to %d)", got,
                                  show(best).c_str(), count, count == 1 ? "" : "s", first, last);
    if (got < 0 || got >= (int)r.x.size() || r.x[got] != best)
        return wrong("an index without the maximum", shown);
    if (count > 1)
        convention = got == first ? "first" : (got == last ? "last" : "other");
    return right();
}

// The indices must form a permutation, checked with the seen flags, and must be in order between
// neighbours. Equal values in either index order are right, but a descending pair clears stable:
// for x = {2, 1, 2} ascending, {1, 2, 0} is right and not stable.
Verdict judge_argsort_row(const Row& r, bool ascending, const int* idx, bool& stable)
{
    const int n = (int)r.x.size();
    std::vector<bool> seen(n, false);
    stable = true;
    for (int i = 0; i < n; i++) {
        if (idx[i] < 0 || idx[i] >= n || seen[idx[i]])
            return wrong("not a permutation", fmt("index %d at place %d", idx[i], i));
        seen[idx[i]] = true;
        if (i == 0)
            continue;
        const float a = r.x[idx[i - 1]], b = r.x[idx[i]];
        if (ascending ? b < a : b > a)
            return wrong("out of order", fmt("places %d, %d: x[%d] = %s then x[%d] = %s", i - 1, i,
                                             idx[i - 1], show(a).c_str(), idx[i], show(b).c_str()));
        if (a == b && idx[i] < idx[i - 1])
            stable = false;
    }
    return right();
}

// The values are compared, not the indices, after sorting both the row and the picked values in
// descending order, so any of several equal candidates is accepted. For {5, 3, 5, 1} with k = 2,
// indices {2, 0} are right and {0, 1} are wrong. k must not exceed the row's length, since sorted
// is read up to place k - 1.
Verdict judge_top_k_row(const Row& r, int k, const int* idx)
{
    std::vector<float> sorted = r.x;
    std::sort(sorted.begin(), sorted.end(), [](float a, float b) { return a > b; });
    std::vector<float> got;
    std::vector<bool> seen(r.x.size(), false);
    for (int i = 0; i < k; i++) {
        if (idx[i] < 0 || idx[i] >= (int)r.x.size() || seen[idx[i]])
            return wrong("not k distinct indices", fmt("index %d at place %d", idx[i], i));
        seen[idx[i]] = true;
        got.push_back(r.x[idx[i]]);
    }
    std::sort(got.begin(), got.end(), [](float a, float b) { return a > b; });
    for (int i = 0; i < k; i++)
        if (got[i] != sorted[i])
            return wrong("not the k largest",
                         fmt("the %d-th largest is %s, the indices hold %s", i + 1,
                             show(sorted[i]).c_str(), show(got[i]).c_str()));
    return right();
}

// ---- normalisations ------------------------------------------------------------

std::vector<int> norm_lengths()
{
    return {1, 31, 32, 33, 511, 512, 513, 1024, 1025, 4096};
}

// pat lies in [-6, 6]. The offset row adds a mean of about 1e4 to a small spread, which tests the
// subtraction of the mean. At 1e30 the squares pass FLT_MAX, and at 1e-30 they fall below f32's
// smallest subnormal, while exact_norm squares in double.
std::vector<Row> norm_rows_of(int len)
{
    std::vector<float> pat(len);
    for (int c = 0; c < len; c++)
        pat[c] = (float)((c * 7) % 13) - 6.0f;
    pat[0] = 5.0f;  // a row of one is not all zeros
    std::vector<Row> rows = {{"a pattern", pat},
                             {"zeros", std::vector<float>(len, 0.0f)},
                             {"constant", std::vector<float>(len, 3.0f)}};
    std::vector<float> offset(len);
    for (int c = 0; c < len; c++)
        offset[c] = 1e4f + pat[c];
    rows.push_back({"offset (1e4 + the pattern)", offset});
    for (float scale : {1e30f, 1e-30f}) {
        std::vector<float> x(len);
        for (int c = 0; c < len; c++)
            x[c] = pat[c] * scale;
        rows.push_back({scale > 1 ? "huge (1e30)" : "tiny (1e-30)", x});
    }
    return rows;
}

// NORM gives (x - mean) / sqrt(variance + eps), RMS_NORM gives x / sqrt(mean square + eps), and
// any other name is taken as L2_NORM, x / max(||x||, eps). With eps above zero, the zeros row
// gives 0 · 1/sqrt(eps) = 0.
std::vector<double> exact_norm(const std::string& op, const std::vector<float>& x, double eps)
{
    const double n = (double)x.size();
    double mean = 0.0, sq = 0.0;
    for (float v : x)
        mean += v;
    mean /= n;
    std::vector<double> y(x.size());
    if (op == "NORM") {
        for (float v : x)
            sq += (v - mean) * (v - mean);
        const double s = 1.0 / std::sqrt(sq / n + eps);
        for (size_t i = 0; i < x.size(); i++)
            y[i] = (x[i] - mean) * s;
    } else if (op == "RMS_NORM") {
        for (float v : x)
            sq += (double)v * v;
        const double s = 1.0 / std::sqrt(sq / n + eps);
        for (size_t i = 0; i < x.size(); i++)
            y[i] = x[i] * s;
    } else {  // L2_NORM
        for (float v : x)
            sq += (double)v * v;
        const double s = 1.0 / std::max(std::sqrt(sq), eps);
        for (size_t i = 0; i < x.size(); i++)
            y[i] = x[i] * s;
    }
    return y;
}

// One tolerance for the whole row: (n + 8) · 2^-24 times a scale, plus 2^-126 as a floor for
// results at zero. For NORM, the scale is the largest |x| over the standard deviation, which grows
// with the offset row's cancellation. For the others, it is the largest |result|. With n = 32 and
// a scale of 1, the tolerance is 40 · 2^-24, about 2.4e-6.
std::vector<Want> norm_wants(const std::string& op, const std::vector<float>& x, double eps)
{
    const std::vector<double> exact = exact_norm(op, x, eps);
    double scale = 0.0;
    if (op == "NORM") {
        double mean = 0.0, sq = 0.0, top = 0.0;
        for (float v : x)
            mean += v;
        mean /= (double)x.size();
        for (float v : x) {
            sq += (v - mean) * (v - mean);
            top = std::max(top, std::fabs((double)v));
        }
        scale = top / std::sqrt(sq / (double)x.size() + eps);
    } else {
        for (double v : exact)
            scale = std::max(scale, std::fabs(v));
    }
    const double tol =
        ((double)x.size() + 8.0) * std::ldexp(1.0, -24) * scale + std::ldexp(1.0, -126);
    std::vector<Want> w(exact.size());
    for (size_t i = 0; i < exact.size(); i++) {
        w[i].want = exact[i];
        w[i].exact = false;
        w[i].tol = tol;
    }
    return w;
}

// ---- soft_max ------------------------------------------------------------------

std::vector<int> soft_max_lengths()
{
    return {1, 7, 32, 33, 512, 513, 1024, 1025, 16384, 16385, 20000};
}

// spread lies in [-2, 2] in steps of 0.25. With one column, the loop from column 1 masks nothing,
// so "every other column masked" equals the plain row.
std::vector<SoftMaxRow> soft_max_rows_of(int len)
{
    const float f_inf = std::numeric_limits<float>::infinity();
    std::vector<float> spread(len);
    for (int c = 0; c < len; c++)
        spread[c] = 0.25f * (float)((c * 7) % 17) - 2.0f;
    std::vector<SoftMaxRow> rows;
    rows.push_back({"a spread", spread, {}});
    std::vector<float> peak = spread;
    peak[len / 2] = 100.0f;
    rows.push_back({"a peak of 100", peak, {}});
    std::vector<float> mask(len, 0.0f);
    for (int c = 1; c < len; c += 2)
        mask[c] = -f_inf;
    rows.push_back({"every other column masked with -inf", spread, mask});
    rows.push_back({"the whole row masked", spread, std::vector<float>(len, -f_inf)});
    SoftMaxRow sink{"a sink of 1", spread, {}};
    sink.has_sink = true;
    sink.sink = 1.0f;
    rows.push_back(sink);
    return rows;
}

// n_head_log2 is the largest power of two not above n_head. With n_head = 12 and max_bias = 8, it
// is 8, m0 = 2^-1 and m1 = 2^-0.5. Head 0 then gets 0.5, head 7 gets 0.5^8, head 8 gets m1 ≈
// 0.707, and head 9 gets m1^3. A max_bias of 0 gives 1 for every head. n_head must be at least 1.
float alibi_slope(float max_bias, int n_head, int h)
{
    const int n_head_log2 = 1 << (int)std::floor(std::log2((double)n_head));
    const double m0 = std::pow(2.0, -max_bias / n_head_log2);
    const double m1 = std::pow(2.0, -(max_bias / 2.0) / n_head_log2);
    return (float)(h < n_head_log2 ? std::pow(m0, h + 1) : std::pow(m1, 2 * (h - n_head_log2) + 1));
}

// Each element is x · scale plus the slope times the mask, and the maximum includes the sink. The
// sink adds to the sum but has no output of its own. A masked element is exp(-inf) = 0 and gets
// only the 2^-126 floor. Otherwise the tolerance grows with the row's length and with the
// element's distance below the maximum, capped at 200: at the maximum of a row of 7, it is 15 ·
// 2^-24 of the result.
std::vector<Want> soft_max_wants(const SoftMaxRow& r, float scale)
{
    const size_t n = r.x.size();
    std::vector<double> v(n);
    double top = r.has_sink ? (double)r.sink : -inf;
    for (size_t i = 0; i < n; i++) {
        v[i] = (double)r.x[i] * scale + (r.mask.empty() ? 0.0 : (double)r.slope * r.mask[i]);
        top = std::max(top, v[i]);
    }
    if (std::isinf(top))
        return {};  // no finite value to normalise by
    double sum = r.has_sink ? std::exp((double)r.sink - top) : 0.0;
    for (double a : v)
        sum += std::exp(a - top);
    std::vector<Want> w(n);
    for (size_t i = 0; i < n; i++) {
        w[i].want = std::exp(v[i] - top) / sum;
        w[i].exact = false;
        const double spread = std::isfinite(v[i]) ? std::fabs(v[i] - top) : 0.0;
        w[i].tol =
            ((double)n + 8.0 + 2.0 * std::min(spread, 200.0)) * std::ldexp(1.0, -24) * w[i].want +
            std::ldexp(1.0, -126);
    }
    return w;
}

// ---- matrix multiplication ---------------------------------------------------

std::vector<MatShape> mat_shapes(int block)
{
    // Three sweeps: K varies with 33 and 9 fixed, then the second size varies with K = k0, then
    // the column count. For block 32, K takes 32, 64, 128, 160 and 288, and k0 is 128. That gives
    // 21 shapes for block 1 and 18 for other blocks.
    std::vector<MatShape> s;
    std::vector<int> ks;
    if (block == 1) {
        ks = {1, 31, 32, 33, 127, 128, 129, 257};
    } else {
        for (int b : {1, 2, 4, 5, 9})
            ks.push_back(b * block);
    }
    const int k0 = block == 1 ? 65 : 4 * block;
    for (int k : ks)
        s.push_back({k, 33, 9});
    for (int m : {1, 32, 33, 64, 65, 128, 129})
        s.push_back({k0, m, 17});
    // N: the vector path's first and last column count (ggml's
    // mul_mat_vec_max_cols, 8), then the matrix path's tiles
    for (int n : {1, 8, 9, 17, 33, 65})
        s.push_back({k0, 65, n});
    return s;
}

// Within each block, the first value is lo and the second is hi, and the rest cycle through [lo,
// hi]; salt makes two matrices differ. For lo = -2, hi = 3 and salt = 1, place 2 gets -2 + (14 +
// 3) % 6 = 3.
std::vector<float> mat_values(int count, int block, int lo, int hi, int salt)
{
    const int span = hi - lo + 1;
    std::vector<float> v(count);
    for (int i = 0; i < count; i++) {
        const int place = i % block;
        if (place == 0) {
            v[i] = (float)lo;
        } else if (place == 1) {
            v[i] = (float)hi;
        } else {
            v[i] = (float)(lo + (i * 7 + salt * 3) % span);
        }
    }
    return v;
}

std::vector<Want> mat_wants(const MatShape& s, const std::vector<float>& a,
                            const std::vector<float>& b)
{
    // a is read as rows of length K indexed by i, and b as rows of length K indexed by j. The
    // result for (i, j) goes at j · m + i.
    std::vector<Want> w((size_t)s.m * s.n);
    for (int j = 0; j < s.n; j++) {
        for (int i = 0; i < s.m; i++) {
            double dot = 0.0, mag = 0.0;
            for (int k = 0; k < s.k; k++) {
                const double p = (double)a[(size_t)i * s.k + k] * b[(size_t)j * s.k + k];
                dot += p;
                mag += std::fabs(p);
            }
            Want& e = w[(size_t)j * s.m + i];
            e.want = dot;
            e.exact = false;
            // K · 2^-11 times the sum of the products' magnitudes, so the bound grows with both
            // length and cancellation: K = 33 with a magnitude sum of 100 allows about 1.61.
            e.tol = s.k * std::ldexp(1.0, -11) * mag;
            if (std::fabs(dot) > 65504.0)
                e.alt = std::copysign(65504.0, dot);  // an f16 sum, clamped to its range
        }
    }
    return w;
}

// ---- quantised copies ----------------------------------------------------------

const std::vector<QuantRange>& quant_ranges()
{
    // The static vector is built once, on first use, and shared by every caller.
    static const std::vector<QuantRange> r = {
        {"q4_0", -8, 7}, {"q4_1", -8, 7}, {"q5_0", -16, 15}, {"q5_1", -16, 15}, {"q8_0", -127, 127},
    };
    return r;
}

// Gives nullptr for a type the table does not list.
const QuantRange* quant_range(const std::string& type)
{
    for (const QuantRange& q : quant_ranges())
        if (type == q.type)
            return &q;
    return nullptr;
}

// Each block of 32 starts with lo and hi, followed by 30 more values. Even blocks cycle through
// every whole number in [lo, hi]. Odd blocks cycle through span values and add 0.5, so they sit
// halfway between whole numbers. For the range -8 to 7, block 1 at place 2 gives -8 + 30 % 15 =
// -8, plus 0.5, which is -7.5.
std::vector<float> quant_input(const QuantRange& q, int blocks)
{
    std::vector<float> x;
    const int span = q.hi - q.lo;
    for (int b = 0; b < blocks; b++) {
        x.push_back((float)q.lo);
        x.push_back((float)q.hi);
        for (int i = 2; i < 32; i++) {
            const int v = q.lo + (b * 30 + i - 2) % (span + (b % 2 ? 0 : 1));
            x.push_back(b % 2 ? (float)v + 0.5f : (float)v);
        }
    }
    return x;
}

Want quant_want(const QuantRange& q, float x)
{
    (void)q;
    Want w;
    w.any_zero = true;
    // A half may go to either neighbour: -7.5 wants -8 or -7. A whole number must come back
    // unchanged, with a zero of either sign accepted.
    if (x != std::floor(x)) {
        w.want = std::floor(x);
        w.alt = std::ceil(x);
    } else {
        w.want = x;
    }
    return w;
}

// ---- matrix multiplication: f16 sums clamped --------------------------------------

MatClamps mat_clamps(const std::vector<Want>& w, const std::vector<float>& got)
{
    // Counts the expectations beyond f16's range (past), and how many of them came back as exactly
    // ±65504 with the expectation's sign (clamped). A NaN expectation fails the comparison and is
    // not counted. A place beyond got's end counts as past but not as clamped.
    MatClamps c;
    for (size_t i = 0; i < w.size(); i++) {
        if (!(std::fabs(w[i].want) > 65504.0))
            continue;
        c.past++;
        c.clamped += i < got.size() && (double)got[i] == std::copysign(65504.0, w[i].want);
    }
    return c;
}

}  // namespace bcheck

namespace bcheck {

// ---- set_rows ------------------------------------------------------------------

std::vector<SetRowsShape> set_rows_shapes(int block)
{
    // Widths lie around one workgroup: 512 values for block 1, or 32 blocks otherwise. The rows
    // shapes give a third field one above their second. That makes 11 shapes for block 1 and 9 for
    // other blocks.
    const int wg = block == 1 ? 512 : 32 * block;  // values a workgroup covers
    std::vector<SetRowsShape> s;
    const std::vector<int> widths =
        block == 1 ? std::vector<int>{1, 31, 32, 33, 511, 512, 513}
                   : std::vector<int>{block, 2 * block, wg - block, wg, wg + block};
    for (int cols : widths)
        s.push_back({cols, 7, 10});
    for (int rows : {512, 513})
        s.push_back({wg, rows, rows + 1});
    for (int ip : {1, 2})
        s.push_back({block == 1 ? 33 : 2 * block, 5, 7, 2, ip});
    return s;
}

std::vector<int> set_rows_index(int rows, int dst_rows, int plane)
{
    // k is the first of 3, 5, 7 and 11 coprime with dst_rows, so k · i + c takes dst_rows distinct
    // values as i runs over dst_rows steps. With dst_rows = 10, k = 3, and plane 0 gives 3, 6, 9,
    // 2, 5, 8, 1, 4, 7, 0.
    int k = 3;
    for (int c : {3, 5, 7, 11})
        if (std::gcd(c, dst_rows) == 1) {
            k = c;
            break;
        }
    std::vector<int> idx(rows);
    for (int i = 0; i < rows; i++)
        idx[i] = (k * i + 3 + plane) % dst_rows;
    return idx;
}

// The inverse of index: for each destination row, the source row written there, or -1 where none
// is. If an index repeats, the later source is kept. Every index must lie in [0, dst_rows).
std::vector<int> set_rows_placement(const std::vector<int>& index, int dst_rows)
{
    std::vector<int> from(dst_rows, -1);
    for (size_t i = 0; i < index.size(); i++)
        from[index[i]] = (int)i;
    return from;
}

std::vector<float> q1_0_input(int blocks)
{
    std::vector<float> x;
    for (int b = 0; b < blocks; b++)
        for (int i = 0; i < 128; i++) {
            // 37 is odd, so z takes each value 0 to 127 once per block. Exactly 3 + b % 3 places,
            // 3 to 5, get a zero: +0 at even z and -0 at odd z. The others are ±1.
            const int z = (i * 37 + b * 11) % 128;  // a few zeros, of both signs
            x.push_back(z < 3 + b % 3 ? (z % 2 ? -0.0f : 0.0f) : ((i * 5 + b) % 3 ? 1.0f : -1.0f));
        }
    return x;
}

// Each 128-value block wants ±d, where d is the mean |x| rounded to f16. For block 0, with 3 zeros
// and 125 ones, d = 125/128 = 0.9765625, which f16 holds exactly. Since -0.0f < 0 is false, either
// zero wants +d, with -d as the alternative. A trailing partial block gets no expectation of its
// own.
std::vector<Want> q1_0_wants(const std::vector<float>& x)
{
    std::vector<Want> w(x.size());
    for (size_t b = 0; b + 128 <= x.size(); b += 128) {
        double sum = 0.0;
        for (size_t i = b; i < b + 128; i++)
            sum += std::fabs(x[i]);
        const double d = round_to(Format::f16, sum / 128.0);  // stored as f16
        for (size_t i = b; i < b + 128; i++) {
            w[i].want = x[i] < 0 ? -d : d;
            if (x[i] == 0.0f)
                w[i].alt = -d;  // a tie: either sign
        }
    }
    return w;
}

std::vector<float> iq4_nl_input(int blocks)
{
    const int grid[16] = {-127, -104, -83, -65, -49, -35, -22, -10, 1, 13, 25, 38, 53, 69, 89, 113};
    std::vector<float> x;
    for (int b = 0; b < blocks; b++)
        for (int i = 0; i < 32; i++)
            x.push_back((float)(i == 0 ? -127 : grid[(i * 7 + b * 3) % 16]));
    return x;
}

}  // namespace bcheck
