/*
 * Builds ggml graphs for element-wise, copy, gather, reduction, sort, normalisation, soft-max,
 * matrix and layout operations, and judges each result on the Vulkan side and, where line.run_cpu
 * allows, on the CPU side. Each run_* entry takes an op name, the Sides and a list of OpLine
 * records. It probes support on s.vk, fills inputs and appends one OpLine per type or variant.
 * Checks go through run_judged, which takes a callback that builds wants from the handed-back
 * inputs and another that labels an element, or through run_both, which takes a callback that
 * tallies per side. Counts kept for notes use index 0 for Vulkan and 1 for the CPU.
 */
#include "backend_check/op_kit.h"

#include "backend_check/ggml_faults.h"
#include "backend_check/ggml_release.h"

#include <ggml.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace bcheck::ops {
// ---- element-wise ---------------------------------------------------------------

ggml_tensor* unary_node(ggml_context* ctx, const char* name, ggml_tensor* a)
{
    // The name is compared first against the five ops ggml builds with their own functions, then
    // against every ggml_unary_op spelling as ggml_unary_op_name reports it, case included.
    const std::string n = name;
    if (n == "SQR")
        return ggml_sqr(ctx, a);
    if (n == "SQRT")
        return ggml_sqrt(ctx, a);
    if (n == "LOG")
        return ggml_log(ctx, a);
    if (n == "SIN")
        return ggml_sin(ctx, a);
    if (n == "COS")
        return ggml_cos(ctx, a);
    for (int op = 0; op < GGML_UNARY_OP_COUNT; op++)
        if (n == ggml_unary_op_name((ggml_unary_op)op))
            return ggml_unary(ctx, a, (ggml_unary_op)op);
    // A name matching nothing yields nullptr rather than a node.
    return nullptr;
}

// Returns rows × cols values, where cols is set through the reference to the number of edge values
// and row r is the edge list rotated left by shift·r. For example, with 4 edge values and shift 1,
// row 2 reads e[2], e[3], e[0], e[1]. Each value therefore sits in a different column on each of
// the first cols rows. Callers must use cols as the tensor width.
std::vector<float> cycled_edges(int rows, int shift, int& cols)
{
    const std::vector<float> e = edge_values();
    cols = (int)e.size();
    std::vector<float> x;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < cols; c++)
            x.push_back(e[(c + shift * r) % cols]);
    return x;
}

// For each float type the op supports, runs the named unary op over 67 rotated rows of edge
// values. Each element is judged against unary_want for that type's format, and the NaNs seen
// through see_nans become notes on the line.
void run_unary(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    const OpBuild op = [name](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return unary_node(ctx, name, t[0]);
    };
    for (ggml_type type : float_types_for(s, op, 1)) {
        OpLine line{tname(type), {}, {}, unary_rule(name), {}};
        int cols = 0;
        // 67 rows of the edge values pass the shaders' workgroups of 512 and more
        const std::vector<float> x = cycled_edges(67, 1, cols);
        // The width is copied so that the label callback can split a flat index into column and
        // row. For example, with 20 columns, element 45 is column 5, row 2.
        const int width = cols;
        std::vector<float> stored;
        NanSeen nans;
        run_judged(
            s, {input(type, x, cols, 67)}, op, line, fmt("%d x 67", cols),
            [&](const std::vector<In>& ins) {
                // The inputs as handed to the want callback are kept so that the label callback
                // can print the x behind a failing element.
                stored = ins[0].x;
                std::vector<Want> w;
                for (float v : stored)
                    w.push_back(unary_want(name, format_of(type), v));
                return w;
            },
            [&](size_t i) {
                return fmt("x = %s (at %zu, %zu)", show(stored[i]).c_str(), i % width, i / width);
            },
            [&](const std::vector<Want>& w, const Result& r, bool vk) {
                // The third callback gets the wants, the result and the side flag, and it
                // accumulates NaN sightings into one NanSeen shared by both sides.
                see_nans(nans, w, r, vk);
            });
        add_nan_notes(line, nans, name);
        lines.push_back(line);
    }
}

// Any name other than ADD, SUB or MUL builds a division.
ggml_tensor* binary_node(ggml_context* ctx, const std::string& n, ggml_tensor* a, ggml_tensor* b)
{
    if (n == "ADD")
        return ggml_add(ctx, a, b);
    if (n == "SUB")
        return ggml_sub(ctx, a, b);
    if (n == "MUL")
        return ggml_mul(ctx, a, b);
    return ggml_div(ctx, a, b);
}

// Every pair of pair_values(): a in row order, b across.
void binary_pairs(const char* name, const Sides& s, const OpBuild& op, ggml_type ta, ggml_type tb,
                  OpLine& line)
{
    // Builds an n × n grid where row i of a repeats v[i] and column j of b is v[j], so every
    // ordered pair appears once, including each value paired with itself. For example, with values
    // {p, q}, a is p p q q and b is p q p q.
    const std::vector<float> v = pair_values();
    const int n = (int)v.size();
    std::vector<float> a, b;
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            a.push_back(v[i]);
            b.push_back(v[j]);
        }
    std::vector<float> sa, sb;
    // Wants are rounded to a's format, since the result takes a's type, as each line's title "ta
    // tb -> ta" states.
    const Format out = format_of(ta);
    run_judged(
        s, {input(ta, a, n, n), input(tb, b, n, n)}, op, line, "the pairs",
        [&](const std::vector<In>& ins) {
            sa = ins[0].x;
            sb = ins[1].x;
            std::vector<Want> w;
            for (size_t i = 0; i < sa.size(); i++)
                w.push_back(binary_want(name, out, sa[i], sb[i]));
            return w;
        },
        [&](size_t i) { return fmt("%s, %s", show(sa[i]).c_str(), show(sb[i]).c_str()); });
}

