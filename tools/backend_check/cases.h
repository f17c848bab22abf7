// The cases: one record each, in report order. A case is its name, the
// description its report block opens with, whether it also runs on the CPU
// back end, its check and its family. --list, the report, the families and
// the refusal of an unknown name all read this one table.
#pragma once

#include "backend_check/case_families.h"

#include <functional>
#include <string>
#include <vector>

struct ggml_backend;

namespace bcheck {

// true: ok (or not supported); detail: the line's text after the verdict.
using Check = std::function<bool(ggml_backend*, std::string&)>;
using Family = FamilyRun (*)(ggml_backend*);

struct Case {
    const char* name;
    const char* description;
    bool run_cpu;
    Check check;
    Family family;
};

const std::vector<Case>& case_table();

// For a name that names no case: the line that lists the names. Empty when
// it names one.
std::string unknown_filter_note(const std::vector<Case>& cases, const char* filter);

}  // namespace bcheck
