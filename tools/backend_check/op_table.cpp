/*
 * Keeps the table of --op operation families and drives a run over it, either in this process or
 * in worker processes. op_table pairs each operation name with a family label and a run function,
 * and a name may appear in more than one row. op_names, unknown_op_note and ops_without_family
 * read that table to check and list names. report_ops picks the first row of each wanted
 * operation. It then either splits the rows into pieces for worker processes through run_jobs, or
 * runs each row here with run_row, which calls every family of that name in table order and sets
 * the globals only_type and running around those calls. Both paths print each operation as one
 * block through op_report_lines and count the operations that have a wrong Vulkan line.
 */
#include "backend_check/op_kit.h"

#include "backend_check/ggml_faults.h"
#include "backend_check/op_jobs.h"

#include "base/settings.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>

namespace bcheck {

using namespace ops;

// The lambda builds the table once, on the first call, as a function-local static that never
// changes; report_ops keeps pointers into it.
const std::vector<OpRow>& op_table()
{
    static const std::vector<OpRow> rows = [] {
        std::vector<OpRow> r;
        for (const char* n :
             {"ABS", "NEG", "RELU", "STEP", "SGN", "FLOOR", "CEIL", "ROUND", "TRUNC"})
            r.push_back({n, "element-wise, exact", run_unary});
        for (const char* n :
             {"SQR", "SQRT", "LOG", "SIN", "COS", "EXP", "TANH", "SIGMOID", "SILU", "GELU",
              "HARDSIGMOID", "HARDSWISH", "ELU", "GELU_QUICK", "GELU_ERF", "EXPM1", "SOFTPLUS"})
            r.push_back({n, "element-wise", run_unary});
        r.push_back({"SCALE", "element-wise, parameters", run_scale});
        r.push_back({"CLAMP", "element-wise, parameters", run_clamp});
        r.push_back({"LEAKY_RELU", "element-wise, parameters", run_leaky_relu});
        for (const char* n :
             {"REGLU", "GEGLU", "SWIGLU", "SWIGLU_OAI", "GEGLU_ERF", "GEGLU_QUICK", "SWIGLU_CLAMP"})
            r.push_back({n, "element-wise, gated", run_glu});
        for (const char* n : {"ADD", "SUB", "MUL", "DIV"})
            r.push_back({n, "element-wise, binary", run_binary});
        // Rows here may repeat a name listed earlier. run_row walks the table in order, so for
        // ABS, ADD, SUM_ROWS and the others the dispatch-limits family runs after their first
        // family.
        const OpRow more[] = {
            {"SUM", "reduction", run_sums},
            {"SUM_ROWS", "reduction", run_sums},
            {"MEAN", "reduction", run_sums},
            {"CUMSUM", "reduction", run_sums},
            {"ARGMAX", "reduction, ties", run_argmax},
            {"ARGSORT", "reduction, ties", run_argsort},
            {"TOP_K", "reduction, ties", run_top_k},
            {"NORM", "normalisation", run_norm},
            {"RMS_NORM", "normalisation", run_norm},
            {"L2_NORM", "normalisation", run_norm},
            {"GROUP_NORM", "normalisation", run_group_norm},
            {"CPY", "indexing and layout", run_cpy},
            {"CONT", "indexing and layout", run_cont},
            {"GET_ROWS", "indexing and layout", run_get_rows, get_rows_types},
            {"SET_ROWS", "indexing and layout", run_set_rows},
            {"CONCAT", "indexing and layout", run_concat},
            {"PAD", "indexing and layout", run_pad},
            {"REPEAT", "indexing and layout", run_repeat},
            {"SOFT_MAX", "soft_max", run_soft_max},
            {"MUL_MAT", "matrix multiplication", run_mul_mat, mul_mat_types},
            {"ROPE", "rope", run_rope},
            // a second family of members for operations above
            {"ABS", "dispatch limits", run_limits_elementwise},
            {"ADD", "dispatch limits", run_limits_elementwise},
            {"SUM_ROWS", "dispatch limits", run_limits_rows},
            {"ARGMAX", "dispatch limits", run_limits_rows},
            {"SOFT_MAX", "dispatch limits", run_limits_rows},
            {"NORM", "dispatch limits", run_limits_rows},
            {"RMS_NORM", "dispatch limits", run_limits_rms_norm},
            {"GET_ROWS", "dispatch limits", run_limits_get_rows},
            {"CPY", "dispatch limits", run_limits_copy},
            {"CONT", "dispatch limits", run_limits_copy},
        };
        r.insert(r.end(), std::begin(more), std::end(more));
        return r;
    }();
    return rows;
}

// Each name appears once, in the order of its first row, so ABS shows up once although the table
// has it twice. strcmp is case-sensitive, so names that differ only in case would both be kept.
std::vector<const char*> op_names()
{
    std::vector<const char*> names;
    for (const OpRow& r : op_table()) {
        bool seen = false;
        for (const char* n : names)
            seen = seen || std::strcmp(n, r.name) == 0;
        if (!seen)
            names.push_back(r.name);
    }
    return names;
}

// Lists ggml's operations, unary operations and gated operations that no table row names, in
// ggml's order. The skip list applies only to the first loop, where UNARY and GLU stand for the
// sets that the two later loops go through.
std::vector<std::string> ops_without_family()
{
    const char* skip[] = {"NONE", "RESHAPE", "VIEW", "PERMUTE", "TRANSPOSE", "UNARY", "GLU"};
    std::vector<std::string> names;
    auto known = [](const std::string& n) {
        for (const OpRow& r : op_table())
            if (n == r.name)
                return true;
        return false;
    };
    for (int i = 0; i < GGML_OP_COUNT; i++) {
        const std::string n = ggml_op_name((ggml_op)i);
        if (!known(n) && std::find(std::begin(skip), std::end(skip), n) == std::end(skip))
            names.push_back(n);
    }
    for (int i = 0; i < GGML_UNARY_OP_COUNT; i++) {
        const std::string n = ggml_unary_op_name((ggml_unary_op)i);
        if (!known(n))
            names.push_back(n);
    }
    for (int i = 0; i < GGML_GLU_OP_COUNT; i++) {
        const std::string n = ggml_glu_op_name((ggml_glu_op)i);
        if (!known(n))
            names.push_back(n);
    }
    return names;
}

namespace {

// Compares case-insensitively, walking both strings together. After the loop the two current
// characters are equal only when both strings have ended, so "ab" against "abc" fails on '\0'
// against 'c'.
bool same_name(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (std::toupper((unsigned char)*a) != std::toupper((unsigned char)*b))
            return false;
    return *a == *b;
}

}  // namespace

// Returns empty when the name is "all" or matches a table name in any case. Otherwise it returns a
// message that lists every name from op_names, comma-separated, with the given name passed through
// one_line before it is quoted.
std::string unknown_op_note(const char* name)
{
    if (same_name(name, "all"))
        return "";
    std::string names;
    for (const char* n : op_names()) {
        if (same_name(name, n))
            return "";
        names += (names.empty() ? "" : ", ") + std::string(n);
    }
    return "--op: no operation is named \"" + one_line(name) + "\"; the operations: " + names +
           " (or all)";
}

// Each line becomes a header with the Vulkan tally, then its findings indented by two spaces, then
// the rule and the notes. The CPU tally appears only when the line ran on the CPU and something
// there failed or was unsupported, so a clean CPU run adds nothing.
std::vector<std::string> op_report_lines(const char* name, const std::vector<OpLine>& lines)
{
    std::vector<std::string> out;
    for (const OpLine& l : lines) {
        out.push_back(fmt("op %s %s: %d of %d ok", name, l.types.c_str(), l.vk.ok, l.vk.n));
        for (const std::string& f : tally_findings(l.vk))
            out.push_back("  " + f);
        out.push_back("  rule: " + l.rule);
        if (l.run_cpu && (l.cpu.ok != l.cpu.n || l.cpu.unsupported > 0)) {
            out.push_back(fmt("  CPU: %d of %d ok", l.cpu.ok, l.cpu.n));
            for (const std::string& f : tally_findings(l.cpu))
                out.push_back("    " + f);
        }
        for (const std::string& n : l.notes)
            out.push_back("  note: " + n);
    }
    return out;
}

std::string first_type(const std::string& types)
{
    // Returns the text up to the first space or comma. With neither present, find_first_of gives
    // npos and substr keeps the whole string; "f16 i32 -> q4_0" gives "f16".
    return types.substr(0, types.find_first_of(" ,"));
}

bool wanted_type(const OpLine& line, const std::string& type)
{
    // An empty type matches every line.
    return type.empty() || first_type(line.types) == type;
}

namespace {

// ---- one process ---------------------------------------------------------------------

// One operation's lines of the wanted type: those of every family the
// table names it with, in the table's order, one block.
std::vector<OpLine> run_row(const OpRow& r, const Sides& s, const std::string& type)
{
    std::vector<OpLine> lines;
    // only_type and running are set only while the families run and are cleared afterwards, so the
    // next row starts without them.
    only_type = type;
    running = {r.name, nullptr};
    // Runs every row with this name, not just r, so an operation with a dispatch-limits row gets
    // the lines of both families in one block.
    for (const OpRow& f : op_table())
        if (std::strcmp(f.name, r.name) == 0)
            f.run(f.name, s, lines);
    running = {};
    only_type.clear();
    // Lines are filtered by their first type here as well, so the result holds only matching lines
    // whatever the families did with only_type.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const OpLine& l) { return !wanted_type(l, type); }),
                lines.end());
    return lines;
}

// Its block; whether a Vulkan line is wrong.
bool print_row(const OpRow& r, const std::vector<OpLine>& lines, const std::string& type, FILE* out)
{
    // With no lines, one of two notes is printed, depending on whether a type was asked for. The
    // blank line printed after the lines always closes the block, and block_part relies on this
    // when it joins worker output.
    if (lines.empty() && type.empty())
        std::fprintf(out, "op %s: not supported with any type the family fills\n", r.name);
    if (lines.empty() && !type.empty())
        std::fprintf(out, "op %s: no line whose first type is %s\n", r.name,
                     one_line(type).c_str());
    bool wrong = false;
    for (const std::string& l : op_report_lines(r.name, lines))
        std::fprintf(out, "%s\n", l.c_str());
    // Only the Vulkan tallies decide the result; CPU mismatches are printed but never mark the row
    // wrong.
    for (const OpLine& l : lines)
        wrong = wrong || l.vk.ok != l.vk.n;
    std::fprintf(out, "\n");
    std::fflush(out);
    return wrong;
}

// RMS_OP_JOBS as set: 0 when unset or not a count.
int jobs_set()
{
    return (int)std::min<uint32_t>(base::leading_count(base::settings().op_jobs.c_str()), 1024);
}

// Runs the rows in order in this process, printing each block as soon as it ends, and returns how
// many rows had a wrong Vulkan line. The CPU thread count works out as follows: 16 usable CPUs
// with RMS_OP_JOBS=8 give min(4, 16/8) = 2 threads; when the setting is unset, jobs_set is 0, the
// divisor becomes 1, and 16 is capped at 4.
int report_serial(const std::vector<const OpRow*>& rows, const OpRequest& q, const Sides& s,
                  FILE* out, const OpProgress& progress)
{
    // ggml's CPU threads wait for each other spinning: more of them than
    // the processors this process may use (taskset), shared among the jobs
    // that run at once, stalls every graph
    ggml_backend_cpu_set_n_threads(
        s.cpu, std::max(1, std::min(4, usable_cpus() / std::max(1, jobs_set()))));
    int failed = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        progress(rows[i]->name, i, rows.size());
        const std::vector<OpLine> lines = run_row(*rows[i], s, q.type);
        progress(nullptr, i, rows.size());
        const bool wrong = print_row(*rows[i], lines, q.type, out);
        failed += wrong;
    }
    return failed;
}