// Broadcasting at odd shapes: b of 13 x 1 x 3 and of 1 x 5 x 1 over a of
// 13 x 5 x 3, small integers so that every result is exact.
void binary_broadcast(const char* name, const Sides& s, const OpBuild& op, ggml_type ta,
                      ggml_type tb, OpLine& line)
{
    // Each b shape keeps a's extent in some dimensions and 1 in the others, so it broadcasts along
    // the dimensions where it has 1.
    const int b_shapes[2][3] = {{13, 1, 3}, {1, 5, 1}};
    std::vector<float> a(13 * 5 * 3);
    // a[i] = (5i mod 23) − 11 gives integers from −11 to 11. For example, i = 5 gives 25 mod 23 =
    // 2, so a[5] is −9.
    for (size_t i = 0; i < a.size(); i++)
        a[i] = (float)((int)(i * 5) % 23 - 11);
    for (const auto& bs : b_shapes) {
        std::vector<float> b((size_t)bs[0] * bs[1] * bs[2]);
        // b cycles through 1 to 7, so it holds no zero divisor.
        for (size_t i = 0; i < b.size(); i++)
            b[i] = (float)(i % 7 + 1);
        std::vector<float> sa, sb;
        run_judged(
            s, {input(ta, a, 13, 5, 3), input(tb, b, bs[0], bs[1], bs[2])}, op, line,
            fmt("b of %d x %d x %d", bs[0], bs[1], bs[2]),
            [&](const std::vector<In>& ins) {
                sa = ins[0].x;
                sb = ins[1].x;
                std::vector<Want> w;
                for (size_t i = 0; i < sa.size(); i++) {
                    // The flat index of a (13 × 5 × 3, ne0 fastest) is split into c, r and p. Each
                    // coordinate is reduced modulo b's extent, so a dimension of extent 1 in b
                    // always reads index 0. For example, with b of 13 × 1 × 3, i = 80 gives c 2, r
                    // 1, p 1, and j = 2 + 13·(0 + 1·1) = 15.
                    const int c = (int)i % 13, r = (int)(i / 13) % 5, p = (int)(i / 65);
                    const size_t j =
                        (size_t)(c % bs[0]) + bs[0] * ((r % bs[1]) + bs[1] * (p % bs[2]));
                    w.push_back(binary_want(name, format_of(ta), sa[i], sb[j]));
                }
                return w;
            },
            [&, bs](size_t i) {
                return fmt("a[%zu] = %s, b of %d x %d x %d", i, show(sa[i]).c_str(), bs[0], bs[1],
                           bs[2]);
            });
    }
}

// Covers every pairing of f32, f16 and bf16 for the two operands. Each supported pairing gets one
// line that holds both the all-pairs grid and both broadcast shapes.
void run_binary(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    const OpBuild op = [name](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return binary_node(ctx, name, t[0], t[1]);
    };
    for (ggml_type ta : {GGML_TYPE_F32, GGML_TYPE_F16, GGML_TYPE_BF16}) {
        for (ggml_type tb : {GGML_TYPE_F32, GGML_TYPE_F16, GGML_TYPE_BF16}) {
            // Support is probed on the Vulkan side only, with empty 4 × 2 inputs, so a pairing
            // Vulkan lacks is skipped even where the CPU has it.
            if (!supports(s.vk, {input(ta, {}, 4, 2), input(tb, {}, 4, 2)}, op))
                continue;
            OpLine line{
                fmt("%s %s -> %s", tname(ta), tname(tb), tname(ta)), {}, {}, binary_rule(name), {}};
            // ggml's CPU binary_op takes a second operand of a's type or f32
            // and aborts on any other, though its supports_op accepts them
            line.run_cpu = tb == ta || tb == GGML_TYPE_F32;
            if (!line.run_cpu)
                line.notes.push_back("not run on the CPU back end: its binary_op aborts on "
                                     "these types (ggml-cpu/binary-ops.cpp), though it reports "
                                     "them supported");
            binary_pairs(name, s, op, ta, tb, line);
            binary_broadcast(name, s, op, ta, tb, line);
            lines.push_back(line);
        }
    }
}

// ---- copies and indexing ------------------------------------------------------------

std::vector<ggml_type> ggml_types()
{
    // Keeps every type id below GGML_TYPE_COUNT whose traits exist and report a positive block
    // size, a positive byte size and a name. Any id missing one of these is dropped.
    std::vector<ggml_type> t;
    for (int i = 0; i < GGML_TYPE_COUNT; i++) {
        const ggml_type_traits* tr = ggml_get_type_traits((ggml_type)i);
        if (tr && tr->blck_size > 0 && tr->type_size > 0 && tr->type_name)
            t.push_back((ggml_type)i);
    }
    return t;
}

// The types the runner can fill and judge: the float formats, i32 and the
// quantised types whose exact values at scale 1 are known.
bool copy_type(ggml_type t)
{
    // quant_range gives nullptr for a name it has no range for, so a type qualifies only as a
    // float format or a quantised type with a known range.
    return is_float_format(t) || quant_range(tname(t)) != nullptr;
}

// Values for a copy from `src`: edge values between float formats, a
// quantised type's integers and halves otherwise (8 blocks of 32).
std::vector<float> copy_values(ggml_type src, ggml_type dst)
{
    // The destination's range is looked up before the source's. A copy between two quantised types
    // is therefore filled for the destination's range, and one quantised end is enough to choose
    // quant_input.
    const QuantRange* q = quant_range(tname(dst));
    if (!q)
        q = quant_range(tname(src));
    if (q)
        return quant_input(*q, 8);
    // With no quantised end, the 8 rows of 32 are edge values rotated so that row r starts at e[5r
    // mod size].
    std::vector<float> x;
    const std::vector<float> e = edge_values();
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 32; c++)
            x.push_back(e[(c + 5 * r) % e.size()]);
    return x;
}

Want copy_want(ggml_type dst, float stored)
{
    // A quantised destination gets quant_want's acceptance for the stored value, and any other
    // destination wants the value itself.
    const QuantRange* q = quant_range(tname(dst));
    if (q)
        return quant_want(*q, stored);
    Want w;
    w.want = stored;  // rounded to dst's format by the judge
    return w;
}

void run_copy_pair(const Sides& s, ggml_type src, ggml_type dst, OpLine& line)
{
    const OpBuild op = [dst](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        // The destination is a fresh 4-d tensor of type dst with src's ne, so ggml_cpy converts
        // the type without reshaping.
        return ggml_cpy(ctx, t[0], ggml_new_tensor(ctx, dst, 4, t[0]->ne));
    };
    std::vector<float> stored;
    run_judged(
        s, {input(src, copy_values(src, dst), 32, 8)}, op, line, "32 x 8",
        [&](const std::vector<In>& ins) {
            stored = ins[0].x;
            std::vector<Want> w;
            for (float v : stored)
                w.push_back(copy_want(dst, v));
            return w;
        },
        [&](size_t i) { return fmt("x = %s (at %zu)", show(stored[i]).c_str(), i); });
}

