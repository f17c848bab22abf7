/*
 * Keeps one status line on standard error. progress_line decides once whether it is on,
 * progress_show redraws it with a throttle, and progress_clear erases it before other output. The
 * ProgressLine carries the start time that progress_elapsed measures from and the last draw time
 * that the throttle reads.
 */
#include "base/progress_line.h"

#include "base/settings.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace base {

using Clock = std::chrono::steady_clock;

ProgressLine progress_line()
{
    ProgressLine p;
    const char* off = settings().no_progress.c_str();
    // RMS_NO_PROGRESS turns the line off only when it is exactly "1"; unset (null) or any other
    // value leaves it on for a terminal.
    p.on = isatty(STDERR_FILENO) == 1 && !(off && std::strcmp(off, "1") == 0);
    return p;
}

// A line as wide as the terminal would wrap, and "\r" would then go back
// to its second row only.
static size_t width()
{
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1)
        return ws.ws_col - 1;
    return 79;
}

void progress_show(ProgressLine& p, const std::string& text, bool now)
{
    if (!p.on)
        return;
    const Clock::time_point t = Clock::now();
    // The first draw always happens, because shown is still false.
    if (!now && p.shown && t - p.drawn < std::chrono::milliseconds(100))
        return;
    p.drawn = t;
    p.shown = true;
    std::fprintf(stderr, "\r%s\033[K", text.substr(0, width()).c_str());
    std::fflush(stderr);
}

void progress_clear(ProgressLine& p)
{
    if (!p.shown)
        return;
    p.shown = false;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

std::string time_left(double elapsed_s, double fraction)
{
    if (fraction <= 0.0)
        return "?";
    // The estimate is linear: 30 s for a quarter of the work leaves 30 * 0.75 / 0.25 = 90 s,
    // printed as "1 min 30 s".
    const double left = fraction >= 1.0 ? 0.0 : elapsed_s * (1.0 - fraction) / fraction;
    const long s = static_cast<long>(left + 0.5);
    char buf[48];
    if (s < 60)
        std::snprintf(buf, sizeof buf, "%ld s", s);
    else
        std::snprintf(buf, sizeof buf, "%ld min %02ld s", s / 60, s % 60);
    return buf;
}

double progress_elapsed(const ProgressLine& p)
{
    return std::chrono::duration<double>(Clock::now() - p.start).count();
}

}  // namespace base