// ---- worker processes --------------------------------------------------------------

struct Piece {
    size_t row;        // index into the rows
    std::string arg;   // --op's argument: NAME or NAME:TYPE
    bool last_of_row;  // the row's block ends with this piece
};

// A row is split into NAME:TYPE pieces only when it has a parts function and is the only family of
// its name. MUL_MAT becomes one piece per type, while GET_ROWS stays whole because it also has a
// dispatch-limits row. A row whose parts come back empty is also kept as one piece.
std::vector<Piece> pieces(const std::vector<const OpRow*>& rows, const Sides& s)
{
    std::vector<Piece> p;
    for (size_t i = 0; i < rows.size(); i++) {
        // in pieces only an operation of one family: the pieces' lines
        // must come in the order of one run
        int families = 0;
        for (const OpRow& f : op_table())
            families += std::strcmp(f.name, rows[i]->name) == 0;
        const std::vector<std::string> parts =
            rows[i]->parts && families == 1 ? rows[i]->parts(s) : std::vector<std::string>{};
        for (const std::string& t : parts)
            p.push_back({i, std::string(rows[i]->name) + ":" + t, false});
        if (parts.empty())
            p.push_back({i, rows[i]->name, false});
        // Every row pushed at least one piece above, so back() is that row's last piece.
        p.back().last_of_row = true;
    }
    return p;
}

