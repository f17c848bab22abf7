// cli.h: the options both programs take besides their operands: --help (-h)
// prints the usage and a summary on standard output, --version prints the
// program's version, and any other option is refused with the usage line on
// standard error.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstring>

struct Cli {
    const char* program;   // the name --version prints
    const char* version;   // what follows the name on the --version line
    const char* operands;  // the synopsis after argv[0] on the usage line
    const char* help;      // --help's text after the usage line
    int refused;           // exit status for an unknown option
    bool numbers;          // "-1" is an operand (a negative number), not an option
    const char* own = nullptr;  // an option the program reads itself, left to it here
};

inline void print_usage(FILE* f, const char* argv0, const Cli& cli)
{
    std::fprintf(f, "usage: %s %s\n", argv0, cli.operands);
}

// The first option among the arguments decides. Returns -1 when there is
// none (an ordinary run follows), otherwise the exit status. A lone "-" is an
// operand, so a file of that name still reads as one.
inline int handle_options(int argc, char** argv, const Cli& cli)
{
    const char* argv0 = argc > 0 ? argv[0] : cli.program;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (a[0] != '-' || a[1] == '\0')
            continue;
        if (cli.numbers && std::isdigit(static_cast<unsigned char>(a[1])))
            continue;
        if (cli.own && std::strcmp(a, cli.own) == 0)
            continue;
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            print_usage(stdout, argv0, cli);
            std::fputs(cli.help, stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            std::printf("%s %s\n", cli.program, cli.version);
            return 0;
        }
        print_usage(stderr, argv0, cli);
        return cli.refused;
    }
    return -1;
}

// The texts below repeat what the manual pages say at more length; keep them
// in step (the tests check the keywords, variables and case names).

inline constexpr const char* backend_check_help = R"(
Runs seven edge cases through ggml's Vulkan back end (five also through its
CPU back end) and judges each result against fixed expectations.

  device-index  the Vulkan device as ggml numbers them (default 0)
  case-name     run only this case: tri_f16, diag_f16, get_rows_i32,
                soft_max_large, argmax_ties, cpy_q8_0_ties, top_k1_negative

  --family [case-name|all]
                run the case's family instead: its operation over many
                inputs around the case's edge, judged by the same convention;
                prints "family <case>: <k> of <n> ok" per back end, where the
                faults start, one example of each kind of wrong result and
                the rule they follow when one fits. No case name, or all:
                every family.

Exit status: the number of cases (with --family: of families) whose Vulkan
result DIFFERS (0 to 7); 100 when the device or a back end cannot be opened,
for an unknown option, or for --family with an unknown case name.

Environment:
  GGML_VK_VISIBLE_DEVICES=<i,...>  the Vulkan devices ggml may use; a CPU
                                   device such as llvmpipe only when listed
  GGML_NO_BACKTRACE=1              no backtrace when ggml aborts

Options: -h, --help (this text), --version.  See backend_check(1).
)";
