/*
 * Computes two-sided Student t p-values through the regularised incomplete beta function, inverts
 * them by bisection, and runs a pooled-variance t test on logarithms. student_t_p feeds
 * incomplete_beta, which evaluates beta_fraction on x or on its mirrored 1 - x; student_t_quantile
 * and log_t_test both rest on student_t_p.
 */
#include "stats/t_test.h"

#include <cmath>

namespace stats {

// The continued fraction of the incomplete beta function (modified Lentz),
// which converges fast for x < (a + 1) / (a + b + 2).
static double beta_fraction(double a, double b, double x)
{
    // Any denominator near zero is replaced by tiny, so the Lentz ratios never divide by zero.
    const double tiny = 1e-300;
    double c = 1.0;
    double d = 1.0 - (a + b) * x / (a + 1.0);
    d = 1.0 / (std::fabs(d) < tiny ? tiny : d);
    double h = d;
    for (int m = 1; m <= 10000; m++) {
        const double m2 = 2.0 * m;
        double num = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
        // Each m contributes the even term, then the odd one; convergence is judged only after
        // both.
        for (int step = 0; step < 2; step++) {
            d = 1.0 + num * d;
            d = 1.0 / (std::fabs(d) < tiny ? tiny : d);
            c = 1.0 + num / c;
            if (std::fabs(c) < tiny)
                c = tiny;
            const double delta = c * d;
            h *= delta;
            if (step == 1 && std::fabs(delta - 1.0) < 1e-15)
                return h;
            num = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
        }
    }
    return h;
}

// I_x(a, b), the regularised incomplete beta function.
static double incomplete_beta(double a, double b, double x)
{
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    const double front = std::exp(std::lgamma(a + b) - std::lgamma(a) - std::lgamma(b) +
                                  a * std::log(x) + b * std::log1p(-x));
    // Past the convergence bound the symmetry I_x(a, b) = 1 - I_(1-x)(b, a) keeps the fraction
    // fast.
    if (x < (a + 1.0) / (a + b + 2.0))
        return front * beta_fraction(a, b, x) / a;
    return 1.0 - front * beta_fraction(b, a, 1.0 - x) / b;
}

double student_t_p(double t, double df)
{
    // An infinite t lies beyond every tail, p 0; NaN carries no evidence, p 1.
    if (!std::isfinite(t))
        return std::isnan(t) ? 1.0 : 0.0;
    // P(|T| >= |t|) equals I_x(df/2, 1/2) with x = df / (df + t^2); t = 0 gives x = 1 and p 1.
    return incomplete_beta(df / 2.0, 0.5, df / (df + t * t));
}

double student_t_quantile(double p, double df)
{
    double lo = 0.0;
    double hi = 1.0;
    // As p falls with t, hi doubles until its p is at most the target, capped at 1e12; bisection
    // then keeps p(lo) above the target and p(hi) at or below it.
    while (student_t_p(hi, df) > p && hi < 1e12)
        hi *= 2.0;
    for (int i = 0; i < 200 && hi - lo > 1e-12 * hi; i++) {
        const double mid = (lo + hi) / 2.0;
        (student_t_p(mid, df) > p ? lo : hi) = mid;
    }
    return (lo + hi) / 2.0;
}

// Mean and sum of squared deviations of the logarithms.
static void log_moments(const std::vector<double>& v, double& mean, double& ss)
{
    mean = 0.0;
    for (double x : v)
        mean += std::log(x);
    mean /= static_cast<double>(v.size());
    ss = 0.0;
    for (double x : v)
        ss += (std::log(x) - mean) * (std::log(x) - mean);
}

LogTTest log_t_test(const std::vector<double>& a, const std::vector<double>& b)
{
    LogTTest r;
    double ma = 0.0, sa = 0.0, mb = 0.0, sb = 0.0;
    log_moments(a, ma, sa);
    log_moments(b, mb, sb);
    const double na = static_cast<double>(a.size());
    const double nb = static_cast<double>(b.size());
    r.df = na + nb - 2.0;
    r.diff = mb - ma;
    // The pooled variance (sa + sb) / df, scaled by 1/na + 1/nb for the difference of two means.
    r.se = std::sqrt((sa + sb) / r.df * (1.0 / na + 1.0 / nb));
    // Equal means give p 1 even with no spread; a nonzero difference with zero spread is certain,
    // p 0.
    if (r.diff == 0.0)
        r.p = 1.0;
    else if (r.se == 0.0)
        r.p = 0.0;
    else
        r.p = student_t_p(r.diff / r.se, r.df);
    return r;
}

}  // namespace stats
