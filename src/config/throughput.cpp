/*
 * Parses per-pass work counts from config tokens and turns them, with a pass time in microseconds,
 * into rates and one printed line. parse_work_line fills a Work, and throughput_line calls rates
 * and then formats each declared figure, adding a share of the device peak when one is known.
 */
#include "config/throughput.h"

#include <cstdio>
#include <cstdlib>

namespace config {

bool parse_work_line(const std::vector<std::string>& tok, Work& w)
{
    if (tok.size() < 2)
        return false;
    // Base 0 takes decimal, 0x hex and leading-0 octal, and text that does not parse gives 0. Any
    // first token other than bytes or flops is stored as elements.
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

Rates rates(const Work& w, double us)
{
    Rates r;
    // A zero or negative time leaves every rate at 0.
    if (us <= 0.0)
        return r;
    // Bytes per µs are MB/s, so dividing by 1000 gives GB/s: 1e9 bytes in 1000 µs is 1e6 / 1000 =
    // 1000 GB/s.
    r.gb_s = static_cast<double>(w.bytes) / us / 1000.0;
    r.gflop_s = static_cast<double>(w.flops) / us / 1000.0;
    r.gelem_s = static_cast<double>(w.elements) / us / 1000.0;
    return r;
}

static std::string fixed_text(const char* fmt, double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string throughput_line(const Work& w, double us, const Peak& peak)
{
    const Rates r = rates(w, us);
    std::string s = "throughput";
    if (w.has_bytes) {
        s += " " + fixed_text("%.3f", r.gb_s) + " GB/s";
        // The share is printed only for a known, positive peak, which also keeps the division away
        // from zero.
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

}  // namespace config
