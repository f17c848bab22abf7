// splitmix64 (Steele, Lea and Flood), written out so that a seed gives the
// same numbers on every machine and with every compiler: output i of a seed
// is this function after i + 1 steps of the state.
#pragma once

#include <cstdint>

namespace base {

inline uint64_t splitmix64(uint64_t& state)
{
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

}  // namespace base
