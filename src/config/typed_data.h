// Element types of buffer data (u8 ... f64, little-endian, packed): reading
// a value written in a config for a type, f16 conversion, and printing an
// element. Nothing here touches a device.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace config {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "buffer data is read in host byte order");

enum class Elem : uint8_t { u8, i8, u16, i16, u32, i32, u64, i64, f16, f32, f64 };

// The helpers that the initialisers and checks call once per element stay
// inline here; the rest is in typed_data.cpp.

struct ElemInfo {
    const char* name;
    unsigned size;  // bytes
    bool is_float;
    bool is_signed;
};

inline const ElemInfo& elem_info(Elem t)
{
    static const ElemInfo table[] = {
        {"u8", 1, false, false},  {"i8", 1, false, true},   {"u16", 2, false, false},
        {"i16", 2, false, true},  {"u32", 4, false, false}, {"i32", 4, false, true},
        {"u64", 8, false, false}, {"i64", 8, false, true},  {"f16", 2, true, true},
        {"f32", 4, true, true},   {"f64", 8, true, true},
    };
    return table[static_cast<unsigned>(t)];
}

inline const char* elem_name(Elem t)
{
    return elem_info(t).name;
}
inline unsigned elem_size(Elem t)
{
    return elem_info(t).size;
}
inline bool elem_float(Elem t)
{
    return elem_info(t).is_float;
}

// Type names are case-sensitive, as keywords are.
bool parse_elem(const std::string& s, Elem& t);

// An element's bytes as the low bytes of a 64-bit value.
inline uint64_t load_bits(const uint8_t* p, unsigned size)
{
    uint64_t v = 0;
    std::memcpy(&v, p, size);
    return v;
}

inline void store_bits(uint8_t* p, unsigned size, uint64_t v)
{
    std::memcpy(p, &v, size);
}

// Integers: the bits sign-extended (signed types) or zero-extended.
inline int64_t int_value(Elem t, uint64_t bits)
{
    const unsigned n = 8 * elem_size(t);
    if (n < 64) {
        bits &= (uint64_t{1} << n) - 1;
        if (elem_info(t).is_signed && (bits >> (n - 1)) != 0)
            bits |= ~uint64_t{0} << n;
    }
    return static_cast<int64_t>(bits);
}

// ---------------------------------------------------------------------------
// f16

// Exact: every half is a float. Normals and infinities by moving the bits
// (a half NaN stays a NaN), subnormals as man * 2^-24.
inline double f16_to_double(uint16_t h)
{
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    const uint32_t exp = (h >> 10) & 0x1f;
    const uint32_t man = h & 0x3ff;
    float f;
    if (exp == 0) {
        f = static_cast<float>(man) * 0x1p-24f;
        return sign ? -f : f;
    }
    const uint32_t bits = sign | (exp == 31 ? 0x7f800000u : (exp + 112) << 23) | (man << 13);
    std::memcpy(&f, &bits, 4);
    return f;
}

// Round to nearest, ties to even; past the largest half (65504) the value
// rounds to infinity from 65520 on, as IEEE rounding does.
uint16_t f16_from_double(double v);

// The half nearest to a decimal number (is_float_text's forms), rounded
// once: through a double, a value just off a halfway point between two
// halves would land on it and then tie to even.
uint16_t f16_from_text(const std::string& text);

// ---------------------------------------------------------------------------
// Floats as doubles and back

inline double float_value(Elem t, uint64_t bits)
{
    if (t == Elem::f16)
        return f16_to_double(static_cast<uint16_t>(bits));
    if (t == Elem::f32) {
        float f;
        uint32_t w = static_cast<uint32_t>(bits);
        std::memcpy(&f, &w, 4);
        return f;
    }
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// The nearest value of the type, ties to even.
inline uint64_t float_bits(Elem t, double v)
{
    if (t == Elem::f16)
        return f16_from_double(v);
    if (t == Elem::f32) {
        float f = static_cast<float>(v);
        uint32_t w;
        std::memcpy(&w, &f, 4);
        return w;
    }
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

// Floats in value order as integers: -0 and +0 are both 0, neighbouring
// values differ by one (the distance in ulps).
inline int64_t float_order(Elem t, uint64_t bits)
{
    const unsigned n = 8 * elem_size(t);
    const uint64_t sign = uint64_t{1} << (n - 1);
    const uint64_t mag = bits & (sign - 1);
    return (bits & sign) ? -static_cast<int64_t>(mag) : static_cast<int64_t>(mag);
}

inline uint64_t order_bits(Elem t, int64_t o)
{
    const uint64_t sign = uint64_t{1} << (8 * elem_size(t) - 1);
    return o < 0 ? (sign | static_cast<uint64_t>(-o)) : static_cast<uint64_t>(o);
}

// ---------------------------------------------------------------------------
// Reading values

enum class IntText { ok, malformed, too_big };

// An integer written in decimal (leading zeros included: 010 is ten) or with
// 0x in hexadecimal, optionally signed, as a sign and a 64-bit magnitude.
IntText read_integer(const std::string& s, bool& negative, uint64_t& mag);

// Decimal only (digits, a point, an exponent), or inf, -inf, nan: what
// strtod would also take as hexadecimal, "infinity" or "nan(...)" is not a
// value here.
bool is_float_text(const std::string& s);

// The bits of `text` as a value of type t (low elem_size bytes). Returns ""
// or why the text is refused: "<text> is not a valid <type>" or "<text> does
// not fit <type>". Floats round to nearest; a finite text that rounds to
// infinity does not fit.
std::string parse_value(Elem t, const std::string& text, uint64_t& bits);

// ---------------------------------------------------------------------------
// Printing

std::string format_double(double v);

// An element as a decimal number: integers exactly, floats (f16 and f64
// too) with %.9g, NaN as nan, infinities as inf and -inf.
std::string format_elem(Elem t, uint64_t bits);

// A dump line of whole elements: the name, then " <element>" for each.
std::string typed_dump_line(const std::string& name, Elem t, const uint8_t* bytes, uint64_t size);

// A typed push token <type>:<value>: u32, i32 and f32 give one word, u64,
// i64 and f64 two, the low word first. Returns "" or why it is refused.
// A buffer's device address and an offset into it: addr:<buffer>[+<bytes>].
struct AddrRef {
    std::string buffer;
    uint64_t offset = 0;
};

// Whether a word is an address, addr:...
bool is_addr(const std::string& text);

// Reads addr:<buffer>[+<bytes>]; "" or why it is refused.
std::string parse_addr(const std::string& text, AddrRef& out);

std::string parse_push_value(const std::string& tok, std::vector<uint32_t>& words);

}  // namespace config
