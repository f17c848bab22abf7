// backend_check: runs edge cases through ggml's Vulkan back end (some of
// them also through its CPU back end) and judges each result against fixed
// expectations; with --family, each case's family of inputs around its edge;
// with --op, every operation the Vulkan back end takes, at its edges.
// Exit status: the number of cases (families, operations) whose Vulkan result is wrong,
// or 100 when the Vulkan or CPU back end cannot be used. The manual page,
// backend_check(1), is the reference.
//
//   backend_check [device-index [case-name]]
//   backend_check --family [case-name|all] [device-index]
//   backend_check --op [NAME[:TYPE]|all] [device-index]
//   backend_check --list

#include "base/cli.h"
#include "base/progress_line.h"

#include "backend_check/args.h"
#include "backend_check/backends.h"
#include "backend_check/cases.h"
#include "backend_check/ggml_faults.h"
#include "backend_check/op_runs.h"
#include "backend_check/report.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace base;

namespace {

const char* const operands = "[device-index [case-name]] | --family [case-name|all] [device-index] "
                             "| --op [NAME|all] [device-index]";

// --help's text after the usage line: the manual page's other SYNOPSIS
// lines and where the reference is.
const char* const help =
    "       backend_check --list\n"
    "       backend_check -h | --help | --version\n"
    "The cases, their families, the report and the exit status: see backend_check(1).\n";

void print_case_names()
{
    for (const bcheck::Case& c : bcheck::case_table())
        std::printf("%s\n", c.name);
}

// The run itself, once the arguments are read: the report on standard
// output, its failure count as the status, 100 when a back end fails.
int run(const bcheck::Args& args)
{
    base::Result<bcheck::Backends> opened = bcheck::open_backends(args.device);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error.message.c_str());
        return 100;
    }
    bcheck::Backends& backends = *opened;
    const std::vector<bcheck::Case>& cases = bcheck::case_table();
    std::printf("Vulkan device %d: %s\n\n", args.device, backends.description.c_str());
    // On a terminal, the family or operation that runs and the time left,
    // erased before each one's lines.
    ProgressLine line = progress_line();
    const char* kind = args.ops ? "op " : "family ";
    auto progress = [&line, kind](const char* what, size_t done, size_t total) {
        if (!what) {
            progress_clear(line);
            return;
        }
        const double fraction = static_cast<double>(done) / static_cast<double>(total);
        progress_show(line,
                      "[" + std::to_string(done) + "/" + std::to_string(total) + "] " + kind +
                          what + ", " + time_left(progress_elapsed(line), fraction) + " left",
                      true);
    };
    int failures = 0;
    if (args.ops) {
        const bcheck::OpRequest q{args.op, args.op_type, args.device, backends.startup_log};
        failures = bcheck::report_ops(q, {backends.vk, backends.cpu}, stdout, progress);
    } else if (args.families) {
        failures = bcheck::report_families(cases, args.filter, backends.vk, backends.cpu, stdout,
                                           progress);
    } else {
        failures = bcheck::report(cases, args.filter, backends.vk, backends.cpu, stdout);
    }
    if (args.filter && !args.families) {
        const std::string note = bcheck::unknown_filter_note(cases, args.filter);
        if (!note.empty())
            std::fprintf(stderr, "%s\n", note.c_str());
    }
    bcheck::close_backends(backends);
    return failures;
}

}  // namespace

int main(int argc, char** argv)
{
    const Cli cli{"backend_check",
                  COMPUTE_TOOLS_VERSION " (ggml " GGML_BUILT_VERSION ")",
                  operands,
                  help,
                  100,
                  true,
                  bcheck::own_options};
    if (bcheck::wants_list(argc, argv)) {
        print_case_names();
        return 0;
    }
    const int option = handle_options(argc, argv, cli);
    if (option >= 0)
        return option;
    bcheck::guard_ggml_failures();
    bcheck::Args args;
    const int refused = bcheck::parse_args(argc, argv, bcheck::case_table(), args);
    if (refused >= 0) {
        if (args.note.empty()) {
            print_usage(stderr, argv[0], cli);
        } else {
            std::fprintf(stderr, "%s\n", args.note.c_str());
        }
        return refused;
    }
    return run(args);
}
