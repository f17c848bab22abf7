#include "stats/mann_whitney.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace stats {

std::vector<int64_t> doubled_ranks(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<std::pair<double, size_t>> all;
    for (size_t i = 0; i < a.size(); i++)
        all.push_back({a[i], i});
    for (size_t i = 0; i < b.size(); i++)
        all.push_back({b[i], a.size() + i});
    std::sort(all.begin(), all.end());
    std::vector<int64_t> rank(all.size());
    for (size_t i = 0; i < all.size();) {
        size_t j = i;
        while (j < all.size() && all[j].first == all[i].first)
            j++;
        // positions i + 1 .. j share the rank (i + 1 + j) / 2
        for (size_t k = i; k < j; k++)
            rank[all[k].second] = static_cast<int64_t>(i + 1 + j);
        i = j;
    }
    return rank;
}

// The exact p-value: the share of all ways to pick n1 of the n doubled
// ranks whose sum lies at least `dist` from `mean`.
static double exact_p(const std::vector<int64_t>& rank, size_t n1, int64_t mean, int64_t dist)
{
    const size_t n = rank.size();
    // ways[k][s]: subsets of k of the ranks seen so far with doubled sum s.
    const size_t top = n * (n + 1);
    std::vector<std::vector<double>> ways(n1 + 1, std::vector<double>(top + 1, 0.0));
    ways[0][0] = 1.0;
    for (size_t i = 0; i < n; i++) {
        const size_t r = static_cast<size_t>(rank[i]);
        for (size_t k = std::min(i + 1, n1); k >= 1; k--)
            for (size_t s = top; s >= r; s--)
                ways[k][s] += ways[k - 1][s - r];
    }
    double total = 0.0;
    double extreme = 0.0;
    for (size_t s = 0; s <= top; s++) {
        total += ways[n1][s];
        const int64_t d = static_cast<int64_t>(s) - mean;
        if ((d < 0 ? -d : d) >= dist)
            extreme += ways[n1][s];
    }
    return std::min(1.0, extreme / total);
}

// The normal approximation, with the variance corrected for ties.
static double normal_p(const std::vector<int64_t>& rank, size_t n1, int64_t dist)
{
    const size_t n = rank.size();
    const size_t n2 = n - n1;
    // Sizes of the groups of ties.
    std::vector<int64_t> sorted = rank;
    std::sort(sorted.begin(), sorted.end());
    double ties = 0.0;
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && sorted[j] == sorted[i])
            j++;
        const double t = static_cast<double>(j - i);
        ties += t * t * t - t;
        i = j;
    }
    const double dn = static_cast<double>(n);
    const double var = static_cast<double>(n1) * static_cast<double>(n2) / 12.0 *
                       ((dn + 1.0) - ties / (dn * (dn - 1.0)));
    if (var <= 0.0)
        return 1.0;
    // U and the rank sum differ by a constant: |U - n1 n2 / 2| = dist / 2.
    const double z = std::max(0.0, static_cast<double>(dist) / 2.0 - 0.5) / std::sqrt(var);
    return std::erfc(z / std::sqrt(2.0));
}

double mann_whitney_p(const std::vector<double>& a, const std::vector<double>& b)
{
    const size_t n1 = a.size();
    const size_t n2 = b.size();
    if (n1 == 0 || n2 == 0)
        return 1.0;
    const size_t n = n1 + n2;
    const std::vector<int64_t> rank = doubled_ranks(a, b);
    int64_t w = 0;  // a's doubled rank sum
    for (size_t i = 0; i < n1; i++)
        w += rank[i];
    const int64_t mean = static_cast<int64_t>(n1 * (n + 1));  // doubled
    const int64_t dist = w > mean ? w - mean : mean - w;
    return n <= exact_u_limit ? exact_p(rank, n1, mean, dist) : normal_p(rank, n1, dist);
}

}  // namespace stats
