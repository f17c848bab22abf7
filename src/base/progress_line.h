// One updating line on standard error while a long run works: points done,
// what runs now, the time left. Only on a terminal, never with
// RMS_NO_PROGRESS=1; erased before anything else is printed, so that the
// output is the same with and without it.
#pragma once

#include <chrono>
#include <string>

namespace base {

struct ProgressLine {
    bool on = false;     // standard error is a terminal, RMS_NO_PROGRESS is not 1
    bool shown = false;  // a line is on the screen now
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point drawn{};
};

// A line that is on only where it may be.
ProgressLine progress_line();

// Draws `text` over the line shown before, cut to the terminal's width; at
// most ten times a second unless `now` is set.
void progress_show(ProgressLine& p, const std::string& text, bool now = false);

// Erases the line, if one is shown.
void progress_clear(ProgressLine& p);

// The time left when `fraction` (0 to 1) of the work took `elapsed_s`:
// "12 s", "3 min 05 s", "?" before anything is done.
std::string time_left(double elapsed_s, double fraction);

// Seconds since the line was made.
double progress_elapsed(const ProgressLine& p);

}  // namespace base
