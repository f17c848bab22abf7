// How backend_check meets ggml's failures: a C++ exception becomes one line
// or one verdict, ggml's own abort names the case and back end it hit, and no
// debugger is started. Also the test-only seam that provokes each failure.
#pragma once

#include <ggml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>

// What runs now. ggml's abort callback takes no user data, so it reads this.
struct Running {
    const char* case_name = nullptr;  // null: the back ends are being found or opened
    const char* backend = nullptr;    // "Vulkan" or "CPU"; null: outside both
};

inline Running running;

// Control bytes as \xNN, so a message stays one line on standard error.
inline std::string one_line(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        if (ch < 0x20 || ch == 0x7f) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", ch);
            out += esc;
        } else {
            out += (char) ch;
        }
    }
    return out;
}

// The text of the exception being handled; call only inside a catch block.
inline std::string thrown_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return one_line(e.what());
    } catch (...) {
        return "an exception that is no std::exception";
    }
}

// ggml calls abort() right after this returns.
inline void on_ggml_abort(const char* message) {
    const Running r = running;
    const std::string text = one_line(message ? message : "");
    if (r.case_name && r.backend) {
        std::fprintf(stderr, "ggml aborted in case %s on the %s back end: %s\n", r.case_name, r.backend,
                     text.c_str());
    } else if (r.backend) {
        std::fprintf(stderr, "ggml aborted while opening the %s back end: %s\n", r.backend, text.c_str());
    } else {
        std::fprintf(stderr, "ggml aborted: %s\n", text.c_str());
    }
    std::fflush(stderr);
}

// Before any ggml call. ggml reads GGML_NO_BACKTRACE when it fails, and with
// it set starts no debugger to print a backtrace; a value the user set stays.
inline void guard_ggml_failures() {
    setenv("GGML_NO_BACKTRACE", "1", 0);
#ifdef RMS_GGML_HAS_ABORT_CALLBACK
    ggml_set_abort_callback(on_ggml_abort);
#endif
}

#ifdef BACKEND_CHECK_FAULTS
// Test builds only. BACKEND_CHECK_FAULT=<kind>:<where> provokes a failure
// where the program would meet ggml's: <kind> is throw (an exception),
// abort (ggml's own abort) or terminate (an unhandled exception's end);
// <where> is a back end being opened ("Vulkan", "CPU") or a case on one
// ("argmax_ties/Vulkan").
inline void provoke_fault() {
    const char* spec = std::getenv("BACKEND_CHECK_FAULT");
    const char* colon = spec ? std::strchr(spec, ':') : nullptr;
    if (!colon || !running.backend) return;
    const std::string kind(spec, colon);
    std::string here = running.backend;
    if (running.case_name) here = std::string(running.case_name) + "/" + here;
    if (here != colon + 1) return;
    if (kind == "throw") throw std::runtime_error("provoked fault at " + here);
    if (kind == "abort") GGML_ABORT("provoked fault at %s", here.c_str());
    if (kind == "terminate") std::terminate();
}
#else
inline void provoke_fault() {}
#endif
