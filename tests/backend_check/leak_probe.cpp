// Leaks on purpose: runs every case as backend_check does, then frees the
// CPU back end but not the Vulkan one. Its leak must get through lsan.supp,
// or the leak check could not see backend_check forget a free either.
#define BACKEND_CHECK_NO_MAIN
#include "backend_check.cpp"

int main() {
    ggml_backend* vk = ggml_backend_vk_init(0);
    ggml_backend* cpu = ggml_backend_cpu_init();
    if (!vk || !cpu) return 100;
    report(make_cases(), nullptr, vk, cpu, stdout);
    // LeakSanitizer ends the process without flushing stdio
    std::fflush(stdout);
    ggml_backend_free(cpu);
    return 0;
}
