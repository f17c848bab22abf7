// The Mann-Whitney U test on two sets of pass times: whether one tends to be
// faster than the other, without assuming how pass times are distributed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stats {

// Up to this many times in both sets together the p-value is exact (the
// permutation distribution of the rank sum, ties included); past it the
// normal approximation with tie and continuity corrections.
inline constexpr size_t exact_u_limit = 60;

// Ranks of a ∪ b times two (so that mid-ranks of ties stay integers), the
// first a.size() belonging to a.
std::vector<int64_t> doubled_ranks(const std::vector<double>& a, const std::vector<double>& b);

// Two-sided p-value of the hypothesis that a and b come from the same
// distribution. 1 when either set is empty or every time is equal.
double mann_whitney_p(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace stats
