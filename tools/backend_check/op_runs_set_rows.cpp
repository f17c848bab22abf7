// --op runs of SET_ROWS: rows of an f32 or f16 source scattered into every
// destination type the Vulkan back end takes, by i32 or i64 indices.
#include "backend_check/ggml_faults.h"
#include "backend_check/op_kit.h"

#include <ggml.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace bcheck::ops {

namespace {

// How the family fills and judges a destination type; null where it cannot.
struct Dest {
    const QuantRange* range = nullptr;  // integers and halves at scale 1
    bool q1_0 = false;
    bool iq4_nl = false;
    bool floats = false;
};

Dest dest_of(ggml_type t)
{
    Dest d;
    const std::string n = tname(t);
    d.floats = is_float_format(t);
    d.range = n == q2_0_range.type ? &q2_0_range : quant_range(n);
    d.q1_0 = n == "q1_0";
    d.iq4_nl = n == "iq4_nl";
    return d;
}

bool fillable(const Dest& d)
{
    return d.floats || d.range || d.q1_0 || d.iq4_nl;
}

// The source rows, `count` values, whole blocks of the destination's type.
std::vector<float> source_values(const Dest& d, size_t count)
{
    if (d.range)
        return quant_input(*d.range, (int)(count / 32));
    if (d.q1_0)
        return q1_0_input((int)(count / 128));
    if (d.iq4_nl)
        return iq4_nl_input((int)(count / 32));
    const std::vector<float> e = edge_values();
    std::vector<float> x(count);
    for (size_t i = 0; i < count; i++)
        x[i] = e[(i + i / 32 * 5) % e.size()];
    return x;
}

// The wants of the source values once in the destination's type.
std::vector<Want> written_wants(const Dest& d, const std::vector<float>& x)
{
    if (d.q1_0)
        return q1_0_wants(x);
    std::vector<Want> w(x.size());
    for (size_t i = 0; i < x.size(); i++)
        w[i] = d.range ? quant_want(*d.range, x[i]) : Want{x[i]};
    return w;
}

// i64 indices are no type encode() fills: their bytes by hand.
Bytes index_bytes(ggml_type t, const std::vector<int>& idx)
{
    Bytes b;
    if (t == GGML_TYPE_I64) {
        std::vector<int64_t> v(idx.begin(), idx.end());
        b.resize(v.size() * sizeof(int64_t));
        std::memcpy(b.data(), v.data(), b.size());
    } else {
        std::vector<int32_t> v(idx.begin(), idx.end());
        b.resize(v.size() * sizeof(int32_t));
        std::memcpy(b.data(), v.data(), b.size());
    }
    return b;
}

const OpBuild set_rows_op = [](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
    return ggml_set_rows(ctx, t[0], t[1], t[2]);
};

std::string shape_text(const SetRowsShape& sh)
{
    std::string s = fmt("%d x %d into %d rows", sh.cols, sh.rows, sh.dst_rows);
    if (sh.planes > 1)
        s += fmt(", %d planes, indices for %d", sh.planes, sh.index_planes);
    return s;
}

// The wants of every destination row (the source row placed there, or what
// it held) and, per row, that source row (-1: none).
std::vector<Want> scatter_wants(const Dest& d, const SetRowsShape& sh,
                                const std::vector<int>& index, const std::vector<In>& ins,
                                std::vector<int>& from)
{
    std::vector<Want> w(ins[0].x.size());
    from.assign(w.size() / sh.cols, -1);
    for (int p = 0; p < sh.planes; p++) {
        const int ip = p % sh.index_planes;
        const std::vector<int> place = set_rows_placement(
            std::vector<int>(index.begin() + ip * sh.rows, index.begin() + (ip + 1) * sh.rows),
            sh.dst_rows);
        for (int r = 0; r < sh.dst_rows; r++) {
            const size_t at = ((size_t)p * sh.dst_rows + r) * sh.cols;
            from[at / sh.cols] = place[r];
            if (place[r] < 0) {
                for (int c = 0; c < sh.cols; c++)
                    w[at + c] = Want{ins[0].x[at + c]};
                continue;
            }
            const size_t src_at = ((size_t)p * sh.rows + place[r]) * sh.cols;
            const std::vector<Want> row =
                written_wants(d, std::vector<float>(ins[1].x.begin() + src_at,
                                                    ins[1].x.begin() + src_at + sh.cols));
            std::copy(row.begin(), row.end(), w.begin() + at);
        }
    }
    return w;
}

void scatter(const Sides& s, ggml_type src, ggml_type idx, ggml_type dst, const SetRowsShape& sh,
             OpLine& line)
{
    const Dest d = dest_of(dst);
    std::vector<float> initial((size_t)sh.cols * sh.dst_rows * sh.planes);
    for (size_t i = 0; i < initial.size(); i++)
        initial[i] = -(float)(1 + i % 251);  // integers bf16 holds too
    std::vector<int> index;
    for (int p = 0; p < sh.index_planes; p++) {
        const std::vector<int> one = set_rows_index(sh.rows, sh.dst_rows, p);
        index.insert(index.end(), one.begin(), one.end());
    }
    std::vector<In> ins = {input(dst, initial, sh.cols, sh.dst_rows, sh.planes),
                           input(src, source_values(d, (size_t)sh.cols * sh.rows * sh.planes),
                                 sh.cols, sh.rows, sh.planes),
                           input(idx, {}, sh.rows, sh.index_planes)};
    const std::vector<Bytes> bytes = {encode(ins[0]), encode(ins[1]), index_bytes(idx, index)};
    std::vector<int> from;
    const std::vector<Want> w = scatter_wants(d, sh, index, ins, from);
    const std::string text = shape_text(sh);
    const Label label = [&](size_t i) {
        const size_t row = i / sh.cols;
        const int r = (int)(row % sh.dst_rows), p = (int)(row / sh.dst_rows);
        const std::string whence = from[row] < 0 ? "unwritten" : fmt("source row %d", from[row]);
        return fmt("%s: plane %d, row %d (%s), column %zu", text.c_str(), p, r, whence.c_str(),
                   i % sh.cols);
    };
    run_encoded(s, ins, bytes, set_rows_op, line, text, (int)w.size(),
                [&](Tally& t, const Result& r, bool) { judge_wants(t, r, w, label); });
}

std::string set_rows_rule(const Dest& d)
{
    if (d.floats)
        return "bit-exact: each written row as CPY converts it (the nearest value, ties to even, "
               "past the largest to inf), every other row as it was";
    if (d.q1_0)
        return "each written block ±d, d = mean|x| as f16, by sign; a zero is a tie (either "
               "sign); every other row as it was";
    if (d.iq4_nl)
        return "bit-exact on blocks of iq4_nl's grid values (d = 1; values between them move the "
               "least-squares scale, so none is judged); every other row as it was";
    return "as CPY: the integers bit-exact at scale 1, a half (on the rounding boundary) either "
           "neighbour; every other row as it was";
}

// ggml_set_rows asserts an f32 source in ggml 0.9.7 (ggml.c:3871) and takes
// f16 too in 0.29.0 (ggml.c:4073); releases between are not read here, and
// a node the release refuses is never built, as its assertion ends the process.
bool takes_f16_source()
{
    int major = 0, minor = 0;
    return std::sscanf(ggml_version(), "%d.%d", &major, &minor) == 2 && (major > 0 || minor >= 29);
}

}  // namespace

