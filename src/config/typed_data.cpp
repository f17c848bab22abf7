/*
 * Converts between config text, element bits and printed values for the buffer element types.
 * parse_value is the entry point for reading: it checks the text's shape with is_float_text or
 * read_integer, and for f16 it goes through f16_from_text, which corrects the double rounding of
 * f16_from_double by comparing decimal strings. format_elem and typed_dump_line print elements
 * back. parse_addr and parse_push_value read the addr: and push token forms on top of parse_value.
 */
#include "config/typed_data.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace config {

bool parse_elem(const std::string& s, Elem& t)
{
    // This walks the enum from u8 to f64 by index, so it relies on the enum order matching
    // elem_info's table.
    for (unsigned i = 0; i <= static_cast<unsigned>(Elem::f64); i++) {
        if (s == elem_info(static_cast<Elem>(i)).name) {
            t = static_cast<Elem>(i);
            return true;
        }
    }
    return false;
}

uint16_t f16_from_double(double v)
{
    // The sign comes from signbit rather than a comparison, so -0.0 and negative NaNs keep it.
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
    const double m = std::frexp(a, &e);              // a = m * 2^e, m in [0.5, 1)
    // Example: a = 1.0 gives frexp m = 0.5 and e = 1, so man = 1024 and biased = 15, and the
    // result is 15 << 10 with a zero mantissa field.
    double man = std::nearbyint(std::ldexp(m, 11));  // [1024, 2048]
    // When rounding reaches 2048, the mantissa carries into the exponent, e.g. just under 2.0
    // becomes 2.0.
    if (man == 2048.0) {
        man = 1024.0;
        e++;
    }
    const int biased = e - 1 + 15;
    if (biased >= 31)
        return sign | 0x7c00;
    return sign | static_cast<uint16_t>((biased << 10) | (static_cast<int>(man) - 1024));
}

// A decimal number's magnitude as 0.<digits> * 10^exp, digits without
// leading or trailing zeros (none for zero).
struct Decimal {
    std::string digits;
    long long exp = 0;
};

static Decimal decimal_of(const std::string& s)
{
    Decimal d;
    // This skips a leading sign. The function is reached only for finite, non-zero text.
    size_t i = s.find_first_of("0123456789.");
    long long point = 0;  // digits before the point, leading zeros dropped
    bool after = false;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; i++) {
        if (s[i] == '.') {
            after = true;
            continue;
        }
        // Leading zeros after the point lower the exponent. For "0.005", point ends at -2 and
        // digits are "5", giving 0.5 * 10^-2.
        if (d.digits.empty() && s[i] == '0') {
            point -= after;
            continue;
        }
        d.digits += s[i];
        point += !after;
    }
    long long e = 0;
    if (i < s.size()) {
        const bool neg = s[i + 1] == '-';
        for (i += 1 + (s[i + 1] == '-' || s[i + 1] == '+'); i < s.size(); i++)
            e = std::min<long long>(e * 10 + (s[i] - '0'), 1000000000000LL);
        e = neg ? -e : e;
    }
    // This also works when digits is empty: npos + 1 is 0, so erase clears nothing that remains.
    d.digits.erase(d.digits.find_last_not_of('0') + 1);
    d.exp = d.digits.empty() ? 0 : point + e;
    return d;
}

// -1, 0 or 1 as a is below, at or above b.
static int compare(const Decimal& a, const Decimal& b)
{
    // Only magnitudes are compared, and zero sorts below any non-zero value.
    if (a.digits.empty() || b.digits.empty())
        return a.digits.empty() == b.digits.empty() ? 0 : a.digits.empty() ? -1 : 1;
    if (a.exp != b.exp)
        return a.exp < b.exp ? -1 : 1;
    // With equal exponents and no trailing zeros, string order is numeric order, e.g. "5" < "51".
    const int c = a.digits.compare(b.digits);  // a prefix is the smaller
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

uint16_t f16_from_text(const std::string& text)
{
    const double d = std::strtod(text.c_str(), nullptr);
    const uint16_t h = f16_from_double(d);
    const double a = std::fabs(d);
    // Infinities and zeros have no neighbouring halves to disambiguate, so they return as they
    // are.
    if (!std::isfinite(a) || a == 0.0)
        return h;
    // Every half and every point halfway between two is a double, so the
    // double rounds to the same half unless it is such a point itself.
    const uint16_t mag = h & 0x7fff;
    // If strtod's half rounded up past a, the half just below is mag - 1. Halves of one sign are
    // ordered like their bit patterns.
    const uint16_t below = static_cast<uint16_t>(f16_to_double(mag) > a ? mag - 1 : mag);
    const uint16_t above = static_cast<uint16_t>(below + 1);
    const double lo = f16_to_double(below);
    // Infinity stands in as 65536 so that the top midpoint is 65520, the rounding threshold
    // f16_from_double uses.
    const double hi = above == 0x7c00 ? 65536.0 : f16_to_double(above);
    if (a != (lo + hi) / 2)
        return h;
    // Then the text decides against that point's exact decimal value.
    char exact[80];
    // Fifty digits exceed what any such midpoint needs: it is an integer, or a short multiple of
    // 2^-25 at the small end.
    std::snprintf(exact, sizeof exact, "%.50e", a);
    const int side = compare(decimal_of(text), decimal_of(exact));
    // Text exactly at the midpoint keeps the tie-to-even result already in h.
    if (side == 0)
        return h;
    return static_cast<uint16_t>((h & 0x8000) | (side > 0 ? above : below));
}

IntText read_integer(const std::string& s, bool& negative, uint64_t& mag)
{
    size_t i = 0;
    negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    unsigned base = 10;
    // A sign may precede the 0x, so -0x10 is negative sixteen.
    if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    // A bare sign or a bare 0x has no digits and is malformed.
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
        // This tests whether mag * base + d would exceed UINT64_MAX before multiplying. Scanning
        // continues afterwards so a later bad character still reports malformed.
        if (mag > (UINT64_MAX - d) / base)
            too_big = true;
        mag = mag * base + d;
    }
    return too_big ? IntText::too_big : IntText::ok;
}