void run_cpy(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    // Every ordered pair of copyable types is tried, including each type copied to itself.
    for (ggml_type src : ggml_types()) {
        for (ggml_type dst : ggml_types()) {
            if (!copy_type(src) || !copy_type(dst))
                continue;
            const OpBuild op = [dst](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
                return ggml_cpy(ctx, t[0], ggml_new_tensor(ctx, dst, 4, t[0]->ne));
            };
            // A 32 × 8 probe on Vulkan: one row holds one block of 32 for the quantised types.
            if (!supports(s.vk, {input(src, {}, 32, 8)}, op))
                continue;
            OpLine line{fmt("%s -> %s", tname(src), tname(dst)), {}, {}, "", {}};
            // The rule text depends on the destination alone. A quantised destination accepts
            // either neighbour on a half, and any other destination is held bit-exact.
            const bool quant = ggml_is_quantized(dst);
            line.rule = quant ? "the integers bit-exact at scale 1, a half (on the rounding "
                                "boundary) either neighbour; NaN for NaN"
                              : "bit-exact: the nearest value of the destination, ties to even, "
                                "past its largest to inf (IEEE 754); NaN for NaN";
            run_copy_pair(s, src, dst, line);
            lines.push_back(line);
        }
    }
}

// ggml_cont of a transposed view and of a permuted 4-d view: strided reads.
void run_cont(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    // The transpose swaps ne0 and ne1 as a strided view, and ggml_cont copies it into contiguous
    // memory, so the kernel reads with a stride.
    const OpBuild transposed = [](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return ggml_cont(ctx, ggml_transpose(ctx, t[0]));
    };
    const OpBuild permuted = [](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return ggml_cont(ctx, ggml_permute(ctx, t[0], 2, 0, 3, 1));
    };
    for (ggml_type type : float_types_for(s, transposed, 1)) {
        OpLine line{tname(type), {}, {}, "bit-exact: every element moved, none changed", {}};
        const int c = 513, r = 3;  // past a workgroup of 512 in either order
        // Each element holds its own index, so a misplaced element shows by its value.
        std::vector<float> x(c * r);
        for (size_t i = 0; i < x.size(); i++)
            x[i] = (float)i;
        run_judged(
            s, {input(type, x, c, r)}, transposed, line, "513 x 3 transposed",
            [&](const std::vector<In>& ins) {
                // The transposed 513 × 3 input is 3 × 513 with the row index fastest, so input
                // element i·c + j lands at j·r + i. For example, input 514 (row 1, column 1) lands
                // at 1·3 + 1 = 4. The want reads ins rather than x, so a type that rounds the
                // indices is compared with what it stores.
                std::vector<Want> w(x.size());
                for (int j = 0; j < c; j++)
                    for (int i = 0; i < r; i++)
                        w[(size_t)j * r + i].want = ins[0].x[(size_t)i * c + j];
                return w;
            },
            [&](size_t i) { return fmt("out[%zu] of 513 x 3 transposed", i); });
        std::vector<float> y(5 * 3 * 7 * 2);
        for (size_t i = 0; i < y.size(); i++)
            y[i] = (float)i;
        run_judged(
            s, {input(type, y, 5, 3, 7, 2)}, permuted, line, "5 x 3 x 7 x 2 permuted",
            [&](const std::vector<In>& ins) {
                // permute(2, 0, 3, 1): axis 0 -> 2, 1 -> 0, 2 -> 3, 3 -> 1; out is 3 x 2 x 5 x 7
                std::vector<Want> w(y.size());
                // Walks the input coordinates and writes to the flat index of the 3 × 2 × 5 × 7
                // output, where i1 is fastest, then i3, i0 and i2. For example, input (1, 2, 0, 1)
                // at 1 + 5·(2 + 3·(0 + 7·1)) = 116 goes to out 2 + 3·(1 + 2·(1 + 5·0)) = 11.
                for (int i3 = 0; i3 < 2; i3++)
                    for (int i2 = 0; i2 < 7; i2++)
                        for (int i1 = 0; i1 < 3; i1++)
                            for (int i0 = 0; i0 < 5; i0++)
                                w[i1 + 3 * (i3 + 2 * (i0 + 5 * i2))].want =
                                    ins[0].x[i0 + 5 * (i1 + 3 * (i2 + 7 * i3))];
                return w;
            },
            [&](size_t i) { return fmt("out[%zu] of 5 x 3 x 7 x 2 permuted", i); });
        lines.push_back(line);
    }
}

// Row counts and widths at the gather's workgroup edges; for block types,
// widths in whole blocks.
std::vector<int> gather_widths(int block)
{
    // For unit blocks the widths straddle 32, 512, 1024 and 2048 by one on either side where
    // listed.
    if (block == 1)
        return {1, 31, 32, 33, 511, 512, 513, 1023, 1024, 1025, 2049};
    // For block types the widths are one and two blocks, plus 512, 1024 and 2048 each with one
    // more block.
    return {block, 2 * block, 512, 512 + block, 1024, 1024 + block, 2048 + block};
}

std::vector<float> gather_values(ggml_type t, int cols, int rows)
{
    const QuantRange* q = quant_range(tname(t));
    // Only widths that are whole multiples of 32 use quant_input. Its row count is cols / 32 ·
    // rows blocks of 32, so the values fill exactly cols × rows.
    if (q && cols % 32 == 0) {
        std::vector<float> x = quant_input(*q, cols / 32 * rows);
        for (float& v : x)
            v = std::floor(v);  // no halves: the table's values must be exact
        return x;
    }
    std::vector<float> x((size_t)cols * rows);
    // Float formats and i32 get integers from −1000 to 1038 with a period of 2039; for example, i
    // = 2040 gives 1 − 1000 = −999. Any other type gets sin(0.37·i).
    for (size_t i = 0; i < x.size(); i++)
        x[i] = is_float_format(t) || t == GGML_TYPE_I32 ? (float)((int)(i % 2039) - 1000)
                                                        : std::sin(0.37f * (float)i);
    return x;
}

