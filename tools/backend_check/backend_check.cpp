// backend_check: runs seven edge cases through ggml's Vulkan back end (five of
// them also through its CPU back end) and judges each result against fixed
// expectations; with --family, each case's family of inputs around its edge.
// Exit status: the number of cases (families) whose Vulkan result is wrong,
// or 100 when the Vulkan or CPU back end cannot be used.
//
//   backend_check [device-index [case-name]]
//   backend_check --family [case-name|all] [device-index]

#include "cli.h"

#include <ggml.h>
#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml-cpp.h>
#include <ggml-cpu.h>
#include <ggml-vulkan.h>

#include "case_families.h"
#include "ggml_faults.h"

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    const char* description;
    bool run_cpu;
    std::function<bool (ggml_backend*, std::string&)> check;
};

using Bytes = std::vector<unsigned char>;
using Builder = std::function<ggml_tensor* (ggml_context*)>;
using Filler = std::function<void ()>;

// fmt, printf-style formatting into a string, comes with case_families.h.

// Typed copy of raw output bytes; a trailing partial element is dropped.
template <typename T>
std::vector<T> as(const Bytes& bytes) {
    std::vector<T> v(bytes.size() / sizeof(T));
    if (!v.empty()) std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
    return v;
}

// What one graph run gives back. bytes empty and error empty: the back end
// does not support the operation. error set: allocation or computation
// failed, which is a wrong result, not a missing operation.
struct Outcome {
    Bytes bytes;
    std::string error;
};

Outcome compute(ggml_backend* backend, const Builder& build, const Filler& fill) {
    const ggml_init_params params = {
        /*.mem_size   =*/ 64 * ggml_tensor_overhead() + ggml_graph_overhead(),
        /*.mem_buffer =*/ nullptr,
        /*.no_alloc   =*/ true,
    };
    // owned, so that an exception from ggml leaks neither
    const ggml_context_ptr ctx(ggml_init(params));
    ggml_tensor* out = build(ctx.get());
    ggml_set_output(out);

    Outcome run;
    if (!ggml_backend_supports_op(backend, out)) return run;

    ggml_cgraph* graph = ggml_new_graph(ctx.get());
    ggml_build_forward_expand(graph, out);
    const ggml_gallocr_ptr alloc(ggml_gallocr_new(ggml_backend_get_default_buffer_type(backend)));
    // Inputs are written only into allocated tensors, outputs read only
    // from a finished computation.
    if (!ggml_gallocr_alloc_graph(alloc.get(), graph)) {
        run.error = "graph allocation failed";
    } else {
        fill();
        provoke_fault();
        const ggml_status status = ggml_backend_graph_compute(backend, graph);
        if (status != GGML_STATUS_SUCCESS) {
            run.error = fmt("graph computation failed: status %d", (int) status);
        } else {
            run.bytes.resize(ggml_nbytes(out));
            ggml_backend_tensor_get(out, run.bytes.data(), 0, run.bytes.size());
        }
    }
    return run;
}

// ---- judging: output bytes -> verdict and one-line detail ----------------
//
// compute hands back the whole output tensor or nothing, so a view with fewer
// elements than a judge reads only arises from an empty result.

using Judge = bool (*)(const Bytes&, std::string&);

bool not_supported(std::string& detail) {
    detail = "not supported";
    return true;
}

const unsigned short f16_zero = 0x0000;
const unsigned short f16_inf = 0x7c00;

// Only exact +0 and exact +inf count; -0, -inf and NaN count as neither.
void count_zeros_infs(const std::vector<unsigned short>& out, int& zeros, int& infs) {
    zeros = 0;
    infs = 0;
    for (unsigned short h : out) {
        if (h == f16_zero) zeros++;
        if (h == f16_inf) infs++;
    }
}

bool judge_tri_f16(const Bytes& bytes, std::string& detail) {
    const std::vector<unsigned short> out = as<unsigned short>(bytes);
    if (out.size() < 4) return not_supported(detail);
    int zeros, infs;
    count_zeros_infs(out, zeros, infs);
    detail = fmt("%d zeros, %d +inf (0x7c00); row 0 = %04x %04x %04x %04x", zeros, infs,
                 (unsigned) out[0], (unsigned) out[1], (unsigned) out[2], (unsigned) out[3]);
    return zeros == 6 && infs == 0;
}

