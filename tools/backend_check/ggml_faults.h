// How backend_check meets ggml's failures: a C++ exception becomes one line
// or one verdict, ggml's own abort names the case and back end it hit, and no
// debugger is started. Also the hook through which a test build provokes
// each failure (fault_seam.cpp).
#pragma once

#include <string>

namespace bcheck {

// What runs now. ggml's abort callback takes no user data, so it reads this.
struct Running {
    const char* case_name = nullptr;  // null: the back ends are being found or opened
    const char* backend = nullptr;    // "Vulkan" or "CPU"; null: outside both
};

extern Running running;

// Control bytes as \xNN, so a message stays one line on standard error.
std::string one_line(const std::string& text);

// The text of the exception being handled; call only inside a catch block.
std::string thrown_text();

// ggml calls abort() right after this returns.
void on_ggml_abort(const char* message);

// Before any ggml call. ggml reads GGML_NO_BACKTRACE when it fails, and with
// it set starts no debugger to print a backtrace; a value the user set stays.
void guard_ggml_failures();

// Called where the program would meet ggml's failures: before a back end is
// opened and before each graph is computed. Does nothing unless a test
// build has set a provoker.
void provoke_fault();
void set_fault_provoker(void (*provoker)());

}  // namespace bcheck
