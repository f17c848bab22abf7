// What one pass of a run config moves and computes (`bytes`, `flops`,
// `elements` lines), and the rates that follow from a pass time: a time
// alone does not say whether a kernel is near what the device can do.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

struct Work {
    bool has_bytes = false;
    bool has_flops = false;
    bool has_elements = false;
    uint64_t bytes = 0;  // to and from memory, whole run, per pass
    uint64_t flops = 0;
    uint64_t elements = 0;
    bool any() const { return has_bytes || has_flops || has_elements; }
};

inline bool is_work_keyword(const std::string& kw)
{
    return kw == "bytes" || kw == "flops" || kw == "elements";
}

// `bytes <n>`, `flops <n>` or `elements <n>`; a later line replaces an
// earlier one. False when the count is missing.
inline bool parse_work_line(const std::vector<std::string>& tok, Work& w)
{
    if (tok.size() < 2)
        return false;
    const uint64_t n = std::strtoull(tok[1].c_str(), nullptr, 0);
    if (tok[0] == "bytes") {
        w.has_bytes = true;
        w.bytes = n;
    } else if (tok[0] == "flops") {
        w.has_flops = true;
        w.flops = n;
    } else {
        w.has_elements = true;
        w.elements = n;
    }
    return true;
}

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
inline Rates rates(const Work& w, double us)
{
    Rates r;
    if (us <= 0.0)
        return r;
    r.gb_s = static_cast<double>(w.bytes) / us / 1000.0;
    r.gflop_s = static_cast<double>(w.flops) / us / 1000.0;
    r.gelem_s = static_cast<double>(w.elements) / us / 1000.0;
    return r;
}

inline std::string fixed_text(const char* fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

// "throughput <x> GB/s <y> GFLOP/s <z> Gelem/s\n" with only the declared
// figures; bandwidth and FLOP rate as a share of the peak when known.
inline std::string throughput_line(const Work& w, double us, const Peak& peak)
{
    const Rates r = rates(w, us);
    std::string s = "throughput";
    if (w.has_bytes) {
        s += " " + fixed_text("%.3f", r.gb_s) + " GB/s";
        if (peak.known && peak.copy > 0.0)
            s += " (" + fixed_text("%.1f", 100.0 * r.gb_s / peak.copy) + "% of peak copy)";
    }
    if (w.has_flops) {
        s += " " + fixed_text("%.3f", r.gflop_s) + " GFLOP/s";
        if (peak.known && peak.fma > 0.0)
            s += " (" + fixed_text("%.1f", 100.0 * r.gflop_s / peak.fma) + "% of peak fma)";
    }
    if (w.has_elements)
        s += " " + fixed_text("%.3f", r.gelem_s) + " Gelem/s";
    return s + "\n";
}
