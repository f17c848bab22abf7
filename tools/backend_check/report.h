// The report loops: the plain cases, or their families, on the Vulkan back
// end and, where a case has one, the CPU back end; one block each.
#pragma once

#include "backend_check/cases.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct ggml_backend;

namespace bcheck {

// One case on one back end. An exception from ggml is that back end's wrong
// result for the case; the next case starts afresh.
bool run_check(const Case& c, ggml_backend* backend, const char* side, std::string& detail);

// Runs the selected cases (all for a null filter) and prints their blocks;
// returns how many Vulkan checks failed. The CPU verdict is reported but
// never counted.
int report(const std::vector<Case>& cases, const char* filter, ggml_backend* vk, ggml_backend* cpu,
           FILE* out);

// Told what runs next (a family and its side), how many families are done
// and of how many, and with `what` nullptr just before anything is printed.
using FamilyProgress = std::function<void(const char* what, size_t done, size_t total)>;

// One block per family (all of them for a null name); returns how many
// families have a Vulkan member that differs. CPU runs where the case has one.
int report_families(const std::vector<Case>& cases, const char* name, ggml_backend* vk,
                    ggml_backend* cpu, FILE* out, const FamilyProgress& progress = {});

}  // namespace bcheck
