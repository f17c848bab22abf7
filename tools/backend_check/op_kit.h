// The shared kit of the --op runs: inputs stored in their ggml types, one
// graph on both back ends, and element-wise judging. Private to the op runs'
// .cpp files, which are all on ggml's side, hence the ggml header here.
#pragma once

#include "backend_check/graph.h"
#include "backend_check/op_families.h"
#include "backend_check/op_runs.h"

#include <ggml.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bcheck::ops {

// One input: its type, shape and values. The values are replaced by what the
// type stores (70000 as f16 is inf), and the wants are worked out from those.
struct In {
    ggml_type type;
    int64_t ne[4];
    std::vector<float> x;
};

using OpBuild = std::function<ggml_tensor*(ggml_context*, const std::vector<ggml_tensor*>&)>;

In input(ggml_type type, std::vector<float> x, int64_t ne0, int64_t ne1 = 1, int64_t ne2 = 1,
         int64_t ne3 = 1);

bool is_float_format(ggml_type t);
Format format_of(ggml_type t);
const char* tname(ggml_type t);

// The values a type's bytes hold, decoded.
std::vector<float> decode(ggml_type t, const Bytes& b);
// The bytes of an input in its type; its values become the stored ones.
Bytes encode(In& in);

// The whole graph on one back end; the output's values decoded.
struct Result {
    Outcome run;
    std::vector<float> got;
    Format format = Format::f32;
};

// After ggml aborted in a graph on the Vulkan back end (an assertion, a
// missing pipeline: a failed member), its later graphs run on a fresh back
// end of the same device; the abandoned context is not reused.
Result run_op(ggml_backend* backend, const std::vector<In>& ins, const std::vector<Bytes>& bytes,
              const OpBuild& op);

// Frees the fresh back ends run_op opened.
void release_renewed();

// Whether the back end takes the operation with these inputs' types and shapes.
bool supports(ggml_backend* backend, const std::vector<In>& ins, const OpBuild& op);

using Label = std::function<std::string(size_t)>;
// Judges one back end's output (only called when it gave bytes).
using SideJudge = std::function<void(Tally&, const Result&, bool vulkan)>;

// False, tallied, when the back end failed or gave no output.
bool usable(const Result& r, Tally& t, const std::string& label, int members);

// --op NAME:TYPE: the first type of the lines that run (empty: all). The
// runs below skip the others' graphs; the report leaves their lines out.
extern std::string only_type;
bool wanted(const OpLine& line);

// One graph on both back ends with its inputs' bytes already encoded (ins
// holding the stored values), each judged by `judge` when it gave bytes; the
// CPU only where line.run_cpu.
void run_encoded(const Sides& s, const std::vector<In>& ins, const std::vector<Bytes>& bytes,
                 const OpBuild& op, OpLine& line, const std::string& label, int members,
                 const SideJudge& judge);

// One graph on both back ends, each judged by `judge` when it gave bytes.
void run_both(const Sides& s, std::vector<In> ins, const OpBuild& op, OpLine& line,
              const std::string& label, int members, const SideJudge& judge);

void judge_wants(Tally& t, const Result& r, const std::vector<Want>& w, const Label& label);

// The common shape of an element-wise family: inputs whose stored values
// give the wants once encoded.
using Wants = std::function<std::vector<Want>(const std::vector<In>&)>;

// Called with each back end's output and the wants it was judged by: for
// counts that go into notes.
using Seen = std::function<void(const std::vector<Want>&, const Result&, bool vulkan)>;

void run_judged(const Sides& s, std::vector<In> ins, const OpBuild& op, OpLine& line,
                const std::string& label, const Wants& wants, const Label& name,
                const Seen& seen = nullptr);

// The float formats the back end takes the operation with: out is derived.
std::vector<ggml_type> float_types_for(const Sides& s, const OpBuild& op, int inputs);

// rows of the edge values, row r turned by shift·r places so each value meets
// other columns; cols is set to the row length.
std::vector<float> cycled_edges(int rows, int shift, int& cols);

// ---- the families' runs, as the operation table names them ----------------------

// op_runs.cpp
void run_unary(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_binary(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_cpy(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_cont(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_get_rows(const char* name, const Sides& s, std::vector<OpLine>& lines);
// The table types GET_ROWS runs with (its pieces).
std::vector<std::string> get_rows_types(const Sides& s);
void run_sums(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_argmax(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_argsort(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_top_k(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_norm(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_group_norm(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_soft_max(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_mul_mat(const char* name, const Sides& s, std::vector<OpLine>& lines);
// The types of a that MUL_MAT runs with (its pieces).
std::vector<std::string> mul_mat_types(const Sides& s);
void run_concat(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_pad(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_repeat(const char* name, const Sides& s, std::vector<OpLine>& lines);

// op_runs_act.cpp
// Where a comparison met a NaN (Want::nan_ok): how often each back end gave
// NaN and how often the comparison's value; [0] Vulkan, [1] CPU.
struct NanSeen {
    int nan[2] = {0, 0};
    int value[2] = {0, 0};
};
void see_nans(NanSeen& seen, const std::vector<Want>& w, const Result& r, bool vulkan);
// The convention notes, when a comparison met a NaN at all.
void add_nan_notes(OpLine& line, const NanSeen& seen, const char* name);

void run_scale(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_clamp(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_leaky_relu(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_glu(const char* name, const Sides& s, std::vector<OpLine>& lines);

// op_runs_set_rows.cpp
void run_set_rows(const char* name, const Sides& s, std::vector<OpLine>& lines);

// op_runs_rope_limits.cpp
void run_rope(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_limits_elementwise(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_limits_rows(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_limits_rms_norm(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_limits_get_rows(const char* name, const Sides& s, std::vector<OpLine>& lines);
void run_limits_copy(const char* name, const Sides& s, std::vector<OpLine>& lines);

}  // namespace bcheck::ops
