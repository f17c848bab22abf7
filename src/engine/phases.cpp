/*
 * Records where wall time goes with one running phase clock. Each enter or charge_share call
 * measures the steady-clock time since the previous call and adds it to phase slots, so the slots
 * together cover all time since the clock was made. PhaseScope switches phase for a scope and
 * restores the previous one in its destructor, optionally adding the scope's own elapsed time to a
 * caller's counter.
 */
#include "engine/phases.h"

#include <algorithm>

namespace engine {

using Clock = std::chrono::steady_clock;

const char* phase_key(Phase p)
{
    switch (p) {
    case Phase::device: return "device";
    case Phase::compiling: return "compiling";
    case Phase::checks: return "checks";
    case Phase::pipelines: return "pipelines";
    case Phase::buffers: return "buffers";
    case Phase::initialisation: return "initialisation";
    case Phase::warmup: return "warmup";
    case Phase::timed: return "timed";
    case Phase::verification: return "verification";
    case Phase::passes: return "passes";
    case Phase::reporting: return "reporting";
    case Phase::other: return "other";
    }
    return "other";
}

// Moves the mark to now, so consecutive calls never count the same interval twice.
static double since(PhaseClock& c)
{
    const Clock::time_point now = Clock::now();
    const double s = std::chrono::duration<double>(now - c.last).count();
    c.last = now;
    return s;
}

Phase enter(PhaseClock& c, Phase p)
{
    c.seconds[static_cast<size_t>(c.current)] += since(c);
    const Phase left = c.current;
    c.current = p;
    return left;
}

void charge_share(PhaseClock& c, Phase p, double share)
{
    // Clamped so the two charges always add up to the elapsed time; e.g. 3 s with share 0.25 gives
    // 0.75 s to p and 2.25 s to the current phase.
    share = std::clamp(share, 0.0, 1.0);
    const double s = since(c);
    c.seconds[static_cast<size_t>(p)] += s * share;
    c.seconds[static_cast<size_t>(c.current)] += s * (1.0 - share);
}

PhaseSeconds phase_seconds(PhaseClock& c)
{
    // Re-entering the current phase charges the time still open without changing phase.
    enter(c, c.current);
    return c.seconds;
}

double total_of(const PhaseSeconds& s)
{
    double t = 0.0;
    for (double x : s)
        t += x;
    return t;
}

PhaseScope::PhaseScope(PhaseClock* c, Phase p, double* add)
    : clock(c), before(Phase::other), add_to(add), start(Clock::now())
{
    if (clock)
        before = enter(*clock, p);
}

PhaseScope::~PhaseScope()
{
    if (clock)
        enter(*clock, before);
    if (add_to)
        *add_to += std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace engine
