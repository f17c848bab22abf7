// --op runs of SCALE, CLAMP, LEAKY_RELU and the GLU operations, and the
// notes on the NaN convention of operations ggml defines by a comparison.
#include "backend_check/op_families_act.h"
#include "backend_check/op_kit.h"

#include <ggml.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace bcheck::ops {

// Counts only the elements whose want takes NaN as correct (nan_ok). Index 0 holds Vulkan's counts
// and index 1 the CPU's. A result that is NaN counts in nan, any other result in value, and the
// loop stops at the shorter of the wants and the results.
void see_nans(NanSeen& seen, const std::vector<Want>& w, const Result& r, bool vulkan)
{
    for (size_t i = 0; i < w.size() && i < r.got.size(); i++) {
        if (!w[i].nan_ok)
            continue;
        if (std::isnan(r.got[i]))
            seen.nan[vulkan ? 0 : 1]++;
        else
            seen.value[vulkan ? 0 : 1]++;
    }
}

// Writes one note per side that met at least one nan_ok element and none for a side whose counts
// are both 0. When the line skips the CPU, only the Vulkan side is looked at.
void add_nan_notes(OpLine& line, const NanSeen& seen, const char* name)
{
    for (int side = 0; side < (line.run_cpu ? 2 : 1); side++) {
        if (seen.nan[side] + seen.value[side] == 0)
            continue;
        line.notes.push_back(fmt("a comparison met NaN (%s): NaN %d times, the comparison's value "
                                 "%d; ggml defines %s by comparisons, which a NaN fails, so "
                                 "either is a convention, not a fault",
                                 side == 0 ? "Vulkan" : "CPU", seen.nan[side], seen.value[side],
                                 name));
    }
}

namespace {

const int edge_rows = 17;  // 17 rows of the 35 edge values: past a workgroup of 512

// One element-wise graph per parameter set over the edge rows.
void run_params(const Sides& s, ggml_type type, const OpBuild& op, OpLine& line,
                const std::string& params, const std::function<Want(float)>& want, NanSeen& nans,
                const Seen& more = nullptr)
{
    // cols is set by cycled_edges, and the input is cols wide and edge_rows tall.
    int cols = 0;
    const std::vector<float> x = cycled_edges(edge_rows, 3, cols);
    // Declared outside run_judged so that both the want and the describe lambdas can read it by
    // reference after the first has filled it.
    std::vector<float> stored;
    run_judged(
        s, {input(type, x, cols, edge_rows)}, op, line, params,
        [&](const std::vector<In>& ins) {
            // The wants come from the values the input hands back, ins[0].x, not from x, so they
            // describe what the back ends were actually given.
            stored = ins[0].x;
            std::vector<Want> w;
            for (float v : stored)
                w.push_back(want(v));
            return w;
        },
        [&](size_t i) { return fmt("x = %s, %s", show(stored[i]).c_str(), params.c_str()); },
        [&](const std::vector<Want>& w, const Result& r, bool vk) {
            // NaNs are counted for every line, and then the optional extra check sees the same
            // wants and results; SCALE uses it to count signed zeros.
            see_nans(nans, w, r, vk);
            if (more)
                more(w, r, vk);
        });
}

}  // namespace

// ---- SCALE -----------------------------------------------------------------------

void run_scale(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    // Two passes: false builds ggml_scale and true builds ggml_scale_bias, and each pass gives its
    // own line per type.
    for (bool bias : {false, true}) {
        // op_of makes one graph per parameter set; the types are probed with the first set alone,
        // so every set of a line runs on the types that set accepts.
        auto op_of = [bias](const ScaleParams& p) -> OpBuild {
            return [p, bias](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
                return bias ? ggml_scale_bias(ctx, t[0], p.s, p.b) : ggml_scale(ctx, t[0], p.s);
            };
        };
        const std::vector<ScaleParams> params = scale_params(bias);
        for (ggml_type type : float_types_for(s, op_of(params[0]), 1)) {
            OpLine line{bias ? fmt("%s, with a bias", tname(type)) : tname(type),
                        {},
                        {},
                        scale_rule(bias),
                        {}};
            NanSeen nans;
            // zeros[side][sign] counts results equal to 0 where the want is a -0 marked any_zero.
            // The second index is 1 for a result of -0 and 0 for +0.
            int zeros[2][2] = {};  // [side][+0, -0] where x·s is -0
            for (const ScaleParams& p : params) {
                const std::string text =
                    bias ? fmt("s = %s, b = %s", show(p.s).c_str(), show(p.b).c_str())
                         : fmt("s = %s", show(p.s).c_str());
                run_params(
                    s, type, op_of(p), line, text,
                    [&](float x) {
                        Want w = scale_want(x, p);
                        // For f16 and bf16 outputs a finite want becomes inexact, with a tolerance
                        // of one ulp of that format at the want. An infinite or NaN want keeps its
                        // own judgment.
                        if (format_of(type) != Format::f32 && std::isfinite(w.want)) {
                            w.exact = false;  // f32 arithmetic, then one rounding more
                            w.tol = ulp_at(format_of(type), w.want);
                        }
                        return w;
                    },
                    nans,
                    [&](const std::vector<Want>& w, const Result& r, bool vk) {
                        // A result of -0 and one of +0 both compare equal to 0.0f, so signbit on
                        // the result alone decides which bucket it lands in.
                        for (size_t i = 0; i < w.size() && i < r.got.size(); i++)
                            if (w[i].any_zero && std::signbit(w[i].want) && r.got[i] == 0.0f)
                                zeros[vk ? 0 : 1][std::signbit(r.got[i]) ? 1 : 0]++;
                    });
            }
            // The signed-zero note is written only for plain scale, because with a bias the loop's
            // condition fails at once. Both sides always get a note here, since run_cpu is never
            // cleared for SCALE.
            for (int side = 0; !bias && side < 2; side++)
                line.notes.push_back(
                    fmt("x·s = -0 (%s): -0 %d times, +0 %d (as s·x + 0 gives it); a convention, "
                        "not a fault",
                        side == 0 ? "Vulkan" : "CPU", zeros[side][1], zeros[side][0]));
            add_nan_notes(line, nans, name);
            lines.push_back(line);
        }
    }
}