void run_get_rows_width(const Sides& s, ggml_type t, int cols, OpLine& line)
{
    const int rows = 9;
    const std::vector<float> index = {8, 0, 3, 3, 7, 1, 5};  // reversed, repeated
    const OpBuild op = [](ggml_context* ctx, const std::vector<ggml_tensor*>& in) {
        return ggml_get_rows(ctx, in[0], in[1]);
    };
    std::vector<float> table;
    // The table has 9 rows, and every index lies in 0 to 8, so each gather stays inside the table.
    run_judged(
        s, {input(t, gather_values(t, cols, rows), cols, rows), input(GGML_TYPE_I32, index, 7)}, op,
        line, fmt("%d columns", cols),
        [&](const std::vector<In>& ins) {
            table = ins[0].x;
            std::vector<Want> w;
            // Output row k is table row index[k], read from the table values the want callback is
            // handed, so each element is compared with what the table holds.
            for (float r : index)
                for (int c = 0; c < cols; c++)
                    w.push_back(Want{table[(size_t)r * cols + c]});
            return w;
        },
        [&](size_t i) {
            // i / cols recovers which output row, and so which index entry, the element came from.
            return fmt("row %d, column %zu of %d", (int)index[i / cols], i % cols, cols);
        });
}

std::vector<std::string> get_rows_types(const Sides& s)
{
    const OpBuild op = [](ggml_context* ctx, const std::vector<ggml_tensor*>& in) {
        return ggml_get_rows(ctx, in[0], in[1]);
    };
    std::vector<std::string> names;
    for (ggml_type t : ggml_types()) {
        const int block = (int)ggml_blck_size(t);
        // The probe width is 256·block, a whole number of blocks for any block size, with a single
        // index.
        if (supports(s.vk, {input(t, {}, 256 * block, 2), input(GGML_TYPE_I32, {}, 1)}, op))
            names.push_back(tname(t));
    }
    return names;
}

void run_get_rows(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    // Supported types are kept as names and matched by tname, so the lines follow ggml_types'
    // order.
    const std::vector<std::string> types = get_rows_types(s);
    for (ggml_type t : ggml_types()) {
        if (std::find(types.begin(), types.end(), tname(t)) == types.end())
            continue;
        const int block = (int)ggml_blck_size(t);
        // An i32 table's output is titled i32, and every other table's output is titled f32.
        OpLine line{fmt("%s i32 -> %s", tname(t), tname(t == GGML_TYPE_I32 ? t : GGML_TYPE_F32)),
                    {},
                    {},
                    "bit-exact: each row as the table stores it (a quantised table as ggml's own "
                    "decoder, to_float, reads the same bytes)",
                    {}};
        for (int cols : gather_widths(block))
            run_get_rows_width(s, t, cols, line);
        lines.push_back(line);
    }
}

// ---- reductions ---------------------------------------------------------------

std::string row_label(const Row& r, int len, size_t i)
{
    return fmt("%s, %d long, element %zu", r.kind.c_str(), len, i);
}

void run_sums(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    const std::string n = name;
    // Names other than SUM, SUM_ROWS and MEAN build a cumulative sum.
    const OpBuild op = [n](ggml_context* ctx, const std::vector<ggml_tensor*>& t) -> ggml_tensor* {
        if (n == "SUM")
            return ggml_sum(ctx, t[0]);
        if (n == "SUM_ROWS")
            return ggml_sum_rows(ctx, t[0]);
        if (n == "MEAN")
            return ggml_mean(ctx, t[0]);
        return ggml_cumsum(ctx, t[0]);
    };
    // Without Vulkan support for an f32 8 × 2 input, no line is added at all.
    if (!supports(s.vk, {input(GGML_TYPE_F32, {}, 8, 2)}, op))
        return;
    OpLine line{"f32", {}, {}, "", {}};
    line.rule = n == "MEAN" ? "the exact sum (integers below 2^24: every order gives it) divided "
                              "once, within 3 ULP (Vulkan's bound for a division is 2.5 ULP)"
                            : "bit-exact: integers below 2^24, so every order of summation gives "
                              "the exact sum; NaN and infinities as IEEE 754 adds them";
    for (int len : reduction_lengths()) {
        for (const Row& r : sum_rows_of(len)) {
            // The wants are fixed before the run from r.x. CUMSUM wants one value per element, and
            // the other ops want one value for the row.
            std::vector<Want> w;
            if (n == "CUMSUM") {
                w = cumsum_wants(r.x);
            } else {
                w.push_back(n == "MEAN" ? mean_want(r.x) : sum_want(r.x));
            }
            // Each row runs as its own 1-d graph of len elements. The want callback ignores the
            // inputs and returns w.
            run_judged(
                s, {input(GGML_TYPE_F32, r.x, len)}, op, line,
                fmt("%s, %d long", r.kind.c_str(), len), [&](const std::vector<In>&) { return w; },
                [&](size_t i) { return row_label(r, len, i); });
        }
    }
    lines.push_back(line);
}

// All order rows of one length as one graph.
std::vector<float> stacked(const std::vector<Row>& rows)
{
    // Rows are appended in order, so with rows of equal length, row i occupies [i·len, (i +
    // 1)·len). The argmax, argsort, top-k and norm checks index the results that way.
    std::vector<float> x;
    for (const Row& r : rows)
        x.insert(x.end(), r.x.begin(), r.x.end());
    return x;
}

std::string convention_note(const char* side, const int counts[3])
{
    // counts holds, in order, the ties resolved to the first, to the last and to any other tied
    // index.
    return fmt("ties (%s): the first of the tied indices %d times, the last %d, another %d; ggml "
               "leaves the choice open, so this is a convention, not a fault",
               side, counts[0], counts[1], counts[2]);
}

