// --op families of the element-wise operations that take parameters or a
// gate: SCALE, CLAMP, LEAKY_RELU and the GLU operations. Their inputs, the
// value each output must have (worked out in double from ggml's definition)
// and their rules. Pure: nothing here touches ggml or a device.
#pragma once

#include "backend_check/op_families.h"

#include <string>
#include <vector>

namespace bcheck {

// ---- SCALE: x·s (ggml_scale) and x·s + b (ggml_scale_bias) ------------------

struct ScaleParams {
    float s = 1.0f;
    float b = 0.0f;
    bool bias = false;  // ggml_scale_bias; otherwise ggml_scale
};

// Products that are exact, inexact, overflow and meet 0 and inf; with a
// bias, sums that cancel, round twice differently from once, and overflow.
std::vector<ScaleParams> scale_params(bool bias);

// ggml_scale: the product, rounded once; a zero product of either sign
// (ggml states scale as s·x + b with b = 0, which gives +0 where the
// product alone gives -0). ggml_scale_bias: rounded once (fma) or twice
// (the product, then the sum): both are s·x + b as ggml states it.
Want scale_want(float x, const ScaleParams& p);
std::string scale_rule(bool bias);

// ---- CLAMP ------------------------------------------------------------------------

struct ClampParams {
    float lo, hi;
};

// Bounds with lo <= hi only: GLSL leaves clamp() with minVal > maxVal
// undefined and ggml states nothing for it.
std::vector<ClampParams> clamp_params();

// The value between the bounds, bit-exact; a zero of either sign where x
// and a bound are zeros (they compare equal). NaN: ggml's CPU takes
// MAX(MIN(x, hi), lo), which gives hi; GLSL's clamp may give either bound.
Want clamp_want(float x, const ClampParams& p);
std::string clamp_rule();

// ---- LEAKY_RELU -------------------------------------------------------------------

std::vector<float> leaky_slopes();

// x above 0, slope·x below (one product, rounded once; one f16 ULP more for
// an f16 output, computed in f32 first), a zero of either sign for ±0 (ggml
// adds the two branches: +0 + slope·-0), at -inf the limit (0 for a slope of
// 0), NaN in: NaN or the comparisons' 0.
Want leaky_want(float x, float slope, Format out);
std::string leaky_rule();

// ---- the GLU operations: act(a)·g ---------------------------------------------------

// The activation inputs a: ±0, ±inf, NaN, values where exp overflows in f32
// (±88.8, ±100), subnormals, a product that overflows f16 (300 · 300) and
// f16's largest. The gates g: no infinity, as an activation of 0 (or one
// that underflows) times an infinite gate has no value to work out.
std::vector<float> glu_inputs();
std::vector<float> glu_gates();

// SWIGLU_OAI's alpha and limit as gpt-oss sets them; SWIGLU_CLAMP's limit.
const float glu_oai_alpha = 1.702f;
const float glu_limit = 7.0f;

// Whether op (ggml_glu_op_name's name) is one of the GLU operations known here.
bool knows_glu(const std::string& op);

// The activation of a in double, its limits at the infinities.
double glu_activation(const std::string& op, double a);

// The want of one output from the stored a and g: act(a)·g within the
// activation's rule (REGLU exact; the others the composites' 8 + 2|x| ULP or
// 2^-20, the latter times |g|) and one rounding of the product (one f16 ULP
// more for f16). REGLU is ggml's comparison a > 0 ? a·g : 0: where it
// discards g (a NaN, or a <= 0 beside a NaN gate) NaN is as right as 0.
// SWIGLU_OAI and SWIGLU_CLAMP bound a by min(a, limit) and g by clamp(g,
// -limit, limit): a NaN may pass those or come out as a bound.
Want glu_want(const std::string& op, Format out, float a, float g);
std::string glu_rule(const std::string& op);

}  // namespace bcheck