bool judge_diag_f16(const Bytes& bytes, std::string& detail) {
    const std::vector<unsigned short> out = as<unsigned short>(bytes);
    if (out.empty()) return not_supported(detail);
    int zeros, infs;
    count_zeros_infs(out, zeros, infs);
    detail = fmt("%d zeros, %d +inf (0x7c00)", zeros, infs);
    return zeros == 12 && infs == 0;
}

const int get_rows_index[4] = {7, 0, 3, 5};
const int get_rows_cols = 1000;
const int get_rows_total = 4 * get_rows_cols;

bool judge_get_rows_i32(const Bytes& bytes, std::string& detail) {
    const std::vector<int> out = as<int>(bytes);
    if ((int) out.size() < get_rows_total) return not_supported(detail);
    int wrong = 0, first = -1, last = -1;
    for (int j = 0; j < 4; j++) {
        for (int k = 0; k < get_rows_cols; k++) {
            if (out[j * get_rows_cols + k] != 10000 * get_rows_index[j] + k) {
                wrong++;
                if (first < 0) first = k;
                if (j == 0) last = k;
            }
        }
    }
    if (wrong > 0) {
        detail = fmt("%d of %d elements wrong; in row 0, columns %d..%d (out[0][%d] = %d, expected %d)",
                     wrong, get_rows_total, first, last, first, out[first],
                     10000 * get_rows_index[0] + first);
    } else {
        detail = fmt("all %d elements right", get_rows_total);
    }
    return wrong == 0;
}

const int soft_max_cols = 20000;
const int soft_max_peak = 1100;

bool judge_soft_max_large(const Bytes& bytes, std::string& detail) {
    const std::vector<float> out = as<float>(bytes);
    if ((int) out.size() <= soft_max_peak) return not_supported(detail);
    int nan = 0;
    double sum = 0.0;
    for (float v : out) {
        if (std::isnan(v)) {
            nan++;
        } else {
            sum += (double) v;
        }
    }
    const float peak = out[soft_max_peak];
    detail = fmt("out[%d] = %g, %d NaN, sum of the rest = %g", soft_max_peak, (double) peak, nan, sum);
    return nan == 0 && std::fabs(peak - 1.0f) < 1e-4f;
}

bool judge_argmax_ties(const Bytes& bytes, std::string& detail) {
    const std::vector<int> out = as<int>(bytes);
    if (out.empty()) return not_supported(detail);
    detail = fmt("argmax = %d", out[0]);
    return out[0] == 33;
}

bool judge_cpy_q8_0_ties(const Bytes& bytes, std::string& detail) {
    // one block: 2-byte f16 scale, then 32 signed 8-bit quants
    if (bytes.size() < 6) return not_supported(detail);
    int qs[4];
    for (int i = 0; i < 4; i++) qs[i] = (signed char) bytes[2 + i];
    detail = fmt("qs = %d, %d, %d, %d", qs[0], qs[1], qs[2], qs[3]);
    return qs[1] == 3 && qs[2] == 1 && qs[3] == -2;
}

bool judge_top_k1_negative(const Bytes& bytes, std::string& detail) {
    const std::vector<int> out = as<int>(bytes);
    if (out.empty()) return not_supported(detail);
    detail = fmt("index = %d", out[0]);
    return out[0] == 2;
}

bool finish(const Outcome& run, Judge judge, std::string& detail) {
    if (!run.error.empty()) {
        detail = run.error;
        return false;
    }
    return judge(run.bytes, detail);
}

// ---- the cases: graph builder and input filler, then the judge ------------