void run_argmax(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    const OpBuild op = [](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return ggml_argmax(ctx, t[0]);
    };
    if (!supports(s.vk, {input(GGML_TYPE_F32, {}, 8, 2)}, op))
        return;
    OpLine line{"f32 -> i32", {}, {}, "one of the indices that hold the maximum", {}};
    // counts[side][kind]: side 0 is Vulkan and side 1 is the CPU, and kind follows
    // convention_note's order.
    int counts[2][3] = {};
    for (int len : reduction_lengths()) {
        const std::vector<Row> rows = order_rows_of(len);
        // All order rows of one length run as one len × rows graph. The callback judges row i
        // through the index in r.got[i], cast from float to int.
        run_both(s, {input(GGML_TYPE_F32, stacked(rows), len, (int)rows.size())}, op, line,
                 fmt("%d long", len), (int)rows.size(), [&](Tally& t, const Result& r, bool vk) {
                     for (size_t i = 0; i < rows.size(); i++) {
                         std::string conv;
                         const Verdict v = judge_argmax_row(rows[i], (int)r.got[i], conv);
                         tally(t, fmt("%s, %d long", rows[i].kind.c_str(), len), v);
                         // A non-empty conv from judge_argmax_row marks a tie. A value other than
                         // "first" or "last" counts as another index.
                         if (!conv.empty())
                             counts[vk ? 0 : 1][conv == "first" ? 0 : conv == "last" ? 1 : 2]++;
                     }
                 });
    }
    // The notes are replaced, not appended, after every length has run.
    line.notes = {convention_note("Vulkan", counts[0]), convention_note("CPU", counts[1])};
    lines.push_back(line);
}

std::vector<int> sort_lengths()
{
    // Lengths at 1 to 3, around 8 and 32, around 512 and 1024, and 4097.
    return {1, 2, 3, 7, 8, 9, 31, 32, 33, 511, 512, 513, 1023, 1024, 1025, 4097};
}

void run_argsort(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    // Ascending and descending each get their own graph, probe and line.
    for (bool asc : {true, false}) {
        const OpBuild op = [asc](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
            return ggml_argsort(ctx, t[0], asc ? GGML_SORT_ORDER_ASC : GGML_SORT_ORDER_DESC);
        };
        if (!supports(s.vk, {input(GGML_TYPE_F32, {}, 8, 2)}, op))
            continue;
        OpLine line{asc ? "f32 -> i32, ascending" : "f32 -> i32, descending",
                    {},
                    {},
                    "a permutation whose values are in order; equal values in any order",
                    {}};
        // unstable[side] counts rows in which judge_argsort_row cleared stable.
        int unstable[2] = {0, 0};
        for (int len : sort_lengths()) {
            const std::vector<Row> rows = order_rows_of(len);
            run_both(s, {input(GGML_TYPE_F32, stacked(rows), len, (int)rows.size())}, op, line,
                     fmt("%d long", len), (int)rows.size(),
                     [&](Tally& t, const Result& r, bool vk) {
                         // The result bytes are read as int, and row i's permutation starts at
                         // idx[i·len].
                         const std::vector<int> idx = as<int>(r.run.bytes);
                         for (size_t i = 0; i < rows.size(); i++) {
                             bool stable = true;
                             tally(t, fmt("%s, %d long", rows[i].kind.c_str(), len),
                                   judge_argsort_row(rows[i], asc, &idx[i * len], stable));
                             unstable[vk ? 0 : 1] += !stable;
                         }
                     });
        }
        line.notes = {fmt("equal values out of their order (a convention): Vulkan in %d rows, "
                          "CPU in %d",
                          unstable[0], unstable[1])};
        lines.push_back(line);
    }
}

void run_top_k(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    // Without top-k support in this ggml build, no line is added.
    if (!has_op_top_k())
        return;
    OpLine line{
        "f32 -> i32", {}, {}, "k distinct indices holding the k largest values, in any order", {}};
    bool any = false;
    for (int len : {8, 9, 33, 511, 512, 513, 1024, 1025, 4097}) {
        // k takes 1, 2, 3 and half the length, so for length 8 the values are 1, 2, 3 and 4.
        for (int k : {1, 2, 3, len / 2}) {
            if (k < 1 || k > len)
                continue;
            const OpBuild op = [k](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
                return top_k(ctx, t[0], k);
            };
            const std::vector<Row> rows = order_rows_of(len);
            // The result holds k indices per row, so row i's answer starts at idx[i·k].
            const std::vector<In> ins = {
                input(GGML_TYPE_F32, stacked(rows), len, (int)rows.size())};
            if (!supports(s.vk, ins, op))
                continue;
            // any is set once a shape passes the Vulkan probe, and only then is the line added.
            any = true;
            run_both(s, ins, op, line, fmt("k = %d, %d long", k, len), (int)rows.size(),
                     [&](Tally& t, const Result& r, bool) {
                         const std::vector<int> idx = as<int>(r.run.bytes);
                         for (size_t i = 0; i < rows.size(); i++)
                             tally(t, fmt("%s, %d long, k = %d", rows[i].kind.c_str(), len, k),
                                   judge_top_k_row(rows[i], k, &idx[i * k]));
                     });
        }
    }
    if (any)
        lines.push_back(line);
}

// ---- normalisations --------------------------------------------------------------

const float norm_eps = 1e-6f;

void run_norm(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    const std::string n = name;
    // Names other than NORM and RMS_NORM build ggml_l2_norm. All three use the same eps as the
    // wants.
    const OpBuild op = [n](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        if (n == "NORM")
            return ggml_norm(ctx, t[0], norm_eps);
        if (n == "RMS_NORM")
            return ggml_rms_norm(ctx, t[0], norm_eps);
        return ggml_l2_norm(ctx, t[0], norm_eps);
    };
    for (ggml_type type : float_types_for(s, op, 1)) {
        if (type != GGML_TYPE_F32)
            continue;  // the wants are f32's
        OpLine line{"f32",
                    {},
                    {},
                    n == "NORM"
                        ? "within (n + 8)·2^-24·max|x| / sqrt(var + eps): n terms summed in f32 "
                          "(Higham's bound) for the mean and the variance, 8 ULP for the "
                          "root, the division and the product; eps = 1e-6"
                        : "within (n + 8)·2^-24 of the row's largest result: n squares "
                          "summed in f32 (Higham's bound), 8 ULP for the root, the "
                          "division and the product; eps = 1e-6",
                    {}};
        // Each row's wants come from norm_wants and are concatenated in row order, matching
        // stacked's layout. The label therefore takes the row as i / len and the column as i %
        // len.
        for (int len : norm_lengths()) {
            const std::vector<Row> rows = norm_rows_of(len);
            std::vector<Want> w;
            for (const Row& r : rows)
                for (const Want& e : norm_wants(n, r.x, norm_eps))
                    w.push_back(e);
            run_judged(
                s, {input(type, stacked(rows), len, (int)rows.size())}, op, line,
                fmt("%d long", len), [&](const std::vector<In>&) { return w; },
                [&](size_t i) { return row_label(rows[i / len], len, i % len); });
        }
        lines.push_back(line);
    }
}

