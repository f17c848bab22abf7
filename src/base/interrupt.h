// SIGINT and SIGTERM during a run: the first only sets a flag that the
// strategies check between submissions, so that the work in flight ends,
// the results so far are printed and written; a second ends the process at
// once, as the signal would without us.
#pragma once

namespace base {

// Installs the handlers for SIGINT and SIGTERM.
void catch_interrupts();

// The signal caught, SIGINT or SIGTERM; 0 while none came.
int interrupt_signal();

inline bool interrupted()
{
    return interrupt_signal() != 0;
}

}  // namespace base
