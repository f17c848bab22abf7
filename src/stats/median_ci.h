// The 95 % confidence interval of the median of per-pass times, free of any
// assumption about their distribution (pass times are skewed and often
// bimodal), and the rule that ends RMS_BENCH=auto once it is tight enough.
#pragma once

#include "stats/bench_stats.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <vector>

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
inline double binomial_half_cdf(size_t n, size_t k)
{
    const double ln_half_n = static_cast<double>(n) * std::log(0.5);
    const double ln_n_fact = std::lgamma(static_cast<double>(n) + 1.0);
    double sum = 0.0;
    for (size_t i = 0; i <= k && i <= n; i++) {
        const double ln_choose = ln_n_fact - std::lgamma(static_cast<double>(i) + 1.0) -
                                 std::lgamma(static_cast<double>(n - i) + 1.0);
        sum += std::exp(ln_choose + ln_half_n);
    }
    return std::min(sum, 1.0);
}

// The ranks of the distribution-free interval: the largest low with
// P(B <= low - 1) <= 2.5 %, and high = n + 1 - low (the interval is
// symmetric in rank).
inline MedianRanks median_ranks(size_t n)
{
    if (n == 0)
        return {};
    size_t low = 0;
    if (n <= exact_rank_limit) {
        // The cumulative sum term by term: P(B <= low) for low = 0, 1, ...
        const double ln_half_n = static_cast<double>(n) * std::log(0.5);
        const double ln_n_fact = std::lgamma(static_cast<double>(n) + 1.0);
        double cdf = 0.0;
        for (;; low++) {
            cdf += std::exp(ln_n_fact - std::lgamma(static_cast<double>(low) + 1.0) -
                            std::lgamma(static_cast<double>(n - low) + 1.0) + ln_half_n);
            if (cdf > 0.025)
                break;
        }
    } else {
        // P(B <= low - 1) ~ Phi((low - 1 + 0.5 - n/2) / (sqrt(n)/2)) <= 0.025
        const double z = 1.959963984540054;
        low = static_cast<size_t>(std::floor(static_cast<double>(n) / 2.0 + 0.5 -
                                             z * std::sqrt(static_cast<double>(n)) / 2.0));
    }
    if (low == 0)
        return {1, n};
    return {low, n + 1 - low};
}

struct MedianCi {
    size_t passes = 0;
    double median = 0.0;  // of an even count: the mean of the two middle times
    double low = 0.0;     // µs
    double high = 0.0;
};

// From times already in ascending order.
inline MedianCi median_ci_sorted(const std::vector<double>& us)
{
    MedianCi ci;
    ci.passes = us.size();
    if (us.empty())
        return ci;
    const size_t n = us.size();
    ci.median = median_sorted(us);
    const MedianRanks r = median_ranks(n);
    ci.low = us[r.low - 1];
    ci.high = us[r.high - 1];
    return ci;
}

inline MedianCi median_ci(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return median_ci_sorted(us);
}

// How far the interval reaches from the median, in percent of the median:
// the larger of the two sides. An interval of zero width around a zero
// median is 0 %; any width around a zero median is unbounded.
inline double ci_half_width_pct(const MedianCi& ci)
{
    const double reach = std::max(ci.median - ci.low, ci.high - ci.median);
    if (reach <= 0.0)
        return 0.0;
    if (ci.median <= 0.0)
        return HUGE_VAL;
    return 100.0 * reach / ci.median;
}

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
inline AutoState auto_state(const MedianCi& ci, double gpu_s, double wall_s, const AutoRule& rule)
{
    if (ci.passes >= rule.min_passes && gpu_s >= rule.min_gpu_s &&
        ci_half_width_pct(ci) <= rule.noise_pct)
        return AutoState::tight;
    if (wall_s >= rule.time_s)
        return AutoState::out_of_time;
    return AutoState::more;
}

// A plain decimal number ("2", "0.5", ".25", "10."): digits and at most one
// point, nothing else; no sign, exponent or white space.
inline std::optional<double> plain_decimal(const char* value)
{
    if (value == nullptr)
        return std::nullopt;
    size_t digits = 0;
    size_t dots = 0;
    for (const char* p = value; *p; p++) {
        if (*p >= '0' && *p <= '9')
            digits++;
        else if (*p == '.')
            dots++;
        else
            return std::nullopt;
    }
    if (digits == 0 || dots > 1)
        return std::nullopt;
    const double v = std::strtod(value, nullptr);
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

// A positive plain decimal number, or `fallback` for an unset, empty, zero
// or any other value.
inline double positive_decimal(const char* value, double fallback)
{
    const std::optional<double> v = plain_decimal(value);
    return v && *v > 0.0 ? *v : fallback;
}
