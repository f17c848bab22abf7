/*
 * Turns a run's GPU timestamps into per-pass times in microseconds and summarises them as min,
 * median, max and relative spread. pass_times feeds bench_stats, which sorts a copy before calling
 * bench_stats_sorted; median_sorted and bench_stats_sorted read positions, so their input must be
 * in ascending order.
 */
#include "stats/bench_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace stats {

uint64_t ticks_between(uint64_t a, uint64_t b, uint32_t valid_bits)
{
    // The counter wraps at valid_bits, and masking the unsigned difference gives the ticks across
    // one wrap: with 8 bits, 250 to 4 gives 10. valid_bits of 64 or more is handled separately
    // because a 64-bit shift is undefined.
    const uint64_t mask = valid_bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << valid_bits) - 1;
    return (b - a) & mask;
}

std::vector<double> pass_times(const std::vector<uint64_t>& ts, double period_ns,
                               uint32_t valid_bits)
{
    std::vector<double> us;
    // n timestamps give n - 1 passes; 1000 ticks at 1.5 ns per tick make 1.5 us.
    for (size_t i = 0; i + 1 < ts.size(); i++)
        us.push_back(static_cast<double>(ticks_between(ts[i], ts[i + 1], valid_bits)) * period_ns /
                     1000.0);
    return us;
}

double median_sorted(const std::vector<double>& us)
{
    const size_t n = us.size();
    // `us` must not be empty. For four values the result is the mean of the second and third.
    return n % 2 ? us[n / 2] : (us[n / 2 - 1] + us[n / 2]) / 2.0;
}

BenchStats bench_stats_sorted(const std::vector<double>& us)
{
    BenchStats s;
    s.passes = us.size();
    if (us.empty())
        return s;
    const size_t n = us.size();
    s.min = us.front();
    s.max = us.back();
    s.median = median_sorted(us);
    if (n < 2)
        return s;
    double sum = 0.0;
    for (double t : us)
        sum += t;
    // noise is the sample standard deviation (dividing by n - 1) as a percentage of the mean:
    // passes of 10 and 12 have mean 11 and deviation 1.414, giving 12.9%. With a single pass,
    // noise keeps its default.
    const double mean = sum / static_cast<double>(n);
    double sq = 0.0;
    for (double t : us)
        sq += (t - mean) * (t - mean);
    // Times are never negative, so a zero mean means every pass took zero
    // time: no spread, rather than 0/0.
    if (mean > 0.0)
        s.noise = 100.0 * std::sqrt(sq / static_cast<double>(n - 1)) / mean;
    return s;
}

BenchStats bench_stats(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return bench_stats_sorted(us);
}

std::string stats_line(const BenchStats& s)
{
    // snprintf truncates anything past 256 bytes rather than overrunning the buffer.
    char buf[256];
    std::snprintf(buf, sizeof buf, "stats passes %zu min %.3f median %.3f max %.3f noise %.1f%%\n",
                  s.passes, s.min, s.median, s.max, s.noise);
    return buf;
}

}  // namespace stats
