/*
 * Runs each case family on one back end, one graph per member shape. run_on_rows (one input, one
 * operation) and run_gather (table and index) both go through run_shape; their builder creates the
 * tensors, and their filler writes the input bytes once the graph is allocated. usable screens
 * every Outcome before its bytes are read: an error is tallied as failed and an empty result as
 * not supported, for all the members the shape holds. Usable bytes are typed with as<>, judged
 * member by member into the FamilyRun's tally, and gathered so that each family can add notes
 * across all its shapes.
 */
#include "backend_check/family_runs.h"

#include "backend_check/backends.h"
#include "backend_check/ggml_release.h"
#include "backend_check/graph.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bcheck {

namespace {

using Op = std::function<ggml_tensor*(ggml_context*, ggml_tensor*)>;

// One input of cols x rows, the members as its rows, and one operation.
Outcome run_on_rows(ggml_backend* backend, ggml_type type, int cols, int rows, const void* data,
                    const Op& op)
{
    // Declared outside both lambdas because the builder creates the tensor and the filler writes
    // it later; compute runs the filler only after allocation, so `in` is always set by then.
    ggml_tensor* in = nullptr;
    return run_shape(
        backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, type, cols, rows);
            // Marked as an input so that the graph allocator does not reuse its memory for another
            // node before the filler's bytes are read.
            ggml_set_input(in);
            return op(ctx, in);
        },
        [&] { ggml_backend_tensor_set(in, data, 0, ggml_nbytes(in)); });
}

// A shape without bytes to judge is tallied here: failed or not supported.
bool usable(const Outcome& run, Tally& t, const std::string& label, int members)
{
    // An error is checked first: a failed run counts as a wrong result for every member of the
    // shape, not as a missing operation.
    if (!run.error.empty()) {
        tally_failed(t, label, members, run.error);
        return false;
    }
    // No error and no bytes is compute's answer when the back end does not support the operation.
    if (run.bytes.empty()) {
        tally_unsupported(t, members);
        return false;
    }
    return true;
}

// One gather shape: the table, the index, and the result filled with a mark
// so that what a back end leaves unwritten shows, rather than an earlier
// run's bytes.
Outcome run_gather(ggml_backend* backend, const Gather& g)
{
    // All three are set by the builder and read by the filler, which runs after allocation.
    ggml_tensor* table = nullptr;
    ggml_tensor* index = nullptr;
    ggml_tensor* result = nullptr;
    return run_shape(
        backend,
        [&](ggml_context* ctx) {
            table = ggml_new_tensor_2d(ctx, GGML_TYPE_I32, g.cols, gather_table_rows);
            ggml_set_input(table);
            index = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, g.rows);
            ggml_set_input(index);
            return result = ggml_get_rows(ctx, table, index);
        },
        [&] {
            const std::vector<int32_t> a = gather_table(g.cols);
            ggml_backend_tensor_set(table, a.data(), 0, a.size() * sizeof a[0]);
            // The index takes only the first g.rows entries of gather_order.
            ggml_backend_tensor_set(index, gather_order, 0, g.rows * sizeof gather_order[0]);
            // Written after allocation, into the result's own buffer, so any element the operation
            // skips still holds gather_unwritten when it is read back.
            const std::vector<int32_t> unwritten(ggml_nelements(result), gather_unwritten);
            ggml_backend_tensor_set(result, unwritten.data(), 0, ggml_nbytes(result));
        });
}

}  // namespace

// Sizes 1 to f16_max_size, each an n x n all-ones f16 matrix sent through LOWER_DIAG and compared
// with tri_expected(n); every size is one member.
FamilyRun family_tri_f16(ggml_backend* backend)
{
    FamilyRun f;
    for (int n = 1; n <= f16_max_size; n++) {
        // Without GGML_OP_TRI no graph is built, since tri_lower_diag would return null; each size
        // is tallied as one unsupported member.
        if (!has_op_tri()) {
            tally_unsupported(f.tally, 1);
            continue;
        }
        // n * n ones laid out as n columns by n rows; n = 3 gives 9 values.
        const std::vector<unsigned short> ones((size_t)n * n, f16_one);
        const Outcome run =
            run_on_rows(backend, GGML_TYPE_F16, n, n, ones.data(),
                        [](ggml_context* ctx, ggml_tensor* in) { return tri_lower_diag(ctx, in); });
        if (!usable(run, f.tally, size_label(n), 1))
            continue;
        const std::vector<unsigned short> out = as<unsigned short>(run.bytes);
        tally(f.tally, size_label(n), judge_f16_matrix(n, tri_expected(n), out.data()));
    }
    return f;
}

