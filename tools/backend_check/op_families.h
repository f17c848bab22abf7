// Operation families for --op: inputs built to sit on an operation's edges,
// the value each output must have (worked out here in double, never taken
// from a back end), and the rule each class of operation is judged by.
// Pure: nothing here touches ggml or a device.
#pragma once

#include "backend_check/case_families.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bcheck {

// ---- number formats ----------------------------------------------------------

enum class Format { f32, f16, bf16 };

// IEEE 754's default: the nearest value, ties to even, past the largest
// finite value to infinity.
float round_to(Format f, double x);
uint16_t f16_bits(float x);  // x rounded to f16
float f16_value(uint16_t h);
uint16_t bf16_bits(float x);  // x rounded to bf16
float bf16_value(uint16_t h);

// The spacing of the format's values at |x| (its ULP there).
double ulp_at(Format f, double x);

// ---- judging one output element ----------------------------------------------

// What one output element must be. want is the exact value in double
// (NaN and infinities included); alt, when not NaN, is a second value that
// is as right (the other neighbour of a tie). tol is an absolute distance
// allowed on top of rounding want to the format; exact demands the bits of
// the rounded value, -0 and +0 told apart unless any_zero. nan_ok: NaN is
// as right as want, where ggml defines the operation by a comparison that a
// NaN input fails (RELU's x > 0 ? x : 0): want is then what the comparison
// gives, and which of the two a back end follows is a convention.
struct Want {
    double want = 0.0;
    double alt = __builtin_nan("");
    double tol = 0.0;
    bool exact = true;
    bool any_zero = false;
    bool nan_ok = false;
};

// The class always counts: NaN for NaN, an infinity of the same sign for an
// infinity (want rounded to the format, so an overflow must give infinity);
// only nan_ok lets NaN stand for a number. The verdict shows "expected
// <want>, got <got>".
Verdict judge_element(Format f, const Want& w, float got);

// "1.5", "-0", "inf", "nan", "3.4028235e+38": shortest text that reads back.
std::string show(double x);

// ---- inputs ------------------------------------------------------------------

// ±0, ±inf, NaN, f32's subnormals and largest values, f16's limits (65504,
// 65520, its smallest subnormal and normal), values that overflow in f16
// but not f32, halves of f16 and integer ties, and ordinary values.
std::vector<float> edge_values();

// The subset of edge_values() used for pairs of a binary operation.
std::vector<float> pair_values();

// ---- element-wise operations -------------------------------------------------

// Whether op (ggml's name) is one of the unary operations known here.
bool knows_unary(const std::string& op);

// The want of a unary operation at x for an output of format f: its exact
// value as a mathematician would state it (limits at the infinities, NaN in,
// NaN out), with the tolerance its rule allows; unary_rule says it in words.
Want unary_want(const std::string& op, Format f, float x);
std::string unary_rule(const std::string& op);
// Its exact value alone (the want above, without a rule).
double unary_value(const std::string& op, double x);
// The tolerance of a composite of exp and a division (TANH, SIGMOID, SILU,
// GELU) at x, whose exact result is v.
double composite_tol(double x, double v);

double binary_value(const std::string& op, double a, double b);
Want binary_want(const std::string& op, Format out, float a, float b);
std::string binary_rule(const std::string& op);

// ---- reductions ----------------------------------------------------------------

// Row lengths at and around the sizes where ggml's shaders change method:
// workgroups of 32 to 1024, 16384 and 65536.
std::vector<int> reduction_lengths();

struct Row {
    std::string kind;  // for labels: "all equal", "NaN inside" ...
    std::vector<float> x;
};

// Rows of small integers (every partial sum exact in f32), all equal, all
// negative, with a NaN, with +inf, with both infinities.
std::vector<Row> sum_rows_of(int len);

// Sum of a row in double; NaN and infinities as IEEE adds them.
double exact_sum(const std::vector<float>& x);

// sum and sum of rows: integers below 2^24, so bit-exact in any order.
Want sum_want(const std::vector<float>& x);
// mean: the exact sum divided once: Vulkan's bound for a division, 2.5 ULP.
Want mean_want(const std::vector<float>& x);
// cumulative sum: element i is the exact sum of the first i + 1.
std::vector<Want> cumsum_wants(const std::vector<float>& x);

// Rows for argmax, argsort and top_k: ties at the ends and in the middle,
// all equal, all negative, -0 beside +0 (equal), infinities. No NaN: it has
// no place in an order.
std::vector<Row> order_rows_of(int len);

// argmax: one of the indices holding the maximum. convention: "first",
// "last" or "other" among the tied ones, for the note; empty when the
// maximum is unique.
Verdict judge_argmax_row(const Row& r, int got, std::string& convention);

// argsort: a permutation of 0..n-1 whose values are in order (ascending or
// descending); equal values in any order. stable: whether equal values kept
// their order, for the note.
Verdict judge_argsort_row(const Row& r, bool ascending, const int* idx, bool& stable);

// top_k: k distinct indices holding the k largest values, in any order.
Verdict judge_top_k_row(const Row& r, int k, const int* idx);

// ---- normalisations ------------------------------------------------------------

// Rows: a pattern, zeros (only epsilon keeps the result finite), a constant
// row, the pattern on an offset of 1e4 (a variance taken as E[x²] - mean²
// cancels), huge (1e30) and tiny (1e-30) magnitudes.
std::vector<Row> norm_rows_of(int len);
std::vector<int> norm_lengths();

// The exact results of ggml's norm (x - mean) / sqrt(var + eps), RMS norm
// x / sqrt(mean(x²) + eps) and L2 norm x / max(|x|, eps), per row.
std::vector<double> exact_norm(const std::string& op, const std::vector<float>& x, double eps);