// Group norm over ne2: 2 groups of 3 channels of an n x 1 x 6 tensor.
void run_group_norm(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    // ggml_group_norm with 2 groups over ne2 of 6 gives 3 channels per group.
    const OpBuild op = [](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return ggml_group_norm(ctx, t[0], 2, norm_eps);
    };
    // The probe uses a 4 × 1 × 6 input, the same layout the runs use with 4 as the length.
    if (!supports(s.vk, {input(GGML_TYPE_F32, {}, 4, 1, 6)}, op))
        return;
    OpLine line{"f32",
                {},
                {},
                "as NORM over each group (n its size): within (n + 8)·2^-24·max|x| / sqrt(var + "
                "eps); eps = 1e-6",
                {}};
    for (int len : norm_lengths()) {
        for (const Row& r : norm_rows_of(len)) {
            std::vector<float> x;
            // Every channel is the same row, so each group normalises three copies of it together.
            for (int ch = 0; ch < 6; ch++)
                x.insert(x.end(), r.x.begin(), r.x.end());  // 6 channels alike
            std::vector<Want> w;
            for (int g = 0; g < 2; g++) {
                // Group g covers x[3g·len, 3(g + 1)·len). For example, with len 4, group 1 covers
                // elements 12 to 23, and its wants are NORM over those 12 values.
                const std::vector<float> group(x.begin() + g * 3 * len,
                                               x.begin() + (g + 1) * 3 * len);
                for (const Want& e : norm_wants("NORM", group, norm_eps))
                    w.push_back(e);
            }
            run_judged(
                s, {input(GGML_TYPE_F32, x, len, 1, 6)}, op, line,
                fmt("%s, %d long", r.kind.c_str(), len), [&](const std::vector<In>&) { return w; },
                [&](size_t i) {
                    // i / len counts channels across both groups, from 0 to 5.
                    return row_label(r, len, i % len) + fmt(", channel %zu", i / len);
                });
        }
    }
    lines.push_back(line);
}

// ---- soft_max -------------------------------------------------------------------

const float soft_max_scale = 1.0f;

// One graph: the rows of one length, the mask in `mask_type`.
void soft_max_length(const Sides& s, ggml_type mask_type, int len, OpLine& line, int whole[2][3])
{
    // Rows with a sink are left out here; soft_max_alibi_sink supplies sink rows itself.
    std::vector<SoftMaxRow> rows;
    for (const SoftMaxRow& r : soft_max_rows_of(len))
        if (!r.has_sink)
            rows.push_back(r);
    std::vector<float> x, mask;
    for (SoftMaxRow& r : rows) {
        x.insert(x.end(), r.x.begin(), r.x.end());
        // A row with no mask gets len zeros, so the mask tensor stays row-aligned with x. r is the
        // local copy in rows, so soft_max_rows_of's rows are untouched.
        if (r.mask.empty())
            r.mask.assign(len, 0.0f);
        mask.insert(mask.end(), r.mask.begin(), r.mask.end());
    }
    const OpBuild op = [](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return ggml_soft_max_ext(ctx, t[0], t[1], soft_max_scale, 0.0f);
    };
    const int n = (int)rows.size();
    // x and mask are both len × n, and the tally expects n·len elements.
    run_both(s, {input(GGML_TYPE_F32, x, len, n), input(mask_type, mask, len, n)}, op, line,
             fmt("%d long", len), n * len, [&](Tally& t, const Result& r, bool vk) {
                 for (int i = 0; i < n; i++) {
                     const std::vector<Want> w = soft_max_wants(rows[i], soft_max_scale);
                     for (int c = 0; c < len; c++) {
                         const float got = r.got[(size_t)i * len + c];
                         // When soft_max_wants returns nothing, each element is tallied as right
                         // and sorted into whole[side]: NaN into slot 0, exact zero into slot 1,
                         // anything else into slot 2.
                         if (w.empty()) {  // no soft-max: the convention is a note
                             whole[vk ? 0 : 1][std::isnan(got) ? 0 : got == 0.0f ? 1 : 2]++;
                             tally(t, "", right());
                             continue;
                         }
                         // Elements are judged as f32. A passing element gets an empty label, so
                         // only failures carry the row kind and column.
                         const Verdict v = judge_element(Format::f32, w[c], got);
                         tally(t,
                               v.ok ? ""
                                    : fmt("%s, %d long, column %d", rows[i].kind.c_str(), len, c),
                               v);
                     }
                 }
             });
}

// ALiBi over 4 heads and an attention sink, at the lengths that matter.
void soft_max_alibi_sink(const Sides& s, int len, OpLine& line)
{
    const float max_bias = 8.0f;
    const int heads = 4;
    std::vector<float> x, mask(len);
    // The mask is minus the distance to the last column. For example, with len 4 it is −3, −2, −1,
    // 0.
    for (int c = 0; c < len; c++)
        mask[c] = -(float)(len - 1 - c);  // ALiBi's distances
    std::vector<SoftMaxRow> rows;
    for (int h = 0; h < heads; h++) {
        // Each head starts from the first row of soft_max_rows_of(len), gets the shared mask,
        // alibi_slope's slope for its head, and a sink of 1 + h.
        SoftMaxRow r = soft_max_rows_of(len)[0];
        r.mask = mask;
        r.slope = alibi_slope(max_bias, heads, h);
        r.has_sink = true;
        r.sink = 1.0f + (float)h;
        x.insert(x.end(), r.x.begin(), r.x.end());
        rows.push_back(r);
    }
    const OpBuild op = [max_bias](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        ggml_tensor* sm = ggml_soft_max_ext(ctx, t[0], t[1], soft_max_scale, max_bias);
        // The sinks tensor, t[2], is attached to the soft-max node.
        ggml_soft_max_add_sinks(sm, t[2]);
        return sm;
    };
    // These four values equal the sink of 1 + h set on each head's row, so the wants and the graph
    // agree. heads must stay 4 to match them.
    const std::vector<float> sinks = {1.0f, 2.0f, 3.0f, 4.0f};
    std::vector<Want> w;
    for (const SoftMaxRow& r : rows)
        for (const Want& e : soft_max_wants(r, soft_max_scale))
            w.push_back(e);
    // x is len × 1 × 4, one row per head, and the single len × 1 mask is shared across heads.
    run_judged(
        s,
        {input(GGML_TYPE_F32, x, len, 1, heads), input(GGML_TYPE_F32, mask, len, 1),
         input(GGML_TYPE_F32, sinks, heads)},
        op, line, fmt("ALiBi and sinks, %d long", len), [&](const std::vector<In>&) { return w; },
        [&](size_t i) {
            return fmt("ALiBi (max_bias 8) and a sink, head %zu, %d long, column %zu", i / len, len,
                       i % len);
        });
}

