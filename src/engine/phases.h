// Where a run's wall time went. Every moment from the clock's start belongs
// to exactly one phase, so the phases add up to the wall time; a point's own
// shares (its pipelines, initialisation, verification and timed GPU time)
// are kept beside them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

namespace engine {

enum class Phase {
    device,          // instance and device
    compiling,       // waiting for source stages' compiles
    checks,          // limits, SPIR-V files and the shader checks
    pipelines,       // pipelines and descriptor sets
    buffers,         // creating buffers
    initialisation,  // writing buffers' initial contents
    warmup,          // warm-up passes
    timed,           // timed passes' submissions, less their warm-up's share
    verification,    // checked passes and the expectations
    passes,          // an untimed run's passes
    reporting,       // dumps, tables, lines and the JSON document
    other,           // reading the config, and whatever else
};
constexpr size_t kPhases = static_cast<size_t>(Phase::other) + 1;

// The phase's name in the JSON document.
const char* phase_key(Phase p);

using PhaseSeconds = std::array<double, kPhases>;

struct PhaseClock {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    Phase current = Phase::other;
    PhaseSeconds seconds{};
};

// Charges the time since the last change to the current phase and enters
// `p`; returns the phase left.
Phase enter(PhaseClock& c, Phase p);

// Charges the time since the last change: `share` of it (0 to 1) to `p`,
// the rest to the current phase. For a submission whose warm-up and timed
// passes ran together.
void charge_share(PhaseClock& c, Phase p, double share);

// The phases' seconds up to now.
PhaseSeconds phase_seconds(PhaseClock& c);

double total_of(const PhaseSeconds& s);

// A point's own share of the run.
struct PointPhases {
    double pipelines = 0.0;  // seconds building its pipelines (first use) and sets
    double initialisation = 0.0;
    double verification = 0.0;
    double gpu_timed = 0.0;  // the sum of its timed passes' GPU time
};

// Runs a scope in phase `p`, back in the phase before afterwards; with
// `add_to`, its seconds are added there too.
struct PhaseScope {
    PhaseClock* clock;
    Phase before;
    double* add_to;
    std::chrono::steady_clock::time_point start;
    PhaseScope(PhaseClock* c, Phase p, double* add = nullptr);
    ~PhaseScope();
    PhaseScope(const PhaseScope&) = delete;
    PhaseScope& operator=(const PhaseScope&) = delete;
};

}  // namespace engine
