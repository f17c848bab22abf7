// backend_check's command line after the options cli.h handles:
// `[device-index [case-name]]`, `--family [case-name|all] [device-index]` or
// `--op [NAME[:TYPE]|all] [device-index]`, the option anywhere among the arguments;
// and --list, which answers like --help.
#pragma once

#include "backend_check/cases.h"

#include <string>
#include <vector>

namespace bcheck {

struct Args {
    int device = 0;
    const char* filter = nullptr;  // a case name; with families, null runs all
    bool families = false;
    bool ops = false;
    std::string op;       // with --op: an operation's name; empty runs all
    std::string op_type;  // with --op NAME:TYPE: only the lines whose first type is TYPE
    std::string note;     // why the arguments were refused, when not the usage line
};

// The options backend_check reads itself, null-terminated (for cli.h).
extern const char* const own_options[];

// Returns -1 to go on, or 100 for arguments that make no run: with a note
// when it says why, else for the usage line.
int parse_args(int argc, char** argv, const std::vector<Case>& cases, Args& a);

// Whether the first option among the arguments, --family and --op aside, is
// --list. Options are found as cli.h finds them: a lone "-" and a negative
// number are operands.
bool wants_list(int argc, char** argv);

}  // namespace bcheck
