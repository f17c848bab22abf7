// --op's runs of rope at large positions and of sizes around the Vulkan
// back end's dispatch limits (op_families_rope_limits.h holds the values).
#include "backend_check/op_families_rope_limits.h"
#include "backend_check/op_kit.h"

#include <ggml.h>

#include <cmath>
#include <cstring>

namespace bcheck::ops {

namespace {

// ---- rope ----------------------------------------------------------------------

int ggml_mode(RopeMode m)
{
    // vision leaves the switch to the final return, so every RopeMode value maps to a ggml rope
    // type.
    switch (m) {
    case RopeMode::normal: return GGML_ROPE_TYPE_NORMAL;
    case RopeMode::neox: return GGML_ROPE_TYPE_NEOX;
    case RopeMode::mrope: return GGML_ROPE_TYPE_MROPE;
    case RopeMode::imrope: return GGML_ROPE_TYPE_IMROPE;
    case RopeMode::vision: break;
    }
    return GGML_ROPE_TYPE_VISION;
}

bool multi(RopeMode m)
{
    // mrope, imrope and vision go through ggml_rope_multi and take four position streams; normal
    // and neox take one.
    return m != RopeMode::normal && m != RopeMode::neox;
}

ggml_tensor* rope_node(ggml_context* ctx, ggml_tensor* a, ggml_tensor* pos, const RopeShape& s)
{
    // Plain rope: no frequency factors, n_ctx_orig 0, freq_scale 1, ext_factor 0, attn_factor 1
    // and both beta values 0, so only the base and the positions shape the angles.
    const float base = (float)rope_base;
    if (!multi(s.mode))
        return ggml_rope_ext(ctx, a, pos, nullptr, s.n_dims, ggml_mode(s.mode), 0, base, 1.0f, 0.0f,
                             1.0f, 0.0f, 0.0f);
    // ggml_rope_multi takes a plain int[4], so the shape's sections are copied into one.
    int sections[4] = {s.sections[0], s.sections[1], s.sections[2], s.sections[3]};
    return ggml_rope_multi(ctx, a, pos, nullptr, s.n_dims, sections, ggml_mode(s.mode), 0, base,
                           1.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

// The position tensor of n tokens: one stream, or four one after the other.
std::vector<float> rope_pos_input(RopeMode m, const std::vector<RopePos>& pos)
{
    std::vector<float> p;
    // For the multi modes stream 0 of every token comes first, then stream 1, and so on: 4·n
    // values. Otherwise there are n values, handed over as floats and stored as I32.
    for (int stream = 0; stream < (multi(m) ? 4 : 1); stream++)
        for (const RopePos& t : pos)
            p.push_back((float)t.p[stream]);
    return p;
}

OpBuild rope_op(const RopeShape& s)
{
    return [s](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return rope_node(ctx, t[0], t[1], s);
    };
}

const int rope_heads = 2;

// One graph: every position of rope_positions() as a token of two heads.
void rope_shape(const Sides& s, ggml_type type, const RopeShape& sh, OpLine& line)
{
    std::vector<RopePos> pos;
    for (int32_t q : rope_positions())
        pos.push_back(rope_pos(q));
    const int n = (int)pos.size();
    const std::vector<float> p = rope_pos_input(sh.mode, pos);
    std::vector<float> x;
    // x holds n tokens of rope_heads rows, each ne0 long. Each row's values come from rope_row at
    // index t·heads + h, so every row differs.
    for (int t = 0; t < n; t++)
        for (int h = 0; h < rope_heads; h++) {
            const std::vector<float> row = rope_row(sh.ne0, t * rope_heads + h);
            x.insert(x.end(), row.begin(), row.end());
        }
    const int ne0 = sh.ne0;
    // The first input is ne0 × heads × tokens, and the second is the I32 position vector, whose
    // length is 4·n for the multi modes.
    run_judged(
        s, {input(type, x, ne0, rope_heads, n), input(GGML_TYPE_I32, p, (int64_t)p.size())},
        rope_op(sh), line, fmt("head %d, n_dims %d", ne0, sh.n_dims),
        [&](const std::vector<In>& ins) {
            std::vector<Want> w;
            // Row r of the output is token r / rope_heads, so both heads of a token are judged at
            // that token's position.
            for (int r = 0; r < n * rope_heads; r++) {
                const std::vector<float> row(ins[0].x.begin() + (size_t)r * ne0,
                                             ins[0].x.begin() + (size_t)(r + 1) * ne0);
                for (const Want& e : rope_wants(sh, row, pos[r / rope_heads], format_of(type)))
                    w.push_back(e);
            }
            return w;
        },
        [&, ne0](size_t i) {
            // Element i lies in row i / ne0; the position printed is the token's stream 0.
            const size_t r = i / ne0;
            return fmt("position %d, head %d, n_dims %d, channel %zu (head %zu)",
                       pos[r / rope_heads].p[0], ne0, sh.n_dims, i % ne0, r % rope_heads);
        });
}

// Rows of 2 (one pair) at small positions, as many as limit_rope_rows() says.
void rope_rows(const Sides& s, OpLine& line)
{
    // A single rotated pair, normal mode, as the line's label promises.
    const RopeShape sh = {RopeMode::normal, 2, 2};
    for (int64_t rows : limit_rope_rows()) {
        std::vector<float> x((size_t)rows * 2), p((size_t)rows);
        for (size_t i = 0; i < x.size(); i++)
            x[i] = limit_value((int64_t)i);
        for (int64_t r = 0; r < rows; r++)
            p[r] = (float)(r % 2048);
        // With ne0 = 2, one head and rows tokens, the row count lands in the token dimension.
        run_judged(
            s, {input(GGML_TYPE_F32, x, 2, 1, rows), input(GGML_TYPE_I32, p, rows)}, rope_op(sh),
            line, fmt("%lld rows", (long long)rows),
            [&](const std::vector<In>&) {
                // The wants are built from x and p directly; with f32 input the stored values are
                // the same.
                std::vector<Want> w;
                for (int64_t r = 0; r < rows; r++)
                    for (const Want& e : rope_wants(sh, {x[2 * r], x[2 * r + 1]},
                                                    rope_pos((int32_t)p[r]), Format::f32))
                        w.push_back(e);
                return w;
            },
            [rows](size_t i) {
                return fmt("row %zu of %lld, channel %zu", i / 2, (long long)rows, i % 2);
            });
    }
}

// ---- dispatch limits: judging rows -----------------------------------------------

std::vector<float> limit_values(int64_t n, float scale = 1.0f)
{
    // n successive values of limit_value, each multiplied by scale.
    std::vector<float> x((size_t)n);
    for (int64_t i = 0; i < n; i++)
        x[i] = limit_value(i) * scale;
    return x;
}

std::string limit_rule(const std::string& base)
{
    // The base rule of a limit line with the sizes it covers appended.
    return base + "; sizes on both sides of where ggml-vulkan splits the dispatch (512 and "
                  "512·512 per dimension) and of the least workgroup count Vulkan allows (65535)";
}

}  // namespace

// ---- rope ----------------------------------------------------------------------

void run_rope(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    // One line per type and mode that Vulkan takes. The probe shape is the last rope_shapes()
    // entry of that mode, because the inner loop overwrites it.
    for (ggml_type type : {GGML_TYPE_F32, GGML_TYPE_F16, GGML_TYPE_BF16}) {
        for (RopeMode m : rope_modes()) {
            RopeShape probe = {};
            for (const RopeShape& sh : rope_shapes())
                if (sh.mode == m)
                    probe = sh;
            // The probe uses two heads of three tokens with empty data, and 12 positions for the
            // multi modes (4 streams × 3). Only the Vulkan back end is asked, and a refused
            // combination yields no line at all.
            if (!supports(
                    s.vk,
                    {input(type, {}, probe.ne0, 2, 3), input(GGML_TYPE_I32, {}, multi(m) ? 12 : 3)},
                    rope_op(probe)))
                continue;
            OpLine line{fmt("%s, %s", tname(type), rope_mode_name(m)), {}, {}, rope_rule(), {}};
            // ggml_compute_forward_rope takes f32 and f16 and aborts on any other
            // type, on a worker thread
            line.run_cpu = type == GGML_TYPE_F32 || type == GGML_TYPE_F16;
            if (!line.run_cpu)
                line.notes.push_back("not run on the CPU back end: its rope aborts on this type "
                                     "(ggml-cpu/ops.cpp, ggml_compute_forward_rope)");
            for (const RopeShape& sh : rope_shapes())
                if (sh.mode == m)
                    rope_shape(s, type, sh, line);
            lines.push_back(line);
        }
    }
    // The row-limit line is added only when Vulkan takes f32 normal rope of one pair.
    if (!supports(s.vk, {input(GGML_TYPE_F32, {}, 2, 1, 3), input(GGML_TYPE_I32, {}, 3)},
                  rope_op({RopeMode::normal, 2, 2})))
        return;
    OpLine rows{"f32, normal, rows at the dispatch limits", {}, {}, "", {}};
    rows.rule = limit_rule("as the other lines: rows of one pair at positions below 2048, "
                           "rows past 65535 moved into z in steps of 32768");
    rope_rows(s, rows);
    lines.push_back(rows);
}

// ---- dispatch limits ---------------------------------------------------------------

void run_limits_elementwise(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    // The name chooses ADD with two inputs; any other name builds ABS with one.
    const bool add = std::strcmp(name, "ADD") == 0;
    const OpBuild op = [add](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return add ? ggml_add(ctx, t[0], t[1]) : ggml_abs(ctx, t[0]);
    };
    if (!supports(s.vk, std::vector<In>(add ? 2 : 1, input(GGML_TYPE_F32, {}, 4, 2)), op))
        return;
    OpLine line{"f32, elements at the dispatch limits", {}, {}, "", {}};
    line.rule = limit_rule("bit-exact: integers, whose sums and magnitudes f32 holds");
    for (int64_t n : limit_element_counts()) {
        std::vector<In> ins = {input(GGML_TYPE_F32, limit_values(n), n)};
        if (add)
            ins.push_back(input(GGML_TYPE_F32, limit_values(n, -0.5f), n));
        run_judged(
            s, ins, op, line, fmt("%lld elements", (long long)n),
            [&](const std::vector<In>& in) {
                std::vector<Want> w((size_t)n);
                for (int64_t i = 0; i < n; i++)
                    w[i].want = add ? (double)in[0].x[i] + in[1].x[i] : std::fabs(in[0].x[i]);
                return w;
            },
            [n](size_t i) { return fmt("element %zu of %lld", i, (long long)n); });
    }
    lines.push_back(line);
}

namespace {

const float limit_eps = 1e-6f;
const int limit_row = 3;  // values a row

// Rows (a, -b, c/4) of successive limit values: a mean near 0, so that a
// variance taken as E[x²] - mean² does not cancel (the NORM lines show that
// fault), and a shape that differs from row to row. soft_max's rows scaled
// so that no probability is 0.
std::vector<float> spread_rows(std::vector<float> x, float scale)
{
    // Each full triple (a, b, c) becomes (a, -b, c/4), for example (5, 6, 7) → (5, -6, 1.75). A
    // trailing partial triple is left as it is, because i + 2 must be in range. Every value is
    // then scaled.
    for (size_t i = 0; i + 2 < x.size(); i += limit_row) {
        x[i + 1] = -x[i + 1];
        x[i + 2] /= 4.0f;
    }
    for (float& v : x)
        v *= scale;
    return x;
}

// The wants of one row of limit_row values for the operation.
std::vector<Want> row_wants(const std::string& op, const std::vector<float>& x)
{
    if (op == "SUM_ROWS")
        return {Want{exact_sum(x)}};
    if (op == "ARGMAX") {
        // The first strict maximum wins; on a tie the earlier index stays.
        size_t best = 0;
        for (size_t i = 1; i < x.size(); i++)
            best = x[i] > x[best] ? i : best;  // the values of a row are distinct
        return {Want{(double)best}};
    }
    if (op == "SOFT_MAX")
        return soft_max_wants(SoftMaxRow{"", x, {}, 1.0f, false, 0.0f}, 1.0f);
    // Any other op reaching here is taken as NORM or RMS_NORM and judged by norm_wants with the
    // same eps as the graph.
    return norm_wants(op, x, limit_eps);
}

std::string row_rule(const std::string& op)
{
    if (op == "SUM_ROWS")
        return "bit-exact: rows of three integers";
    if (op == "ARGMAX")
        return "the index of the row's maximum (its three values differ)";
    if (op == "SOFT_MAX")
        return "within (n + 8 + 2|x - max|)·2^-24 relative, as the SOFT_MAX lines";
    return "within (n + 8)·2^-24 of the row's scale, as the " + op + " lines; eps = 1e-6";
}

ggml_tensor* row_node(ggml_context* ctx, const std::string& op, ggml_tensor* a)
{
    if (op == "SUM_ROWS")
        return ggml_sum_rows(ctx, a);
    if (op == "ARGMAX")
        return ggml_argmax(ctx, a);
    if (op == "SOFT_MAX")
        return ggml_soft_max(ctx, a);
    if (op == "NORM")
        return ggml_norm(ctx, a, limit_eps);
    // Every name not matched above builds RMS_NORM.
    return ggml_rms_norm(ctx, a, limit_eps);
}

// rows of limit_row values laid out as ne[1..3]; rows() of them in all.
void judged_rows(const Sides& s, const std::string& op, const int64_t ne[3], OpLine& line,
                 const std::string& label)
{
    // ne here holds the counts of the tensor's dimensions 1 to 3; each row is limit_row wide, and
    // the product is the number of rows.
    const int64_t rows = ne[0] * ne[1] * ne[2];
    std::vector<float> x = limit_values(rows * limit_row);
    // SOFT_MAX values are scaled by 1/256 and the norms are left at scale 1; SUM_ROWS and ARGMAX
    // keep the raw increasing values.
    if (op == "SOFT_MAX" || op == "NORM" || op == "RMS_NORM")
        x = spread_rows(x, op == "SOFT_MAX" ? 1.0f / 256.0f : 1.0f);
    const OpBuild build = [op](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return row_node(ctx, op, t[0]);
    };
    // SUM_ROWS and ARGMAX yield one value per row and the others a whole row, which both the wants
    // and the element labels must follow.
    const int per_row = op == "SUM_ROWS" || op == "ARGMAX" ? 1 : limit_row;
    run_judged(
        s, {input(GGML_TYPE_F32, x, limit_row, ne[0], ne[1], ne[2])}, build, line, label,
        [&](const std::vector<In>&) {
            std::vector<Want> w;
            w.reserve((size_t)(rows * per_row));
            // The wants are taken row by row from x, after it has been spread, which is the data
            // the graph was given.
            for (int64_t r = 0; r < rows; r++)
                for (const Want& e :
                     row_wants(op, std::vector<float>(x.begin() + r * limit_row,
                                                      x.begin() + (r + 1) * limit_row)))
                    w.push_back(e);
            return w;
        },
        [label, per_row](size_t i) {
            return fmt("%s: row %zu, element %zu", label.c_str(), i / per_row, i % per_row);
        });
}

// The line of a row-wise operation at the limits; false where the back end
// does not take it in f32.
bool limits_rows_line(const Sides& s, const std::string& op, OpLine& line)
{
    const OpBuild build = [op](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return row_node(ctx, op, t[0]);
    };
    // The probe is a 3 × 2 f32 tensor; a refusal leaves the caller with no line.
    if (!supports(s.vk, {input(GGML_TYPE_F32, {}, limit_row, 2)}, build))
        return false;
    line = OpLine{"f32, rows at the dispatch limits", {}, {}, limit_rule(row_rule(op)), {}};
    return true;
}

}  // namespace

// SUM_ROWS, ARGMAX, SOFT_MAX and NORM: one workgroup per row, the rows
// spread over x, y and z at 512 and 512·512.
void run_limits_rows(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    const std::string op = name;
    OpLine line;
    if (!limits_rows_line(s, op, line))
        return;
    // SOFT_MAX and NORM get the count list that limit_row_counts gives for costly operations.
    const bool costly = op == "SOFT_MAX" || op == "NORM";
    for (int64_t rows : limit_row_counts(costly)) {
        // norm.comp takes its row as sum_rows.comp and soft_max.comp do
        // (z·512·512 + y·512 + x); 262145 of its rows take ten seconds here
        if (op == "NORM" && rows > 512 * 512)
            continue;
        const int64_t ne[3] = {rows, 1, 1};
        judged_rows(s, op, ne, line, fmt("%lld rows", (long long)rows));
    }
    lines.push_back(line);
}

// RMS_NORM puts rows, channels and samples whole into x, y and z.
void run_limits_rms_norm(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    const std::string op = name;
    OpLine line;
    if (!limits_rows_line(s, op, line))
        return;
    // Each dimension takes each count in turn while the other two stay at 1.
    const char* dims[3] = {"rows (ne1)", "channels (ne2)", "samples (ne3)"};
    for (int d = 0; d < 3; d++)
        for (int64_t n : limit_group_counts()) {
            if (d > 0 && n <= min_group_limit)
                continue;  // y and z: only past the limit, 512 threads a row are costly here
            int64_t ne[3] = {1, 1, 1};
            ne[d] = n;
            judged_rows(s, op, ne, line, fmt("%lld %s", (long long)n, dims[d]));
        }
    lines.push_back(line);
}

// GET_ROWS: the gathered rows go whole into y, the index's batches into z;
// both are clamped to the limit and the shader loops over the rest.
void run_limits_get_rows(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    const OpBuild op = [](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        return ggml_get_rows(ctx, t[0], t[1]);
    };
    if (!supports(s.vk, {input(GGML_TYPE_F32, {}, 2, 3), input(GGML_TYPE_I32, {}, 2)}, op))
        return;
    OpLine line{"f32 i32 -> f32, gathers at the dispatch limits", {}, {}, "", {}};
    line.rule = limit_rule("bit-exact: each row as the table holds it");
    // Gather mode draws from a 1000-row table, so index values can reach 999.
    const int table_rows = 1000;
    for (int64_t n : limit_group_counts()) {
        for (bool batches : {false, true}) {
            // gathered rows: a table of 1000 rows, n indices; batches: n tables
            // of 3 rows, one index each
            const int64_t tables = batches ? n : 1, rows = batches ? 3 : table_rows;
            const int64_t picks = batches ? 1 : n;
            std::vector<float> idx((size_t)(picks * tables));
            for (size_t j = 0; j < idx.size(); j++)
                idx[j] = batches ? (float)(j % 3) : (float)((j * 7919) % table_rows);
            // Each table row holds 2 columns, so tables × rows × 2 values in all.
            const std::vector<float> a = limit_values(2 * rows * tables);
            const std::string label =
                fmt("%lld %s", (long long)n, batches ? "batches of one row" : "rows gathered");
            run_judged(
                s,
                {input(GGML_TYPE_F32, a, 2, rows, tables),
                 input(GGML_TYPE_I32, idx, picks, tables)},
                op, line, label,
                [&](const std::vector<In>&) {
                    std::vector<Want> w;
                    for (size_t j = 0; j < idx.size(); j++) {
                        // t is the table of pick j. With one pick per table in batch mode t = j;
                        // in gather mode picks = n, so t is always 0.
                        const size_t t = j / picks;
                        for (int c = 0; c < 2; c++)
                            w.push_back(Want{a[(t * rows + (size_t)idx[j]) * 2 + c]});
                    }
                    return w;
                },
                [label](size_t i) {
                    return fmt("%s: pick %zu, column %zu", label.c_str(), i / 2, i % 2);
                });
        }
    }
    lines.push_back(line);
}

// CPY to f16 and CONT of a transposed view, past the element-wise splits.
void run_limits_copy(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    // The name chooses CONT of a transposed view; any other name copies into a fresh f16 tensor
    // shaped like the input.
    const bool cont = std::strcmp(name, "CONT") == 0;
    const OpBuild op = [cont](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        if (cont)
            return ggml_cont(ctx, ggml_transpose(ctx, t[0]));
        return ggml_cpy(ctx, t[0], ggml_new_tensor(ctx, GGML_TYPE_F16, 4, t[0]->ne));
    };
    // The probe is a 4 × 2 f32 tensor; a refusal leaves the operation with no line.
    if (!supports(s.vk, {input(GGML_TYPE_F32, {}, 4, 2)}, op))
        return;
    OpLine line{cont ? "f32, transposed, elements at the dispatch limits"
                     : "f32 -> f16, elements at the dispatch limits",
                {},
                {},
                "",
                {}};
    line.rule = limit_rule("bit-exact: integers below 2048, which f16 holds");
    for (int64_t n : limit_element_counts()) {
        // CONT runs 2 rows of ceil(n/2), so an odd n gains one element: n = 65537 gives 32769
        // columns and 65538 elements.
        const int64_t cols = cont ? (n + 1) / 2 : n, rows = cont ? 2 : 1;
        const std::vector<float> x = limit_values(cols * rows);
        run_judged(
            s, {input(GGML_TYPE_F32, x, cols, rows)}, op, line,
            fmt("%lld elements", (long long)(cols * rows)),
            [&](const std::vector<In>&) {
                std::vector<Want> w(x.size());
                for (int64_t r = 0; r < rows; r++)
                    for (int64_t c = 0; c < cols; c++)  // out is rows wide when transposed
                        w[cont ? c * rows + r : r * cols + c].want = x[r * cols + c];
                return w;
            },
            [cols, rows](size_t i) {
                return fmt("element %zu of %lld", i, (long long)(cols * rows));
            });
    }
    lines.push_back(line);
}

}  // namespace bcheck::ops
