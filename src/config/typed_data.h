// Element types of buffer data (u8 ... f64, little-endian, packed): reading
// a value written in a config for a type, f16 conversion, and printing an
// element. Nothing here touches a device.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "buffer data is read in host byte order");

enum class Elem : uint8_t { u8, i8, u16, i16, u32, i32, u64, i64, f16, f32, f64 };

struct ElemInfo {
    const char* name;
    unsigned size;  // bytes
    bool is_float;
    bool is_signed;
};

inline const ElemInfo& elem_info(Elem t)
{
    static const ElemInfo table[] = {
        {"u8", 1, false, false},  {"i8", 1, false, true},  {"u16", 2, false, false},
        {"i16", 2, false, true},  {"u32", 4, false, false}, {"i32", 4, false, true},
        {"u64", 8, false, false}, {"i64", 8, false, true},  {"f16", 2, true, true},
        {"f32", 4, true, true},   {"f64", 8, true, true},
    };
    return table[static_cast<unsigned>(t)];
}

inline const char* elem_name(Elem t) { return elem_info(t).name; }
inline unsigned elem_size(Elem t) { return elem_info(t).size; }
inline bool elem_float(Elem t) { return elem_info(t).is_float; }

// Type names are case-sensitive, as keywords are.
inline bool parse_elem(const std::string& s, Elem& t)
{
    for (unsigned i = 0; i <= static_cast<unsigned>(Elem::f64); i++) {
        if (s == elem_info(static_cast<Elem>(i)).name) {
            t = static_cast<Elem>(i);
            return true;
        }
    }
    return false;
}

// An element's bytes as the low bytes of a 64-bit value.
inline uint64_t load_bits(const uint8_t* p, unsigned size)
{
    uint64_t v = 0;
    std::memcpy(&v, p, size);
    return v;
}

inline void store_bits(uint8_t* p, unsigned size, uint64_t v) { std::memcpy(p, &v, size); }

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
inline uint16_t f16_from_double(double v)
{
    const uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    if (std::isnan(v))
        return sign | 0x7e00;
    const double a = std::fabs(v);
    if (a >= 65520.0)
        return sign | 0x7c00;
    // Scaling by powers of two is exact, so nearbyint (ties to even in the
    // default rounding mode) rounds exactly once.
    if (a < std::ldexp(1.0, -14))
        return sign | static_cast<uint16_t>(std::nearbyint(std::ldexp(a, 24)));
    int e = 0;
    const double m = std::frexp(a, &e);  // a = m * 2^e, m in [0.5, 1)
    double man = std::nearbyint(std::ldexp(m, 11));  // [1024, 2048]
    if (man == 2048.0) {
        man = 1024.0;
        e++;
    }
    const int biased = e - 1 + 15;
    if (biased >= 31)
        return sign | 0x7c00;
    return sign | static_cast<uint16_t>((biased << 10) | (static_cast<int>(man) - 1024));
}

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
inline IntText read_integer(const std::string& s, bool& negative, uint64_t& mag)
{
    size_t i = 0;
    negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    unsigned base = 10;
    if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    if (i == s.size())
        return IntText::malformed;
    mag = 0;
    bool too_big = false;
    for (; i < s.size(); i++) {
        const char ch = s[i];
        unsigned d;
        if (ch >= '0' && ch <= '9')
            d = static_cast<unsigned>(ch - '0');
        else if (base == 16 && ch >= 'a' && ch <= 'f')
            d = static_cast<unsigned>(ch - 'a' + 10);
        else if (base == 16 && ch >= 'A' && ch <= 'F')
            d = static_cast<unsigned>(ch - 'A' + 10);
        else
            return IntText::malformed;
        if (mag > (UINT64_MAX - d) / base)
            too_big = true;
        mag = mag * base + d;
    }
    return too_big ? IntText::too_big : IntText::ok;
}

// Decimal only (digits, a point, an exponent), or inf, -inf, nan: what
// strtod would also take as hexadecimal, "infinity" or "nan(...)" is not a
// value here.
inline bool is_float_text(const std::string& s)
{
    if (s == "inf" || s == "-inf" || s == "+inf" || s == "nan")
        return true;
    size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        i++;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        i++, digits++;
    if (i < s.size() && s[i] == '.') {
        i++;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            i++, digits++;
    }
    if (digits == 0)
        return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < s.size() && (s[i] == '-' || s[i] == '+'))
            i++;
        size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            i++, exp_digits++;
        if (exp_digits == 0)
            return false;
    }
    return i == s.size();
}

