// What the runner hands back: one record per point, the facts of the run
// and of its device, for the report to print. Nothing here prints.
#pragma once

#include "config/expect.h"
#include "engine/phases.h"
#include "stats/median_ci.h"
#include "vulkan/pipeline_stats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

using namespace stats;
using namespace config;

enum class PointStatus {
    ok,
    refused,      // cannot run on this device, or a value outside its field
    wrong,        // ran, and an expectation failed
    interrupted,  // a signal ended the run before this point ran or was timed
};

// The word the table and the JSON document give for the status.
const char* status_text(PointStatus s);

struct PointResult {
    PointStatus status = PointStatus::ok;
    std::string reason;  // refused, wrong: one line
    bool timed = false;
    std::vector<double> times;               // microseconds per timed pass, in the order run
    std::vector<ExpectResult> expectations;  // by expect line, once checked
    bool autom = false;                      // timed by RMS_BENCH=auto
    bool reached = false;                    // auto: the interval got within the noise target
    MedianCi ci;                             // auto: the interval when timing stopped
    // Per stage, the compiled pipeline's executables (empty where the
    // device does not report them).
    std::vector<std::vector<gpu::ExecutableStats>> pipelines;
    PointPhases phases;
    bool dropped = false;  // auto sweep: raced out, beaten by the best
};

// The mean of the times; 0 for none.
double mean_of(const std::vector<double>& v);

struct RunFacts {
    std::string config;
    bool interrupted = false;  // SIGINT or SIGTERM ended the run early
    uint64_t seed = 0;
    std::vector<std::vector<size_t>> rounds;  // timed sweeps: point order per round
    PhaseSeconds phases{};                    // up to the JSON document
};

struct HeapFacts {
    uint64_t size = 0;
    bool device_local = false;
};

struct MemoryTypeFacts {
    uint32_t heap = 0;
    std::vector<std::string> flags;  // "device-local", "host-visible", ...
};

// The device as the results name it.
// Where a buffer lives: the kernel's memory, and a staged buffer's
// host-side copy.
struct BufferPlacement {
    std::string name;
    uint64_t size = 0;
    bool staged = false;
    uint32_t heap = 0;
    uint32_t type = 0;
    uint32_t stage_heap = 0;
    uint32_t stage_type = 0;
};

struct DeviceFacts {
    std::string name;
    uint32_t vendor_id = 0;
    uint32_t device_id = 0;
    uint32_t driver_version = 0;
    std::string api_version;  // "1.3.255"
    std::vector<HeapFacts> heaps;
    std::vector<MemoryTypeFacts> memory_types;
    std::vector<BufferPlacement> buffers;
};

}  // namespace engine
