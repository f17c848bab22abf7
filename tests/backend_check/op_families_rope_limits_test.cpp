// Unit tests of the rope and dispatch-limit families: values worked out by
// hand, and the sizes checked against the limits they claim to straddle.
#include "backend_check/op_families_rope_limits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace {

using namespace bcheck;

// ---- rope ------------------------------------------------------------------------

// Position 0 rotates by nothing: every channel is its input, bit for bit.
TEST(OpRope, PositionZeroIsTheIdentity)
{
    for (const RopeShape& s : rope_shapes()) {
        const std::vector<float> x = rope_row(s.ne0, 3);
        const std::vector<Want> w = rope_wants(s, x, rope_pos(0), Format::f16);
        ASSERT_EQ(w.size(), x.size());
        for (size_t j = 0; j < x.size(); j++) {
            EXPECT_TRUE(w[j].exact) << j;
            EXPECT_EQ(w[j].want, x[j]) << j;
            EXPECT_NE(x[j], 0.0f) << j;  // no zero whose sign a rotation could flip
        }
    }
}

// A head of 6 rotated over 4 at position 1: pair 0 turns by 1 radian, pair 1
// by 10000^(-2/4) = 0.01. cos 1 = 0.5403023059, sin 1 = 0.8414709848,
// cos 0.01 = 0.9999500004, sin 0.01 = 0.0099998333. Channels 4 and 5 stay.
TEST(OpRope, APairWorkedOutByHand)
{
    const std::vector<float> x = {1.0f, 0.5f, 2.0f, -1.0f, 0.25f, -0.75f};
    const std::vector<Want> normal =
        rope_wants({RopeMode::normal, 6, 4}, x, rope_pos(1), Format::f32);
    const double want_normal[6] = {1 * 0.5403023059 - 0.5 * 0.8414709848,  // 0.1195668135
                                   1 * 0.8414709848 + 0.5 * 0.5403023059,  // 1.1116221378
                                   2 * 0.9999500004 - -1 * 0.0099998333,   // 2.0098998341
                                   2 * 0.0099998333 + -1 * 0.9999500004,   // -0.9799503338
                                   0.25,
                                   -0.75};
    // NeoX pairs channel k with k + 2: (1, 2) by 1 radian, (0.5, -1) by 0.01
    const std::vector<Want> neox = rope_wants({RopeMode::neox, 6, 4}, x, rope_pos(1), Format::f32);
    const double want_neox[6] = {1 * 0.5403023059 - 2 * 0.8414709848,     // -1.1426396637
                                 0.5 * 0.9999500004 - -1 * 0.0099998333,  // 0.5099748335
                                 1 * 0.8414709848 + 2 * 0.5403023059,     // 1.9220755966
                                 0.5 * 0.0099998333 + -1 * 0.9999500004,  // -0.9949500837
                                 0.25,
                                 -0.75};
    for (int j = 0; j < 6; j++) {
        EXPECT_NEAR(normal[j].want, want_normal[j], 1e-9) << j;
        EXPECT_NEAR(neox[j].want, want_neox[j], 1e-9) << j;
        EXPECT_EQ(normal[j].exact, j >= 4) << j;
        EXPECT_EQ(neox[j].exact, j >= 4) << j;
    }
    // the tolerance of a pair of |a| + |b| = 1.5 at angle 1 (pair 0, exact):
    // 1.5·2·2^-11 for sin and cos, 4·2^-24·1.5, and an f32 ULP at 1.5 (2^-23)
    EXPECT_DOUBLE_EQ(normal[0].tol, 1.5 * 2 * 0x1p-11 + 4 * 0x1p-24 * 1.5 + 0x1p-23);
}