// ---- CLAMP, LEAKY_RELU ----------------------------------------------------------------

void run_clamp(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    auto op_of = [](const ClampParams& p) -> OpBuild {
        return [p](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
            return ggml_clamp(ctx, t[0], p.lo, p.hi);
        };
    };
    const std::vector<ClampParams> params = clamp_params();
    // The types are probed with the first bounds pair; every other pair then runs on each type
    // that probe accepts.
    for (ggml_type type : float_types_for(s, op_of(params[0]), 1)) {
        OpLine line{tname(type), {}, {}, clamp_rule(), {}};
        NanSeen nans;
        for (const ClampParams& p : params)
            run_params(
                s, type, op_of(p), line,
                fmt("bounds %s, %s", show(p.lo).c_str(), show(p.hi).c_str()),
                [&](float x) { return clamp_want(x, p); }, nans);
        add_nan_notes(line, nans, name);
        lines.push_back(line);
    }
}

void run_leaky_relu(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    auto op_of = [](float slope) -> OpBuild {
        return [slope](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
            return ggml_leaky_relu(ctx, t[0], slope, false);
        };
    };
    // The types are probed with a slope of 0.01. ggml_leaky_relu is built with inplace false, so
    // the output is a new tensor.
    for (ggml_type type : float_types_for(s, op_of(0.01f), 1)) {
        OpLine line{tname(type), {}, {}, leaky_rule(), {}};
        NanSeen nans;
        for (float slope : leaky_slopes())
            run_params(
                s, type, op_of(slope), line, fmt("slope %s", show(slope).c_str()),
                [&](float x) { return leaky_want(x, slope, format_of(type)); }, nans);
        add_nan_notes(line, nans, name);
        lines.push_back(line);
    }
}

// ---- the GLU operations -----------------------------------------------------------------

