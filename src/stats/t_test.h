// Student's two-sample t test on the logarithms of per-run medians: the
// test compare uses across runs, where each run is one observation and the
// run-to-run spread (machine state, clocks, other load) is the noise.
#pragma once

#include <cstddef>
#include <vector>

namespace stats {

// P(|T| >= |t|) for T with Student's t distribution of `df` degrees of
// freedom (df > 0), from the regularised incomplete beta function.
double student_t_p(double t, double df);

// The t with P(|T| >= t) = p, for 0 < p < 1.
double student_t_quantile(double p, double df);

struct LogTTest {
    double diff = 0.0;  // mean log(b) minus mean log(a)
    double se = 0.0;    // its standard error from the pooled variance
    double df = 0.0;
    double p = 1.0;  // two-sided; 1 for no difference at all
};

// The pooled-variance test of log(a) against log(b). Every value must be
// positive and each side hold at least two, with at least three in all.
LogTTest log_t_test(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace stats
