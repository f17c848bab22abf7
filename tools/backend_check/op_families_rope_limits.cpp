// Rope and dispatch-limit families for --op (see op_families_rope_limits.h).
#include "backend_check/op_families_rope_limits.h"

#include <cmath>

namespace bcheck {

namespace {

// Half an f32 ULP at 1, the relative error of one correctly rounded f32 operation; the bounds
// below count such roundings in multiples of it.
const double u = 0x1p-24;         // f32's unit roundoff
// Absolute error allowed for each of sin and cos; rope_wants charges it twice because each rotated
// output uses both.
const double trig_tol = 0x1p-11;  // sin and cos, Vulkan's precision table

}  // namespace

// ---- rope ----------------------------------------------------------------------

const char* rope_mode_name(RopeMode m)
{
    // Vision breaks out to the return after the switch, so the function also returns a value for a
    // value outside the enumerators.
    switch (m) {
    case RopeMode::normal: return "normal";
    case RopeMode::neox: return "NeoX";
    case RopeMode::mrope: return "M-RoPE";
    case RopeMode::imrope: return "interleaved M-RoPE";
    case RopeMode::vision: break;
    }
    return "vision";
}

std::vector<RopeMode> rope_modes()
{
    return {RopeMode::normal, RopeMode::neox, RopeMode::mrope, RopeMode::imrope, RopeMode::vision};
}

// Each entry is {ne0, n_dims}: {128, 64} rotates only the first 64 channels and leaves 64 to 127
// copied, and {6, 6} gives just three pairs.
std::vector<RopeShape> rope_shapes()
{
    const int dims[4][2] = {{64, 64}, {128, 128}, {128, 64}, {6, 6}};
    std::vector<RopeShape> s;
    for (RopeMode m : {RopeMode::normal, RopeMode::neox})
        for (const auto& d : dims)
            s.push_back({m, d[0], d[1]});
    // Qwen2-VL's sections for a head of 128; a head of 64 with all four
    // streams; vision's n_dims is half the head, its sections y and x
    for (RopeMode m : {RopeMode::mrope, RopeMode::imrope}) {
        // The sections add up to n_dims/2 pairs: 24 + 20 + 20 + 0 = 64 for a head of 128, and 8·4
        // = 32 for a head of 64.
        s.push_back({m, 128, 128, {24, 20, 20, 0}});
        s.push_back({m, 64, 64, {8, 8, 8, 8}});
    }
    // Sections 16 + 16 = 32 pairs, and rope_wants rotates 2·n_dims = 64 channels, which is the
    // whole head.
    s.push_back({RopeMode::vision, 64, 32, {16, 16, 0, 0}});
    s.push_back({RopeMode::vision, 8, 4, {2, 2, 0, 0}});
    return s;
}

void rope_stream(const RopeShape& s, int pair, int& stream, int& k)
{
    const int* sec = s.sections;
    stream = 0;
    k = pair;
    if (s.mode == RopeMode::normal || s.mode == RopeMode::neox)
        return;
    // For the multi-section modes the sections must not all be zero, or this modulo divides by
    // zero.
    const int sector = pair % (sec[0] + sec[1] + sec[2] + sec[3]);
    if (s.mode == RopeMode::vision) {
        // Vision restarts k at each section: with sections {16, 16}, pair 20 gives stream 1 and k
        // 4. The other multi-section modes keep k equal to pair.
        stream = sector < sec[0] ? 0 : 1;
        k = sector < sec[0] ? sector : sector - sec[0];
    } else if (s.mode == RopeMode::imrope) {
        // The stream is sector modulo 3 while the sector lies within three times that stream's
        // section. With {24, 20, 20, 0}, sector 7 gives 7 % 3 = 1 and 7 < 60, so stream 1.
        if (sector % 3 == 1 && sector < 3 * sec[1])
            stream = 1;
        else if (sector % 3 == 2 && sector < 3 * sec[2])
            stream = 2;
        else if (sector % 3 == 0 && sector < 3 * sec[0])
            stream = 0;
        else
            stream = 3;
    } else {
        // h and w are cumulative section ends. With {24, 20, 20, 0}, sector 30 lies at or past 24
        // and below 44, so it takes stream 1.
        const int h = sec[0] + sec[1], w = h + sec[2];
        stream = sector < sec[0] ? 0 : sector < h ? 1 : sector < w ? 2 : 3;
    }
}

RopePos rope_pos(int32_t p)
{
    // With P = 100000 the four streams read 100000, 33333, 14285 and 9090; with P = 1 they read 1,
    // 0, 0, 0.
    return {{p, p / 3, p / 7, p / 11}};
}

std::vector<int32_t> rope_positions()
{
    return {0, 1, 1 << 11, 1 << 15, 1 << 16, 100000, 1000000, (1 << 24) - 1, (1 << 24) + 3};
}

double rope_theta(int32_t pos, int k, int n_dims)
{
    // The position is rounded to f32 before the scale is applied, so 2^24 + 3 becomes 2^24 + 4
    // here, as it does in the back ends.
    return (double)(float)pos * std::pow(rope_base, -2.0 * k / n_dims);
}

double rope_angle_bound(int32_t pos, int k, int n_dims)
{
    // At k = 0 theta_scale^0 is exactly 1, and the position's own rounding is already inside
    // rope_theta.
    if (k == 0)
        return 0.0;
    // l is ln(theta_0/theta_k), because that ratio is base^(2k/n_dims). For k = 32 and n_dims =
    // 128, l ≈ 4.605, so the factor is 7 + 96 + 64.5 ≈ 167.5.
    const double l = 2.0 * k / n_dims * std::log(rope_base);
    return (7.0 + 3.0 * k + 14.0 * l) * u * std::fabs(rope_theta(pos, k, n_dims));
}

std::vector<float> rope_row(int ne0, int salt)
{
    std::vector<float> x(ne0);
    for (int j = 0; j < ne0; j++)
        x[j] = ((float)((j * 37 + salt * 11) % 61) - 30.0f + 0.5f) / 16.0f;
    return x;
}

std::vector<Want> rope_wants(const RopeShape& s, const std::vector<float>& x, const RopePos& pos,
                             Format out)
{
    std::vector<Want> w(x.size());
    const bool normal = s.mode == RopeMode::normal, vision = s.mode == RopeMode::vision;
    // Normal mode never reads half, because its pairs are adjacent channels.
    const int half = vision ? s.n_dims : s.n_dims / 2;  // between a pair's two channels
    const int rotated = vision ? 2 * s.n_dims : s.n_dims;
    // With every stream at 0, every theta is 0, so the rotation is the identity.
    const bool at_zero = pos.p[0] == 0 && pos.p[1] == 0 && pos.p[2] == 0 && pos.p[3] == 0;
    for (int j = 0; j < (int)x.size(); j++) {
        w[j].want = x[j];
        if (at_zero || j >= rotated)
            continue;  // the identity, and the channels rope leaves alone: bit-exact
        // For NeoX with n_dims 64, j = 40 is pair 8's second channel, and its partner is channel
        // 8.
        const int pair = normal ? j / 2 : j % half;
        const bool first = normal ? j % 2 == 0 : j < half;
        const double a = x[normal ? 2 * pair : pair], b = x[normal ? 2 * pair + 1 : pair + half];
        int stream = 0, k = 0;
        rope_stream(s, pair, stream, k);
        // Each pair reads the position of its own stream, so a back end that takes the wrong
        // stream gets a different angle.
        const double theta = rope_theta(pos.p[stream], k, s.n_dims);
        const double c = std::cos(theta), sn = std::sin(theta);
        const double r = std::fabs(a) + std::fabs(b);
        w[j].want = first ? a * c - b * sn : a * sn + b * c;
        w[j].exact = false;
        // The rotation changes by at most r per unit of angle error, which gives r times the angle
        // bound. Each output uses one sin and one cos, which gives 2·trig_tol·r. The two f32
        // products and their sum add 4u·r, and storing the result adds an ULP of the output format
        // at r.
        w[j].tol = r * (rope_angle_bound(pos.p[stream], k, s.n_dims) + 2.0 * trig_tol) +
                   4.0 * u * r + ulp_at(out, r);
    }
    return w;
}

std::string rope_rule()
{
    // This text restates the tolerance that rope_wants applies, so it has to change together with
    // that code.
    return "position 0 and the channels past n_dims bit-exact; a rotated pair (a, b) within "
           "r·(e + 2·2^-11) + 4·2^-24·r, r = |a| + |b|, plus an ULP of the output at r: sin and "
           "cos to 2^-11 (Vulkan's precision table), e the f32 angle's error, none for pair 0, "
           "else (7 + 3k + 14·ln(theta_0/theta_k))·2^-24·|theta_k| (powf's theta_scale, its k-th "
           "power by products or by pow, 3 ULP for log2 and exp2 and exp2's 2|x|); theta_k = "
           "position as f32 · 10000^(-2k/n_dims), YaRN off; the multi-section modes' "
           "streams at P, P/3, P/7 and P/11";
}

// ---- dispatch limits ---------------------------------------------------------------

std::vector<int64_t> limit_row_counts(bool costly)
{
    // The costly case keeps only the 512 and 512·512 splits and leaves out the pair at the
    // one-dimension limit.
    if (costly)
        return {512, 513, 512 * 512 + 1};
    return {512, 513, min_group_limit, min_group_limit + 1, 512 * 512, 512 * 512 + 1};
}

std::vector<int64_t> limit_element_counts()
{
    return {512, 513, 512 * 512, 512 * 512 + 1, 2 * 512 * 512 + 1};
}

std::vector<int64_t> limit_group_counts()
{
    return {min_group_limit, min_group_limit + 1};
}

std::vector<int64_t> limit_rope_rows()
{
    return {min_group_limit, min_group_limit + 2};
}

float limit_value(int64_t i)
{
    // For i ≥ 0, v lies in −1001..1001 and neighbouring elements differ by 7 modulo 2003. The one
    // zero, for example at i = 143 (7·143 = 1001), becomes 1002.
    const int64_t v = (i * 7) % 2003 - 1001;
    return v == 0 ? 1002.0f : (float)v;
}

}  // namespace bcheck