void run_set_rows(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    (void)name;
    for (int t = 0; t < GGML_TYPE_COUNT; t++) {
        const ggml_type dst = (ggml_type)t;
        const ggml_type_traits* tr = ggml_get_type_traits(dst);
        if (!tr || tr->blck_size <= 0 || tr->type_size == 0 || !tr->type_name)
            continue;
        const Dest d = dest_of(dst);
        const int block = (int)tr->blck_size;
        for (ggml_type src : {GGML_TYPE_F32, GGML_TYPE_F16}) {
            if (src == GGML_TYPE_F16 && !takes_f16_source())
                continue;
            for (ggml_type idx : {GGML_TYPE_I32, GGML_TYPE_I64}) {
                if (!supports(
                        s.vk,
                        {input(dst, {}, block, 4), input(src, {}, block, 2), input(idx, {}, 2)},
                        set_rows_op))
                    continue;
                OpLine line{fmt("%s %s -> %s", tname(src), tname(idx), tname(dst)),
                            {},
                            {},
                            set_rows_rule(d),
                            {}};
                if (!fillable(d)) {
                    line.notes.push_back("not judged: no values of this type are known in advance");
                    lines.push_back(line);
                    continue;
                }
                // the dispatch's edge (512 rows of a workgroup each) depends on
                // the destination alone: once, from f32 by i32
                const bool first = src == GGML_TYPE_F32 && idx == GGML_TYPE_I32;
                for (const SetRowsShape& sh : set_rows_shapes(block))
                    if (first || sh.rows < 512)
                        scatter(s, src, idx, dst, sh, line);
                line.notes.push_back("no two indices the same: ggml.h leaves overlapping "
                                     "destination rows undefined");
                lines.push_back(line);
            }
        }
    }
}

}  // namespace bcheck::ops