// A piece's output as the block shows it: without the worker's own first
// line (the device) and its empty line, and the empty line that closes a
// block closing only the row's last piece.
std::string block_part(const Piece& p, std::string text)
{
    // The device header is dropped only when the text starts with it and a blank line follows it;
    // otherwise the text is kept whole.
    const size_t head = text.find("\n\n");
    if (text.rfind("Vulkan device ", 0) == 0 && head != std::string::npos)
        text.erase(0, head + 2);
    // Removing one newline of the closing pair lets the next piece of the same row carry on the
    // block with no blank line in between.
    if (!p.last_of_row && text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0)
        text.pop_back();
    return text;
}

// -1 when no worker could be started (the caller runs them here instead).
int report_workers(const std::vector<Piece>& p, const OpRequest& q, FILE* out,
                   const OpProgress& progress, int jobs)
{
    // Each worker gets --op with the piece's argument and the device number.
    std::vector<std::vector<std::string>> args;
    for (const Piece& x : p)
        args.push_back({"--op", x.arg, std::to_string(q.device)});
    // the families in pieces are the long ones: they start first
    std::vector<size_t> start;
    for (int pieced = 1; pieced >= 0; pieced--)
        for (size_t i = 0; i < p.size(); i++)
            if ((p[i].arg.find(':') != std::string::npos) == (pieced == 1))
                start.push_back(i);
    int failed = 0, ended_by = 0;
    bool wrong = false, broken = false;
    size_t handed = 0;
    // At most jobs workers run at once, and never more than there are pieces. Each worker sees
    // RMS_OP_JOBS set to jobs, so it divides its CPU threads as report_serial does. The first
    // callback handles a finished piece; the second reports progress using the oldest piece still
    // running.
    const bool started = run_jobs(
        args, start, std::min<int>(jobs, (int)p.size()), {"RMS_OP_JOBS=" + std::to_string(jobs)},
        [&](size_t i, const JobResult& r) {
            progress(nullptr, 0, p.size());
            handed++;
            const std::string text = block_part(p[i], r.out);
            std::fwrite(text.data(), 1, text.size(), out);
            std::fflush(out);
            const std::string& log = q.startup_log;
            // When a worker's stderr starts with this process's startup log, that prefix is cut,
            // so the log is not printed again for every worker.
            const bool dup = !log.empty() && r.err.compare(0, log.size(), log) == 0;
            std::fputs(r.err.c_str() + (dup ? log.size() : 0), stderr);
            ended_by = r.signal;
            // Exit status 100 without a signal marks the run as broken; any other positive status
            // marks the piece's row as wrong.
            broken = !r.signal && r.status == 100;
            wrong = wrong || (r.status > 0 && !broken);
            // wrong carries over from piece to piece and is counted once, at the row's last piece,
            // so a row split into five failing pieces adds 1 to failed.
            if (p[i].last_of_row) {
                failed += wrong;
                wrong = false;
            }
            return !ended_by && !broken;
        },
        [&](size_t ended, size_t oldest) { progress(p[oldest].arg.c_str(), ended, p.size()); });
    progress(nullptr, 0, p.size());
    // Returns -1 only when nothing started and nothing came back, so report_ops can run every row
    // here without printing anything twice.
    if (!started && handed == 0)
        return -1;
    if (ended_by) {
        // as the worker ended, so does the run, with what came before it printed
        std::fflush(stderr);
        // Restoring the default action before raising makes this process end by the same signal as
        // the worker.
        std::signal(ended_by, SIG_DFL);
        std::raise(ended_by);
    }
    if (!started)
        std::fprintf(stderr, "cannot start a worker process for --op\n");
    // -100 makes report_ops return 100; otherwise the result is the count of rows with a wrong
    // Vulkan line.
    return broken || !started ? -100 : failed;
}

}  // namespace

