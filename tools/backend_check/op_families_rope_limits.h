// Operation families for --op: rope at large positions, and sizes on both
// sides of the Vulkan back end's dispatch limits. Generators, worked-out
// values and rules; pure, like op_families.h.
#pragma once

#include "backend_check/op_families.h"

#include <cstdint>
#include <string>
#include <vector>

namespace bcheck {

// ---- rope ----------------------------------------------------------------------

// normal pairs (2k, 2k + 1); NeoX and both M-RoPEs (k, k + n_dims/2);
// vision (k, k + n_dims), n_dims half the head.
enum class RopeMode { normal, neox, mrope, imrope, vision };

struct RopeShape {
    RopeMode mode;
    int ne0;                         // the head's size
    int n_dims;                      // the rotated part; channels past it are copied
    int sections[4] = {0, 0, 0, 0};  // the multi-section modes'
};

const char* rope_mode_name(RopeMode m);
std::vector<RopeMode> rope_modes();

// Head sizes 64 and 128, 128 rotated over its first 64, and a head of 6,
// for normal and NeoX; heads of 128 and 64 (every stream) for M-RoPE and
// its interleaved form; heads of 64 and 8 for vision.
std::vector<RopeShape> rope_shapes();

// The position stream (0 t, 1 h, 2 w, 3 e) and the power k of theta_scale
// of rotated pair `pair` (NeoX's count; for normal the pair 2k, 2k + 1 is
// pair k): M-RoPE by sections in order, interleaved M-RoPE by sector modulo
// 3, vision with k counted from each section's start
// (ggml_mrope_cache_init; rope_multi and rope_vision in rope_funcs.glsl).
void rope_stream(const RopeShape& s, int pair, int& stream, int& k);

// 0 (the identity), 1, 2^11, 2^15, 2^16, 10^5, 10^6, and around 2^24, where
// f32 stops holding every integer: 2^24 - 1, and 2^24 + 3, which rounds to
// 2^24 + 4 (a tie, to even).
std::vector<int32_t> rope_positions();

// freq_base; YaRN off (freq_scale 1, ext_factor 0, attn_factor 1).
const double rope_base = 10000.0;

// ggml's angle of pair k: the position as f32 times base^(-2k/n_dims),
// worked out in double.
double rope_theta(int32_t pos, int k, int n_dims);

// How far an f32 evaluation of that angle may be off, absolutely: none for
// k = 0 (the position itself), else (7 + 3k + 14 L)·2^-24·|theta|, L =
// ln(theta_0 / theta_k): powf's theta_scale (2 ULP and its exponent's
// rounding), raised to k by k products (ggml's CPU) or by pow as
// exp2(k·log2(x)) (3 ULP each for log2 and exp2, exp2's 2|x| ULP, Vulkan's
// precision table), and the product with the position.
double rope_angle_bound(int32_t pos, int k, int n_dims);

// A row of ne0 inputs: nonzero multiples of 1/32 below 2 (exact in f16).
std::vector<float> rope_row(int ne0, int salt);

// The positions of one token, per stream (normal and NeoX read the first):
// P, P/3, P/7, P/11, so that a wrong stream shows.
struct RopePos {
    int32_t p[4];
};
RopePos rope_pos(int32_t p);

// What each output of one row at these positions must be. Positions all 0
// and the channels past n_dims (vision rotates them all) bit-exact; a
// rotated pair (a, b) within r·(angle bound + 2·2^-11) + 4·2^-24·r, r = |a|
// + |b|, and one ULP of the output format at r for its rounding.
std::vector<Want> rope_wants(const RopeShape& s, const std::vector<float>& x, const RopePos& pos,
                             Format out);

std::string rope_rule();

// ---- dispatch limits ---------------------------------------------------------------

// The fewest workgroups per dimension Vulkan lets a device take
// (maxComputeWorkGroupCount); llvmpipe and many GPUs take no more.
const int64_t min_group_limit = 65535;

// Row counts for the operations that give one workgroup per row (sum_rows,
// argmax, soft_max, norm): 512 and 512·512 are where ggml-vulkan moves rows
// from x to y and from y to z; 65535 is the limit of one dimension. Where
// a row's workgroup is costly on a CPU device (512 threads for 3 values),
// only the splits: 512, 513 and 512·512 + 1.
std::vector<int64_t> limit_row_counts(bool costly);

// Element counts for the element-wise operations, whose dispatch splits at
// 512 and 512·512 elements the same way.
std::vector<int64_t> limit_element_counts();

// Counts for a dimension the back end puts whole into one dispatch
// dimension (rms_norm's rows, channels and samples, get_rows' gathered
// rows and batches): at the limit and one past it.
std::vector<int64_t> limit_group_counts();

// Rows for rope, which moves rows past the limit into z in slabs of 32768:
// the most without it, and two whole slabs and a third of one row.
std::vector<int64_t> limit_rope_rows();

// Element i's value: small integers (exact in f16) that differ from both
// neighbours and between successive rows, so that a misplaced workgroup
// shows. Never 0.
float limit_value(int64_t i);

}  // namespace bcheck
