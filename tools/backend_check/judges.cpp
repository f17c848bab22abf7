/*
 * Judges the plain cases. Each judge types the output bytes, calls the run "not supported" (true)
 * when there are too few to read, writes a one-line detail and returns whether the values match
 * the expected ones. finish places a run's error ahead of any judge, so a judge only sees bytes
 * from a successful or an unsupported run.
 */
#include "backend_check/judges.h"

#include "backend_check/case_families.h"

#include <cmath>
#include <vector>

namespace bcheck {

namespace {

bool not_supported(std::string& detail)
{
    detail = "not supported";
    return true;
}

// Bit patterns of f16 +0 and +inf.
const unsigned short f16_zero = 0x0000;
const unsigned short f16_inf = 0x7c00;

// Only exact +0 and exact +inf count; -0, -inf and NaN count as neither.
void count_zeros_infs(const std::vector<unsigned short>& out, int& zeros, int& infs)
{
    zeros = 0;
    infs = 0;
    for (unsigned short h : out) {
        if (h == f16_zero)
            zeros++;
        if (h == f16_inf)
            infs++;
    }
}

}  // namespace

bool judge_tri_f16(const Bytes& bytes, std::string& detail)
{
    const std::vector<unsigned short> out = as<unsigned short>(bytes);
    // The detail prints out[0..3], so fewer than four halves means the run gave nothing.
    if (out.size() < 4)
        return not_supported(detail);
    int zeros, infs;
    count_zeros_infs(out, zeros, infs);
    detail = fmt("%d zeros, %d +inf (0x7c00); row 0 = %04x %04x %04x %04x", zeros, infs,
                 (unsigned)out[0], (unsigned)out[1], (unsigned)out[2], (unsigned)out[3]);
    // Zeros and infs are counted over the whole output; -0 does not count as a zero.
    return zeros == 6 && infs == 0;
}

bool judge_diag_f16(const Bytes& bytes, std::string& detail)
{
    const std::vector<unsigned short> out = as<unsigned short>(bytes);
    if (out.empty())
        return not_supported(detail);
    int zeros, infs;
    count_zeros_infs(out, zeros, infs);
    detail = fmt("%d zeros, %d +inf (0x7c00)", zeros, infs);
    return zeros == 12 && infs == 0;
}

bool judge_get_rows_i32(const Bytes& bytes, std::string& detail)
{
    const std::vector<int> out = as<int>(bytes);
    // Element k of gathered row j should be 10000 * get_rows_index[j] + k: row 0, column 5 expects
    // 70005.
    if ((int)out.size() < get_rows_total)
        return not_supported(detail);
    int wrong = 0, first = -1, last = -1;
    for (int j = 0; j < 4; j++) {
        for (int k = 0; k < get_rows_cols; k++) {
            if (out[j * get_rows_cols + k] != 10000 * get_rows_index[j] + k) {
                wrong++;
                // first is the first wrong column found, scanning row by row; last is set only
                // from row 0 and stays -1 when row 0 is right.
                if (first < 0)
                    first = k;
                if (j == 0)
                    last = k;
            }
        }
    }
    if (wrong > 0) {
        detail =
            fmt("%d of %d elements wrong; in row 0, columns %d..%d (out[0][%d] = %d, expected %d)",
                wrong, get_rows_total, first, last, first, out[first],
                10000 * get_rows_index[0] + first);
    } else {
        detail = fmt("all %d elements right", get_rows_total);
    }
    return wrong == 0;
}

bool judge_soft_max_large(const Bytes& bytes, std::string& detail)
{
    const std::vector<float> out = as<float>(bytes);
    // out[soft_max_peak] is read below, so the output needs more than soft_max_peak elements.
    if ((int)out.size() <= soft_max_peak)
        return not_supported(detail);
    int nan = 0;
    double sum = 0.0;
    for (float v : out) {
        if (std::isnan(v)) {
            nan++;
        } else {
            // NaN is kept out of the sum, which is printed only for the reader and never judged.
            sum += (double)v;
        }
    }
    const float peak = out[soft_max_peak];
    detail = fmt("out[%d] = %g, %d NaN, sum of the non-NaN outputs = %g", soft_max_peak,
                 (double)peak, nan, sum);
    return nan == 0 && std::fabs(peak - 1.0f) < 1e-4f;
}

bool judge_argmax_ties(const Bytes& bytes, std::string& detail)
{
    const std::vector<int> out = as<int>(bytes);
    if (out.empty())
        return not_supported(detail);
    detail = fmt("argmax = %d (ggml leaves ties open)", out[0]);
    // Only the first row's index is judged.
    return out[0] == 33;
}

bool judge_cpy_q8_0_ties(const Bytes& bytes, std::string& detail)
{
    // one block: 2-byte f16 scale, then 32 signed 8-bit quants
    if (bytes.size() < 6)
        return not_supported(detail);
    int qs[4];
    // The quants follow the 2-byte scale and are read as signed; byte 0xfe gives -2. qs[0] is
    // printed but not judged.
    for (int i = 0; i < 4; i++)
        qs[i] = (signed char)bytes[2 + i];
    detail = fmt("qs = %d, %d, %d, %d", qs[0], qs[1], qs[2], qs[3]);
    return qs[1] == 3 && qs[2] == 1 && qs[3] == -2;
}

bool judge_top_k1_negative(const Bytes& bytes, std::string& detail)
{
    const std::vector<int> out = as<int>(bytes);
    if (out.empty())
        return not_supported(detail);
    detail = fmt("index = %d", out[0]);
    return out[0] == 2;
}

bool finish(const Outcome& run, Judge judge, std::string& detail)
{
    // A failed run's error becomes the detail and the judge never runs; empty bytes with no error
    // go to the judge, which reports "not supported".
    if (!run.error.empty()) {
        detail = run.error;
        return false;
    }
    return judge(run.bytes, detail);
}

}  // namespace bcheck
