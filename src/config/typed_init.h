// Typed buffer initialisers: fill:<type>:<value>, series:<type>:<start>:<step>,
// random:<type>:<lo>:<hi>:<seed> and bin:<path>. A config gives the same
// bytes on every machine: the generator is splitmix64 with the mapping below.
#pragma once

#include "base/splitmix64.h"
#include "config/typed_data.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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
};

inline bool is_typed_init(const std::string& init)
{
    return init.compare(0, 5, "fill:") == 0 || init.compare(0, 7, "series:") == 0 ||
           init.compare(0, 7, "random:") == 0;
}

inline std::vector<std::string> split_colons(const std::string& s)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = s.find(':', start);
        parts.push_back(s.substr(start, colon == std::string::npos ? colon : colon - start));
        if (colon == std::string::npos)
            return parts;
        start = colon + 1;
    }
}

// A series step of an integer type: any value of the type or of its signed
// or unsigned twin of the same size (u8 takes -128 to 255), as bits.
inline std::string parse_int_step(Elem t, const std::string& text, uint64_t& bits)
{
    static const Elem twin[] = {Elem::i8, Elem::u8, Elem::i16, Elem::u16,
                                Elem::i32, Elem::u32, Elem::i64, Elem::u64};
    if (parse_value(t, text, bits).empty())
        return "";
    if (parse_value(twin[static_cast<unsigned>(t)], text, bits).empty())
        return "";
    return parse_value(t, text, bits);
}

// Reads a fill:, series: or random: token. Returns "" or why it is refused.
inline std::string parse_typed_init(const std::string& init, TypedInit& ti)
{
    const std::vector<std::string> f = split_colons(init);
    const std::string& kind = f[0];
    const size_t fields = kind == "fill" ? 3 : kind == "series" ? 4 : 5;
    if (f.size() != fields) {
        const char* shape = kind == "fill"     ? "fill:<type>:<value>"
                            : kind == "series" ? "series:<type>:<start>:<step>"
                                               : "random:<type>:<lo>:<hi>:<seed>";
        return init + " is not " + shape;
    }
    if (!parse_elem(f[1], ti.type))
        return "unknown type " + f[1];
    const Elem t = ti.type;
    std::string err = parse_value(t, f[2], ti.a);
    if (!err.empty())
        return err;
    if (kind == "fill") {
        ti.kind = TypedInit::Kind::fill;
        return "";
    }
    if (kind == "series") {
        ti.kind = TypedInit::Kind::series;
        if (!elem_float(t))
            return parse_int_step(t, f[3], ti.b);
        uint64_t start = 0, step = 0;
        parse_value(Elem::f64, f[2], start);  // it fits the type, so a double
        err = parse_value(Elem::f64, f[3], step);
        if (!err.empty())
            return err;
        ti.start = float_value(Elem::f64, start);
        ti.step = float_value(Elem::f64, step);
        if (!std::isfinite(ti.step))
            return "series step " + f[3] + " is not finite";
        return "";
    }
    ti.kind = TypedInit::Kind::random;
    err = parse_value(t, f[3], ti.b);
    if (!err.empty())
        return err;
    bool negative = false;
    if (read_integer(f[4], negative, ti.seed) != IntText::ok || negative)
        return f[4] + " is not a seed (0 to 18446744073709551615)";
    if (elem_float(t)) {
        const double lo = float_value(t, ti.a), hi = float_value(t, ti.b);
        if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
            return "random needs finite lo below hi: " + f[2] + " " + f[3];
        if (!std::isfinite(hi - lo))
            return "random range " + f[2] + " " + f[3] + " is wider than a double";
    } else if (elem_info(t).is_signed ? int_value(t, ti.a) > int_value(t, ti.b) : ti.a > ti.b) {
        return "random needs lo at most hi: " + f[2] + " " + f[3];
    }
    return "";
}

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
inline void write_typed_init(const TypedInit& ti, uint8_t* dst, uint64_t size)
{
    const unsigned n = elem_size(ti.type);
    const uint64_t count = size / n;
    std::memset(dst, 0, size);
    switch (ti.kind) {
    case TypedInit::Kind::fill:
        for (uint64_t i = 0; i < count; i++)
            store_bits(dst + i * n, n, ti.a);
        break;
    case TypedInit::Kind::series:
        if (elem_float(ti.type)) {
            // Each element from its index rather than a running sum, so no
            // rounding error accumulates.
            for (uint64_t i = 0; i < count; i++)
                store_bits(dst + i * n, n,
                           float_bits(ti.type, ti.start + static_cast<double>(i) * ti.step));
        } else {
            // Modulo 2^bits: the series wraps like a counter of the type.
            for (uint64_t i = 0; i < count; i++)
                store_bits(dst + i * n, n, ti.a + i * ti.b);
        }
        break;
    case TypedInit::Kind::random: {
        uint64_t state = ti.seed;
        if (elem_float(ti.type)) {
            const double lo = float_value(ti.type, ti.a), hi = float_value(ti.type, ti.b);
            for (uint64_t i = 0; i < count; i++)
                store_bits(dst + i * n, n, random_float(ti.type, splitmix64(state), lo, hi, ti.b));
        } else {
            const bool s = elem_info(ti.type).is_signed;
            // Signed bounds sign-extended; unsigned arithmetic on the offsets
            // from lo keeps both kinds in one formula.
            const uint64_t lo = s ? static_cast<uint64_t>(int_value(ti.type, ti.a)) : ti.a;
            const uint64_t hi = s ? static_cast<uint64_t>(int_value(ti.type, ti.b)) : ti.b;
            for (uint64_t i = 0; i < count; i++)
                store_bits(dst + i * n, n, random_int(splitmix64(state), lo, hi));
        }
        break;
    }
    }
}

// bin:<path>: the file's bytes from the start of the buffer, the rest zero.
// Returns "" or the message: the file cannot be opened, or it holds more
// bytes than the buffer (read no further than one byte past it, so a
// device file cannot keep us reading).
inline std::string load_bin(const std::string& path, uint8_t* dst, uint64_t size)
{
    std::error_code ec;
    // A directory opens on Linux and reads as nothing; it is no file of ours.
    FILE* f = std::filesystem::is_directory(path, ec) ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f)
        return "cannot open " + path;
    const size_t got = std::fread(dst, 1, size, f);
    const bool longer = got == size && std::fgetc(f) != EOF;
    std::fclose(f);
    if (longer)
        return "bin:" + path + " is longer than its buffer of " + std::to_string(size) + " bytes";
    std::memset(dst + got, 0, size - got);
    return "";
}
