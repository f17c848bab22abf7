#include "backend_check/op_kit.h"

#include "backend_check/ggml_faults.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <sched.h>

namespace bcheck {

using namespace ops;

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
            {"GET_ROWS", "indexing and layout", run_get_rows},
            {"SET_ROWS", "indexing and layout", run_set_rows},
            {"CONCAT", "indexing and layout", run_concat},
            {"PAD", "indexing and layout", run_pad},
            {"REPEAT", "indexing and layout", run_repeat},
            {"SOFT_MAX", "soft_max", run_soft_max},
            {"MUL_MAT", "matrix multiplication", run_mul_mat},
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

bool same_name(const char* a, const char* b)
{
    for (; *a && *b; a++, b++)
        if (std::toupper((unsigned char)*a) != std::toupper((unsigned char)*b))
            return false;
    return *a == *b;
}

}  // namespace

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

int report_ops(const char* name, const Sides& s, FILE* out)
{
    // ggml's CPU threads wait for each other spinning: more of them than
    // the processors this process may use (taskset) stalls every graph
    cpu_set_t usable_cpus;
    if (sched_getaffinity(0, sizeof usable_cpus, &usable_cpus) == 0)
        ggml_backend_cpu_set_n_threads(s.cpu, std::max(1, std::min(4, CPU_COUNT(&usable_cpus))));
    const bool all = !name || same_name(name, "all");
    int failed = 0;
    for (const char* n : op_names()) {
        if (!all && !same_name(name, n))
            continue;
        std::vector<OpLine> lines;  // every family of the operation, one block
        running = {n, nullptr};
        for (const OpRow& r : op_table())
            if (std::strcmp(r.name, n) == 0)
                r.run(r.name, s, lines);
        running = {};
        if (lines.empty())
            std::fprintf(out, "op %s: not supported with any type the family fills\n", n);
        bool wrong = false;
        for (const std::string& l : op_report_lines(n, lines))
            std::fprintf(out, "%s\n", l.c_str());
        for (const OpLine& l : lines)
            wrong = wrong || l.vk.ok != l.vk.n;
        failed += wrong;
        std::fprintf(out, "\n");
        std::fflush(out);
    }
    release_renewed();
    if (all) {
        std::string names;
        for (const std::string& n : ops_without_family())
            names += (names.empty() ? "" : ", ") + n;
        std::fprintf(out, "operations of this ggml without a family: %s\n", names.c_str());
    }
    return failed;
}

}  // namespace bcheck
