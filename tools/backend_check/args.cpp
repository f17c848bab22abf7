/*
 * Parses backend_check's own arguments once cli.h has dealt with its options. parse_args looks for
 * a single --family or --op anywhere in argv. Without one, the first two arguments are the device
 * index and the case name. With one, the word after it is its name, and at most one other
 * argument, the device index, may remain. parse_op splits --op's NAME[:TYPE] and checks the name
 * through unknown_op_note, while --family names are checked against the cases. wants_list scans
 * the same argv for a leading --list.
 */
#include "backend_check/args.h"

#include "backend_check/op_runs.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace bcheck {

const char* const own_options[] = {"--family", "--op", nullptr};

namespace {

// The arguments besides the option at `at` and its name.
std::vector<const char*> operands_besides(int argc, char** argv, int at)
{
    std::vector<const char*> operands;
    // Skips indexes at and at + 1. When the option is the last argument, at + 1 equals argc, so
    // nothing beyond the option is skipped: `prog 2 --op` gives {"2"}.
    for (int i = 1; i < argc; i++)
        if (i != at && i != at + 1)
            operands.push_back(argv[i]);
    return operands;
}

bool is_own(const char* a)
{
    for (const char* const* o = own_options; *o; o++)
        if (std::strcmp(a, *o) == 0)
            return true;
    return false;
}

// --op's name: every operation, or one of the table's (any case), with a
// first type after a colon.
int parse_op(const char* arg, Args& a)
{
    a.ops = true;
    const char* colon = std::strchr(arg, ':');
    // The text before the first colon is the name: "mul:f16" gives name "mul" and op_type "f16",
    // and a bare "mul" leaves op_type empty.
    const std::string name = colon ? std::string(arg, colon) : std::string(arg);
    a.note = unknown_op_note(name.c_str());
    if (!a.note.empty())
        return 100;
    // "all" is matched in any case; it becomes an empty op, which selects every operation.
    const bool all = name.size() == 3 && std::tolower((unsigned char)name[0]) == 'a' &&
                     std::tolower((unsigned char)name[1]) == 'l' &&
                     std::tolower((unsigned char)name[2]) == 'l';
    if (all && colon) {
        a.note = "--op: a type goes with one operation's name, not with all";
        return 100;
    }
    a.op = all ? "" : name;
    a.op_type = colon ? colon + 1 : "";
    return -1;
}

}  // namespace

int parse_args(int argc, char** argv, const std::vector<Case>& cases, Args& a)
{
    int at = 0;
    for (int i = 1; i < argc; i++) {
        if (!is_own(argv[i]))
            continue;
        if (at != 0)
            return 100;  // given twice, or both
        at = i;
    }
    if (at == 0) {
        a.device = argc > 1 ? (int)std::strtol(argv[1], nullptr, 10) : 0;
        a.filter = argc > 2 ? argv[2] : nullptr;
        return -1;
    }
    const bool ops = std::strcmp(argv[at], "--op") == 0;
    a.families = !ops;
    // With nothing after the option, its name defaults to "all".
    const char* name = at + 1 < argc ? argv[at + 1] : "all";
    const std::vector<const char*> operands = operands_besides(argc, argv, at);
    if (operands.size() > 1)
        return 100;
    a.device = operands.empty() ? 0 : (int)std::strtol(operands[0], nullptr, 10);
    if (ops)
        return parse_op(name, a);
    if (std::strcmp(name, "all") == 0)
        return -1;
    a.note = unknown_filter_note(cases, name);
    if (!a.note.empty()) {
        a.note = "--family: " + a.note + " (or all)";
        return 100;
    }
    a.filter = name;
    return -1;
}

bool wants_list(int argc, char** argv)
{
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        if (a[0] != '-' || a[1] == '\0')
            continue;
        if (std::isdigit(static_cast<unsigned char>(a[1])))
            continue;
        if (is_own(a))
            continue;
        // Only the first option that is left decides, so --list after some other option gives
        // false.
        return std::strcmp(a, "--list") == 0;
    }
    return false;
}

}  // namespace bcheck
