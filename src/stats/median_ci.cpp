/*
 * Computes the distribution-free 95 % interval of the median from pass times and turns it into the
 * stop decision of auto timing, and parses plain decimal settings. median_ranks picks 1-based
 * ranks from the tail of Binomial(n, 1/2), median_ci_sorted reads the times at those ranks,
 * ci_half_width_pct expresses the farther end as a percent of the median, and auto_state weighs
 * that against an AutoRule. median_ci sorts its own copy; the _sorted forms need ascending input.
 */
#include "stats/median_ci.h"

#include "stats/bench_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace stats {

// Each term is C(n, i) 2^-n built from lgamma and exponentiated only at the end; for k >= n the
// loop stops at n and the sum is the whole distribution, clamped to 1 against rounding.
double binomial_half_cdf(size_t n, size_t k)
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

MedianRanks median_ranks(size_t n)
{
    if (n == 0)
        return {};
    size_t low = 0;
    // The loop stops at the first low whose P(B <= low) exceeds 2.5 %, so P(B <= low - 1) is still
    // within it. For n = 6, P(B <= 0) = 1/64 and P(B <= 1) = 7/64, giving low 1 and ranks 1 and 6;
    // for n = 5, P(B <= 0) = 1/32 already exceeds it, so low is 0.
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
        // For n = 10000: 5000 + 0.5 - 1.95996 * 100 / 2 is about 4902.50, so low is 4902 and high
        // is 10001 - 4902 = 5099.
        low = static_cast<size_t>(std::floor(static_cast<double>(n) / 2.0 + 0.5 -
                                             z * std::sqrt(static_cast<double>(n)) / 2.0));
    }
    // A low of 0 means not even the extreme ranks reach 95 %; the whole range is the interval
    // then.
    if (low == 0)
        return {1, n};
    return {low, n + 1 - low};
}

MedianCi median_ci_sorted(const std::vector<double>& us)
{
    MedianCi ci;
    ci.passes = us.size();
    if (us.empty())
        return ci;
    const size_t n = us.size();
    ci.median = median_sorted(us);
    const MedianRanks r = median_ranks(n);
    // Both ranks lie in 1 .. n for any n >= 1, so the indices stay in range.
    ci.low = us[r.low - 1];
    ci.high = us[r.high - 1];
    return ci;
}

MedianCi median_ci(std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    return median_ci_sorted(us);
}

double ci_half_width_pct(const MedianCi& ci)
{
    // The interval can sit unevenly around the median (skewed times, or an even count whose median
    // falls between two times), so the farther end decides.
    const double reach = std::max(ci.median - ci.low, ci.high - ci.median);
    if (reach <= 0.0)
        return 0.0;
    // A positive reach around a median at or below zero is unbounded, so auto_state never calls
    // such an interval tight.
    if (ci.median <= 0.0)
        return HUGE_VAL;
    return 100.0 * reach / ci.median;
}

AutoState auto_state(const MedianCi& ci, double gpu_s, double wall_s, const AutoRule& rule)
{
    // Tight needs all three at once; it is checked before the time budget, so a point that is both
    // tight and out of time counts as tight.
    if (ci.passes >= rule.min_passes && gpu_s >= rule.min_gpu_s &&
        ci_half_width_pct(ci) <= rule.noise_pct)
        return AutoState::tight;
    if (wall_s >= rule.time_s)
        return AutoState::out_of_time;
    return AutoState::more;
}

std::optional<double> plain_decimal(const char* value)
{
    if (value == nullptr)
        return std::nullopt;
    size_t digits = 0;
    size_t dots = 0;
    // Every character is checked before strtod, so strtod never sees a sign, exponent, white space
    // or a word; a lone "." fails on its digit count.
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
    // A long run of digits can overflow to infinity, which isfinite then turns away.
    const double v = std::strtod(value, nullptr);
    if (!std::isfinite(v))
        return std::nullopt;
    return v;
}

double positive_decimal(const char* value, double fallback)
{
    const std::optional<double> v = plain_decimal(value);
    // Zero and unparseable values fall back alike.
    return v && *v > 0.0 ? *v : fallback;
}

}  // namespace stats
