// The order in which a timed sweep visits its points: rounds, each a
// permutation drawn from a seeded generator. splitmix64 and Fisher-Yates are
// written out (std::shuffle's algorithm is the library's choice), so a seed
// gives the same order with every compiler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace stats {

// Rounds of a timed sweep; fewer when there are fewer passes.
constexpr uint32_t kRounds = 10;

// A uniform draw from [0, n), without the bias of a plain modulo.
uint64_t below(uint64_t n, uint64_t& state);

std::vector<size_t> shuffled(std::vector<size_t> v, uint64_t& state);

}  // namespace stats