// Which position stream and which power of theta_scale each pair takes.
// M-RoPE {24, 20, 20, 0}: pairs 0-23 t, 24-43 h, 44-63 w; with {8, 8, 8, 8}
// 24-31 are e. Interleaved: t, h, w by sector modulo 3 while the sector is
// below 3 times the stream's section, else e. Vision {16, 16}: y for pairs
// 0-15, x for 16-31, each counting k from its own start.
TEST(OpRope, StreamsOfTheMultiSectionModes)
{
    const RopeShape m = {RopeMode::mrope, 128, 128, {24, 20, 20, 0}};
    const RopeShape m4 = {RopeMode::mrope, 64, 64, {8, 8, 8, 8}};
    const RopeShape im = {RopeMode::imrope, 128, 128, {24, 20, 20, 0}};
    const RopeShape im4 = {RopeMode::imrope, 64, 64, {8, 8, 8, 8}};
    const RopeShape v = {RopeMode::vision, 64, 32, {16, 16, 0, 0}};
    const struct {
        const RopeShape* s;
        int pair, stream, k;
    } rows[] = {
        {&m, 0, 0, 0},    {&m, 23, 0, 23},   {&m, 24, 1, 24},   {&m, 43, 1, 43},   {&m, 44, 2, 44},
        {&m, 63, 2, 63},  {&m4, 23, 2, 23},  {&m4, 24, 3, 24},  {&m4, 31, 3, 31},  {&im, 0, 0, 0},
        {&im, 1, 1, 1},   {&im, 2, 2, 2},    {&im, 58, 1, 58},  {&im, 59, 2, 59},  {&im, 61, 3, 61},
        {&im, 63, 0, 63}, {&im4, 22, 1, 22}, {&im4, 24, 3, 24}, {&im4, 25, 3, 25}, {&v, 5, 0, 5},
        {&v, 16, 1, 0},   {&v, 31, 1, 15},
    };
    for (const auto& r : rows) {
        int stream = -1, k = -1;
        rope_stream(*r.s, r.pair, stream, k);
        EXPECT_EQ(stream, r.stream) << rope_mode_name(r.s->mode) << " pair " << r.pair;
        EXPECT_EQ(k, r.k) << rope_mode_name(r.s->mode) << " pair " << r.pair;
    }
    const RopePos p = rope_pos(2048);
    EXPECT_EQ(p.p[0], 2048);
    EXPECT_EQ(p.p[1], 682);
    EXPECT_EQ(p.p[2], 292);
    EXPECT_EQ(p.p[3], 186);
}

// Vision, a head of 8 rotated as pairs (k, k + 4), sections {2, 2}, at
// position 3 (y 3, x 3/3 = 1), theta_scale 10000^(-2/4) = 0.01: pairs turn
// by 3, 0.03, 1 and 0.01. With 1 in each pair's first channel and 0 in its
// second the outputs are cos and sin of those angles.
TEST(OpRope, VisionWorkedOutByHand)
{
    const std::vector<float> x = {1, 1, 1, 1, 0, 0, 0, 0};
    const std::vector<Want> w =
        rope_wants({RopeMode::vision, 8, 4, {2, 2, 0, 0}}, x, rope_pos(3), Format::f32);
    const double want[8] = {-0.9899924966, 0.9995500337, 0.5403023059, 0.9999500004,
                            0.1411200081,  0.0299955002, 0.8414709848, 0.0099998333};
    for (int j = 0; j < 8; j++) {
        EXPECT_NEAR(w[j].want, want[j], 1e-9) << j;
        EXPECT_FALSE(w[j].exact) << j;  // vision rotates every channel
    }
}

// The angle: the position as f32. 2^24 + 3 lies halfway between 2^24 + 2
// and 2^24 + 4 and rounds to the even one; the last pair of a head of 64 at
// position 10^6 turns by 10^6 · 10000^(-62/64).
TEST(OpRope, AnglesTakeThePositionAsF32)
{
    EXPECT_EQ(rope_theta((1 << 24) + 3, 0, 64), 16777220.0);
    EXPECT_EQ(rope_theta((1 << 24) - 1, 0, 64), 16777215.0);
    EXPECT_NEAR(rope_theta(1000000, 31, 64), 1e6 * std::pow(10000.0, -62.0 / 64), 1e-9);
    EXPECT_NEAR(rope_theta(1000000, 16, 64), 1e6 * 0.01, 1e-9);
    const std::vector<int32_t> p = rope_positions();
    const std::set<int32_t> has(p.begin(), p.end());
    for (int32_t want : {0, 1, 2048, 32768, 65536, 100000, 1000000})
        EXPECT_EQ(has.count(want), 1u) << want;
    // around 2^24: one f32 holds, one it does not
    EXPECT_EQ(has.count((1 << 24) - 1), 1u);
    EXPECT_EQ(has.count((1 << 24) + 3), 1u);
    EXPECT_NE((double)(float)((1 << 24) + 3), (double)((1 << 24) + 3));
}

// The angle's bound: none for pair 0; for pair 1 of a head of 64 at 10^6,
// L = (2/64)·ln 10000 = 0.2878231, so (7 + 3 + 14·0.2878231)·2^-24 of
// theta = 10^6 · 10000^(-1/32) = 749894.2: 0.627 radian, more than any
// f32 angle of 7.5e5 can be trusted to (an ULP there is 0.0625).
TEST(OpRope, AngleBoundGrowsWithThePosition)
{
    EXPECT_EQ(rope_angle_bound(1000000, 0, 64), 0.0);
    const double theta = 1e6 * std::pow(10000.0, -1.0 / 32);
    EXPECT_NEAR(theta, 749894.2, 0.1);
    const double bound = (10.0 + 14.0 * 0.2878231) * 0x1p-24 * theta;
    EXPECT_NEAR(rope_angle_bound(1000000, 1, 64), bound, 1e-6);
    EXPECT_NEAR(rope_angle_bound(1000000, 1, 64), 0.627, 0.001);
    EXPECT_LT(rope_angle_bound(2048, 1, 64), rope_angle_bound(1000000, 1, 64) / 400);
    // a pair's tolerance follows: the same pair at 10^6 allows far more
    const std::vector<float> x = rope_row(64, 1);
    const RopeShape s = {RopeMode::normal, 64, 64};
    EXPECT_GT(rope_wants(s, x, rope_pos(1000000), Format::f32)[2].tol,
              100 * rope_wants(s, x, rope_pos(1), Format::f32)[2].tol);
}