// A case whose operation the ggml at hand does not define reports it as not
// supported, as the back end would; the build checks for the enumerators.
bool check_tri_f16(ggml_backend* backend, std::string& detail) {
#ifndef RMS_GGML_HAS_OP_TRI
    (void) backend;
    return finish(Outcome{}, judge_tri_f16, detail);  // no bytes: not supported
#else
    ggml_tensor* in = nullptr;
    const Outcome run = compute(backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 4, 4);
            ggml_set_input(in);
            // Built by hand, so the node does not depend on ggml_tri()
            // existing; only the operation number has to match the library.
            ggml_tensor* node = ggml_dup_tensor(ctx, in);
            node->op = GGML_OP_TRI;
            node->op_params[0] = 2;  // LOWER_DIAG
            node->src[0] = in;
            return node;
        },
        [&] {
            const std::vector<unsigned short> ones(16, 0x3c00);
            ggml_backend_tensor_set(in, ones.data(), 0, ones.size() * sizeof ones[0]);
        });
    return finish(run, judge_tri_f16, detail);
#endif
}

bool check_diag_f16(ggml_backend* backend, std::string& detail) {
    ggml_tensor* in = nullptr;
    const Outcome run = compute(backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, GGML_TYPE_F16, 4, 1);
            ggml_set_input(in);
            return ggml_diag(ctx, in);
        },
        [&] {
            const std::vector<unsigned short> ones(4, 0x3c00);
            ggml_backend_tensor_set(in, ones.data(), 0, ones.size() * sizeof ones[0]);
        });
    return finish(run, judge_diag_f16, detail);
}

bool check_get_rows_i32(ggml_backend* backend, std::string& detail) {
    ggml_tensor* table = nullptr;
    ggml_tensor* index = nullptr;
    const Outcome run = compute(backend,
        [&](ggml_context* ctx) {
            table = ggml_new_tensor_2d(ctx, GGML_TYPE_I32, get_rows_cols, 8);
            ggml_set_input(table);
            index = ggml_new_tensor_1d(ctx, GGML_TYPE_I32, 4);
            ggml_set_input(index);
            return ggml_get_rows(ctx, table, index);
        },
        [&] {
            // each value names its own row and column
            std::vector<int32_t> a(8 * get_rows_cols);
            for (int r = 0; r < 8; r++) {
                for (int c = 0; c < get_rows_cols; c++) a[r * get_rows_cols + c] = 10000 * r + c;
            }
            ggml_backend_tensor_set(table, a.data(), 0, a.size() * sizeof a[0]);
            ggml_backend_tensor_set(index, get_rows_index, 0, sizeof get_rows_index);
        });
    return finish(run, judge_get_rows_i32, detail);
}

bool check_soft_max_large(ggml_backend* backend, std::string& detail) {
    ggml_tensor* in = nullptr;
    const Outcome run = compute(backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, soft_max_cols, 1);
            ggml_set_input(in);
            return ggml_soft_max(ctx, in);
        },
        [&] {
            // small spread everywhere, one peak that takes all the mass
            std::vector<float> x(soft_max_cols);
            x[0] = 0.0f;
            for (int i = 1; i < soft_max_cols; i++) x[i] = 0.25f * std::sin((float) i);
            x[soft_max_peak] = 100.0f;
            ggml_backend_tensor_set(in, x.data(), 0, x.size() * sizeof x[0]);
        });
    return finish(run, judge_soft_max_large, detail);
}

bool check_argmax_ties(ggml_backend* backend, std::string& detail) {
    ggml_tensor* in = nullptr;
    const Outcome run = compute(backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 64, 1);
            ggml_set_input(in);
            return ggml_argmax(ctx, in);
        },
        [&] {
            std::vector<float> x(64, 0.0f);
            x[0] = 1.0f;
            x[33] = 1.0f;
            ggml_backend_tensor_set(in, x.data(), 0, x.size() * sizeof x[0]);
        });
    return finish(run, judge_argmax_ties, detail);
}