namespace {

// fused is one tensor whose rows hold a and then g; swapped puts g first; split passes a and g as
// two tensors.
enum class GluForm { fused, swapped, split };

const char* form_name(GluForm f)
{
    return f == GluForm::fused ? "fused" : f == GluForm::swapped ? "swapped" : "split";
}

// The release's enum value of a GLU operation by its name; -1 where it has none.
int glu_op_of(const std::string& name)
{
    // A linear search over the release's GLU names; it gives -1 when no name matches, and run_glu
    // then skips the operation.
    for (int i = 0; i < GGML_GLU_OP_COUNT; i++)
        if (name == ggml_glu_op_name((ggml_glu_op)i))
            return i;
    return -1;
}

OpBuild glu_build(const std::string& name, int op, GluForm form)
{
    // name is captured by value, so the build stays valid after the caller's string is gone.
    return [name, op, form](ggml_context* ctx, const std::vector<ggml_tensor*>& t) {
        ggml_tensor* r = form == GluForm::split
                             ? ggml_glu_split(ctx, t[0], t[1], (ggml_glu_op)op)
                             : ggml_glu(ctx, t[0], (ggml_glu_op)op, form == GluForm::swapped);
        // what ggml_swiglu_oai and ggml_swiglu_clamp set, for every form
        if (name == "SWIGLU_OAI")
            std::memcpy(&r->op_params[2], &glu_oai_alpha, sizeof(float));
        if (name == "SWIGLU_OAI" || name == "SWIGLU_CLAMP")
            std::memcpy(&r->op_params[3], &glu_limit, sizeof(float));
        return r;
    };
}

const int glu_rows = 4;  // of every pair, each row in another order: past a workgroup of 512

// Pair p of row r: the activation input a and the gate g.
void glu_pair(int r, int c, float& a, float& g)
{
    // The index p walks every input-gate combination, shifted by 37 per row, so each row holds all
    // n pairs in another order. Example with 4 inputs and 5 gates (n = 20), r = 1, c = 0: p = 37 %
    // 20 = 17, giving a = as[3] and g = gs[2].
    const std::vector<float> as = glu_inputs(), gs = glu_gates();
    const int n = (int)(as.size() * gs.size());
    const int p = (c + 37 * r) % n;
    a = as[p / gs.size()];
    g = gs[p % gs.size()];
}

void run_glu_form(const Sides& s, const std::string& name, int op, ggml_type type, GluForm form,
                  OpLine& line, NanSeen& nans)
{
    const int n = (int)(glu_inputs().size() * glu_gates().size());
    // a and g are glu_rows rows of n values, row-major, both filled pair by pair.
    std::vector<float> a((size_t)n * glu_rows), g(a.size());
    for (int r = 0; r < glu_rows; r++)
        for (int c = 0; c < n; c++)
            glu_pair(r, c, a[(size_t)r * n + c], g[(size_t)r * n + c]);
    std::vector<In> ins;
    if (form == GluForm::split) {
        ins = {input(type, a, n, glu_rows), input(type, g, n, glu_rows)};
    } else {
        // For fused and swapped each row of x is 2n wide: n values of the first half, then n of
        // the second. fused puts a first and swapped puts g first, matching the flag ggml_glu is
        // given.
        std::vector<float> x;
        for (int r = 0; r < glu_rows; r++) {
            const std::vector<float>& first = form == GluForm::fused ? a : g;
            const std::vector<float>& second = form == GluForm::fused ? g : a;
            x.insert(x.end(), first.begin() + (size_t)r * n, first.begin() + (size_t)(r + 1) * n);
            x.insert(x.end(), second.begin() + (size_t)r * n, second.begin() + (size_t)(r + 1) * n);
        }
        ins = {input(type, x, 2 * n, glu_rows)};
    }
    std::vector<float> sa, sg;
    run_judged(
        s, ins, glu_build(name, op, form), line, form_name(form),
        [&](const std::vector<In>& in) {
            // Cleared so that a second call of this lambda does not append onto the first call's
            // pairs.
            sa.clear();
            sg.clear();
            for (int r = 0; r < glu_rows; r++)
                for (int c = 0; c < n; c++) {
                    if (form == GluForm::split) {
                        sa.push_back(in[0].x[(size_t)r * n + c]);
                        sg.push_back(in[1].x[(size_t)r * n + c]);
                        continue;
                    }
                    // Row r of the joined tensor starts at r·2n. The half order is undone here, so
                    // that sa and sg hold a and g for every form alike.
                    const size_t row = (size_t)r * 2 * n;
                    const size_t first = row + c, second = row + n + c;
                    sa.push_back(in[0].x[form == GluForm::fused ? first : second]);
                    sg.push_back(in[0].x[form == GluForm::fused ? second : first]);
                }
            std::vector<Want> w;
            for (size_t i = 0; i < sa.size(); i++)
                w.push_back(glu_want(name, format_of(type), sa[i], sg[i]));
            return w;
        },
        [&](size_t i) {
            return fmt("a = %s, g = %s (%s)", show(sa[i]).c_str(), show(sg[i]).c_str(),
                       form_name(form));
        },
        [&](const std::vector<Want>& w, const Result& r, bool vk) { see_nans(nans, w, r, vk); });
}

// ggml's CPU swiglu_oai aborts on f16 (ggml-cpu/ops.cpp: f32 alone, then
// GGML_ABORT) though its supports_op takes it; 0.29.0's source has the f16
// path, 0.9.7's not, and releases between are not read here.
bool cpu_takes_swiglu_oai_f16()
{
    // Reads the leading "major.minor" of ggml_version(). It is true at 0.29 or later, or at any
    // major above 0. A string that does not parse gives false, so the CPU is then skipped.
    int major = 0, minor = 0;
    return std::sscanf(ggml_version(), "%d.%d", &major, &minor) == 2 && (major > 0 || minor >= 29);
}

}  // namespace

void run_glu(const char* name, const Sides& s, std::vector<OpLine>& lines)
{
    // An operation is skipped when this release's enum has no such name or when knows_glu does not
    // take it.
    const int op = glu_op_of(name);
    if (op < 0 || !knows_glu(name))
        return;  // not in this release
    // Types are probed with the split form and two inputs; the fused and swapped lines then run on
    // the same types.
    for (ggml_type type : float_types_for(s, glu_build(name, op, GluForm::split), 2)) {
        for (GluForm form : {GluForm::fused, GluForm::swapped, GluForm::split}) {
            OpLine line{fmt("%s, %s", tname(type), form_name(form)), {}, {}, glu_rule(name), {}};
            // Only SWIGLU_OAI on a type other than f32, and only where the version check fails,
            // drops the CPU side of the line.
            if (std::string(name) == "SWIGLU_OAI" && type != GGML_TYPE_F32 &&
                !cpu_takes_swiglu_oai_f16()) {
                line.run_cpu = false;
                line.notes.push_back("not run on the CPU back end: before ggml 0.29.0 its "
                                     "swiglu_oai takes f32 alone and aborts on f16 "
                                     "(ggml-cpu/ops.cpp), though it reports f16 supported");
            }
            NanSeen nans;
            run_glu_form(s, name, op, type, form, line, nans);
            add_nan_notes(line, nans, name);
            lines.push_back(line);
        }
    }
}

}  // namespace bcheck::ops
