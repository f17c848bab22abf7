#include "backend_check/op_kit.h"

#include "backend_check/ggml_faults.h"

#include "base/splitmix64.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace bcheck::ops {
// ---- tensors in and out -------------------------------------------------------

In input(ggml_type type, std::vector<float> x, int64_t ne0, int64_t ne1, int64_t ne2, int64_t ne3)
{
    return {type, {ne0, ne1, ne2, ne3}, std::move(x)};
}

bool is_float_format(ggml_type t)
{
    return t == GGML_TYPE_F32 || t == GGML_TYPE_F16 || t == GGML_TYPE_BF16;
}

Format format_of(ggml_type t)
{
    if (t == GGML_TYPE_F16)
        return Format::f16;
    if (t == GGML_TYPE_BF16)
        return Format::bf16;
    return Format::f32;
}

const char* tname(ggml_type t)
{
    return ggml_type_name(t);
}

// A quantised type's rows: through ggml's reference quantiser where the
// values are ones it keeps exact (quant_ranges); otherwise seeded random
// blocks, read back by ggml's decoder (some quantisers take seconds to
// build their grids, and any bytes are a table to gather from).
static Bytes quantise(ggml_type t, const std::vector<float>& x, int64_t row)
{
    const int64_t rows = (int64_t)x.size() / row;
    Bytes b(ggml_row_size(t, row) * rows);
    if (quant_range(tname(t))) {
        ggml_get_type_traits(t)->from_float_ref(x.data(), b.data(), (int64_t)x.size());
        return b;
    }
    // Blocks whose scale sits at the format's edge (an E8M0 of 0xff is NaN,
    // a scale near 2^127 overflows) are drawn again: the edge of interest
    // here is the gather's, not the decoder's.
    const ggml_type_traits* tr = ggml_get_type_traits(t);
    std::vector<float> v(tr->blck_size);
    uint64_t state = 0x5eed0000u + (uint64_t)t;
    for (size_t at = 0; at < b.size(); at += tr->type_size) {
        for (int tries = 0; tries < 64; tries++) {
            for (size_t i = 0; i < tr->type_size; i++)
                b[at + i] = (unsigned char)(base::splitmix64(state) >> 56);
            tr->to_float(&b[at], v.data(), tr->blck_size);
            bool sane = true;
            for (float f : v)
                sane = sane && std::fabs(f) < 1e30f;
            if (sane)
                break;
        }
    }
    return b;
}

std::vector<float> decode(ggml_type t, const Bytes& b)
{
    std::vector<float> v;
    if (t == GGML_TYPE_F32)
        return as<float>(b);
    if (t == GGML_TYPE_I32) {
        for (int32_t i : as<int32_t>(b))
            v.push_back((float)i);
        return v;
    }
    if (t == GGML_TYPE_F16 || t == GGML_TYPE_BF16) {
        for (uint16_t h : as<uint16_t>(b))
            v.push_back(t == GGML_TYPE_F16 ? f16_value(h) : bf16_value(h));
        return v;
    }
    const ggml_type_traits* tr = ggml_get_type_traits(t);
    const int64_t n = (int64_t)(b.size() / tr->type_size) * tr->blck_size;
    v.resize(n);
    tr->to_float(b.data(), v.data(), n);
    return v;
}

// The bytes of an input in its type; its values become the stored ones.
Bytes encode(In& in)
{
    Bytes b;
    std::vector<float>& x = in.x;
    if (in.type == GGML_TYPE_F32) {
        b.resize(x.size() * 4);
        std::memcpy(b.data(), x.data(), b.size());
    } else if (in.type == GGML_TYPE_I32) {
        std::vector<int32_t> i(x.begin(), x.end());
        b.resize(i.size() * 4);
        std::memcpy(b.data(), i.data(), b.size());
    } else if (in.type == GGML_TYPE_F16 || in.type == GGML_TYPE_BF16) {
        std::vector<uint16_t> h;
        for (float v : x)
            h.push_back(in.type == GGML_TYPE_F16 ? f16_bits(v) : bf16_bits(v));
        b.resize(h.size() * 2);
        std::memcpy(b.data(), h.data(), b.size());
    } else {
        b = quantise(in.type, x, in.ne[0]);
    }
    x = decode(in.type, b);
    return b;
}

static std::vector<ggml_tensor*> new_inputs(ggml_context* ctx, const std::vector<In>& ins)
{
    std::vector<ggml_tensor*> t;
    for (const In& in : ins) {
        t.push_back(ggml_new_tensor_4d(ctx, in.type, in.ne[0], in.ne[1], in.ne[2], in.ne[3]));
        ggml_set_input(t.back());
    }
    return t;
}

namespace {

// Back ends whose context an abort left in the middle of a graph, each with
// the fresh one on the same device that takes its later graphs.
std::vector<std::pair<ggml_backend*, ggml_backend*>> renewed;

ggml_backend* live(ggml_backend* b)
{
    for (const auto& r : renewed)
        if (r.first == b)
            return r.second;
    return b;
}

void renew(ggml_backend* original)
{
    ggml_backend* old = live(original);
    ggml_backend* fresh = ggml_backend_dev_init(ggml_backend_get_device(old), nullptr);
    if (!fresh)
        return;
    if (old != original)
        ggml_backend_free(old);
    for (auto& r : renewed)
        if (r.first == original) {
            r.second = fresh;
            return;
        }
    renewed.push_back({original, fresh});
}

}  // namespace

