/*
 * Runs each selected case on the Vulkan back end and, where the case sets run_cpu, on the CPU back
 * end, printing one block per case or per family to `out`. run_check and run_family put the case
 * name and side into the shared `running` record for the length of the call and reset it
 * afterwards. Each function flushes `out` after the Vulkan lines, before the CPU run starts. Only
 * Vulkan results count towards the returned failure total.
 */
#include "backend_check/report.h"

#include "backend_check/ggml_faults.h"

#include <cstring>
#include <functional>
#include <string>

namespace bcheck {

bool run_check(const Case& c, ggml_backend* backend, const char* side, std::string& detail)
{
    running = {c.name, side};
    bool ok = false;
    try {
        ok = c.check(backend, detail);
    } catch (const std::bad_function_call&) {
        throw;  // an empty check, builder or filler is the program's own fault
    } catch (...) {
        // Any other exception ends this side's check: `ok` stays false and the detail names what
        // was thrown.
        detail = "ggml threw: " + thrown_text();
    }
    // Reached after a normal return and after a caught exception, so the next case starts with
    // `running` cleared.
    running = {};
    return ok;
}

int report(const std::vector<Case>& cases, const char* filter, ggml_backend* vk, ggml_backend* cpu,
           FILE* out)
{
    int failures = 0;
    for (const Case& c : cases) {
        // Names must match exactly; a null filter runs every case.
        if (filter && std::strcmp(c.name, filter) != 0)
            continue;
        std::string vk_detail, cpu_detail;
        const bool vk_ok = run_check(c, vk, "Vulkan", vk_detail);
        std::fprintf(out, "%s: %s\n  Vulkan  %-8s %s\n", c.name, c.description,
                     vk_ok ? "ok" : "DIFFERS", vk_detail.c_str());
        // the Vulkan verdict stays on record if the CPU run goes down
        std::fflush(out);
        if (c.run_cpu) {
            const bool cpu_ok = run_check(c, cpu, "CPU", cpu_detail);
            std::fprintf(out, "  CPU     %-8s %s\n", cpu_ok ? "ok" : "DIFFERS", cpu_detail.c_str());
        }
        std::fprintf(out, "\n");
        // A CPU verdict of DIFFERS leaves the count unchanged.
        if (!vk_ok)
            failures++;
    }
    return failures;
}

namespace {

FamilyRun run_family(const Case& c, ggml_backend* backend, const char* side)
{
    running = {c.name, side};
    FamilyRun r = c.family(backend);
    running = {};
    return r;
}

void print_family(FILE* out, const char* name, bool cpu, const FamilyRun& r)
{
    std::fprintf(out, "%s\n", summary_line(name, cpu, r.tally).c_str());
    for (const std::string& line : tally_findings(r.tally))
        std::fprintf(out, "  %s\n", line.c_str());
    for (const std::string& line : r.notes)
        std::fprintf(out, "  %s\n", line.c_str());
}

}  // namespace

int report_families(const std::vector<Case>& cases, const char* name, ggml_backend* vk,
                    ggml_backend* cpu, FILE* out, const FamilyProgress& progress)
{
    // An empty progress function is skipped, so callers need not pass one.
    auto tell = [&progress](const char* what, size_t done, size_t total) {
        if (progress)
            progress(what, done, total);
    };
    // The bool adds 0 or 1, so total is the number of selected families, known before any family
    // runs.
    size_t total = 0;
    for (const Case& c : cases)
        total += !name || std::strcmp(c.name, name) == 0;
    int failures = 0;
    size_t done = 0;
    for (const Case& c : cases) {
        if (name && std::strcmp(c.name, name) != 0)
            continue;
        tell((std::string(c.name) + " (Vulkan)").c_str(), done, total);
        const FamilyRun vk_run = run_family(c, vk, "Vulkan");
        // `done` grows only after both sides, so both sides of one family report the same count:
        // with three families selected, the second reports done 1 of total 3.
        tell(nullptr, done, total);
        print_family(out, c.name, false, vk_run);
        std::fflush(out);
        if (c.run_cpu) {
            tell((std::string(c.name) + " (CPU)").c_str(), done, total);
            const FamilyRun cpu_run = run_family(c, cpu, "CPU");
            tell(nullptr, done, total);
            print_family(out, c.name, true, cpu_run);
        }
        std::fprintf(out, "\n");
        std::fflush(out);
        done++;
        // A family counts once, however many of its members differ: ok 7 of n 8 adds 1.
        if (vk_run.tally.ok < vk_run.tally.n)
            failures++;
    }
    return failures;
}

}  // namespace bcheck