int report_ops(const OpRequest& q, const Sides& s, FILE* out, const OpProgress& progress_cb)
{
    const OpProgress progress = progress_cb ? progress_cb : [](const char*, size_t, size_t) {};
    // each operation once, by the first of its rows
    std::vector<const OpRow*> rows;
    // Matching ignores case and takes the first row of each name, and run_row later runs the other
    // rows of that name. An empty q.name takes every operation.
    for (const char* n : op_names())
        if (q.name.empty() || same_name(q.name.c_str(), n))
            for (const OpRow& r : op_table())
                if (std::strcmp(r.name, n) == 0) {
                    rows.push_back(&r);
                    break;
                }
    const int set = jobs_set();
    // A count above 0 from RMS_OP_JOBS is used as given; otherwise the run uses one job per usable
    // CPU, up to 8.
    const int jobs = set > 0 ? set : std::min(usable_cpus(), 8);
    // a worker runs one piece by itself: only more than one goes to workers
    const std::vector<Piece> p =
        jobs > 1 && q.type.empty() ? pieces(rows, s) : std::vector<Piece>{};
    int failed = -1;
    // Pieces exist only when jobs > 1 and no type was asked for, and workers are used only for
    // more than one piece. Otherwise, or when report_workers returns -1, every row runs here.
    if (p.size() > 1)
        failed = report_workers(p, q, out, progress, jobs);
    if (failed == -100)
        return 100;
    if (failed < 0)
        failed = report_serial(rows, q, s, out, progress);
    release_renewed();
    // The list of ggml operations without a family is printed only for a run over all operations.
    if (q.name.empty()) {
        std::string names;
        for (const std::string& n : ops_without_family())
            names += (names.empty() ? "" : ", ") + n;
        std::fprintf(out, "operations of this ggml without a family: %s\n", names.c_str());
    }
    return failed;
}

}  // namespace bcheck
