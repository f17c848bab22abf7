// What one pass of a run config moves and computes (`bytes`, `flops`,
// `elements` lines), and the rates that follow from a pass time: a time
// alone does not say whether a kernel is near what the device can do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace config {

struct Work {
    bool has_bytes = false;
    bool has_flops = false;
    bool has_elements = false;
    uint64_t bytes = 0;  // to and from memory, whole run, per pass
    uint64_t flops = 0;
    uint64_t elements = 0;
    bool any() const { return has_bytes || has_flops || has_elements; }
};

// `bytes <n>`, `flops <n>` or `elements <n>`; a later line replaces an
// earlier one. False when the count is missing.
bool parse_work_line(const std::vector<std::string>& tok, Work& w);

// The device's measured peak (`compute_bench peak`), when known.
struct Peak {
    bool known = false;
    double read = 0.0;   // GB/s
    double write = 0.0;  // GB/s
    double copy = 0.0;   // GB/s
    double fma = 0.0;    // GFLOP/s
};

struct Rates {
    double gb_s = 0.0;
    double gflop_s = 0.0;
    double gelem_s = 0.0;
};

// Per-pass counts over a pass time in µs; 0 for a zero time, where no rate
// is meaningful.
Rates rates(const Work& w, double us);

// "throughput <x> GB/s <y> GFLOP/s <z> Gelem/s\n" with only the declared
// figures; bandwidth and FLOP rate as a share of the peak when known.
std::string throughput_line(const Work& w, double us, const Peak& peak);

}  // namespace config
