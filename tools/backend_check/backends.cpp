/*
 * Opens ggml's Vulkan back end on one device and then its CPU back end. Everything ggml logs in
 * the meantime is copied into the Backends' startup_log and still passed to the logger that was
 * installed before. The first failure stops the opening, and close_backends then frees whatever
 * did open, so callers get both handles or an error line. The remaining functions list the CPU
 * back end's enabled features and free the handles.
 */
#include "backend_check/backends.h"

#include "backend_check/case_families.h"
#include "backend_check/ggml_faults.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml-vulkan.h>
#include <ggml.h>

#include <cstdio>

namespace bcheck {

namespace {

std::string open_vulkan(int device, Backends& b)
{
    running = {nullptr, "Vulkan"};
    char description[256] = "";
    try {
        provoke_fault();
        // ggml takes the index as size_t, so a negative one is refused here too.
        const int count = ggml_backend_vk_get_device_count();
        // Checking against the count first turns a bad index into an error line before it can
        // reach ggml_backend_vk_init.
        if (device < 0 || device >= count)
            return fmt("no Vulkan device %d (%d available)", device, count);
        ggml_backend_vk_get_device_description(device, description, sizeof description);
        b.vk = ggml_backend_vk_init((size_t)device);
    } catch (...) {
        return "cannot use the Vulkan back end: ggml threw: " + thrown_text();
    }
    if (!b.vk)
        return fmt("cannot open the Vulkan back end on device %d", device);
    b.description = description;
    return "";
}

std::string open_cpu(Backends& b)
{
    running = {nullptr, "CPU"};
    std::string error;
    try {
        provoke_fault();
        b.cpu = ggml_backend_cpu_init();
        if (!b.cpu)
            error = "cannot open the CPU back end";
    } catch (...) {
        error = "cannot open the CPU back end: ggml threw: " + thrown_text();
    }
    running = {};
    return error;
}

// ggml's log while the back ends open, kept and passed on as before.
struct LogTap {
    ggml_log_callback next = nullptr;
    void* next_data = nullptr;
    std::string* kept = nullptr;
};

void tap(ggml_log_level level, const char* text, void* data)
{
    const LogTap* t = static_cast<const LogTap*>(data);
    t->kept->append(text ? text : "");
    if (t->next) {
        t->next(level, text, t->next_data);
    } else if (text) {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }
}

}  // namespace

base::Result<Backends> open_backends(int device)
{
    Backends b;
    LogTap t;
    t.kept = &b.startup_log;
    ggml_log_get(&t.next, &t.next_data);
    // tap reads t, a local, so the earlier logger must be restored before returning; both outcomes
    // pass through that restore.
    ggml_log_set(tap, &t);
    std::string error = open_vulkan(device, b);
    if (error.empty())
        error = open_cpu(b);
    ggml_log_set(t.next, t.next_data);
    if (error.empty())
        return b;
    // Frees the Vulkan handle when only the CPU open failed.
    close_backends(b);
    return base::Error{error};
}

std::vector<std::string> cpu_features()
{
    std::vector<std::string> names;
    ggml_backend_reg_t reg = ggml_backend_cpu_reg();
    auto get = (ggml_backend_get_features_t)ggml_backend_reg_get_proc_address(
        reg, "ggml_backend_get_features");
    // Without that entry point the list is empty.
    if (!get)
        return names;
    // The list ends at the first entry with a null name, and only features whose value is exactly
    // "1" are kept.
    for (const ggml_backend_feature* f = get(reg); f && f->name; f++)
        if (f->value && std::string(f->value) == "1")
            names.push_back(f->name);
    return names;
}

void close_backends(Backends& b)
{
    if (b.vk)
        ggml_backend_free(b.vk);
    if (b.cpu)
        ggml_backend_free(b.cpu);
    b.vk = b.cpu = nullptr;
}

}  // namespace bcheck
