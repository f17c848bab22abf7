/*
 * Draws uniform indices and Fisher-Yates permutations from one splitmix64 state, which every call
 * advances in place.
 */
#include "stats/rounds.h"

#include "base/splitmix64.h"

#include <utility>

namespace stats {

using namespace base;

uint64_t below(uint64_t n, uint64_t& state)
{
    // Draws at or above the largest multiple of n are redrawn, so each remainder is equally
    // likely.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    uint64_t x;
    do
        x = splitmix64(state);
    while (x >= limit);
    return x % n;
}

std::vector<size_t> shuffled(std::vector<size_t> v, uint64_t& state)
{
    for (size_t i = v.size(); i > 1; i--)
        std::swap(v[i - 1], v[below(i, state)]);
    return v;
}

}  // namespace stats