void release_renewed()
{
    for (const auto& r : renewed)
        ggml_backend_free(r.second);
    renewed.clear();
}

Result run_op(ggml_backend* original, const std::vector<In>& ins, const std::vector<Bytes>& bytes,
              const OpBuild& op)
{
    ggml_backend* backend = live(original);
    std::vector<ggml_tensor*> t;
    ggml_type out_type = GGML_TYPE_F32;
    Result r;
    // the Vulkan back end computes on this thread: its assertions fail the
    // member; ggml's CPU aborts on its worker threads, where nothing can
    const AbortsThrow aborts(running.backend && std::strcmp(running.backend, "Vulkan") == 0);
    r.run = run_shape(
        backend,
        [&](ggml_context* ctx) {
            t = new_inputs(ctx, ins);
            ggml_tensor* out = op(ctx, t);
            out_type = out->type;
            return out;
        },
        [&] {
            for (size_t i = 0; i < t.size(); i++)
                ggml_backend_tensor_set(t[i], bytes[i].data(), 0, bytes[i].size());
        });
    if (r.run.error.rfind("ggml aborted", 0) == 0)
        renew(original);
    r.format = format_of(out_type);
    if (!r.run.bytes.empty())
        r.got = decode(out_type, r.run.bytes);
    return r;
}

// Whether the back end takes the operation with these inputs' types and shapes.
bool supports(ggml_backend* backend, const std::vector<In>& ins, const OpBuild& op)
{
    const ggml_init_params params = {64 * ggml_tensor_overhead(), nullptr, true};
    ggml_context* ctx = ggml_init(params);
    ggml_tensor* node = op(ctx, new_inputs(ctx, ins));
    const bool yes = node && ggml_backend_supports_op(backend, node);
    ggml_free(ctx);
    return yes;
}

// ---- judging ------------------------------------------------------------------

bool usable(const Result& r, Tally& t, const std::string& label, int members)
{
    if (!r.run.error.empty()) {
        tally_failed(t, label, members, r.run.error);
        return false;
    }
    if (r.run.bytes.empty()) {
        tally_unsupported(t, members);
        return false;
    }
    return true;
}

std::string only_type;

bool wanted(const OpLine& line)
{
    return wanted_type(line, only_type);
}

void run_encoded(const Sides& s, const std::vector<In>& ins, const std::vector<Bytes>& bytes,
                 const OpBuild& op, OpLine& line, const std::string& label, int members,
                 const SideJudge& judge)
{
    running.backend = "Vulkan";
    const Result vk = run_op(s.vk, ins, bytes, op);
    if (usable(vk, line.vk, label, members))
        judge(line.vk, vk, true);
    if (!line.run_cpu)
        return;
    running.backend = "CPU";
    const Result cpu = run_op(s.cpu, ins, bytes, op);
    if (usable(cpu, line.cpu, label, members))
        judge(line.cpu, cpu, false);
}

// One graph on both back ends, each judged by `judge` when it gave bytes.
void run_both(const Sides& s, std::vector<In> ins, const OpBuild& op, OpLine& line,
              const std::string& label, int members, const SideJudge& judge)
{
    if (!wanted(line))
        return;
    std::vector<Bytes> bytes;
    for (In& in : ins)
        bytes.push_back(encode(in));
    run_encoded(s, ins, bytes, op, line, label, members, judge);
}

void judge_wants(Tally& t, const Result& r, const std::vector<Want>& w, const Label& label)
{
    for (size_t i = 0; i < w.size(); i++) {
        const float got = i < r.got.size() ? r.got[i] : std::numeric_limits<float>::quiet_NaN();
        const Verdict v = judge_element(r.format, w[i], got);
        tally(t, v.ok ? std::string() : label(i), v);  // a label only where it shows
    }
}

void run_judged(const Sides& s, std::vector<In> ins, const OpBuild& op, OpLine& line,
                const std::string& label, const Wants& wants, const Label& name, const Seen& seen)
{
    if (!wanted(line))
        return;
    std::vector<Bytes> bytes;
    for (In& in : ins)
        bytes.push_back(encode(in));
    const std::vector<Want> w = wants(ins);
    run_encoded(s, ins, bytes, op, line, label, (int)w.size(),
                [&](Tally& t, const Result& r, bool vulkan) {
                    judge_wants(t, r, w, name);
                    if (seen)
                        seen(w, r, vulkan);
                });
}

// The float formats the back end takes the operation with: out is derived.
std::vector<ggml_type> float_types_for(const Sides& s, const OpBuild& op, int inputs)
{
    std::vector<ggml_type> yes;
    for (ggml_type t : {GGML_TYPE_F32, GGML_TYPE_F16, GGML_TYPE_BF16}) {
        std::vector<In> ins(inputs, input(t, {}, 4, 2));
        if (supports(s.vk, ins, op))
            yes.push_back(t);
    }
    return yes;
}
}  // namespace bcheck::ops