bool check_cpy_q8_0_ties(ggml_backend* backend, std::string& detail) {
    ggml_tensor* in = nullptr;
    const Outcome run = compute(backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_1d(ctx, GGML_TYPE_F32, 32);
            ggml_set_input(in);
            ggml_tensor* dst = ggml_new_tensor_1d(ctx, GGML_TYPE_Q8_0, 32);
            return ggml_cpy(ctx, in, dst);
        },
        [&] {
            // 127 fixes the scale at 1, so the next three are exact halves
            std::vector<float> x(32, 0.0f);
            x[0] = 127.0f;
            x[1] = 2.5f;
            x[2] = 0.5f;
            x[3] = -1.5f;
            ggml_backend_tensor_set(in, x.data(), 0, x.size() * sizeof x[0]);
        });
    return finish(run, judge_cpy_q8_0_ties, detail);
}

bool check_top_k1_negative(ggml_backend* backend, std::string& detail) {
#ifndef RMS_GGML_HAS_OP_TOP_K
    // before GGML_OP_TOP_K, ggml_top_k was a view of a full argsort
    (void) backend;
    return finish(Outcome{}, judge_top_k1_negative, detail);  // no bytes: not supported
#else
    ggml_tensor* in = nullptr;
    const Outcome run = compute(backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, 8, 1);
            ggml_set_input(in);
            return ggml_top_k(ctx, in, 1);
        },
        [&] {
            const std::vector<float> x = {-1.0f, -5.0f, -0.5f, -3.0f, -2.0f, -4.0f, -6.0f, -7.0f};
            ggml_backend_tensor_set(in, x.data(), 0, x.size() * sizeof x[0]);
        });
    return finish(run, judge_top_k1_negative, detail);
#endif
}

std::vector<Case> make_cases() {
    std::vector<Case> cases;
    cases.push_back({"tri_f16",
        "GGML_OP_TRI (LOWER_DIAG) on a 4x4 f16 matrix of ones: 6 elements above the diagonal must be 0",
        false, check_tri_f16});
    cases.push_back({"diag_f16",
        "ggml_diag on a 4-element f16 vector of ones: 12 off-diagonal elements must be 0",
        false, check_diag_f16});
    cases.push_back({"get_rows_i32",
        "ggml_get_rows of 4 rows from an 8x1000 i32 table, a[r][c] = 10000*r + c",
        true, check_get_rows_i32});
    cases.push_back({"soft_max_large",
        "ggml_soft_max of one 20000-column row, |x| <= 0.25 except x[1100] = 100: out[1100] must be 1",
        true, check_soft_max_large});
    cases.push_back({"argmax_ties",
        "ggml_argmax of a 64-column row of zeros with 1.0 at columns 0 and 33 (CPU convention: last maximum, 33)",
        true, check_argmax_ties});
    cases.push_back({"cpy_q8_0_ties",
        "ggml_cpy f32 -> q8_0 of one block {127, 2.5, 0.5, -1.5, 0, ...} (scale 1; quantize_row_q8_0_ref gives 3, 1, -2)",
        true, check_cpy_q8_0_ties});
    cases.push_back({"top_k1_negative",
        "ggml_top_k(k = 1) of the row {-1, -5, -0.5, -3, -2, -4, -6, -7}: the maximum is at index 2",
        true, check_top_k1_negative});
    return cases;
}

// One case on one back end. An exception from ggml is that back end's wrong
// result for the case; the next case starts afresh.
bool run_check(const Case& c, ggml_backend* backend, const char* side, std::string& detail) {
    running = {c.name, side};
    bool ok = false;
    try {
        ok = c.check(backend, detail);
    } catch (const std::bad_function_call&) {
        throw;  // an empty check, builder or filler is the program's own fault
    } catch (...) {
        detail = "ggml threw: " + thrown_text();
    }
    running = {};
    return ok;
}

// For a filter that names no case: the line that lists the names. Empty when
// it names one.
[[maybe_unused]] std::string unknown_filter_note(const std::vector<Case>& cases, const char* filter) {
    std::string names;
    for (const Case& c : cases) {
        if (std::strcmp(c.name, filter) == 0) return "";
        names += (names.empty() ? "" : ", ") + std::string(c.name);
    }
    return "no case is named \"" + one_line(filter) + "\"; the cases: " + names;
}

