#include "backend_check/args.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace bcheck {

namespace {

// The arguments besides --family at `at` and its case name.
std::vector<const char*> operands_besides(int argc, char** argv, int at)
{
    std::vector<const char*> operands;
    for (int i = 1; i < argc; i++)
        if (i != at && i != at + 1)
            operands.push_back(argv[i]);
    return operands;
}

}  // namespace

int parse_args(int argc, char** argv, const std::vector<Case>& cases, Args& a)
{
    int at = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--family") != 0)
            continue;
        if (at != 0)
            return 100;  // given twice
        at = i;
    }
    if (at == 0) {
        a.device = argc > 1 ? (int)std::strtol(argv[1], nullptr, 10) : 0;
        a.filter = argc > 2 ? argv[2] : nullptr;
        return -1;
    }
    a.families = true;
    const char* name = at + 1 < argc ? argv[at + 1] : "all";
    const std::vector<const char*> operands = operands_besides(argc, argv, at);
    if (operands.size() > 1)
        return 100;
    a.device = operands.empty() ? 0 : (int)std::strtol(operands[0], nullptr, 10);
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
        if (std::strcmp(a, "--family") == 0)
            continue;
        return std::strcmp(a, "--list") == 0;
    }
    return false;
}

}  // namespace bcheck
