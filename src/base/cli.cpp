/*
 * Looks for options the program doesn't handle itself. Non-options, a lone "-", digit-led
 * arguments when cli.numbers is set, and options listed in cli.own are skipped. The first other
 * option ends the scan: help or version print to stdout and return 0, and anything else prints
 * usage to stderr and returns cli.refused.
 */
#include "base/cli.h"

#include <cctype>
#include <cstring>

namespace base {

void print_usage(FILE* f, const char* argv0, const Cli& cli)
{
    std::fprintf(f, "usage: %s %s\n", argv0, cli.operands);
}

namespace {

bool owns(const Cli& cli, const char* option)
{
    // cli.own is a null-terminated list, and a null list owns nothing.
    for (const char* const* o = cli.own; o && *o; o++)
        if (std::strcmp(option, *o) == 0)
            return true;
    return false;
}

}  // namespace

int handle_options(int argc, char** argv, const Cli& cli)
{
    // With argc 0 there is no argv[0], so usage names cli.program instead.
    const char* argv0 = argc > 0 ? argv[0] : cli.program;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (a[0] != '-' || a[1] == '\0')
            continue;
        if (cli.numbers && std::isdigit(static_cast<unsigned char>(a[1])))
            continue;
        if (owns(cli, a))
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
    // -1 means no option ended the run, so the caller goes on.
    return -1;
}

}  // namespace base
