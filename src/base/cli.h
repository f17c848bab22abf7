// cli.h: the options both programs take besides their operands: --help (-h)
// prints the usage and a summary on standard output, --version prints the
// program's version, and any other option is refused with the usage line on
// standard error.
#pragma once

#include <cstdio>

namespace base {

struct Cli {
    const char* program;   // the name --version prints
    const char* version;   // what follows the name on the --version line
    const char* operands;  // the synopsis after argv[0] on the usage line
    const char* help;      // --help's text after the usage line
    int refused;           // exit status for an unknown option
    bool numbers;          // "-1" is an operand (a negative number), not an option
    const char* const* own =
        nullptr;  // options the program reads itself, left to it here; null-terminated
};

void print_usage(FILE* f, const char* argv0, const Cli& cli);

// The first option among the arguments decides. Returns -1 when there is
// none (an ordinary run follows), otherwise the exit status. A lone "-" is an
// operand, so a file of that name still reads as one.
int handle_options(int argc, char** argv, const Cli& cli);

}  // namespace base