// Each size is a single row of n f16 ones (n columns, 1 row) that ggml_diag spreads into an n x n
// matrix, judged against diag_expected(n); n = 3 gives 3 values in and 9 out.
FamilyRun family_diag_f16(ggml_backend* backend)
{
    FamilyRun f;
    for (int n = 1; n <= f16_max_size; n++) {
        const std::vector<unsigned short> ones(n, f16_one);
        const Outcome run =
            run_on_rows(backend, GGML_TYPE_F16, n, 1, ones.data(),
                        [](ggml_context* ctx, ggml_tensor* in) { return ggml_diag(ctx, in); });
        if (!usable(run, f.tally, size_label(n), 1))
            continue;
        const std::vector<unsigned short> out = as<unsigned short>(run.bytes);
        tally(f.tally, size_label(n), judge_f16_matrix(n, diag_expected(n), out.data()));
    }
    return f;
}

FamilyRun family_get_rows_i32(ggml_backend* backend)
{
    FamilyRun f;
    const std::vector<Gather> shapes = gather_shapes();
    // One entry per usable shape, in shape order; shapes that failed or were not supported add
    // none, so tails can be shorter than shapes.
    std::vector<int> tails;
    for (const Gather& g : shapes) {
        const Outcome run = run_gather(backend, g);
        if (!usable(run, f.tally, gather_label(g), 1))
            continue;
        const std::vector<int> out = as<int>(run.bytes);
        tails.push_back(gather_tail(g, out));
        tally(f.tally, gather_label(g), judge_gather(g, out));
    }
    f.notes = gather_notes(shapes, tails);
    return f;
}

// For each width from peak_widths, one run of peak_blocks(cols) rows from peak_rows; each row is a
// member, judged around its own peak column.
FamilyRun family_soft_max_large(ggml_backend* backend)
{
    FamilyRun f;
    const std::vector<int> widths = peak_widths();
    // ok[w] stays empty for a width whose run was not usable.
    std::vector<std::vector<bool>> ok(widths.size());
    for (size_t w = 0; w < widths.size(); w++) {
        const int cols = widths[w], rows = peak_blocks(cols);
        const std::vector<float> x = peak_rows(cols);
        const Outcome run =
            run_on_rows(backend, GGML_TYPE_F32, cols, rows, x.data(),
                        [](ggml_context* ctx, ggml_tensor* in) { return ggml_soft_max(ctx, in); });
        // All rows of the width are counted, so a failed run tallies `rows` members under one
        // label.
        if (!usable(run, f.tally, fmt("%d columns", cols), rows))
            continue;
        const std::vector<float> out = as<float>(run.bytes);
        for (int b = 0; b < rows; b++) {
            // Row b begins at b * cols in the flat output; the size_t cast keeps the product out
            // of int arithmetic.
            const Verdict v = judge_peak_row(&out[(size_t)b * cols], cols, peak_column(cols, b));
            ok[w].push_back(v.ok);
            tally(f.tally, peak_label(cols, b), v);
        }
    }
    f.notes = peak_notes(widths, ok);
    return f;
}