void run_soft_max(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    // Only the f32 mask also runs the ALiBi and sink case, and each mask type gets its own line.
    for (ggml_type mt : {GGML_TYPE_F32, GGML_TYPE_F16}) {
        const OpBuild op = [](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
            return ggml_soft_max_ext(ctx, t[0], t[1], soft_max_scale, 0.0f);
        };
        if (!supports(s.vk, {input(GGML_TYPE_F32, {}, 8, 2), input(mt, {}, 8, 2)}, op))
            continue;
        OpLine line{fmt("f32, mask %s", tname(mt)),
                    {},
                    {},
                    "within (n + 8 + 2|x - max|)·2^-24 relative: n terms summed (Higham's bound), "
                    "exp's 3 + 2|x| ULP and a division's 2.5 ULP (Vulkan's table); a row masked "
                    "whole has no soft-max (a note)",
                    {}};
        int whole[2][3] = {};
        for (int len : soft_max_lengths()) {
            soft_max_length(s, mt, len, line, whole);
            if (mt == GGML_TYPE_F32)
                soft_max_alibi_sink(s, len, line);
        }
        // One note per side is always added, even when no row was masked whole.
        for (int side = 0; side < 2; side++)
            line.notes.push_back(fmt("rows masked whole (%s): %d elements NaN, %d zero, %d other",
                                     side == 0 ? "Vulkan" : "CPU", whole[side][0], whole[side][1],
                                     whole[side][2]));
        lines.push_back(line);
    }
}

// ---- matrix multiplication -------------------------------------------------------

namespace {

// Multiplies a (ta, K × M) by b (f32, K × N), giving an M × N f32 result.
ggml_tensor* mul_mat_op(ggml_context* ctx, const std::vector<ggml_tensor*>& t)
{
    return ggml_mul_mat(ctx, t[0], t[1]);
}

}  // namespace

// past[side], clamped[side]: results past f16's range, and those of them
// that came back as ±65504 (Vulkan 0, CPU 1).
void run_mul_mat_shape(const Sides& s, ggml_type ta, const MatShape& sh, OpLine& line,
                       MatClamps clamps[2])
{
    // a's values take the quantised range's lo and hi when ta has one, and −8 and 7 otherwise. b's
    // values take −127 and 127.
    const QuantRange* q = quant_range(tname(ta));
    const int block = (int)ggml_blck_size(ta);
    std::vector<In> ins = {
        input(ta, mat_values(sh.k * sh.m, std::max(block, 32), q ? q->lo : -8, q ? q->hi : 7, 1),
              sh.k, sh.m),
        input(GGML_TYPE_F32, mat_values(sh.k * sh.n, 32, -127, 127, 2), sh.k, sh.n)};
    for (In& in : ins)
        encode(in);  // the wants from the values the types store
    // The wants come from the values after encode, so they match what the tensors hold.
    const std::vector<Want> w = mat_wants(sh, ins[0].x, ins[1].x);
    run_both(s, ins, mul_mat_op, line, fmt("K %d, M %d, N %d", sh.k, sh.m, sh.n), (int)w.size(),
             [&](Tally& t, const Result& r, bool vulkan) {
                 // The result is M × N with M fastest, so element i is column i % M, row i / M.
                 judge_wants(t, r, w, [&](size_t i) {
                     return fmt("K %d, M %d, N %d: element %zu, %zu", sh.k, sh.m, sh.n, i % sh.m,
                                i / sh.m);
                 });
                 // Every result past f16's range, and every one clamped, is added into the slot
                 // for the side that ran it.
                 const MatClamps c = mat_clamps(w, r.got);
                 clamps[vulkan ? 0 : 1].past += c.past;
                 clamps[vulkan ? 0 : 1].clamped += c.clamped;
             });
}

// Keeps float formats and quantised types with a known range that Vulkan accepts at K 128 with 2
// rows of a and 3 of b, bf16 excepted.
std::vector<std::string> mul_mat_types(const Sides& s)
{
    std::vector<std::string> names;
    for (ggml_type ta : ggml_types()) {
        // bf16 is left out: on llvmpipe, which has no bf16, its path ends the
        // process in the driver's queue thread (K 31 or 32, M 33, N 9)
        if (ta == GGML_TYPE_BF16 || (!is_float_format(ta) && !quant_range(tname(ta))))
            continue;
        if (supports(s.vk, {input(ta, {}, 4 * 32, 2), input(GGML_TYPE_F32, {}, 4 * 32, 3)},
                     mul_mat_op))
            names.push_back(tname(ta));
    }
    return names;
}

void run_mul_mat(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    // Types are matched by name against the probe list, keeping ggml_types' order.
    const std::vector<std::string> types = mul_mat_types(s);
    for (ggml_type ta : ggml_types()) {
        if (std::find(types.begin(), types.end(), tname(ta)) == types.end())
            continue;
        OpLine line{fmt("%s f32 -> f32", tname(ta)),
                    {},
                    {},
                    "within K·2^-11 of the sum of |a||b|: at GGML_PREC_DEFAULT the back end may "
                    "accumulate in f16, and a sum past 65504 may come back clamped to ±65504; "
                    "the inputs are integers every type holds exactly",
                    {}};
        // A line that wanted() rejects is still listed, but no shape is run for it.
        if (!wanted(line)) {
            lines.push_back(line);
            continue;
        }
        MatClamps clamps[2] = {};
        // The shapes come from mat_shapes for ta's block size.
        for (const MatShape& sh : mat_shapes((int)ggml_blck_size(ta)))
            run_mul_mat_shape(s, ta, sh, line, clamps);
        for (int side = 0; side < (line.run_cpu ? 2 : 1) && clamps[0].past > 0; side++)
            line.notes.push_back(fmt("results past 65504 (%s): %d, of which %d came back as "
                                     "±65504, an f16 sum clamped",
                                     side == 0 ? "Vulkan" : "CPU", clamps[side].past,
                                     clamps[side].clamped));
        lines.push_back(line);
    }
}