// Runs the selected cases and prints their blocks; returns how many Vulkan
// checks failed. The CPU verdict is reported but never counted.
int report(const std::vector<Case>& cases, const char* filter,
           ggml_backend* vk, ggml_backend* cpu, FILE* out) {
    int failures = 0;
    for (const Case& c : cases) {
        if (filter && std::strcmp(c.name, filter) != 0) continue;
        std::string vk_detail, cpu_detail;
        const bool vk_ok = run_check(c, vk, "Vulkan", vk_detail);
        std::fprintf(out, "%s: %s\n  Vulkan  %-8s %s\n", c.name, c.description,
                     vk_ok ? "ok" : "DIFFERS", vk_detail.c_str());
        // the Vulkan verdict stays on record if the CPU run goes down
        std::fflush(out);
        if (c.run_cpu) {
            const bool cpu_ok = run_check(c, cpu, "CPU", cpu_detail);
            std::fprintf(out, "  CPU     %-8s %s\n", cpu_ok ? "ok" : "DIFFERS", cpu_detail.c_str());
        }
        std::fprintf(out, "\n");
        if (!vk_ok) failures++;
    }
    return failures;
}

// ---- case families: each case's input varied around its edge -------------

struct FamilyRun {
    Tally tally;
    std::vector<std::string> notes;  // the family's own findings
};

// compute for one shape of a family: an exception fails that shape alone.
Outcome run_shape(ggml_backend* backend, const Builder& build, const Filler& fill) {
    try {
        return compute(backend, build, fill);
    } catch (const std::bad_function_call&) {
        throw;
    } catch (...) {
        Outcome run;
        run.error = "ggml threw: " + thrown_text();
        return run;
    }
}

using Op = std::function<ggml_tensor* (ggml_context*, ggml_tensor*)>;

// One input of cols x rows, the members as its rows, and one operation.
Outcome run_on_rows(ggml_backend* backend, ggml_type type, int cols, int rows, const void* data, const Op& op) {
    ggml_tensor* in = nullptr;
    return run_shape(backend,
        [&](ggml_context* ctx) {
            in = ggml_new_tensor_2d(ctx, type, cols, rows);
            ggml_set_input(in);
            return op(ctx, in);
        },
        [&] { ggml_backend_tensor_set(in, data, 0, ggml_nbytes(in)); });
}

// A shape without bytes to judge is tallied here: failed or not supported.
bool usable(const Outcome& run, Tally& t, const std::string& label, int members) {
    if (!run.error.empty()) {
        tally_failed(t, label, members, run.error);
        return false;
    }
    if (run.bytes.empty()) {
        tally_unsupported(t, members);
        return false;
    }
    return true;
}

FamilyRun family_tri_f16(ggml_backend* backend) {
    FamilyRun f;
    for (int n = 1; n <= f16_max_size; n++) {
#ifndef RMS_GGML_HAS_OP_TRI
        (void) backend;
        tally_unsupported(f.tally, 1);
#else
        const std::vector<unsigned short> ones((size_t) n * n, f16_one);
        const Outcome run = run_on_rows(backend, GGML_TYPE_F16, n, n, ones.data(),
            [](ggml_context* ctx, ggml_tensor* in) {
                ggml_tensor* node = ggml_dup_tensor(ctx, in);
                node->op = GGML_OP_TRI;
                node->op_params[0] = 2;  // LOWER_DIAG
                node->src[0] = in;
                return node;
            });
        if (!usable(run, f.tally, size_label(n), 1)) continue;
        const std::vector<unsigned short> out = as<unsigned short>(run.bytes);
        tally(f.tally, size_label(n), judge_f16_matrix(n, tri_expected(n), out.data()));
#endif
    }
    return f;
}

FamilyRun family_diag_f16(ggml_backend* backend) {
    FamilyRun f;
    for (int n = 1; n <= f16_max_size; n++) {
        const std::vector<unsigned short> ones(n, f16_one);
        const Outcome run = run_on_rows(backend, GGML_TYPE_F16, n, 1, ones.data(),
            [](ggml_context* ctx, ggml_tensor* in) { return ggml_diag(ctx, in); });
        if (!usable(run, f.tally, size_label(n), 1)) continue;
        const std::vector<unsigned short> out = as<unsigned short>(run.bytes);
        tally(f.tally, size_label(n), judge_f16_matrix(n, diag_expected(n), out.data()));
    }
    return f;
}

