/*
 * Runs each case's single graph on one back end and turns what comes back into a verdict line.
 * Every check hands compute two lambdas: one creates the input tensors in a context and returns
 * the result tensor, the other uploads the input bytes. The upload lambda reads the tensor
 * pointers the build lambda sets, so it depends on compute calling build first. finish then
 * applies the case's judge to the Outcome, writes detail and returns the verdict.
 */
#include "backend_check/checks.h"

#include "backend_check/backends.h"
#include "backend_check/case_families.h"
#include "backend_check/ggml_release.h"
#include "backend_check/graph.h"
#include "backend_check/judges.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace bcheck {

// A case whose operation the ggml at hand does not define reports it as not
// supported, as the back end would (ggml_release.h).
bool check_tri_f16(ggml_backend* backend, std::string& detail)
{
    if (!has_op_tri())
        return finish(Outcome{}, judge_tri_f16, detail);  // no bytes: not supported
    // Stays null until the build lambda sets it, and the upload lambda writes through it.
    ggml_tensor* in = nullptr;
    const Outcome run = compute(
        backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 4, 4);
            ggml_set_input(in);
            return tri_lower_diag(ctx, in);
        },
        [&] {
            // 0x3c00 is the IEEE half-precision bit pattern of 1.0, and 16 of them fill the 4x4
            // matrix.
            const std::vector<unsigned short> ones(16, 0x3c00);
            ggml_backend_tensor_set(in, ones.data(), 0, ones.size() * sizeof ones[0]);
        });
    return finish(run, judge_tri_f16, detail);
}

bool check_diag_f16(ggml_backend* backend, std::string& detail)
{
    ggml_tensor* in = nullptr;
    const Outcome run = compute(
        backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 4, 1);
            ggml_set_input(in);
            return ggml_diag(ctx, in);
        },
        [&] {
            // There are four ones for the diagonal of the 4x4 result, whose 12 other elements must
            // come back 0.
            const std::vector<unsigned short> ones(4, 0x3c00);
            ggml_backend_tensor_set(in, ones.data(), 0, ones.size() * sizeof ones[0]);
        });
    return finish(run, judge_diag_f16, detail);
}

bool check_get_rows_i32(ggml_backend* backend, std::string& detail)
{
    ggml_tensor* table = nullptr;
    ggml_tensor* index = nullptr;
    const Outcome run = compute(
        backend,
        [&](ggml_context* ctx) {
            table = ggml_new_tensor_2d(ctx, GGML_TYPE_I32, get_rows_cols, 8);
            ggml_set_input(table);
            // The upload copies sizeof get_rows_index bytes into this tensor, so that array must
            // hold exactly four int32 entries.
            index = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, 4);
            ggml_set_input(index);
            return ggml_get_rows(ctx, table, index);
        },
        [&] {
            // each value names its own row and column
            std::vector<int32_t> a(8 * get_rows_cols);
            // For example, row 3 at column 250 holds 30250. Values stay distinct while
            // get_rows_cols is at most 10000.
            for (int r = 0; r < 8; r++) {
                for (int c = 0; c < get_rows_cols; c++)
                    a[r * get_rows_cols + c] = 10000 * r + c;
            }
            ggml_backend_tensor_set(table, a.data(), 0, a.size() * sizeof a[0]);
            ggml_backend_tensor_set(index, get_rows_index, 0, sizeof get_rows_index);
        });
    return finish(run, judge_get_rows_i32, detail);
}

bool check_soft_max_large(ggml_backend* backend, std::string& detail)
{
    ggml_tensor* in = nullptr;
    const Outcome run = compute(
        backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, soft_max_cols, 1);
            ggml_set_input(in);
            return ggml_soft_max(ctx, in);
        },
        [&] {
            // small spread everywhere, one peak that takes all the mass
            std::vector<float> x(soft_max_cols);
            x[0] = 0.0f;
            for (int i = 1; i < soft_max_cols; i++)
                x[i] = 0.25f * std::sin((float)i);
            // The peak is set after the loop so the spread does not overwrite it. With 20000
            // columns the other terms add up to below 20000·e^(0.25-100) of the peak's weight, so
            // the output at the peak is 1 to float precision.
            x[soft_max_peak] = 100.0f;
            ggml_backend_tensor_set(in, x.data(), 0, x.size() * sizeof x[0]);
        });
    return finish(run, judge_soft_max_large, detail);
}

bool check_argmax_ties(ggml_backend* backend, std::string& detail)
{
    ggml_tensor* in = nullptr;
    const Outcome run = compute(
        backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 1);
            ggml_set_input(in);
            return ggml_argmax(ctx, in);
        },
        [&] {
            std::vector<float> x(64, 0.0f);
            // The tie is at columns 0 and 33, so the CPU convention of the last maximum expects
            // 33.
            x[0] = 1.0f;
            x[33] = 1.0f;
            ggml_backend_tensor_set(in, x.data(), 0, x.size() * sizeof x[0]);
        });
    return finish(run, judge_argmax_ties, detail);
}

bool check_cpy_q8_0_ties(ggml_backend* backend, std::string& detail)
{
    ggml_tensor* in = nullptr;
    const Outcome run = compute(
        backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 32);
            ggml_set_input(in);
            // Thirty-two elements make exactly one q8_0 block, and ggml_cpy converts the f32 input
            // into it.
            ggml_tensor* dst = ggml_new_tensor_1d(ctx, GGML_TYPE_Q8_0, 32);
            return ggml_cpy(ctx, in, dst);
        },
        [&] {
            // 127 fixes the scale at 1, so the next three are exact halves
            std::vector<float> x(32, 0.0f);
            // The largest magnitude, 127, gives scale 127/127 = 1. That leaves 2.5, 0.5 and -1.5
            // as exact halves, which roundf takes away from zero to 3, 1 and -2.
            x[0] = 127.0f;
            x[1] = 2.5f;
            x[2] = 0.5f;
            x[3] = -1.5f;
            ggml_backend_tensor_set(in, x.data(), 0, x.size() * sizeof x[0]);
        });
    const bool ok = finish(run, judge_cpy_q8_0_ties, detail);
    // the CPU's rounding of halves depends on the SIMD path its build takes
    if (run.error.empty() && ggml_backend_is_cpu(backend))
        detail += "; " + q8_cpu_path(cpu_features());
    return ok;
}

bool check_top_k1_negative(ggml_backend* backend, std::string& detail)
{
    // This works like the GGML_OP_TRI check above: a ggml without top_k gets an empty Outcome,
    // judged as not supported.
    if (!has_op_top_k())
        return finish(Outcome{}, judge_top_k1_negative, detail);  // no bytes: not supported
    ggml_tensor* in = nullptr;
    const Outcome run = compute(
        backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 8, 1);
            ggml_set_input(in);
            return top_k(ctx, in, 1);
        },
        [&] {
            // Every value is negative. If the bit patterns were compared as signed integers, -7 at
            // index 7 would rank highest instead of -0.5 at index 2.
            const std::vector<float> x = {-1.0f, -5.0f, -0.5f, -3.0f, -2.0f, -4.0f, -6.0f, -7.0f};
            ggml_backend_tensor_set(in, x.data(), 0, x.size() * sizeof x[0]);
        });
    return finish(run, judge_top_k1_negative, detail);
}

}  // namespace bcheck
