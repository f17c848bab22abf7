// Typed buffer initialisers: fill:<type>:<value> (a u64 value may be
// addr:<buffer>[+<bytes>]), series:<type>:<start>:<step>,
// random:<type>:<lo>:<hi>:<seed> and bin:<path>. A config gives the same
// bytes on every machine: the generator is splitmix64 with the mapping below.
#pragma once

#include "config/typed_data.h"

#include <cstdint>
#include <string>

namespace config {

struct TypedInit {
    enum class Kind { fill, series, random };
    Kind kind = Kind::fill;
    Elem type = Elem::u32;
    uint64_t a = 0;  // fill value, series start, random lo: bits of the type
    uint64_t b = 0;  // random hi (bits); integer series step (two's complement)
    // A float series' start and step as written: each element is rounded
    // to the type, the start is not rounded first.
    double start = 0.0;
    double step = 0.0;
    uint64_t seed = 0;
    bool addr = false;  // fill:u64:addr:<buffer>[+<bytes>]: `a` is the address, known at run time
    AddrRef ref;
};

bool is_typed_init(const std::string& init);

// Reads a fill:, series: or random: token. Returns "" or why it is refused.
std::string parse_typed_init(const std::string& init, TypedInit& ti);

// A float series whose elements in a buffer of `size` bytes leave the
// type's range: "series element <i> is <value>, past <type>" for the first
// such element, as fill: refuses such a value; "" when all fit. Integer
// series wrap instead.
std::string series_range_error(const TypedInit& ti, uint64_t size);

// The generator's mapping, per element: inline for write_typed_init's loops.

// Integers: lo + floor(x * n / 2^64) with n = hi - lo + 1, uniform over
// [lo, hi] (n = 2^64: lo + x).
inline uint64_t random_int(uint64_t x, uint64_t lo, uint64_t hi)
{
    const uint64_t n = hi - lo + 1;
    if (n == 0)
        return lo + x;
    __extension__ using u128 = unsigned __int128;
    return lo + static_cast<uint64_t>((static_cast<u128>(x) * n) >> 64);
}

// Floats: u = (x >> 11) * 2^-53 in [0, 1), lo + (hi - lo) * u in double,
// rounded to the type; a value that rounds up to hi becomes the type's
// largest value below hi, so the range stays [lo, hi).
inline uint64_t random_float(Elem t, uint64_t x, double lo, double hi, uint64_t hi_bits)
{
    const double u = static_cast<double>(x >> 11) * 0x1.0p-53;
    const uint64_t bits = float_bits(t, lo + (hi - lo) * u);
    if (float_value(t, bits) >= hi)
        return order_bits(t, float_order(t, hi_bits) - 1);
    return bits;
}

// Whole elements from the start of the buffer; a tail shorter than one
// element stays zero.
void write_typed_init(const TypedInit& ti, uint8_t* dst, uint64_t size);

// bin:<path>: the file's bytes from the start of the buffer, the rest zero.
// Returns "" or the message: the file cannot be opened, or it holds more
// bytes than the buffer (read no further than one byte past it, so a
// device file cannot keep us reading).
std::string load_bin(const std::string& path, uint8_t* dst, uint64_t size);

}  // namespace config
