#include "config/typed_init.h"

#include "base/splitmix64.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace config {

using namespace base;

bool is_typed_init(const std::string& init)
{
    return init.compare(0, 5, "fill:") == 0 || init.compare(0, 7, "series:") == 0 ||
           init.compare(0, 7, "random:") == 0;
}

static std::vector<std::string> split_colons(const std::string& s)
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
static std::string parse_int_step(Elem t, const std::string& text, uint64_t& bits)
{
    static const Elem twin[] = {Elem::i8,  Elem::u8,  Elem::i16, Elem::u16,
                                Elem::i32, Elem::u32, Elem::i64, Elem::u64};
    if (parse_value(t, text, bits).empty())
        return "";
    if (parse_value(twin[static_cast<unsigned>(t)], text, bits).empty())
        return "";
    return parse_value(t, text, bits);
}

// series:<type>:<start>:<step> once the start is read.
static std::string parse_series(const std::vector<std::string>& f, TypedInit& ti)
{
    ti.kind = TypedInit::Kind::series;
    if (!elem_float(ti.type))
        return parse_int_step(ti.type, f[3], ti.b);
    uint64_t start = 0, step = 0;
    parse_value(Elem::f64, f[2], start);  // it fits the type, so a double
    const std::string err = parse_value(Elem::f64, f[3], step);
    if (!err.empty())
        return err;
    ti.start = float_value(Elem::f64, start);
    ti.step = float_value(Elem::f64, step);
    if (!std::isfinite(ti.step))
        return "series step " + f[3] + " is not finite";
    return "";
}

// random:<type>:<lo>:<hi>:<seed> once lo is read.
static std::string parse_random(const std::vector<std::string>& f, TypedInit& ti)
{
    const Elem t = ti.type;
    ti.kind = TypedInit::Kind::random;
    const std::string err = parse_value(t, f[3], ti.b);
    if (!err.empty())
        return err;
    bool negative = false;
    if (read_integer(f[4], negative, ti.seed) != IntText::ok || negative)
        return f[4] + " is not a seed (0 to 18446744073709551615)";
    if (elem_float(t)) {
        const double lo = float_value(t, ti.a), hi = float_value(t, ti.b);
        // Both ends are rounded to the type first.
        if (std::isfinite(lo) && lo == hi && f[2] != f[3])
            return "random range " + f[2] + " " + f[3] + ": both ends round to " +
                   format_elem(t, ti.a) + " as " + elem_name(t);
        if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
            return "random needs finite lo below hi: " + f[2] + " " + f[3];
        if (!std::isfinite(hi - lo))
            return "random range " + f[2] + " " + f[3] + " is wider than a double";
    } else if (elem_info(t).is_signed ? int_value(t, ti.a) > int_value(t, ti.b) : ti.a > ti.b) {
        return "random needs lo at most hi: " + f[2] + " " + f[3];
    }
    return "";
}

std::string series_range_error(const TypedInit& ti, uint64_t size)
{
    const uint64_t count = size / elem_size(ti.type);
    if (ti.kind != TypedInit::Kind::series || !elem_float(ti.type) || count == 0)
        return "";
    auto past = [&ti](uint64_t i) {
        return std::isinf(
            float_value(ti.type, float_bits(ti.type, ti.start + static_cast<double>(i) * ti.step)));
    };
    // The elements lie on a line and the start fits, so those past the
    // range are a tail: the last one tells, a bisection finds the first.
    if (!past(count - 1))
        return "";
    uint64_t lo = 0, hi = count - 1;
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        (past(mid) ? hi : lo) = mid;
    }
    return "series element " + std::to_string(hi) + " is " +
           format_double(ti.start + static_cast<double>(hi) * ti.step) + ", past " +
           elem_name(ti.type);
}

std::string parse_typed_init(const std::string& init, TypedInit& ti)
{
    const std::vector<std::string> f = split_colons(init);
    const std::string& kind = f[0];
    if (kind == "fill" && f.size() == 4 && f[2] == "addr") {
        // fill:u64:addr:<buffer>[+<bytes>]: the colon inside the value split it.
        if (f[1] != "u64")
            return "an address fills u64 elements, not " + f[1];
        ti.kind = TypedInit::Kind::fill;
        ti.type = Elem::u64;
        ti.addr = true;
        return parse_addr("addr:" + f[3], ti.ref);
    }
    const size_t fields = kind == "fill" ? 3 : kind == "series" ? 4 : 5;
    if (f.size() != fields) {
        const char* shape = kind == "fill"     ? "fill:<type>:<value>"
                            : kind == "series" ? "series:<type>:<start>:<step>"
                                               : "random:<type>:<lo>:<hi>:<seed>";
        return init + " is not " + shape;
    }
    if (!parse_elem(f[1], ti.type))
        return "unknown type " + f[1];
    const std::string err = parse_value(ti.type, f[2], ti.a);
    if (!err.empty())
        return err;
    if (kind == "fill") {
        ti.kind = TypedInit::Kind::fill;
        return "";
    }
    return kind == "series" ? parse_series(f, ti) : parse_random(f, ti);
}

void write_typed_init(const TypedInit& ti, uint8_t* dst, uint64_t size)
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

std::string load_bin(const std::string& path, uint8_t* dst, uint64_t size)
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

}  // namespace config
