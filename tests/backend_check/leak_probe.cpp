// Leaks on purpose: runs every case as backend_check does, then frees the
// CPU back end but not the Vulkan one. Its leak must get through lsan.supp,
// or the leak check could not see backend_check forget a free either. With
// --list it names the cases, as backend_check does, for leak_check.sh.
#include "backend_check/cases.h"
#include "backend_check/report.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml-vulkan.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
        for (const bcheck::Case& c : bcheck::case_table())
            std::printf("%s\n", c.name);
        return 0;
    }
    ggml_backend* vk = ggml_backend_vk_init(0);
    ggml_backend* cpu = ggml_backend_cpu_init();
    if (!vk || !cpu)
        return 100;
    bcheck::report(bcheck::case_table(), nullptr, vk, cpu, stdout);
    // LeakSanitizer ends the process without flushing stdio
    std::fflush(stdout);
    ggml_backend_free(cpu);
    return 0;
}
