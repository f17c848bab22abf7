// How backend_check meets ggml's failures: a C++ exception becomes one line
// or one verdict, ggml's own abort names the case and back end it hit, and no
// debugger is started. Also the hook through which a test build provokes
// each failure (fault_seam.cpp).
#pragma once

#include <stdexcept>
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

// ggml calls abort() right after this returns, unless an AbortsThrow of
// the aborting thread lives: then it throws GgmlAborted instead.
void on_ggml_abort(const char* message);

// "ggml aborted: <ggml's message>", the message's file without its directory.
struct GgmlAborted : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// While one lives, an abort of ggml on this thread (an assertion in the
// middle of a graph) fails the graph instead of ending the process, so that
// one operation member cannot take the rest of a run down with it. Only on
// the thread that computes: an abort on one of ggml's worker threads still
// ends the process.
class AbortsThrow {
public:
    explicit AbortsThrow(bool on);
    ~AbortsThrow();
    AbortsThrow(const AbortsThrow&) = delete;
    AbortsThrow& operator=(const AbortsThrow&) = delete;

private:
    bool on_;
};

// Before any ggml call. ggml reads GGML_NO_BACKTRACE when it fails, and with
// it set starts no debugger to print a backtrace; a value the user set stays.
void guard_ggml_failures();

// Called where the program would meet ggml's failures: before a back end is
// opened and before each graph is computed. Does nothing unless a test
// build has set a provoker.
void provoke_fault();
void set_fault_provoker(void (*provoker)());

}  // namespace bcheck
