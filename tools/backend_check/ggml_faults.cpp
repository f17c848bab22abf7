/*
 * Holds the process-wide state behind ggml's abort callback, which takes no user data: `running`
 * names the case and back end now at work, fault_provoker is an optional test hook, and
 * throwing_thread names the one thread whose aborts should throw. guard_ggml_failures installs
 * on_ggml_abort, which either throws GgmlAborted on that thread or prints where the abort struck
 * and returns so that ggml ends the process. AbortsThrow sets throwing_thread for as long as it
 * lives.
 */
#include "backend_check/ggml_faults.h"

#include "backend_check/ggml_release.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

namespace bcheck {

Running running;

namespace {
void (*fault_provoker)() = nullptr;

// The thread whose aborts throw; none when no AbortsThrow lives.
std::atomic<std::thread::id> throwing_thread;

// ggml's assertions name the file with its build machine's directory.
std::string without_directory(const std::string& message)
{
    // "src/ggml.c:12: msg" becomes "ggml.c:12: msg"; text with no colon, or with no slash before
    // the first colon, is returned unchanged.
    const size_t colon = message.find(':');
    const size_t slash = message.rfind('/', colon);
    if (colon == std::string::npos || slash == std::string::npos)
        return message;
    return message.substr(slash + 1);
}
}  // namespace

AbortsThrow::AbortsThrow(bool on) : on_(on)
{
    if (on_)
        throwing_thread = std::this_thread::get_id();
}

AbortsThrow::~AbortsThrow()
{
    if (on_)
        throwing_thread = std::thread::id();
}

std::string one_line(const std::string& text)
{
    std::string out;
    for (unsigned char ch : text) {
        // Control bytes and DEL become \xNN (a newline gives "\x0a"); esc holds those four
        // characters and the terminator, and bytes from 0x80 pass through unchanged.
        if (ch < 0x20 || ch == 0x7f) {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", ch);
            out += esc;
        } else {
            out += (char)ch;
        }
    }
    return out;
}

std::string thrown_text()
{
    try {
        // Rethrows the exception being handled so its type can be tested; outside a catch block
        // this calls std::terminate.
        throw;
    } catch (const std::exception& e) {
        return one_line(e.what());
    } catch (...) {
        return "an exception that is no std::exception";
    }
}

void on_ggml_abort(const char* message)
{
    const Running r = running;
    const std::string text = one_line(message ? message : "");
    // The throw unwinds through ggml back to run_shape, which turns it into the shape's error.
    if (throwing_thread == std::this_thread::get_id())
        throw GgmlAborted("ggml aborted: " + without_directory(text));
    if (r.case_name && r.backend) {
        std::fprintf(stderr, "ggml aborted in case %s on the %s back end: %s\n", r.case_name,
                     r.backend, text.c_str());
    } else if (r.backend) {
        std::fprintf(stderr, "ggml aborted while opening the %s back end: %s\n", r.backend,
                     text.c_str());
    } else {
        std::fprintf(stderr, "ggml aborted: %s\n", text.c_str());
    }
    // Flushed so the line reaches standard error before ggml aborts the process.
    std::fflush(stderr);
}

void guard_ggml_failures()
{
    // The last argument 0 leaves a value the user set in place.
    setenv("GGML_NO_BACKTRACE", "1", 0);
    set_abort_callback(on_ggml_abort);
}

void provoke_fault()
{
    // Null unless set_fault_provoker was called, as fault_seam.cpp does before main in test
    // builds.
    if (fault_provoker)
        fault_provoker();
}

void set_fault_provoker(void (*provoker)())
{
    fault_provoker = provoker;
}

}  // namespace bcheck