bool is_float_text(const std::string& s)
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
    // At least one mantissa digit is required, so ".", "+" and "e5" are refused.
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

std::string parse_value(Elem t, const std::string& text, uint64_t& bits)
{
    const ElemInfo& ti = elem_info(t);
    if (text.empty())
        return std::string("missing ") + ti.name + " value";
    if (ti.is_float) {
        if (!is_float_text(text))
            return text + " is not a valid " + ti.name;
        // This remembers whether the text asked for infinity, so that only finite text rounding to
        // infinity is refused below. NaN passes.
        const bool infinite_text = text.find("inf") != std::string::npos;
        if (t == Elem::f32) {
            // strtof rounds the decimal once; through a double it could twice.
            float f = std::strtof(text.c_str(), nullptr);
            uint32_t w;
            std::memcpy(&w, &f, 4);
            bits = w;
        } else if (t == Elem::f16) {
            bits = f16_from_text(text);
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
    // umax is computed separately for 64 bits because shifting a 64-bit value by 64 is undefined.
    const uint64_t umax = n == 64 ? UINT64_MAX : (uint64_t{1} << n) - 1;
    bool fits;
    if (!ti.is_signed)
        fits = negative ? mag == 0 : mag <= umax;
    else
        fits = negative ? mag <= (uint64_t{1} << (n - 1)) : mag <= (umax >> 1);
    if (!fits)
        return text + " does not fit " + ti.name;
    // Negation wraps modulo 2^64 and the mask keeps n bits: i8 "-1" becomes 0xff.
    bits = (negative ? 0 - mag : mag) & umax;
    return "";
}

std::string format_double(double v)
{
    // glibc prints "-nan" for a NaN with its sign bit set; the sign of a NaN
    // means nothing here.
    if (std::isnan(v))
        return "nan";
    char buf[40];
    // Nine significant digits tell every f32 apart; f64 values may print rounded.
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

std::string format_elem(Elem t, uint64_t bits)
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

std::string typed_dump_line(const std::string& name, Elem t, const uint8_t* bytes, uint64_t size)
{
    std::string s = name;
    const unsigned n = elem_size(t);
    // The loop condition i + n <= size drops a tail shorter than one element.
    for (uint64_t i = 0; i + n <= size; i += n) {
        s += ' ';
        s += format_elem(t, load_bits(bytes + i, n));
    }
    s += '\n';
    return s;
}

bool is_addr(const std::string& text)
{
    return text.compare(0, 5, "addr:") == 0;
}

std::string parse_addr(const std::string& text, AddrRef& out)
{
    // The caller must have checked is_addr, since the first five characters are taken to be
    // "addr:".
    const std::string rest = text.substr(5);
    // rfind splits at the last '+', so a buffer name may itself contain '+'.
    const size_t plus = rest.rfind('+');
    out.buffer = rest.substr(0, plus);
    out.offset = 0;
    if (plus != std::string::npos) {
        const std::string n = rest.substr(plus + 1);
        char* end = nullptr;
        errno = 0;
        out.offset = std::strtoull(n.c_str(), &end, 0);
        // A leading digit is required because strtoull would otherwise accept spaces and a sign.
        // Base 0 allows a 0x offset, and ERANGE catches offsets past 64 bits.
        if (n.empty() || !std::isdigit(static_cast<unsigned char>(n[0])) || *end != '\0' ||
            errno == ERANGE)
            return "addr:<buffer>+<bytes> needs a byte count, not " + n;
    }
    if (out.buffer.empty())
        return "addr: needs a buffer name";
    return "";
}

std::string parse_push_value(const std::string& tok, std::vector<uint32_t>& words)
{
    const size_t colon = tok.find(':');
    const std::string type = tok.substr(0, colon);
    Elem t;
    if (!parse_elem(type, t))
        return "unknown type " + type;
    // Push words are 32 bits wide, so 1- and 2-byte types are refused.
    if (elem_size(t) < 4)
        return "push takes u32, i32, f32, u64, i64 or f64 values, not " + type;
    uint64_t bits = 0;
    const std::string err = parse_value(t, tok.substr(colon + 1), bits);
    if (!err.empty())
        return err;
    // An 8-byte value goes in low word first, then high word.
    words.push_back(static_cast<uint32_t>(bits));
    if (elem_size(t) == 8)
        words.push_back(static_cast<uint32_t>(bits >> 32));
    return "";
}

}  // namespace config
