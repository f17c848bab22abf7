// Test builds only (backend_check_faults): BACKEND_CHECK_FAULT=<kind>:<where>
// provokes a failure where the program would meet ggml's: <kind> is throw
// (an exception), abort (ggml's own abort) or terminate (an unhandled
// exception's end); <where> is a back end being opened ("Vulkan", "CPU") or
// a case on one ("argmax_ties/Vulkan"). Linked into the program, this object
// arms the seam before main runs.
#include "backend_check/ggml_faults.h"

#include <ggml.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

void provoke_from_environment()
{
    const bcheck::Running& running = bcheck::running;
    const char* spec = std::getenv("BACKEND_CHECK_FAULT");
    const char* colon = spec ? std::strchr(spec, ':') : nullptr;
    if (!colon || !running.backend)
        return;
    const std::string kind(spec, colon);
    std::string here = running.backend;
    if (running.case_name)
        here = std::string(running.case_name) + "/" + here;
    if (here != colon + 1)
        return;
    if (kind == "throw")
        throw std::runtime_error("provoked fault at " + here);
    if (kind == "abort")
        GGML_ABORT("provoked fault at %s", here.c_str());
    if (kind == "terminate")
        std::terminate();
}

[[maybe_unused]] const bool armed = (bcheck::set_fault_provoker(provoke_from_environment), true);

}  // namespace