// The shapes: head sizes 64, 128 and 6, one rotated over part of it, both
// modes; n_dims even and within the head, as ggml asserts.
TEST(OpRope, ShapesCoverBothModesAndAPartialRotation)
{
    int normal = 0, neox = 0, partial = 0;
    for (const RopeShape& s : rope_shapes()) {
        EXPECT_EQ(s.n_dims % 2, 0);
        EXPECT_LE(s.n_dims, s.ne0);
        const int* sec = s.sections;
        if (s.mode == RopeMode::vision) {  // ggml asserts n_dims == ne0/2
            EXPECT_EQ(2 * s.n_dims, s.ne0);
        }
        if (s.mode == RopeMode::mrope || s.mode == RopeMode::imrope) {  // a stream per pair
            EXPECT_EQ(2 * (sec[0] + sec[1] + sec[2] + sec[3]), s.n_dims);
        }
        normal += s.mode == RopeMode::normal;
        neox += s.mode == RopeMode::neox;
        partial += s.n_dims < s.ne0;
    }
    EXPECT_EQ(normal, neox);
    EXPECT_GT(partial, 0);
    for (float v : rope_row(128, 7)) {
        EXPECT_EQ(v * 32, std::floor(v * 32));  // multiples of 1/32
        EXPECT_LT(std::fabs(v), 2.0f);
    }
}

// ---- dispatch limits ---------------------------------------------------------------

bool straddles(const std::vector<int64_t>& counts, int64_t limit)
{
    bool at = false, past = false;
    for (int64_t n : counts) {
        at = at || n == limit;
        past = past || n == limit + 1;
    }
    return at && past;
}

// ggml-vulkan's one-workgroup-per-row operations take rows into x up to
// 512, into y up to 512·512, then z; every count list holds both sides.
TEST(OpLimits, CountsStraddleTheSplitsTheyClaim)
{
    const std::vector<int64_t> rows = limit_row_counts(false);
    EXPECT_TRUE(straddles(rows, 512));
    EXPECT_TRUE(straddles(rows, 512 * 512));
    EXPECT_TRUE(straddles(rows, 65535));
    const std::vector<int64_t> few = limit_row_counts(true);
    EXPECT_TRUE(straddles(few, 512));
    EXPECT_EQ(few.back(), 512 * 512 + 1);  // past the move into z
    const std::vector<int64_t> el = limit_element_counts();
    EXPECT_TRUE(straddles(el, 512));
    EXPECT_TRUE(straddles(el, 512 * 512));
    EXPECT_TRUE(straddles(limit_group_counts(), 65535));
    // rope: the most rows without the split, and past it a third slab of
    // one row (32768 a slab)
    const std::vector<int64_t> rope = limit_rope_rows();
    ASSERT_EQ(rope.size(), 2u);
    EXPECT_EQ(rope[0], 65535);
    EXPECT_GT(rope[1], 65535);
    EXPECT_EQ((rope[1] + 32767) / 32768, 3);
    EXPECT_EQ(rope[1] % 32768, 1);
}

// Values: never 0, integers f16 holds, different from both neighbours and
// from the same column of the next row of 3, and no repeat at the shifts a
// misplaced workgroup would make.
TEST(OpLimits, ValuesShowAMisplacedElement)
{
    for (int64_t i = 0; i < 5000; i++) {
        const float v = limit_value(i);
        EXPECT_NE(v, 0.0f) << i;
        EXPECT_EQ(v, std::floor(v)) << i;
        EXPECT_LE(std::fabs(v), 2048.0f) << i;
        EXPECT_NE(v, limit_value(i + 1)) << i;
        EXPECT_NE(v, limit_value(i + 3)) << i;
        for (int64_t shift : {512, 65535, 65536, 32768, 512 * 512})
            EXPECT_NE(v, limit_value(i + shift)) << i << " " << shift;
    }
    EXPECT_EQ(limit_value(0), -1001.0f);  // (0·7) mod 2003 - 1001
    EXPECT_EQ(limit_value(1), -994.0f);
    EXPECT_EQ(limit_value(143), 1002.0f);  // 7·143 = 1001: 0, given as 1002
}

}  // namespace