// The bits of `text` as a value of type t (low elem_size bytes). Returns ""
// or why the text is refused: "<text> is not a valid <type>" or "<text> does
// not fit <type>". Floats round to nearest; a finite text that rounds to
// infinity does not fit.
inline std::string parse_value(Elem t, const std::string& text, uint64_t& bits)
{
    const ElemInfo& ti = elem_info(t);
    if (text.empty())
        return std::string("missing ") + ti.name + " value";
    if (ti.is_float) {
        if (!is_float_text(text))
            return text + " is not a valid " + ti.name;
        const bool infinite_text = text.find("inf") != std::string::npos;
        if (t == Elem::f32) {
            // strtof rounds the decimal once; through a double it could twice.
            float f = std::strtof(text.c_str(), nullptr);
            uint32_t w;
            std::memcpy(&w, &f, 4);
            bits = w;
        } else {
            bits = float_bits(t, std::strtod(text.c_str(), nullptr));
        }
        if (std::isinf(float_value(t, bits)) && !infinite_text)
            return text + " does not fit " + ti.name;
        return "";
    }
    bool negative = false;
    uint64_t mag = 0;
    const IntText read = read_integer(text, negative, mag);
    if (read == IntText::malformed)
        return text + " is not a valid " + ti.name;
    if (read == IntText::too_big)
        return text + " does not fit " + ti.name;
    const unsigned n = 8 * ti.size;
    const uint64_t umax = n == 64 ? UINT64_MAX : (uint64_t{1} << n) - 1;
    bool fits;
    if (!ti.is_signed)
        fits = negative ? mag == 0 : mag <= umax;
    else
        fits = negative ? mag <= (uint64_t{1} << (n - 1)) : mag <= (umax >> 1);
    if (!fits)
        return text + " does not fit " + ti.name;
    bits = (negative ? 0 - mag : mag) & umax;
    return "";
}

// ---------------------------------------------------------------------------
// Printing

inline std::string format_double(double v)
{
    // glibc prints "-nan" for a NaN with its sign bit set; the sign of a NaN
    // means nothing here.
    if (std::isnan(v))
        return "nan";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// An element as a decimal number: integers exactly, floats (f16 and f64
// too) with %.9g, NaN as nan, infinities as inf and -inf.
inline std::string format_elem(Elem t, uint64_t bits)
{
    if (elem_float(t))
        return format_double(float_value(t, bits));
    char buf[32];
    if (elem_info(t).is_signed)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(int_value(t, bits)));
    else
        std::snprintf(buf, sizeof buf, "%llu",
                      static_cast<unsigned long long>(static_cast<uint64_t>(int_value(t, bits))));
    return buf;
}

// A dump line of whole elements: the name, then " <element>" for each.
inline std::string typed_dump_line(const std::string& name, Elem t, const uint8_t* bytes,
                                   uint64_t size)
{
    std::string s = name;
    const unsigned n = elem_size(t);
    for (uint64_t i = 0; i + n <= size; i += n) {
        s += ' ';
        s += format_elem(t, load_bits(bytes + i, n));
    }
    s += '\n';
    return s;
}

// A typed push token <type>:<value>: u32, i32 and f32 give one word, u64,
// i64 and f64 two, the low word first. Returns "" or why it is refused.
inline std::string parse_push_value(const std::string& tok, std::vector<uint32_t>& words)
{
    const size_t colon = tok.find(':');
    const std::string type = tok.substr(0, colon);
    Elem t;
    if (!parse_elem(type, t))
        return "unknown type " + type;
    if (elem_size(t) < 4)
        return "push takes u32, i32, f32, u64, i64 or f64 values, not " + type;
    uint64_t bits = 0;
    const std::string err = parse_value(t, tok.substr(colon + 1), bits);
    if (!err.empty())
        return err;
    words.push_back(static_cast<uint32_t>(bits));
    if (elem_size(t) == 8)
        words.push_back(static_cast<uint32_t>(bits >> 32));
    return "";
}