// What each result of a row of n must be: the exact value, within
// (n + 8)·2^-24·S, S the row's scale: n terms summed in f32 (Higham's
// bound) and 8 ULP for the root, the division and the product. For RMS and
// L2 norm S is the largest result; for norm, whose mean is taken from the
// inputs, it is max|x| / sqrt(var + eps): the mean's error counts against x.
std::vector<Want> norm_wants(const std::string& op, const std::vector<float>& x, double eps);

// ---- soft_max ------------------------------------------------------------------

struct SoftMaxRow {
    std::string kind;
    std::vector<float> x;
    std::vector<float> mask;  // empty: none
    float slope = 1.0f;       // ALiBi's slope for this row's head; 1 without
    bool has_sink = false;
    float sink = 0.0f;
};

std::vector<int> soft_max_lengths();

// Per length: a spread, a peak of 100 (past exp's range if a maximum is
// lost), -inf in the mask, the whole row masked, a sink.
std::vector<SoftMaxRow> soft_max_rows_of(int len);

// ALiBi's slope of head h of n_head with ggml's max_bias (ggml_soft_max_ext).
float alibi_slope(float max_bias, int n_head, int h);

// The exact soft-max of x·scale + slope·mask (with the sink in the sum),
// and each element's tolerance: the sum of n terms (n·2^-24), exp's bound
// (3 + 2|x - max| ULP, Vulkan's table) and the division (2.5 ULP).
// A row masked whole has no soft-max: empty.
std::vector<Want> soft_max_wants(const SoftMaxRow& r, float scale);

// ---- matrix multiplication ---------------------------------------------------

struct MatShape {
    int k, m, n;  // ggml_mul_mat(a: k x m, b: k x n) -> m x n
};

// K, M and N at and around the tile sizes, one axis at a time; K in whole
// blocks of `block` values.
std::vector<MatShape> mat_shapes(int block);

// Integers that a type of `block`-sized blocks holds exactly at scale 1:
// lo and hi both occur in every block.
std::vector<float> mat_values(int count, int block, int lo, int hi, int salt);

// The exact dot products, with ggml's default-precision bound: K·2^-11 of
// the sum of |a||b| (the back end may accumulate in f16), and past f16's
// largest value ±65504 as well (an f16 sum clamped to its range).
std::vector<Want> mat_wants(const MatShape& s, const std::vector<float>& a,
                            const std::vector<float>& b);

// ---- quantised copies ----------------------------------------------------------

// A quantised type ggml's quantiser keeps exact at scale 1 over [lo, hi]
// with lo and hi in every block (q4_0's d = max / -8, q4_1's (max - min) /
// 15 ...). Halves between two integers sit on its rounding boundary.
struct QuantRange {
    const char* type;  // ggml_type_name
    int lo, hi;
};
const std::vector<QuantRange>& quant_ranges();
const QuantRange* quant_range(const std::string& type);

// Blocks of 32: a first pair of lo and hi, then integers (even blocks) or
// halves between them (odd blocks).
std::vector<float> quant_input(const QuantRange& q, int blocks);

// Integers come back exactly; a half comes back as either neighbour (a
// tie: the convention is a note).
Want quant_want(const QuantRange& q, float x);

// ---- matrix multiplication: f16 sums clamped --------------------------------------

// Of the members whose exact value lies past f16's largest (65504), how many
// came back as ±65504 exactly: what an f16 sum clamped to its range gives.
struct MatClamps {
    int past = 0, clamped = 0;
};
MatClamps mat_clamps(const std::vector<Want>& w, const std::vector<float>& got);

}  // namespace bcheck

namespace bcheck {

// ---- set_rows ------------------------------------------------------------------

// Rows of a source scattered into a destination of dst_rows rows, in each
// of `planes` planes; the indices have index_planes planes (1: the same
// indices for every plane).
struct SetRowsShape {
    int cols, rows, dst_rows;
    int planes = 1;
    int index_planes = 1;
};

// For a destination of `block` values a block (1 for float types): widths
// at the edges of a workgroup (512 values of a float type, 32 blocks of a
// quantised one), element counts on both sides of ggml's change to a 2-d
// dispatch (512 and 513 workgroups), and broadcast indices over 2 planes.
std::vector<SetRowsShape> set_rows_shapes(int block);

// Distinct destination rows for plane p, in no monotone order:
// (k·i + 3 + p) mod dst_rows, k the first of 3, 5, 7, 11 prime to dst_rows.
// Never two the same: ggml.h leaves overlapping destination rows undefined.
std::vector<int> set_rows_index(int rows, int dst_rows, int plane);

// For each destination row, the source row written there; -1 where none is
// (the row keeps what it held).
std::vector<int> set_rows_placement(const std::vector<int>& index, int dst_rows);

// q2_0 at scale 1: ggml's quantiser takes d = max|x|, so a block holding -1
// or 1 keeps -1, 0 and 1 exact, and ±0.5 sit on its rounding boundary.
// Not in quant_ranges(), which the copy and gather families also read.
const QuantRange q2_0_range = {"q2_0", -1, 1};

// q1_0 keeps only signs, at d = mean|x| of its 128 values: blocks of ±1
// with a few zeros, each zero as far from -d as from d (a tie).
std::vector<float> q1_0_input(int blocks);
std::vector<Want> q1_0_wants(const std::vector<float>& x);

// iq4_nl's 16 values at d = 1, each block led by -127, which fixes d there
// (ggml's quantisers take d = max / -127, then a least-squares fit that a
// block of grid values leaves at 1). No boundaries: a value between two grid
// values moves the fit's d, so no value is known in advance.
std::vector<float> iq4_nl_input(int blocks);

}  // namespace bcheck