FamilyRun family_get_rows_i32(ggml_backend* backend) {
    FamilyRun f;
    const std::vector<Gather> shapes = gather_shapes();
    std::vector<int> tails;
    for (const Gather& g : shapes) {
        ggml_tensor* table = nullptr;
        ggml_tensor* index = nullptr;
        ggml_tensor* result = nullptr;
        const Outcome run = run_shape(backend,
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
                ggml_backend_tensor_set(index, gather_order, 0, g.rows * sizeof gather_order[0]);
                // what a back end leaves unwritten shows, rather than an earlier run's bytes
                const std::vector<int32_t> unwritten(ggml_nelements(result), gather_unwritten);
                ggml_backend_tensor_set(result, unwritten.data(), 0, ggml_nbytes(result));
            });
        if (!usable(run, f.tally, gather_label(g), 1)) continue;
        const std::vector<int> out = as<int>(run.bytes);
        tails.push_back(gather_tail(g, out));
        tally(f.tally, gather_label(g), judge_gather(g, out));
    }
    f.notes = gather_notes(shapes, tails);
    return f;
}

FamilyRun family_soft_max_large(ggml_backend* backend) {
    FamilyRun f;
    const std::vector<int> widths = peak_widths();
    std::vector<std::vector<bool>> ok(widths.size());
    for (size_t w = 0; w < widths.size(); w++) {
        const int cols = widths[w], rows = peak_blocks(cols);
        const std::vector<float> x = peak_rows(cols);
        const Outcome run = run_on_rows(backend, GGML_TYPE_F32, cols, rows, x.data(),
            [](ggml_context* ctx, ggml_tensor* in) { return ggml_soft_max(ctx, in); });
        if (!usable(run, f.tally, fmt("%d columns", cols), rows)) continue;
        const std::vector<float> out = as<float>(run.bytes);
        for (int b = 0; b < rows; b++) {
            const Verdict v = judge_peak_row(&out[(size_t) b * cols], cols, peak_column(cols, b));
            ok[w].push_back(v.ok);
            tally(f.tally, peak_label(cols, b), v);
        }
    }
    f.notes = peak_notes(widths, ok);
    return f;
}

FamilyRun family_argmax_ties(ggml_backend* backend) {
    const int cols = 64;
    FamilyRun f;
    const std::vector<Ties> sets[2] = {tie_sets(cols, 2), tie_sets(cols, 3)};
    std::vector<int> got[2];
    for (int g = 0; g < 2; g++) {
        const int rows = (int) sets[g].size();
        const std::vector<float> x = tie_rows(sets[g], cols);
        const Outcome run = run_on_rows(backend, GGML_TYPE_F32, cols, rows, x.data(),
            [](ggml_context* ctx, ggml_tensor* in) { return ggml_argmax(ctx, in); });
        if (!usable(run, f.tally, g == 0 ? "the pairs" : "the three-way ties", rows)) continue;
        got[g] = as<int>(run.bytes);
        for (int i = 0; i < rows; i++) tally(f.tally, ties_label(sets[g][i]), judge_argmax(sets[g][i], got[g][i]));
    }
    f.notes = argmax_notes(sets[0], got[0], sets[1], got[1], cols);
    return f;
}

FamilyRun family_cpy_q8_0_ties(ggml_backend* backend) {
    FamilyRun f;
    const std::vector<float> halves = q8_halves();
    const std::vector<float> x = q8_input(halves);
    const int n = (int) x.size();
    const Outcome run = run_on_rows(backend, GGML_TYPE_F32, n, 1, x.data(),
        [n](ggml_context* ctx, ggml_tensor* in) {
            return ggml_cpy(ctx, in, ggml_new_tensor_1d(ctx, GGML_TYPE_Q8_0, n));
        });
    if (!usable(run, f.tally, "every half", (int) halves.size())) return f;
    std::vector<int> q;
    for (size_t i = 0; i < halves.size(); i++) {
        q.push_back(q8_quant(run.bytes, q8_place((int) i)));
        tally(f.tally, half_label(halves[i]), judge_half(halves[i], q.back()));
    }
    f.notes = half_notes(halves, q);
    return f;
}

