// --op: the operation families on the Vulkan and CPU back ends. One row per
// operation ggml names, its class and its run; which types each runs with is
// asked of the Vulkan back end (ggml_backend_supports_op), never listed here.
#pragma once

#include "backend_check/case_families.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct ggml_backend;

namespace bcheck {

// One operation with one combination of types on both back ends.
struct OpLine {
    std::string types;  // "f32", "f16 f32 -> f16" ...
    Tally vk, cpu;
    std::string rule;
    std::vector<std::string> notes;
    bool run_cpu = true;  // false where ggml's CPU code aborts on these types
};

struct Sides {
    ggml_backend* vk;
    ggml_backend* cpu;
};

using OpRun = void (*)(const char* name, const Sides& s, std::vector<OpLine>& lines);
// The first types of an operation's lines, where a long family is worth
// running in pieces (one worker each): NAME:TYPE runs one piece.
using OpParts = std::vector<std::string> (*)(const Sides& s);

struct OpRow {
    const char* name;  // as ggml_op_name or ggml_unary_op_name gives it
    const char* cls;   // the class whose rule judges it
    OpRun run;
    OpParts parts = nullptr;
};

// An operation may have several rows, one per family: they run one after
// the other into the operation's one block.
const std::vector<OpRow>& op_table();

// The operations in the table's order, each once.
std::vector<const char*> op_names();

// The operations of the ggml at hand (ggml_op_name, ggml_unary_op_name and
// ggml_glu_op_name; views and the umbrellas UNARY and GLU aside) that the
// table has no row for, so a new release's operations show rather than
// vanish.
std::vector<std::string> ops_without_family();

// For a name that names no row (case-insensitive): the refusal's text.
// Empty when it names one, or for "all".
std::string unknown_op_note(const char* name);

// The lines of one operation as the report prints them.
std::vector<std::string> op_report_lines(const char* name, const std::vector<OpLine>& lines);

// The lines' first type, as NAME:TYPE selects them ("q8_0" of "q8_0 f32 ->
// f32", "f32" of "f32, mask f16").
std::string first_type(const std::string& types);
bool wanted_type(const OpLine& line, const std::string& type);  // empty type: any

struct OpRequest {
    std::string name;         // empty: every row
    std::string type;         // non-empty: only the lines whose first type is this
    int device = 0;           // for the workers
    std::string startup_log;  // ggml's lines while the back ends opened, printed once
};

// Told what runs next (an operation's name), how many operations are done
// and of how many; with `what` nullptr just before anything is printed.
using OpProgress = std::function<void(const char* what, size_t done, size_t total)>;

// Runs the requested operations and prints their blocks; returns the
// number of operations with a wrong Vulkan member. With RMS_OP_JOBS above
// 1 (the default: the processors usable, at most 8), operations and pieces
// run in worker processes, their blocks printed in the table's order.
int report_ops(const OpRequest& q, const Sides& s, FILE* out, const OpProgress& progress = {});

}  // namespace bcheck