// ---- layout ------------------------------------------------------------------------

void run_concat(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    // Each of dimensions 0, 1 and 2 gets its own op, type probe and lines.
    for (int dim : {0, 1, 2}) {
        const OpBuild op = [dim](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
            return ggml_concat(ctx, t[0], t[1], dim);
        };
        for (ggml_type type : float_types_for(s, op, 2)) {
            OpLine line{fmt("%s, dimension %d", tname(type), dim),
                        {},
                        {},
                        "bit-exact: a's elements then b's along the dimension",
                        {}};
            // b matches a except along the joined dimension, where it is 31 wide for dimension 0
            // and 5 for the others.
            const int a_ne[3] = {513, 3, 2};
            int b_ne[3] = {513, 3, 2};
            b_ne[dim] = dim == 0 ? 31 : 5;
            std::vector<float> a(513 * 3 * 2), b((size_t)b_ne[0] * b_ne[1] * b_ne[2]);
            // a holds 0, 1, 2, … and b holds −1, −2, …, so the sign shows which input an element
            // came from.
            for (size_t i = 0; i < a.size(); i++)
                a[i] = (float)i;
            for (size_t i = 0; i < b.size(); i++)
                b[i] = -(float)i - 1.0f;
            // The output shape is a's, with b's extent added along the joined dimension. For
            // example, dimension 1 gives 513 × 8 × 2.
            int o[3] = {a_ne[0], a_ne[1], a_ne[2]};
            o[dim] += b_ne[dim];
            run_judged(
                s, {input(type, a, 513, 3, 2), input(type, b, b_ne[0], b_ne[1], b_ne[2])}, op, line,
                "513 x 3 x 2",
                [&](const std::vector<In>&) {
                    std::vector<Want> w;
                    for (int i2 = 0; i2 < o[2]; i2++)
                        for (int i1 = 0; i1 < o[1]; i1++)
                            for (int i0 = 0; i0 < o[0]; i0++) {
                                int i[3] = {i0, i1, i2};
                                // An output coordinate below a's extent on the joined dimension
                                // reads a. Otherwise that extent is subtracted and b is read. For
                                // example, with dimension 0, out (520, 1, 0) reads b at 7 + 31·1 =
                                // 38.
                                const bool in_a = i[dim] < a_ne[dim];
                                if (!in_a)
                                    i[dim] -= a_ne[dim];
                                const int* ne = in_a ? a_ne : b_ne;
                                const size_t at =
                                    i[0] + (size_t)ne[0] * (i[1] + (size_t)ne[1] * i[2]);
                                w.push_back(Want{in_a ? a[at] : b[at]});
                            }
                    return w;
                },
                [&](size_t i) { return fmt("out[%zu]", i); });
            lines.push_back(line);
        }
    }
}

void run_pad(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    const OpBuild op = [](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        // Adds 3 columns and 1 row, so 510 × 3 becomes 513 × 4.
        return ggml_pad(ctx, t[0], 3, 1, 0, 0);
    };
    for (ggml_type type : float_types_for(s, op, 1)) {
        OpLine line{tname(type), {}, {}, "bit-exact: the input, then zeros", {}};
        // Values start at 1, so no input element can be confused with padding.
        std::vector<float> x(510 * 3);
        for (size_t i = 0; i < x.size(); i++)
            x[i] = (float)i + 1.0f;
        run_judged(
            s, {input(type, x, 510, 3)}, op, line, "510 x 3 padded by 3 x 1",
            [&](const std::vector<In>&) {
                std::vector<Want> w;
                // The first 3 rows and 510 columns are the input, and everything in row 3 or past
                // column 509 is zero.
                for (int r = 0; r < 4; r++)
                    for (int c = 0; c < 513; c++)
                        w.push_back(Want{r < 3 && c < 510 ? x[(size_t)r * 510 + c] : 0.0});
                return w;
            },
            [&](size_t i) { return fmt("column %zu, row %zu of 513 x 4", i % 513, i / 513); });
        lines.push_back(line);
    }
}

void run_repeat(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    const OpBuild op = [](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        const int64_t* ne = t[0]->ne;  // 7 x 3 x 2 to 525 x 3 x 4
        // The target is 75 times as wide and twice as deep, giving 525 × 3 × 4.
        return ggml_repeat(ctx, t[0],
                           ggml_new_tensor_3d(ctx, t[0]->type, ne[0] * 75, ne[1], ne[2] * 2));
    };
    for (ggml_type type : float_types_for(s, op, 1)) {
        OpLine line{tname(type), {}, {}, "bit-exact: the input repeated along each dimension", {}};
        std::vector<float> x(7 * 3 * 2);
        for (size_t i = 0; i < x.size(); i++)
            x[i] = (float)i + 0.5f;
        run_judged(
            s, {input(type, x, 7, 3, 2)}, op, line, "7 x 3 x 2 to 525 x 3 x 4",
            [&](const std::vector<In>&) {
                std::vector<Want> w;
                // Out (i0, i1, i2) reads input (i0 mod 7, i1, i2 mod 2). For example, out (100, 2,
                // 3) reads x[2 + 7·(2 + 3·1)] = x[37]. Values of i + 0.5 are distinct, so a wrong
                // source shows.
                for (int i2 = 0; i2 < 4; i2++)
                    for (int i1 = 0; i1 < 3; i1++)
                        for (int i0 = 0; i0 < 525; i0++)
                            w.push_back(Want{x[(i0 % 7) + 7 * (i1 + 3 * (i2 % 2))]});
                return w;
            },
            [&](size_t i) { return fmt("out[%zu] of 525 x 3 x 4", i); });
        lines.push_back(line);
    }
}

}  // namespace bcheck::ops
