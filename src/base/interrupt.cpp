#include "base/interrupt.h"

#include <csignal>

namespace base {

namespace {

volatile std::sig_atomic_t g_signal = 0;

extern "C" void on_signal(int sig)
{
    if (g_signal != 0) {
        // The second: the default action, now.
        std::signal(sig, SIG_DFL);
        std::raise(sig);
        return;
    }
    g_signal = sig;
}

}  // namespace

void catch_interrupts()
{
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Waits for the device go on; the flag is read after them.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

int interrupt_signal()
{
    return g_signal;
}

}  // namespace base