FamilyRun family_top_k1_negative(ggml_backend* backend) {
    FamilyRun f;
    const std::vector<TopKRow> rows = top_k_rows();
    const int n = (int) rows.size();
#ifndef RMS_GGML_HAS_OP_TOP_K
    (void) backend;
    tally_unsupported(f.tally, top_k_cols * n);
#else
    std::vector<float> x;
    for (const TopKRow& r : rows) x.insert(x.end(), r.x.begin(), r.x.end());
    std::vector<std::vector<bool>> ok(top_k_cols);
    for (int k = 1; k <= top_k_cols; k++) {
        const Outcome run = run_on_rows(backend, GGML_TYPE_F32, top_k_cols, n, x.data(),
            [k](ggml_context* ctx, ggml_tensor* in) { return ggml_top_k(ctx, in, k); });
        if (!usable(run, f.tally, fmt("k = %d", k), n)) continue;
        const std::vector<int> out = as<int>(run.bytes);
        for (int i = 0; i < n; i++) {
            const Verdict v = judge_top_k(rows[i], k, &out[(size_t) i * k]);
            ok[k - 1].push_back(v.ok);
            tally(f.tally, top_k_label(k, rows[i]), v);
        }
    }
    f.notes = top_k_notes(rows, ok);
#endif
    return f;
}

struct Family {
    const char* name;  // the case's
    FamilyRun (*run)(ggml_backend*);
};

// In the order of the case table.
const Family families[] = {
    {"tri_f16", family_tri_f16},
    {"diag_f16", family_diag_f16},
    {"get_rows_i32", family_get_rows_i32},
    {"soft_max_large", family_soft_max_large},
    {"argmax_ties", family_argmax_ties},
    {"cpy_q8_0_ties", family_cpy_q8_0_ties},
    {"top_k1_negative", family_top_k1_negative},
};

FamilyRun run_family(const Family& fam, ggml_backend* backend, const char* side) {
    running = {fam.name, side};
    FamilyRun r = fam.run(backend);
    running = {};
    return r;
}

void print_family(FILE* out, const char* name, bool cpu, const FamilyRun& r) {
    std::fprintf(out, "%s\n", summary_line(name, cpu, r.tally).c_str());
    for (const std::string& line : tally_findings(r.tally)) std::fprintf(out, "  %s\n", line.c_str());
    for (const std::string& line : r.notes) std::fprintf(out, "  %s\n", line.c_str());
}

// One block per family (all of them for a null name); returns how many
// families have a Vulkan member that differs. CPU runs where the case has one.
[[maybe_unused]] int report_families(const std::vector<Case>& cases, const char* name,
                    ggml_backend* vk, ggml_backend* cpu, FILE* out) {
    int failures = 0;
    for (const Family& fam : families) {
        if (name && std::strcmp(fam.name, name) != 0) continue;
        const FamilyRun vk_run = run_family(fam, vk, "Vulkan");
        print_family(out, fam.name, false, vk_run);
        std::fflush(out);
        for (const Case& c : cases) {
            if (std::strcmp(c.name, fam.name) == 0 && c.run_cpu) print_family(out, fam.name, true, run_family(fam, cpu, "CPU"));
        }
        std::fprintf(out, "\n");
        std::fflush(out);
        if (vk_run.tally.ok < vk_run.tally.n) failures++;
    }
    return failures;
}

// ---- the command line ----------------------------------------------------------

struct Args {
    int device = 0;
    const char* filter = nullptr;  // a case name; with families, null runs all
    bool families = false;
    std::string note;  // why the arguments were refused, when not the usage line
};

