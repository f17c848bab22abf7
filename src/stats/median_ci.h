// The 95 % confidence interval of the median of per-pass times, free of any
// assumption about their distribution (pass times are skewed and often
// bimodal), and the rule that ends RMS_BENCH=auto once it is tight enough.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace stats {

// Ranks (1-based, into the sorted times) of the interval's ends: the sample
// median lies between the low-th and the high-th smallest time with at least
// 95 % confidence. For n below 6 no pair of ranks reaches 95 %; the ranks
// are then 1 and n, the whole range.
struct MedianRanks {
    size_t low = 0;
    size_t high = 0;
};

// The number of passes up to which the ranks come from the exact binomial
// distribution; past it from its normal approximation (with continuity
// correction), which moves a rank by at most one there.
inline constexpr size_t exact_rank_limit = 1000;

// P(B <= k) for B ~ Binomial(n, 1/2), summed in log space so that 2^-n
// does not underflow.
double binomial_half_cdf(size_t n, size_t k);

// The ranks of the distribution-free interval: the largest low with
// P(B <= low - 1) <= 2.5 %, and high = n + 1 - low (the interval is
// symmetric in rank).
MedianRanks median_ranks(size_t n);

struct MedianCi {
    size_t passes = 0;
    double median = 0.0;  // of an even count: the mean of the two middle times
    double low = 0.0;     // µs
    double high = 0.0;
};

// From times already in ascending order.
MedianCi median_ci_sorted(const std::vector<double>& us);

MedianCi median_ci(std::vector<double> us);

// How far the interval reaches from the median, in percent of the median:
// the larger of the two sides. An interval of zero width around a zero
// median is 0 %; any width around a zero median is unbounded.
double ci_half_width_pct(const MedianCi& ci);

// RMS_BENCH=auto's settings: RMS_BENCH_NOISE (percent) and RMS_BENCH_TIME
// (seconds of wall time, per point).
struct AutoRule {
    double noise_pct = 1.0;
    double time_s = 10.0;
    size_t min_passes = 10;
    double min_gpu_s = 0.1;
};

enum class AutoState {
    more,         // keep timing
    tight,        // done: the interval is within the noise target
    out_of_time,  // done: the wall-time budget is spent first
};

// What to do after `ci` came from all passes so far, which took `gpu_s` of
// GPU time (the sum of the pass times) and `wall_s` since timing began.
AutoState auto_state(const MedianCi& ci, double gpu_s, double wall_s, const AutoRule& rule);

// A plain decimal number ("2", "0.5", ".25", "10."): digits and at most one
// point, nothing else; no sign, exponent or white space.
std::optional<double> plain_decimal(const char* value);

// A positive plain decimal number, or `fallback` for an unset, empty, zero
// or any other value.
double positive_decimal(const char* value, double fallback);

}  // namespace stats