FamilyRun family_argmax_ties(ggml_backend* backend)
{
    const int cols = 64;
    FamilyRun f;
    // Two runs over 64 columns: index 0 the two-way tie sets, index 1 the three-way ones; each set
    // is one row and one member.
    const std::vector<Ties> sets[2] = {tie_sets(cols, 2), tie_sets(cols, 3)};
    // got[g] stays empty when run g is not usable, and argmax_notes receives it that way.
    std::vector<int> got[2];
    for (int g = 0; g < 2; g++) {
        const int rows = (int)sets[g].size();
        const std::vector<float> x = tie_rows(sets[g], cols);
        const Outcome run =
            run_on_rows(backend, GGML_TYPE_F32, cols, rows, x.data(),
                        [](ggml_context* ctx, ggml_tensor* in) { return ggml_argmax(ctx, in); });
        if (!usable(run, f.tally, g == 0 ? "the pairs" : "the three-way ties", rows))
            continue;
        // argmax gives one index per row, so got[g][i] is the answer for set i.
        got[g] = as<int>(run.bytes);
        for (int i = 0; i < rows; i++)
            tally(f.tally, ties_label(sets[g][i]), judge_argmax(sets[g][i], got[g][i]));
    }
    f.notes = argmax_notes(sets[0], got[0], sets[1], got[1], cols);
    return f;
}

// One row of n floats copied into a Q8_0 tensor of n elements; the output is the quantized blocks,
// and q8_place(i) says where half i's quant sits in them.
FamilyRun family_cpy_q8_0_ties(ggml_backend* backend)
{
    FamilyRun f;
    const std::vector<float> halves = q8_halves();
    const std::vector<float> x = q8_input(halves);
    const int n = (int)x.size();
    const Outcome run = run_on_rows(
        backend, GGML_TYPE_F32, n, 1, x.data(), [n](ggml_context* ctx, ggml_tensor* in) {
            // The new Q8_0 tensor is the copy's destination, so the bytes read back are quantized
            // blocks, not floats.
            return ggml_cpy(ctx, in, ggml_new_tensor_1d(ctx, GGML_TYPE_Q8_0, n));
        });
    // A failed or unsupported run tallies every half at once and returns without notes.
    if (!usable(run, f.tally, "every half", (int)halves.size()))
        return f;
    std::vector<int> q;
    for (size_t i = 0; i < halves.size(); i++) {
        q.push_back(q8_quant(run.bytes, q8_place((int)i)));
        tally(f.tally, half_label(halves[i]), judge_half(halves[i], q.back()));
    }
    f.notes = half_notes(halves, q);
    // Only the CPU back end adds a line on the quantizing path its CPU features select.
    if (ggml_backend_is_cpu(backend))
        f.notes.push_back(q8_cpu_path(cpu_features()));
    return f;
}

FamilyRun family_top_k1_negative(ggml_backend* backend)
{
    FamilyRun f;
    // Each row supplies top_k_cols values; concatenated they form a top_k_cols x n matrix.
    const std::vector<TopKRow> rows = top_k_rows();
    const int n = (int)rows.size();
    if (!has_op_top_k()) {
        // Every k from 1 to top_k_cols over every row is a member, hence top_k_cols * n.
        tally_unsupported(f.tally, top_k_cols * n);
        return f;
    }
    std::vector<float> x;
    for (const TopKRow& r : rows)
        x.insert(x.end(), r.x.begin(), r.x.end());
    std::vector<std::vector<bool>> ok(top_k_cols);
    std::vector<std::vector<int>> got(top_k_cols);
    // One run per k; the output holds n rows of k indices each, row i starting at i * k.
    for (int k = 1; k <= top_k_cols; k++) {
        const Outcome run =
            run_on_rows(backend, GGML_TYPE_F32, top_k_cols, n, x.data(),
                        [k](ggml_context* ctx, ggml_tensor* in) { return top_k(ctx, in, k); });
        if (!usable(run, f.tally, fmt("k = %d", k), n))
            continue;
        const std::vector<int> out = as<int>(run.bytes);
        // Left empty for a k whose run was not usable.
        got[k - 1] = out;
        for (int i = 0; i < n; i++) {
            const Verdict v = judge_top_k(rows[i], k, &out[(size_t)i * k]);
            ok[k - 1].push_back(v.ok);
            tally(f.tally, top_k_label(k, rows[i]), v);
        }
    }
    f.notes = top_k_notes(rows, ok);
    // The rule lines follow the per-row notes.
    for (const std::string& line : top_k_rule(rows, got))
        f.notes.push_back(line);
    return f;
}

}  // namespace bcheck