// `[device-index [case-name]]`, or `--family [case-name|all] [device-index]`
// anywhere among the arguments. Returns -1 to go on, or 100 for arguments
// that make no run: with a note when it says why, else for the usage line.
[[maybe_unused]] int parse_args(int argc, char** argv, const std::vector<Case>& cases, Args& a) {
    int at = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--family") != 0) continue;
        if (at != 0) return 100;  // given twice
        at = i;
    }
    if (at == 0) {
        a.device = argc > 1 ? (int) std::strtol(argv[1], nullptr, 10) : 0;
        a.filter = argc > 2 ? argv[2] : nullptr;
        return -1;
    }
    a.families = true;
    const char* name = at + 1 < argc ? argv[at + 1] : "all";
    std::vector<const char*> operands;
    for (int i = 1; i < argc; i++)
        if (i != at && i != at + 1) operands.push_back(argv[i]);
    if (operands.size() > 1) return 100;
    a.device = operands.empty() ? 0 : (int) std::strtol(operands[0], nullptr, 10);
    if (std::strcmp(name, "all") == 0) return -1;
    a.note = unknown_filter_note(cases, name);
    if (!a.note.empty()) {
        a.note = "--family: " + a.note + " (or all)";
        return 100;
    }
    a.filter = name;
    return -1;
}

}  // namespace

#ifndef BACKEND_CHECK_NO_MAIN
int main(int argc, char** argv) {
    const Cli cli{"backend_check", COMPUTE_TOOLS_VERSION " (ggml " GGML_BUILT_VERSION ")",
                  "[device-index [case-name]] | --family [case-name|all] [device-index]", backend_check_help, 100,
                  true, "--family"};
    const int option = handle_options(argc, argv, cli);
    if (option >= 0) return option;
    guard_ggml_failures();
    const std::vector<Case> cases = make_cases();
    Args args;
    const int refused = parse_args(argc, argv, cases, args);
    if (refused >= 0) {
        if (args.note.empty()) {
            print_usage(stderr, argv[0], cli);
        } else {
            std::fprintf(stderr, "%s\n", args.note.c_str());
        }
        return refused;
    }
    const int device = args.device;
    const char* filter = args.filter;

    // A broken Vulkan stack makes ggml throw while it counts the devices.
    char description[256] = "";
    ggml_backend* vk = nullptr;
    running = {nullptr, "Vulkan"};
    try {
        provoke_fault();
        // ggml takes the index as size_t, so a negative one is refused here too.
        const int count = ggml_backend_vk_get_device_count();
        if (device < 0 || device >= count) {
            std::fprintf(stderr, "no Vulkan device %d (%d available)\n", device, count);
            return 100;
        }
        ggml_backend_vk_get_device_description(device, description, sizeof description);
        vk = ggml_backend_vk_init((size_t) device);
    } catch (...) {
        std::fprintf(stderr, "cannot use the Vulkan back end: ggml threw: %s\n", thrown_text().c_str());
        return 100;
    }
    if (!vk) {
        std::fprintf(stderr, "cannot open the Vulkan back end on device %d\n", device);
        return 100;
    }
    ggml_backend* cpu = nullptr;
    running = {nullptr, "CPU"};
    try {
        provoke_fault();
        cpu = ggml_backend_cpu_init();
        if (!cpu) std::fprintf(stderr, "cannot open the CPU back end\n");
    } catch (...) {
        std::fprintf(stderr, "cannot open the CPU back end: ggml threw: %s\n", thrown_text().c_str());
    }
    running = {};
    if (!cpu) {
        ggml_backend_free(vk);
        return 100;
    }

    std::printf("Vulkan device %d: %s\n\n", device, description);
    const int failures = args.families ? report_families(cases, filter, vk, cpu, stdout)
                                       : report(cases, filter, vk, cpu, stdout);
    const std::string note = filter && !args.families ? unknown_filter_note(cases, filter) : "";
    if (!note.empty()) std::fprintf(stderr, "%s\n", note.c_str());

    ggml_backend_free(vk);
    ggml_backend_free(cpu);
    return failures;
}
#endif
