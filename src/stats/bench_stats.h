// Spread of the per-pass GPU times of a benchmark (RMS_BENCH_STATS): one
// mean hides whether a change was real, the median and the noise do not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace stats {

struct BenchStats {
    size_t passes = 0;
    double min = 0.0;     // microseconds
    double median = 0.0;  // of an even count: the mean of the two middle values
    double max = 0.0;
    double noise = 0.0;  // sample standard deviation over the mean, in percent
};

// Ticks from timestamp a to timestamp b of a counter with `valid_bits`
// bits, which wraps to zero after 2^valid_bits - 1 (the bits above are
// undefined): the difference modulo 2^valid_bits.
uint64_t ticks_between(uint64_t a, uint64_t b, uint32_t valid_bits);

// Per-pass times in microseconds from n + 1 timestamps taken around n
// passes: pass i runs from ts[i] to ts[i + 1].
std::vector<double> pass_times(const std::vector<uint64_t>& ts, double period_ns,
                               uint32_t valid_bits);

// The median of times in ascending order; of an even count, the mean of
// the two middle ones.
double median_sorted(const std::vector<double>& us);

// From times already in ascending order: no copy of a long run's times.
BenchStats bench_stats_sorted(const std::vector<double>& us);

BenchStats bench_stats(std::vector<double> us);

// "stats passes <n> min <x> median <x> max <x> noise <p>%\n"
std::string stats_line(const BenchStats& s);

}  // namespace stats
