// The typed data of compute_bench as functions, without a device: element
// types and values, f16 rounding, printing, push tokens, the initialisers'
// bytes and the expectations' verdicts and lines; then the run config's
// lines and sweeps. Every expected value is worked out from the input (the
// comments show how).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "config/expect.h"
#include "config/keywords.h"
#include "config/points.h"
#include "config/typed_data.h"
#include "config/typed_init.h"

using namespace config;

namespace {

// Copies the object bytes of a vector into a byte vector in host order, so test buffers can be
// written as typed literals; for example, five floats give 20 bytes.
template <class T>
std::vector<uint8_t> raw(const std::vector<T>& v)
{
    std::vector<uint8_t> b(v.size() * sizeof(T));
    // An empty vector may have a null data(), and memcpy from a null pointer is undefined even for
    // zero bytes, so the copy is skipped then.
    if (!v.empty())
        std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// Reads bytes back as 32-bit words in host order and drops any tail shorter than a word, so 18
// bytes give 4 words. The expected words in this file put the first byte in the low bits: bytes fe
// ff 00 01 read as 0x0100fffe.
std::vector<uint32_t> words_of(const std::vector<uint8_t>& b)
{
    std::vector<uint32_t> w(b.size() / 4);
    if (!w.empty())
        std::memcpy(w.data(), b.data(), w.size() * 4);
    return w;
}

// Turns a type name into an Elem and records a non-fatal failure naming the text when parse_elem
// refuses it; t then holds whatever parse_elem left in it, starting from u8.
Elem elem(const std::string& name)
{
    Elem t = Elem::u8;
    EXPECT_TRUE(parse_elem(name, t)) << name;
    return t;
}

// NaN and infinity constants used to build float buffers and expected values below.
const double kNan = std::numeric_limits<double>::quiet_NaN();
const float kNanF = std::numeric_limits<float>::quiet_NaN();
const float kInfF = std::numeric_limits<float>::infinity();

// ---------------------------------------------------------------------------
// Types

TEST(Types, NamesSizesKinds)
{
    // One row per element type: its name, its size in bytes and whether it is a floating type.
    struct Row {
        const char* name;
        unsigned size;
        bool is_float;
    };
    const std::vector<Row> rows = {{"u8", 1, false},  {"i8", 1, false},  {"u16", 2, false},
                                   {"i16", 2, false}, {"u32", 4, false}, {"i32", 4, false},
                                   {"u64", 8, false}, {"i64", 8, false}, {"f16", 2, true},
                                   {"f32", 4, true},  {"f64", 8, true}};
    // Each name must survive the round trip text, Elem, then elem_name, and report its width and
    // kind.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Elem t = elem(r.name);
        EXPECT_STREQ(elem_name(t), r.name);
        EXPECT_EQ(elem_size(t), r.size);
        EXPECT_EQ(elem_float(t), r.is_float);
    }
    Elem t;
    // Names are matched exactly: upper case, a trailing space, widths other than those listed and
    // other spellings of a type are all refused.
    for (const char* bad : {"F32", "f8", "u128", "float", "i", "", "u32 ", "bf16"})
        EXPECT_FALSE(parse_elem(bad, t)) << bad;
}

// ---------------------------------------------------------------------------
// Values: text -> bits of the type, or the reason it is refused.

struct ValueCase {
    // The type name, which goes through elem(), so an unknown name fails the case.
    const char* type;
    // The text given to parse_value, exactly as written, with no trimming.
    const char* text;
    uint64_t bits;  // when err is empty
    // Empty when the text is accepted; otherwise the exact message parse_value returns.
    std::string err;
};

// parse_value returns "" and writes the value's bit pattern into the low bits of a uint64_t, or
// returns a reason. Negative integers come out as two's complement in the type's width only, with
// the upper bits zero: i8 -128 gives 0x80, not a sign-extended word, and i32 -3 gives 0xfffffffd.
TEST(Values, ReadForType)
{
    // Three kinds of message appear: "missing" for empty text, "is not a valid" for text that is
    // no number of that kind, and "does not fit" for a well-formed number out of range. Floats
    // refuse hex and accept inf with a sign. Underflow to zero is accepted, but overflow past the
    // largest finite value is refused.
    const std::vector<ValueCase> cases = {
        // integers: decimal (leading zeros stay decimal), 0x hex, a sign
        {"u8", "255", 0xff, ""},
        {"u8", "0xff", 0xff, ""},
        {"u8", "0XAb", 0xab, ""},
        {"u8", "010", 10, ""},
        {"u8", "+7", 7, ""},
        {"u8", "-0", 0, ""},
        {"u8", "256", 0, "256 does not fit u8"},
        {"u8", "0x100", 0, "0x100 does not fit u8"},
        {"u8", "-1", 0, "-1 does not fit u8"},
        {"u8", "1.5", 0, "1.5 is not a valid u8"},
        {"u8", "12a", 0, "12a is not a valid u8"},
        {"u8", "0x", 0, "0x is not a valid u8"},
        {"u8", "-", 0, "- is not a valid u8"},
        {"u8", "", 0, "missing u8 value"},
        {"i8", "-128", 0x80, ""},
        {"i8", "-0x80", 0x80, ""},
        {"i8", "127", 0x7f, ""},
        {"i8", "128", 0, "128 does not fit i8"},
        {"i8", "-129", 0, "-129 does not fit i8"},
        // a bit pattern is still a number: 0xff is 255, past i8
        {"i8", "0xff", 0, "0xff does not fit i8"},
        {"u16", "65535", 0xffff, ""},
        {"i16", "-32768", 0x8000, ""},
        {"i16", "-1", 0xffff, ""},
        {"u32", "4194304", 0x400000, ""},
        {"u32", "4294967296", 0, "4294967296 does not fit u32"},
        {"i32", "-3", 0xfffffffd, ""},
        {"i32", "2147483648", 0, "2147483648 does not fit i32"},
        {"u64", "18446744073709551615", UINT64_MAX, ""},
        {"u64", "18446744073709551616", 0, "18446744073709551616 does not fit u64"},
        {"u64", "0x10000000000000000", 0, "0x10000000000000000 does not fit u64"},
        {"i64", "-9223372036854775808", 0x8000000000000000ull, ""},
        {"i64", "9223372036854775808", 0, "9223372036854775808 does not fit i64"},
        // f32: rounded once from the decimal
        {"f32", "1.5", 0x3fc00000, ""},
        {"f32", "-2", 0xc0000000, ""},
        {"f32", "0.1", 0x3dcccccd, ""},
        {"f32", ".5", 0x3f000000, ""},
        {"f32", "2.", 0x40000000, ""},
        {"f32", "1e3", 0x447a0000, ""},
        {"f32", "-0", 0x80000000, ""},
        {"f32", "inf", 0x7f800000, ""},
        {"f32", "+inf", 0x7f800000, ""},
        {"f32", "-inf", 0xff800000, ""},
        {"f32", "3.4028235e38", 0x7f7fffff, ""},  // the largest float
        {"f32", "1e-50", 0, ""},                  // underflow rounds to zero
        {"f32", "1e39", 0, "1e39 does not fit f32"},
        {"f32", "0x10", 0, "0x10 is not a valid f32"},
        {"f32", "infinity", 0, "infinity is not a valid f32"},
        {"f32", "1e", 0, "1e is not a valid f32"},
        {"f32", ".", 0, ". is not a valid f32"},
        {"f32", "1.5f", 0, "1.5f is not a valid f32"},
        {"f32", "NaN", 0, "NaN is not a valid f32"},
        // f16: 0.1 = 1.6 * 2^-4: exponent 11, mantissa 0.6 * 1024 = 614.4 -> 614
        {"f16", "0.1", 0x2e66, ""},
        {"f16", "1", 0x3c00, ""},
        {"f16", "-2", 0xc000, ""},
        {"f16", "65504", 0x7bff, ""},
        {"f16", "65519", 0x7bff, ""},  // below the midpoint 65520
        {"f16", "65520", 0, "65520 does not fit f16"},
        {"f16", "3e-8", 0x0001, ""},  // 0.503 of the smallest subnormal 2^-24
        // ties to even: 1 + 2^-11 lies between 0x3c00 and 0x3c01
        {"f16", "1.00048828125", 0x3c00, ""},
        // 1 + 3 * 2^-11 lies between 0x3c01 and 0x3c02
        {"f16", "1.00146484375", 0x3c02, ""},
        {"f64", "0.1", 0x3fb999999999999aull, ""},
        {"f64", "-inf", 0xfff0000000000000ull, ""},
        {"f64", "1e309", 0, "1e309 does not fit f64"},
    };
    // Each case is traced by its type and text, so a failing row is named in the output.
    for (const ValueCase& k : cases) {
        SCOPED_TRACE(std::string(k.type) + " " + k.text);
        // Reset for every case, so bits left by an earlier case cannot satisfy a later one.
        uint64_t bits = 0;
        EXPECT_EQ(parse_value(elem(k.type), k.text, bits), k.err);
        // Bits are checked only for accepted text; refused rows carry 0 as a placeholder.
        if (k.err.empty()) {
            EXPECT_EQ(bits, k.bits);
        }
    }
    // NaN is checked by classification, not by bits, since no payload is pinned. Lower-case "nan"
    // is accepted here while "NaN" is refused in the table above.
    uint64_t bits = 0;
    EXPECT_EQ(parse_value(Elem::f32, "nan", bits), "");
    EXPECT_TRUE(std::isnan(float_value(Elem::f32, bits)));
    EXPECT_EQ(parse_value(Elem::f16, "nan", bits), "");
    EXPECT_TRUE(std::isnan(float_value(Elem::f16, bits)));
}

// ---------------------------------------------------------------------------
// f16 both ways

TEST(Half, ToDouble)
{
    // A half is sign, 5 exponent bits with bias 15, and 10 mantissa bits. Exponent field 0 scales
    // the mantissa by 2^-24, so 0x03ff is 1023 * 2^-24. 0x0400 has field 1, giving 2^(1-15) =
    // 2^-14. 0x3555 has field 13 and mantissa 341.
    const std::vector<std::pair<uint16_t, double>> cases = {
        {0x3c00, 1.0},
        {0x0001, std::ldexp(1.0, -24)},         // smallest subnormal
        {0x03ff, 1023 * std::ldexp(1.0, -24)},  // largest subnormal
        {0x0400, std::ldexp(1.0, -14)},         // smallest normal
        {0x7bff, 65504.0},
        {0x3555, 1365.0 / 4096.0},  // (1 + 341/1024) / 4
        {0xc000, -2.0},
        {0xfc00, -INFINITY},
    };
    // Exact equality holds because every half value is exactly representable as a double.
    for (const auto& [h, v] : cases)
        EXPECT_EQ(f16_to_double(h), v) << std::hex << h;
    // An all-ones exponent with a nonzero mantissa is NaN whatever the sign bit. 0x8000 is
    // negative zero, which compares equal to 0.0, so its sign is checked separately with signbit.
    EXPECT_TRUE(std::isnan(f16_to_double(0x7e00)));
    EXPECT_TRUE(std::isnan(f16_to_double(0xfc01)));
    EXPECT_TRUE(std::signbit(f16_to_double(0x8000)));
    EXPECT_EQ(f16_to_double(0x8000), 0.0);
}

TEST(Half, FromDoubleRoundsToNearestEven)
{
    // Ties go to the even mantissa. For example, 1023.5 * 2^-24 lies halfway between the
    // subnormals 1023 (odd) and 1024, and 1024 is 0x0400, the smallest normal. Unlike parse_value,
    // which refuses 65520, f16_from_double turns 65520 and larger magnitudes into infinity of the
    // same sign.
    const std::vector<std::pair<double, uint16_t>> cases = {
        {1.0, 0x3c00},
        {-0.0, 0x8000},
        {1e-8, 0x0000},                           // 0.17 of 2^-24
        {std::ldexp(1.0, -25), 0x0000},           // half of 2^-24: ties to even 0
        {std::ldexp(3.0, -25), 0x0002},           // 1.5 * 2^-24: ties to even 2
        {1023.5 * std::ldexp(1.0, -24), 0x0400},  // subnormal rounds up into the normals
        {std::ldexp(1.0, -14), 0x0400},
        {1.0 + std::ldexp(1.0, -11), 0x3c00},                         // tie, even mantissa 0
        {1.0 + std::ldexp(3.0, -11), 0x3c02},                         // tie, even mantissa 2
        {1.0 + std::ldexp(1.0, -11) + std::ldexp(1.0, -20), 0x3c01},  // just past the tie
        {2047.5, 0x6800},  // spacing 1: the tie goes to 2048, mantissa 0
        {65519.99, 0x7bff},
        {65520.0, 0x7c00},
        {-1e6, 0xfc00},
        {INFINITY, 0x7c00},
    };
    // Each double is converted and compared bit for bit, and a failure prints the input value.
    for (const auto& [v, h] : cases)
        EXPECT_EQ(f16_from_double(v), h) << v;
    // A NaN input must give a half NaN: all exponent bits set and some mantissa bit set. The sign
    // and the payload are left open.
    EXPECT_EQ(f16_from_double(kNan) & 0x7c00, 0x7c00);
    EXPECT_NE(f16_from_double(kNan) & 0x03ff, 0);
}

// Text is rounded to a half once. 1 + 2^-11 = 1.00048828125 is the point
// halfway between 1 (0x3c00) and 1 + 2^-10 (0x3c01); 1 + 3 * 2^-11 =
// 1.00146484375 lies between 0x3c01 and 0x3c02; 2^-25 =
// 2.98023223876953125e-8 between 0 and the least subnormal; 65520 between
// 65504 (0x7bff) and where infinity starts. A decimal that differs from such
// a point past a double's precision must still fall to its own side.
TEST(Half, FromTextRoundsOnce)
{
    // f16_from_text must round the decimal straight to a half. For example,
    // "1.00048828125000000001" is the tie 1 + 2^-11 once read into a double and would go to even
    // 0x3c00, yet the text lies above the tie, so the answer is 0x3c01. Exponent forms, a sign and
    // a capital E must keep the same rule.
    const std::vector<std::pair<std::string, uint16_t>> cases = {
        {"1.00048828125000000001", 0x3c01},
        {"1.00048828125", 0x3c00},  // the tie itself: even mantissa 0
        {"1.00048828124999999999", 0x3c00},
        {"1.000488281250000000000000000000000000000000000000000000000001", 0x3c01},
        {"100048828125000000001e-20", 0x3c01},
        {"0.0000100048828125000000001E5", 0x3c01},
        {"+1.00048828125000000001", 0x3c01},
        {"-1.00048828125000000001", 0xbc01},
        {"-1.00048828125", 0xbc00},
        {"1.00146484375", 0x3c02},  // tie, even mantissa 2
        {"1.00146484374999999999", 0x3c01},
        {"1.00146484375000000001", 0x3c02},
        {"2.98023223876953125e-8", 0x0000},  // tie, even 0
        {"2.98023223876953125000001e-8", 0x0001},
        {"0.0000000298023223876953124999999", 0x0000},
        {"65519.99999999999999999", 0x7bff},
        {"65520", 0x7c00},
        {"65520.000000000000000001", 0x7c00},
        // off every halfway point: as through a double
        {"0.5", 0x3800},
        {"1.0009765625", 0x3c01},
        {"0", 0x0000},
        {"-0.0", 0x8000},
        {"inf", 0x7c00},
        {"1e-30", 0x0000},
    };
    // Each text must give exactly the listed half bits, and a failure prints the text.
    for (const auto& [text, h] : cases)
        EXPECT_EQ(f16_from_text(text), h) << text;
}

// ---------------------------------------------------------------------------
// Printing an element

TEST(Format, Elements)
{
    // A type name, a bit pattern in the low bits and the text format_elem must print for it.
    struct Row {
        const char* type;
        uint64_t bits;
        const char* text;
    };
    // Integers are read from the low bits of their width, and signed types are sign-extended, so
    // i8 0xff prints -1. Floats print with nine significant digits, which shows the f32 nearest
    // 0.1 as 0.100000001 while the f64 0.1 prints as 0.1. Negative zero keeps its sign; a NaN's
    // sign is dropped.
    const std::vector<Row> rows = {
        {"u8", 0xff, "255"},
        {"i8", 0xff, "-1"},
        {"i16", 0x8000, "-32768"},
        {"u32", 0xffffffff, "4294967295"},
        {"i32", 0xfffffffd, "-3"},
        {"u64", UINT64_MAX, "18446744073709551615"},
        {"i64", 0x8000000000000000ull, "-9223372036854775808"},
        {"f32", 0x3dcccccd, "0.100000001"},  // 0.100000001490116...
        {"f32", 0x4ceb79a3, "123456792"},    // the float nearest 123456789
        {"f32", 0x501502f9, "1e+10"},
        {"f32", 0x80000000, "-0"},
        {"f32", 0xff800000, "-inf"},
        {"f32", 0x7f800000, "inf"},
        {"f32", 0x7fc00000, "nan"},
        {"f32", 0xffc00000, "nan"},      // a NaN's sign is not shown
        {"f16", 0x3555, "0.333251953"},  // 1365/4096
        {"f16", 0x7bff, "65504"},
        {"f64", 0x3fb999999999999aull, "0.1"},
        {"f64", 0x3fd5555555555555ull, "0.333333333"},
    };
    // Every row is formatted through its type and must match the expected text exactly.
    for (const Row& r : rows)
        EXPECT_EQ(format_elem(elem(r.type), r.bits), r.text) << r.type << " " << r.text;
}

// typed_dump_line prints the prefix, then one word per whole element read in host order, then a
// newline; leftover bytes are dropped. Here 7 bytes as i16 give ff ff = -1, 02 00 = 2 and 00 80 =
// -32768, and the last byte 07 is dropped. Three bytes as u32 hold no element, so only "o" and the
// newline remain.
TEST(Format, TypedDumpLineHasWholeElements)
{
    // Seven bytes, one more than three whole i16 elements.
    const std::vector<uint8_t> b = {0xff, 0xff, 0x02, 0x00, 0x00, 0x80, 0x07};
    EXPECT_EQ(typed_dump_line("o", Elem::i16, b.data(), b.size()), "o -1 2 -32768\n");
    EXPECT_EQ(typed_dump_line("o", Elem::u8, b.data(), 3), "o 255 255 2\n");
    EXPECT_EQ(typed_dump_line("o", Elem::u32, b.data(), 3), "o\n");
    // Five floats are 20 bytes, but only 18 are passed, so 7.0 is cut off.
    const std::vector<uint8_t> f = raw<float>({1.5f, -0.25f, 3.0f, 1e-3f, 7.0f});
    // 18 bytes: four whole floats
    EXPECT_EQ(typed_dump_line("f", Elem::f32, f.data(), 18), "f 1.5 -0.25 3 0.00100000005\n");
}

// ---------------------------------------------------------------------------
// Push tokens

struct PushCase {
    // The whole push token, type and value joined by a colon.
    const char* token;
    // The 32-bit words the token should add after what is already in the vector.
    std::vector<uint32_t> words;
    // Empty on success; otherwise the exact refusal message.
    std::string err;
};

TEST(Push, TypedTokens)
{
    // Only 32- and 64-bit types are taken. A 64-bit value is split low word first: 0x123456789
    // gives 0x23456789, then 0x1, and f64 1 (0x3ff0000000000000) gives 0, then 0x3ff00000. Only
    // the first colon separates the type, so "12:3" is all value. An empty type name still reads
    // as unknown.
    const std::vector<PushCase> cases = {
        {"u32:4194304", {0x400000}, ""},
        {"u32:0xffffffff", {0xffffffff}, ""},
        {"i32:-3", {0xfffffffd}, ""},
        {"f32:1.5", {0x3fc00000}, ""},
        {"f32:-0", {0x80000000}, ""},
        // two words, low first
        {"u64:0x123456789", {0x23456789, 0x1}, ""},
        {"i64:-2", {0xfffffffe, 0xffffffff}, ""},
        {"f64:1", {0, 0x3ff00000}, ""},
        {"f64:-0.5", {0, 0xbfe00000}, ""},
        {"u32:-1", {}, "-1 does not fit u32"},
        {"u32:4294967296", {}, "4294967296 does not fit u32"},
        {"f32:1e39", {}, "1e39 does not fit f32"},
        {"u32:", {}, "missing u32 value"},
        {"u32:12:3", {}, "12:3 is not a valid u32"},
        {"f33:1", {}, "unknown type f33"},
        {":1", {}, "unknown type "},
        {"u16:1", {}, "push takes u32, i32, f32, u64, i64 or f64 values, not u16"},
        {"f16:1", {}, "push takes u32, i32, f32, u64, i64 or f64 values, not f16"},
    };
    for (const PushCase& k : cases) {
        SCOPED_TRACE(k.token);
        // A word is already present so the test can show that values are appended, and that a
        // refusal leaves the vector as it was.
        std::vector<uint32_t> words = {7};  // appended after what is there
        EXPECT_EQ(parse_push_value(k.token, words), k.err);
        std::vector<uint32_t> want = {7};
        // On success the expected result is 7 followed by the token's words; on refusal it stays
        // {7}.
        if (k.err.empty())
            want.insert(want.end(), k.words.begin(), k.words.end());
        EXPECT_EQ(words, want);
    }
}

// ---------------------------------------------------------------------------
// Initialisers: the first words of a buffer.

struct InitCase {
    // The initialiser text: fill, series or random, then its fields separated by colons.
    const char* init;
    // The buffer size in bytes handed to write_typed_init.
    uint64_t size;
    std::vector<uint32_t> words;  // the whole buffer, as 32-bit words
};

TEST(Init, FirstWords)
{
    // fill repeats one value. series gives element i the value start + i * step in the element's
    // width, wrapping modulo 2^bits for integers and computed per index for floats. random scales
    // each splitmix64 word x to an integer range of n = hi - lo + 1 values as lo + (x * n >> 64).
    // For u8 0..9 the first x is 0.883 of 2^64, and 0.883 * 10 = 8.83 gives 8.
    const std::vector<InitCase> cases = {
        {"fill:u8:0xab", 16, {0xabababab, 0xabababab, 0xabababab, 0xabababab}},
        {"fill:f32:1.5", 16, {0x3fc00000, 0x3fc00000, 0x3fc00000, 0x3fc00000}},
        {"fill:f16:-2", 16, {0xc000c000, 0xc000c000, 0xc000c000, 0xc000c000}},
        {"fill:i64:-2", 16, {0xfffffffe, 0xffffffff, 0xfffffffe, 0xffffffff}},
        // 20 bytes hold two f64: the last four bytes stay zero
        {"fill:f64:1", 20, {0, 0x3ff00000, 0, 0x3ff00000, 0}},
        // ten u16, two to a word
        {"fill:u16:0x1234", 20, {0x12341234, 0x12341234, 0x12341234, 0x12341234, 0x12341234}},
        {"series:u32:10:3", 16, {10, 13, 16, 19}},
        // bytes fe ff 00 01 | 02 03 04 05 | ...
        {"series:i8:-2:1", 16, {0x0100fffe, 0x05040302, 0x09080706, 0x0d0c0b0a}},
        // a u8 counter wraps: fe ff 00 01
        {"series:u8:254:1", 16, {0x0100fffe, 0x05040302, 0x09080706, 0x0d0c0b0a}},
        {"series:u32:5:-1", 16, {5, 4, 3, 2}},
        {"series:u32:1:0xffffffff", 16, {1, 0, 0xffffffff, 0xfffffffe}},
        // -1, -32769 = 0x7fff, -65537 = 0xffff, ... modulo 2^16
        {"series:i16:-1:-0x8000", 16, {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff}},
        {"series:u64:0xffffffff:1", 16, {0xffffffff, 0, 0, 1}},
        {"series:f32:0:0.5", 16, {0, 0x3f000000, 0x3f800000, 0x3fc00000}},
        // 1.1, 1.2, 1.3 as floats: each from its index, no running sum
        {"series:f32:1:0.1", 16, {0x3f800000, 0x3f8ccccd, 0x3f99999a, 0x3fa66666}},
        // start and step as written, each element rounded once: 0.1 0.2 0.3
        // ... 0.8 as halves
        {"series:f16:0.1:0.1", 16, {0x32662e66, 0x366634cd, 0x38cd3800, 0x3a66399a}},
        {"series:f16:0:0.25", 16, {0x34000000, 0x3a003800, 0x3d003c00, 0x3f003e00}},
        {"series:f64:-1:0.5", 16, {0, 0xbff00000, 0, 0xbfe00000}},
        // splitmix64 from seed 0: e220a8397b1dcdaf 6e789e6aa1b965f4
        // 06c45d188009454f f88bb8a8724c81ec
        // full u32 range: n = 2^32, x * n >> 64 is the high word of x
        {"random:u32:0:4294967295:0", 16, {0xe220a839, 0x6e789e6a, 0x06c45d18, 0xf88bb8a8}},
        // full u64 range: x itself, low word first
        {"random:u64:0:18446744073709551615:0",
         16,
         {0x7b1dcdaf, 0xe220a839, 0xa1b965f4, 0x6e789e6a}},
        // full i64 range: lo + x, the top bit flipped
        {"random:i64:-9223372036854775808:9223372036854775807:0x0",
         16,
         {0x7b1dcdaf, 0x6220a839, 0xa1b965f4, 0xee789e6a}},
        // x / 2^64 = 0.883, 0.432, 0.026, 0.971; times 10: 8 4 0 9
        {"random:u8:0:9:0", 4, {0x09000408}},
        // times 11: 9 4 0 10, from -5: 4 -1 -5 5
        {"random:i8:-5:5:0", 4, {0x05fbff04}},
        // u = 0.883...: 0.111000100010000010101000|0011... -> mantissa 0x6220a8
        {"random:f32:0:1:0", 16, {0x3f6220a8, 0x3edcf13d, 0x3cd88ba3, 0x3f788bb9}},
        // -1 + 2u: 0.7666, -0.1369, -0.9471, 0.9418
        {"random:f32:-1:1:0", 16, {0x3f444150, 0xbe0c3b0d, 0xbf727746, 0x3f711771}},
        // lo == hi for integers: every element is lo
        {"random:u16:7:7:123", 16, {0x00070007, 0x00070007, 0x00070007, 0x00070007}},
    };
    for (const InitCase& k : cases) {
        SCOPED_TRACE(k.init);
        // A fresh record per case, so nothing carries over from the previous initialiser.
        TypedInit ti;
        // Every initialiser here must parse; a refusal stops the case before writing.
        ASSERT_EQ(parse_typed_init(k.init, ti), "");
        // the buffer starts dirty: every byte is written
        std::vector<uint8_t> buf(k.size, 0x5a);
        // Every byte is overwritten, including a tail too short for a whole element, which becomes
        // zero: fill:f64:1 over 20 bytes leaves the last word 0, not 0x5a5a5a5a.
        write_typed_init(ti, buf.data(), buf.size());
        // Every size in the table is a multiple of 4, so words_of drops nothing and the comparison
        // covers the whole buffer.
        EXPECT_EQ(words_of(buf), k.words);
    }
}

// The seed reads as decimal or 0x hex: 42 and 0x2a must fill 64 bytes identically, and 43 must
// change at least one byte.
TEST(Init, SameSeedSameDataOtherSeedOther)
{
    TypedInit a, b, c;
    ASSERT_EQ(parse_typed_init("random:f32:-1:1:42", a), "");
    ASSERT_EQ(parse_typed_init("random:f32:-1:1:0x2a", b), "");
    ASSERT_EQ(parse_typed_init("random:f32:-1:1:43", c), "");
    std::vector<uint8_t> x(64), y(64), z(64);
    write_typed_init(a, x.data(), x.size());
    write_typed_init(b, y.data(), y.size());
    write_typed_init(c, z.data(), z.size());
    EXPECT_EQ(x, y);
    EXPECT_NE(x, z);
}

// A value that rounds up to hi is moved just below it: [lo, hi) holds.
TEST(Init, RandomFloatsStayBelowHi)
{
    // In each call the fifth argument is hi in the element's encoding. The result must be the
    // encoding of lo + u * (hi - lo) rounded to the type, stepped to the next value below hi when
    // rounding lands on hi.
    const uint64_t top = ~0ull;                                          // u = 1 - 2^-53
    // 1 - 2^-53 rounds to 1.0 in f16, which equals hi, so the value moves to 0x3bff, the half just
    // below 0x3c00.
    EXPECT_EQ(random_float(Elem::f16, top, 0.0, 1.0, 0x3c00), 0x3bffu);  // 1 - 2^-11
    // The same in f32: 1.0 is hi, so the result is 0x3f7fffff, one step below 0x3f800000.
    EXPECT_EQ(random_float(Elem::f32, top, 0.0, 1.0, 0x3f800000), 0x3f7fffffu);
    // -2 + (1 - 2^-53) rounds to -1, which is hi. For negative values a larger bit pattern lies
    // further from zero, so 0xbf800001 is the float just below -1.
    EXPECT_EQ(random_float(Elem::f32, top, -2.0, -1.0, 0xbf800000), 0xbf800001u);  // below -1
    // -1.1e-16 rounds to -0 in f16, which is not below 0: the largest
    // negative half instead
    EXPECT_EQ(random_float(Elem::f16, top, -1.0, 0.0, 0x0000), 0x8001u);
    // A random word of 0 gives u = 0 and exactly lo: 0x4008000000000000 is 3.0.
    EXPECT_EQ(random_float(Elem::f64, 0, 3.0, 4.0, 0x4010000000000000ull),
              0x4008000000000000ull);  // u = 0: lo
}

TEST(Init, Refused)
{
    // A wrong field count echoes the whole text with the expected form. Integer random accepts lo
    // == hi, but float random needs lo strictly below hi, and both must be finite. A series step
    // is read as a double, so 1e400 does not fit f64 while inf is refused as not finite. A seed is
    // an integer from 0 to 2^64 - 1.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"fill:f32", "fill:f32 is not fill:<type>:<value>"},
        {"fill:f32:1:2", "fill:f32:1:2 is not fill:<type>:<value>"},
        {"series:u32:1", "series:u32:1 is not series:<type>:<start>:<step>"},
        {"random:f32:0:1", "random:f32:0:1 is not random:<type>:<lo>:<hi>:<seed>"},
        {"fill:f33:1", "unknown type f33"},
        {"fill:F32:1", "unknown type F32"},
        {"fill:u8:256", "256 does not fit u8"},
        {"fill:f16:1e5", "1e5 does not fit f16"},
        {"fill:i32:x", "x is not a valid i32"},
        {"fill:u32:", "missing u32 value"},
        {"series:u8:0:256", "256 does not fit u8"},
        {"series:u8:0:-129", "-129 does not fit u8"},
        {"series:f32:0:inf", "series step inf is not finite"},
        {"series:f32:0:1e400", "1e400 does not fit f64"},
        {"random:u8:5:4:0", "random needs lo at most hi: 5 4"},
        {"random:i8:1:-1:0", "random needs lo at most hi: 1 -1"},
        {"random:f32:1:1:0", "random needs finite lo below hi: 1 1"},
        {"random:f32:0:inf:0", "random needs finite lo below hi: 0 inf"},
        {"random:f32:nan:1:0", "random needs finite lo below hi: nan 1"},
        {"random:f64:-1e308:1e308:0", "random range -1e308 1e308 is wider than a double"},
        {"random:f32:0:1:-1", "-1 is not a seed (0 to 18446744073709551615)"},
        {"random:f32:0:1:seed", "seed is not a seed (0 to 18446744073709551615)"},
        {"random:u32:0:1:18446744073709551616",
         "18446744073709551616 is not a seed (0 to 18446744073709551615)"},
    };
    // Each text must give exactly its message; the record's contents after a refusal are not
    // examined.
    for (const auto& [init, err] : cases) {
        TypedInit ti;
        EXPECT_EQ(parse_typed_init(init, ti), err) << init;
    }
}

// ---------------------------------------------------------------------------
// expect lines into records

std::vector<std::string> tokens(const std::string& line)
{
    // Splits a line at spaces only, skipping runs of spaces and any at the ends. Tabs and other
    // whitespace stay inside words, and an empty or all-space line gives no words.
    std::vector<std::string> t;
    size_t pos = line.find_first_not_of(' ');
    while (pos != std::string::npos) {
        size_t end = line.find(' ', pos);
        // With no space left, npos as the length takes the rest of the line.
        t.push_back(line.substr(pos, end == std::string::npos ? end : end - pos));
        // The next word starts at the first non-space after this one, or the loop ends at the end
        // of the line.
        pos = end == std::string::npos ? end : line.find_first_not_of(' ', end);
    }
    return t;
}

TEST(ExpectLine, Records)
{
    // parse_expect takes the words including "expect", keeps the second argument as the line for
    // messages, and stores inline values as bytes of the type in host order: -1 gives ff ff, 2
    // gives 02 00 and 0x7fff gives ff 7f.
    Expect e;
    ASSERT_EQ(parse_expect(tokens("expect out i16 -1 2 0x7fff"), "the line", e), "");
    EXPECT_EQ(e.buffer, "out");
    EXPECT_EQ(e.type, Elem::i16);
    EXPECT_EQ(e.source, Expect::Source::values);
    EXPECT_EQ(e.want, (std::vector<uint8_t>{0xff, 0xff, 0x02, 0x00, 0xff, 0x7f}));
    EXPECT_EQ(e.line, "the line");
    // With no tolerance written, all four tolerances are unset.
    EXPECT_FALSE(e.abs || e.rel || e.ulp || e.rmse);

    Expect f;
    // Values and tolerances can share a line. nan is a valid expected value, and rel=0 counts as
    // given, distinct from unset.
    ASSERT_EQ(parse_expect(tokens("expect out f32 1.5 nan abs=1e-3 rel=0 ulp=4 rmse=0.5"), "", f),
              "");
    EXPECT_EQ(words_of(f.want)[0], 0x3fc00000u);
    EXPECT_TRUE(std::isnan(float_value(Elem::f32, words_of(f.want)[1])));
    EXPECT_EQ(f.abs, 1e-3);
    EXPECT_EQ(f.rel, 0.0);
    EXPECT_EQ(f.ulp, 4u);
    EXPECT_EQ(f.rmse, 0.5);

    // A reference word's prefix picks the source: a hex file, a raw binary file or another buffer.
    const std::vector<std::pair<std::string, Expect::Source>> sources = {
        {"file:ref.hex", Expect::Source::file},
        {"bin:ref.bin", Expect::Source::bin},
        {"buffer:ref", Expect::Source::buffer}};
    // A reference leaves want empty, since its data is only known later, and ref keeps the text
    // after the first colon.
    for (const auto& [token, source] : sources) {
        Expect g;
        ASSERT_EQ(parse_expect(tokens("expect out f16 " + token + " ulp=2"), "", g), "") << token;
        EXPECT_EQ(g.source, source);
        EXPECT_EQ(g.ref, token.substr(token.find(':') + 1));
        EXPECT_TRUE(g.want.empty());
        EXPECT_EQ(g.ulp, 2u);
    }
}

TEST(ExpectLine, Refused)
{
    // A type must be followed by at least one value or reference. Tolerances are refused on
    // integer types, even ulp=0. Once a tolerance appears, or after a reference, every later word
    // must be a tolerance. abs, rel and rmse take finite non-negative numbers, ulp takes a
    // non-negative whole number, and a repeated tolerance is refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"expect", "bad line"},
        {"expect out", "bad line"},
        {"expect out u32", "bad line"},
        {"expect out f32 abs=1", "bad line"},
        {"expect out f33 1", "unknown type f33"},
        {"expect out u8 256", "256 does not fit u8"},
        {"expect out u8 1 2 x", "x is not a valid u8"},
        {"expect out i32 0.5", "0.5 is not a valid i32"},
        {"expect out f16 1e5", "1e5 does not fit f16"},
        {"expect out u32 1 abs=1", "tolerance abs=1 on integer type u32"},
        {"expect out i8 buffer:ref ulp=0", "tolerance ulp=0 on integer type i8"},
        {"expect out f32 1 foo=1", "unknown tolerance foo="},
        {"expect out f32 1 abs=1 2", "2 is not a tolerance (abs=, rel=, ulp=, rmse=)"},
        {"expect out f32 file:ref.hex 1", "1 is not a tolerance (abs=, rel=, ulp=, rmse=)"},
        {"expect out f32 1 abs=-1", "abs=-1: abs= takes a non-negative number"},
        {"expect out f32 1 rel=inf", "rel=inf: rel= takes a non-negative number"},
        {"expect out f32 1 rmse=nan", "rmse=nan: rmse= takes a non-negative number"},
        {"expect out f32 1 abs=", "abs=: abs= takes a non-negative number"},
        {"expect out f32 1 ulp=1.5", "ulp=1.5: ulp= takes a whole number of units"},
        {"expect out f32 1 ulp=-1", "ulp=-1: ulp= takes a whole number of units"},
        {"expect out f32 1 abs=1 abs=2", "abs= given twice"},
    };
    // Each line is tokenised, passed as its own text and must give exactly the listed error.
    for (const auto& [line, err] : cases) {
        Expect e;
        EXPECT_EQ(parse_expect(tokens(line), line, e), err) << line;
    }
}

TEST(ExpectLine, SizesAgainstBuffers)
{
    // Parses a line, records a non-fatal failure if it is refused, and returns the record either
    // way.
    auto make = [](const std::string& line) {
        Expect e;
        EXPECT_EQ(parse_expect(tokens(line), line, e), "") << line;
        return e;
    };
    // Sizes are named so their addresses can be passed; a null pointer stands for a buffer that
    // does not exist.
    const uint64_t s16 = 16, s18 = 18, s20 = 20, s24 = 24;
    // expect_size_error takes the record and the byte sizes of the checked buffer and of the
    // reference buffer. Inline values must fit: 16 bytes hold 4 u32, so four values pass and five
    // are refused.
    EXPECT_EQ(expect_size_error(make("expect out u32 1"), nullptr, nullptr), "unknown buffer out");
    EXPECT_EQ(expect_size_error(make("expect out u32 1 2 3 4"), &s16, nullptr), "");
    EXPECT_EQ(expect_size_error(make("expect out u32 1 2 3 4 5"), &s16, nullptr),
              "5 u32 values but buffer out holds 4");
    // 20 bytes hold only 2 whole f64, since 20 / 8 rounds down, so three values are too many.
    EXPECT_EQ(expect_size_error(make("expect out f64 1 2 3"), &s20, nullptr),
              "3 f64 values but buffer out holds 2");
    EXPECT_EQ(expect_size_error(make("expect out f32 buffer:ref"), &s16, nullptr),
              "unknown buffer ref");
    // the lengths match, or n= lies within both; 18 bytes are no whole f64
    const std::string n_hint = " (n=<count> compares the first elements)";
    // With no n=, both buffers must have the same length, and that length must be whole elements:
    // 20 bytes is 2.5 f64, while 18 bytes is exactly 9 u16.
    EXPECT_EQ(expect_size_error(make("expect out f64 buffer:ref"), &s20, &s20),
              "buffer:ref compares 20 bytes, not a whole number of f64 elements");
    EXPECT_EQ(expect_size_error(make("expect out u16 buffer:ref"), &s18, &s18), "");
    // A longer or shorter reference is refused, with the hint to use n=.
    EXPECT_EQ(expect_size_error(make("expect out f64 buffer:ref"), &s16, &s20),
              "buffer:ref holds more than buffer out's 16 bytes" + n_hint);
    EXPECT_EQ(expect_size_error(make("expect out f64 buffer:ref"), &s24, &s18),
              "buffer:ref holds 18 bytes, less than buffer out's 24" + n_hint);
    // With n=, the count must fit both buffers: 24 bytes hold 3 f64 and 18 hold 2. So n=2 passes,
    // n=3 exceeds the reference, and n=9 exceeds out's 16 / 2 = 8 u16.
    EXPECT_EQ(expect_size_error(make("expect out f64 buffer:ref n=2"), &s24, &s18), "");
    EXPECT_EQ(expect_size_error(make("expect out f64 buffer:ref n=3"), &s24, &s18),
              "n=3 but buffer:ref holds 2 f64 elements");
    EXPECT_EQ(expect_size_error(make("expect out u16 buffer:ref n=9"), &s16, &s20),
              "n=9 but buffer out holds 8 u16 elements");
    // a file is only read later
    EXPECT_EQ(expect_size_error(make("expect out f64 file:x.hex"), &s18, nullptr), "");

    // hex words cover a buffer of 18 bytes with 5 words; raw bytes match exactly
    EXPECT_EQ(expect_file_error(make("expect out u16 file:x.hex"), 18, 20), "");
    // expect_file_error takes the buffer size and the file size in bytes. A hex file is counted in
    // 32-bit words, and 18 bytes round up to 5 words (20 bytes). So a 16-byte file of 4 words is
    // short, and 24 bytes of 6 words are too many.
    EXPECT_EQ(expect_file_error(make("expect out u16 file:x.hex"), 18, 16),
              "file:x.hex holds 4 words, less than buffer out's 5" + n_hint);
    EXPECT_EQ(expect_file_error(make("expect out u16 file:x.hex"), 18, 24),
              "file:x.hex holds more than buffer out's 5 words" + n_hint);
    // A binary file must match the buffer's bytes exactly, and the compared length must be whole
    // elements: 18 bytes is 4.5 u32.
    EXPECT_EQ(expect_file_error(make("expect out u16 bin:x.bin"), 18, 20),
              "bin:x.bin holds more than buffer out's 18 bytes" + n_hint);
    EXPECT_EQ(expect_file_error(make("expect out u32 bin:x.bin"), 18, 18),
              "bin:x.bin compares 18 bytes, not a whole number of u32 elements");
    // n=4 u32 is 16 bytes, which fits both the 18-byte buffer and the 17-byte file.
    EXPECT_EQ(expect_file_error(make("expect out u32 bin:x.bin n=4"), 18, 17), "");
    // The 32-byte buffer holds 8 u32, but the 19-byte file holds only 4, so n=5 is refused.
    EXPECT_EQ(expect_file_error(make("expect out u32 bin:x.bin n=5"), 32, 19),
              "n=5 but bin:x.bin holds 4 u32 elements");

    // expect_count takes the buffer size and the reference size. With inline values it counts
    // those values: 6 bytes of u16 give 3, even though the buffer holds 8.
    Expect v = make("expect out u16 1 2 3");
    EXPECT_EQ(expect_count(v, 16, v.want.size()), 3u);
    Expect b = make("expect out f32 buffer:ref");
    // A buffer reference with no n= compares the whole length: 16 / 4 = 4.
    EXPECT_EQ(expect_count(b, 16, 16), 4u);
    Expect n = make("expect out f32 buffer:ref n=3");
    // n= gives the count directly: 3, within 24 / 4 and 16 / 4.
    EXPECT_EQ(expect_count(n, 24, 16), 3u);
}

// ---------------------------------------------------------------------------
// Checks: got against want, the verdict and the exact lines.

struct CheckCase {
    // The case name, used only to trace a failure.
    std::string name;
    std::string line;  // the expect line: its type and tolerances (values ignored)
    // Raw bytes compared element by element; both must have the same length.
    std::vector<uint8_t> got, want;
    // The verdict check_expect must return.
    bool ok;
    // The whole report; its first line is also the summary.
    std::string text;
};

TEST(ExpectCheck, Lines)
{
    // Integers must match exactly, and their ok line carries no error figures. Floats report the
    // largest absolute error |got - want| and relative error |got - want| / |want|, with an
    // expected 0 giving inf; tolerance bounds are inclusive. An element passes when it meets any
    // one tolerance. -0 equals 0, NaN equals NaN, and at most eight differing elements are listed.
    // rmse= alone judges the whole buffer and prints its own line.
    const std::vector<CheckCase> cases = {
        {"IntegersEqual", "expect out u32 0", raw<uint32_t>({1, 2, 3, 4}),
         raw<uint32_t>({1, 2, 3, 4}), true, "expect out: 4 u32 elements ok\n"},
        // |2-5| = 3 (rel 0.6), |4-0| = 4 (rel inf: nothing was expected)
        {"IntegersDiffer", "expect out u32 0", raw<uint32_t>({1, 2, 3, 4}),
         raw<uint32_t>({1, 5, 3, 0}), false,
         "expect out: 2 of 4 u32 elements differ (max abs err 4 at [3], max rel err inf at [3])\n"
         "  [1] 2 expected 5\n"
         "  [3] 4 expected 0\n"},
        // -128 against 127: 255, rel 255/127; 127 against -128: 255, rel 255/128
        {"SignedBytes", "expect out i8 0", raw<int8_t>({-128, 127}), raw<int8_t>({127, -128}),
         false,
         "expect out: 2 of 2 i8 elements differ (max abs err 255 at [0], max rel err 2.00787402 at "
         "[0])\n"
         "  [0] -128 expected 127\n"
         "  [1] 127 expected -128\n"},
        {"U64Extremes", "expect out u64 0", raw<uint64_t>({0}), raw<uint64_t>({UINT64_MAX}), false,
         "expect out: 1 of 1 u64 elements differ (max abs err 18446744073709551615 at [0], max rel "
         "err 1 at [0])\n"
         "  [0] 0 expected 18446744073709551615\n"},
        // 2^64 - 1 apart; as doubles 2^64 / 2^63
        {"I64Extremes", "expect out i64 0", raw<int64_t>({INT64_MIN}), raw<int64_t>({INT64_MAX}),
         false,
         "expect out: 1 of 1 i64 elements differ (max abs err 18446744073709551615 at [0], max rel "
         "err 2 at [0])\n"
         "  [0] -9223372036854775808 expected 9223372036854775807\n"},
        {"U16MoreThanEightShown", "expect out u16 0", raw<uint16_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
         raw<uint16_t>({100, 100, 100, 100, 100, 100, 100, 100, 100, 100}), false,
         "expect out: 10 of 10 u16 elements differ (max abs err 100 at [0], max rel err 1 at [0])\n"
         "  [0] 0 expected 100\n  [1] 1 expected 100\n  [2] 2 expected 100\n  [3] 3 expected 100\n"
         "  [4] 4 expected 100\n  [5] 5 expected 100\n  [6] 6 expected 100\n  [7] 7 expected "
         "100\n"},
        {"FloatsEqual", "expect out f32 0", raw<float>({1.0f, 2.5f}), raw<float>({1.0f, 2.5f}),
         true, "expect out: 2 f32 elements ok (max abs err 0, max rel err 0)\n"},
        {"ZeroSignsEqual", "expect out f32 0", raw<float>({-0.0f, 0.0f}), raw<float>({0.0f, -0.0f}),
         true, "expect out: 2 f32 elements ok (max abs err 0, max rel err 0)\n"},
        // 0.5 off 3: rel 1/6
        {"FloatDiffers", "expect out f32 0", raw<float>({1, 2, 3.5f, 4}), raw<float>({1, 2, 3, 4}),
         false,
         "expect out: 1 of 4 f32 elements differ (max abs err 0.5 at [2], max rel err 0.166666667 "
         "at [2])\n"
         "  [2] 3.5 expected 3\n"},
        {"AbsMet", "expect out f32 0 abs=0.5", raw<float>({1, 2, 3.5f, 4}),
         raw<float>({1, 2, 3, 4}), true,
         "expect out: 4 f32 elements ok (max abs err 0.5, max rel err 0.166666667)\n"},
        {"AbsMissed", "expect out f32 0 abs=0.4", raw<float>({1, 2, 3.5f, 4}),
         raw<float>({1, 2, 3, 4}), false,
         "expect out: 1 of 4 f32 elements differ (max abs err 0.5 at [2], max rel err 0.166666667 "
         "at [2])\n"
         "  [2] 3.5 expected 3\n"},
        // 10 against 8: rel 0.25; 1 against 2: rel 0.5
        {"RelMet", "expect out f32 0 rel=0.5", raw<float>({10, 1}), raw<float>({8, 2}), true,
         "expect out: 2 f32 elements ok (max abs err 2, max rel err 0.5)\n"},
        {"RelMissed", "expect out f32 0 rel=0.25", raw<float>({10, 1}), raw<float>({8, 2}), false,
         "expect out: 1 of 2 f32 elements differ (max abs err 2 at [0], max rel err 0.5 at [1])\n"
         "  [1] 1 expected 2\n"},
        // against 0 only 0 is near enough relatively
        {"RelOfZero", "expect out f32 0 rel=1", raw<float>({0.5f}), raw<float>({0.0f}), false,
         "expect out: 1 of 1 f32 elements differ (max abs err 0.5 at [0], max rel err inf at [0])\n"
         "  [0] 0.5 expected 0\n"},
        // 1 + 2^-23 and 1 + 2^-22 against 1: 1 and 2 ulps
        {"UlpMissed", "expect out f32 0 ulp=1", raw<uint32_t>({0x3f800001, 0x3f800002}),
         raw<float>({1.0f, 1.0f}), false,
         "expect out: 1 of 2 f32 elements differ (max abs err 2.38418579e-07 at [1], max rel err "
         "2.38418579e-07 at "
         "[1])\n"
         "  [1] 1.00000024 expected 1\n"},
        {"UlpMet", "expect out f32 0 ulp=2", raw<uint32_t>({0x3f800001, 0x3f800002}),
         raw<float>({1.0f, 1.0f}), true,
         "expect out: 2 f32 elements ok (max abs err 2.38418579e-07, max rel err "
         "2.38418579e-07)\n"},
        // the smallest subnormal against its negative: 2 ulps through zero
        {"UlpAcrossZero", "expect out f32 0 ulp=2", raw<uint32_t>({0x00000001}),
         raw<uint32_t>({0x80000001}), true,
         "expect out: 1 f32 elements ok (max abs err 2.80259693e-45, max rel err 2)\n"},
        // 0.5 within abs; 1 off 101 within rel (0.0099)
        {"AnyToleranceMet", "expect out f32 0 abs=0.5 rel=0.01", raw<float>({1.5f, 100}),
         raw<float>({1, 101}), true,
         "expect out: 2 f32 elements ok (max abs err 1, max rel err 0.5)\n"},
        {"NanAgainstNan", "expect out f32 0", raw<float>({kNanF, 1}), raw<float>({kNanF, 1}), true,
         "expect out: 2 f32 elements ok (max abs err 0, max rel err 0)\n"},
        {"NanAgainstNumber", "expect out f32 0 abs=100", raw<float>({kNanF}), raw<float>({1}),
         false,
         "expect out: 1 of 1 f32 elements differ (max abs err inf at [0], max rel err inf at [0])\n"
         "  [0] nan expected 1\n"},
        {"NumberAgainstNan", "expect out f32 0 abs=100", raw<float>({1}), raw<float>({kNanF}),
         false,
         "expect out: 1 of 1 f32 elements differ (max abs err inf at [0], max rel err inf at [0])\n"
         "  [0] 1 expected nan\n"},
        {"InfAgainstInf", "expect out f32 0", raw<float>({kInfF, -kInfF}),
         raw<float>({kInfF, -kInfF}), true,
         "expect out: 2 f32 elements ok (max abs err 0, max rel err 0)\n"},
        {"InfSignsDiffer", "expect out f32 0 abs=1e30", raw<float>({-kInfF}), raw<float>({kInfF}),
         false,
         "expect out: 1 of 1 f32 elements differ (max abs err inf at [0], max rel err inf at [0])\n"
         "  [0] -inf expected inf\n"},
        {"InfAgainstLargest", "expect out f32 0 rel=1", raw<float>({kInfF}),
         raw<float>({std::numeric_limits<float>::max()}), false,
         "expect out: 1 of 1 f32 elements differ (max abs err inf at [0], max rel err inf at [0])\n"
         "  [0] inf expected 3.40282347e+38\n"},
        // 1 + 2^-10 against 1
        {"HalfWithinAbs", "expect out f16 0 abs=0.001", raw<uint16_t>({0x3c00, 0x3c01}),
         raw<uint16_t>({0x3c00, 0x3c00}), true,
         "expect out: 2 f16 elements ok (max abs err 0.0009765625, max rel err 0.0009765625)\n"},
        {"HalfDiffers", "expect out f16 0", raw<uint16_t>({0x3c01}), raw<uint16_t>({0x3c00}), false,
         "expect out: 1 of 1 f16 elements differ (max abs err 0.0009765625 at [0], max rel err "
         "0.0009765625 at [0])\n"
         "  [0] 1.00097656 expected 1\n"},
        // 0.1 + 0.2 against 0.3: 2^-54 apart, which %.9g does not show
        {"DoublesNineDigits", "expect out f64 0", raw<double>({0.1 + 0.2}), raw<double>({0.3}),
         false,
         "expect out: 1 of 1 f64 elements differ (max abs err 5.55111512e-17 at [0], max rel err "
         "1.85037171e-16 at "
         "[0])\n"
         "  [0] 0.3 expected 0.3\n"},
        // errors 0.5 0 0 0.5: rmse sqrt(0.5 / 4) = 0.35355339
        {"RmseMet", "expect out f32 0 rmse=0.4", raw<float>({1, 2, 3, 4}),
         raw<float>({1.5f, 2, 3, 3.5f}), true,
         "expect out: 4 f32 elements ok (max abs err 0.5, max rel err 0.333333333, rmse "
         "0.353553391)\n"},
        {"RmseMissed", "expect out f32 0 rmse=0.3", raw<float>({1, 2, 3, 4}),
         raw<float>({1.5f, 2, 3, 3.5f}), false,
         "expect out: rmse 0.353553391 of 4 f32 elements exceeds rmse=0.3 (max abs err 0.5 at [0], "
         "max rel err "
         "0.333333333 at [0])\n"},
        // with an element tolerance too, elements are judged one by one
        {"RmseMetElementsMissed", "expect out f32 0 abs=0.25 rmse=0.4", raw<float>({1, 2, 3, 4}),
         raw<float>({1.5f, 2, 3, 3.5f}), false,
         "expect out: 2 of 4 f32 elements differ (max abs err 0.5 at [0], max rel err 0.333333333 "
         "at [0])\n"
         "  [0] 1 expected 1.5\n"
         "  [3] 4 expected 3.5\n"},
        // rmse= alone still needs a NaN where one is expected, and the NaN
        // makes the rmse infinite
        {"RmseWithStrayNan", "expect out f32 0 rmse=10", raw<float>({kNanF, 1}), raw<float>({1, 1}),
         false,
         "expect out: 1 of 2 f32 elements differ (max abs err inf at [0], max rel err inf at [0])\n"
         "  [0] nan expected 1\n"
         "expect out: rmse inf of 2 f32 elements exceeds rmse=10 (max abs err inf at [0], max rel "
         "err inf at [0])\n"},
    };
    // Each case is traced by its name.
    for (const CheckCase& k : cases) {
        SCOPED_TRACE(k.name);
        Expect e;
        // Only the type and tolerances of the line matter here; its inline values are ignored.
        ASSERT_EQ(parse_expect(tokens(k.line), k.line, e), "");
        ASSERT_EQ(k.got.size(), k.want.size());
        // The element count comes from the byte length: 16 bytes of u32 give 4.
        const uint64_t n = k.want.size() / elem_size(e.type);
        // Compares the first n elements of got against want using the record's type and
        // tolerances.
        ExpectResult r = check_expect(e, k.got.data(), k.want.data(), n);
        EXPECT_EQ(r.ok, k.ok);
        EXPECT_EQ(r.text, k.text);
        // The summary must be exactly the report's first line.
        EXPECT_EQ(r.summary, k.text.substr(0, k.text.find('\n')));
    }
}

// Only the first n elements count, whatever follows them.
TEST(ExpectCheck, ComparesOnlyTheCount)
{
    // The record's own want holds 1 and 2 and is used as the expected data.
    Expect e;
    ASSERT_EQ(parse_expect(tokens("expect o u32 1 2"), "", e), "");
    const std::vector<uint8_t> got = raw<uint32_t>({1, 2, 99, 99});
    // Only two elements are compared, so the 99s after them are never read.
    ExpectResult r = check_expect(e, got.data(), e.want.data(), 2);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.text, "expect o: 2 u32 elements ok\n");
}

// ---------------------------------------------------------------------------
// Config lines: each keyword's reader, through the keyword table.

// The config's first error as the program prints it, or "" and its points.
std::string sweep_error(const std::string& text, std::vector<Point>* points = nullptr,
                        const std::vector<std::string>& overrides = {})
{
    // Runs the steps of reading a config in order: read the sweep, apply each -a override, then
    // expand into points. The first failure stops the rest.
    std::istringstream in(text);
    Sweep sw;
    std::vector<Point> got;
    // A Status tests true on success; on failure its error carries the message returned below.
    base::Status st = read_sweep(in, sw);
    for (const std::string& a : overrides)
        if (st)
            st = override_axis(sw, a);
    if (st)
        st = expand(sw, got);
    // The points are handed back even when a step failed, in which case they may be empty.
    if (points)
        *points = std::move(got);
    return st ? "" : st.error->message;
}

TEST(ConfigLine, Refused)
{
    // A word that is no keyword reads as belonging to a stage until one is open. Word-count and
    // width errors quote the line, name the missing or oversized field and give the line number.
    // Errors from the type, value and push readers put their reason first. Expectations are
    // checked against the declared buffers only after every line is read.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // a word that is no keyword reads as a stage's line until there is one
        {"foo 1\n", "'foo' before any stage (line 1)"},
        {"spec 1\n", "'spec' before any stage (line 1)"},
        {"stage k.spv 0 0\nfoo 1\n", "unknown keyword foo (line 2)"},
        {"foo\x01 1\n", "'foo\\x01' before any stage (line 1)"},
        // too few words, or a number past its field: 2^64, 2^32, nine hex digits
        {"buffer a\n",
         "bad line: buffer a (line 1: buffer <name> <size> <init> is missing <size>)"},
        {"buffer a # 16 zero\n",
         "bad line: buffer a  (line 1: buffer <name> <size> <init> is missing <size>)"},
        {"buffer a 18446744073709551616 zero\n",
         "bad line: buffer a 18446744073709551616 zero (line 1: <size> 18446744073709551616 does "
         "not fit 64 bits)"},
        {"stage k.spv 0 4294967296\n",
         "bad line: stage k.spv 0 4294967296 (line 1: <subgroup> 4294967296 does not fit 32 bits)"},
        {"stage k.spv 0 0\ndispatch 1 1\n",
         "bad line: dispatch 1 1 (line 2: dispatch <x> <y> <z> is missing <z>)"},
        {"stage k.spv 0 0\ndispatch 1 1 0x100000000\n",
         "bad line: dispatch 1 1 0x100000000 (line 2: <z> 0x100000000 does not fit 32 bits)"},
        {"stage k.spv 0 0\nspec 4294967296\n",
         "bad line: spec 4294967296 (line 2: value 4294967296 does not fit 32 bits)"},
        {"stage k.spv 0 0\npush 100000000\n",
         "bad line: push 100000000 (line 2: word 100000000 does not fit 32 bits)"},
        {"bytes\n", "bad line: bytes (line 1: bytes <n> is missing <n>)"},
        {"flops 18446744073709551616\n", "bad line: flops 18446744073709551616 (line 1: <n> "
                                         "18446744073709551616 does not fit 64 bits)"},
        // a reader's reason, then the line
        {"buffer a 16 fill:u8:256\n", "256 does not fit u8: buffer a 16 fill:u8:256 (line 1)"},
        {"buffer a 16 zero\ndump a f33\n", "unknown type f33: dump a f33 (line 2)"},
        {"stage k.spv 0 0\npush u8:1\n",
         "push takes u32, i32, f32, u64, i64 or f64 values, not u8: push u8:1 (line 2)"},
        {"expect a u32\n",
         "bad line: expect a u32 (line 1: expect <name> <type> <value>... is missing <value>...)"},
        {"stage k.spv 0 0\ndefine X=1\n", "'define' on a SPIR-V stage: define X=1 (line 2)"},
        {"stage k.comp 0 0\ndefine 1X\n", "bad line: define 1X (line 2: '1X' is not a macro name)"},
        // expectations are held against the buffers once all lines are read
        {"expect a u32 1\n", "unknown buffer a: expect a u32 1 (line 1)"},
        {"buffer a 16 zero\nexpect a u32 buffer:b\n",
         "unknown buffer b: expect a u32 buffer:b (line 2)"},
    };
    for (const auto& [text, err] : cases) {
        // The sweep path must give exactly the listed message.
        EXPECT_EQ(sweep_error(text), err) << text;
        // The same lines without axes read the same through parse().
        std::istringstream in(text);
        Config cfg;
        const base::Status st = parse(in, cfg);
        EXPECT_EQ(st ? "" : st.error->message, err) << text;
    }
}

TEST(ConfigLine, Records)
{
    std::vector<Point> points;
    // A buffer smaller than 16 bytes is raised to 16. Spec words are decimal unless they contain a
    // hex letter or 0x. Bare push words are hex, so 1f is 0x1f, and u64:0x100000002 appends 2 then
    // 1. elements 0x10 reads as 16.
    ASSERT_EQ(sweep_error("buffer a 8 zero\n"
                          "stage k.comp 1 32\n"
                          "spec 1 3f800000 0x10\n"
                          "push 1f u64:0x100000002\n"
                          "define A B=2\n"
                          "bind a a\n"
                          "dispatch 4 5 6\n"
                          "dump a f32\n"
                          "bytes 64\n"
                          "elements 0x10\n",
                          &points),
              "");
    // With no axis, expansion gives exactly one point.
    ASSERT_EQ(points.size(), 1u);
    const Config& cfg = points[0].cfg;
    // a buffer is at least 16 bytes
    EXPECT_EQ(cfg.specs.at("a").size, 16u);
    EXPECT_EQ(cfg.specs.at("a").init, "zero");
    EXPECT_EQ(cfg.buffer_names, std::vector<std::string>{"a"});
    ASSERT_EQ(cfg.stages.size(), 1u);
    const Stage& st = cfg.stages[0];
    EXPECT_EQ(st.spv, "k.comp");
    EXPECT_TRUE(st.full_subgroups);
    EXPECT_EQ(st.subgroup_size, 32u);
    // a hex letter makes a spec value hex; 0x10 keeps its prefix
    EXPECT_EQ(st.spec, (std::vector<uint32_t>{1, 0x3f800000, 16}));
    // bare push words are hex; u64 gives the low word first
    EXPECT_EQ(st.push, (std::vector<uint32_t>{0x1f, 2, 1}));
    EXPECT_EQ(st.defines, (std::vector<std::string>{"A", "B=2"}));
    EXPECT_EQ(st.binds, (std::vector<std::string>{"a", "a"}));
    ASSERT_EQ(st.dispatches.size(), 1u);
    // Checks x, y and z in one comparison: 4 * 100 + 5 * 10 + 6 = 456.
    EXPECT_EQ(st.dispatches[0].x * 100 + st.dispatches[0].y * 10 + st.dispatches[0].z, 456u);
    EXPECT_EQ(cfg.dumps, std::vector<std::string>{"a"});
    ASSERT_EQ(cfg.dump_types.size(), 1u);
    EXPECT_TRUE(cfg.dump_types[0] == Elem::f32);
    // Each work keyword sets its own flag; flops was not written, so its flag stays clear.
    EXPECT_TRUE(cfg.work.has_bytes && cfg.work.has_elements && !cfg.work.has_flops);
    EXPECT_EQ(cfg.work.bytes, 64u);
    EXPECT_EQ(cfg.work.elements, 16u);
}

// Which words of a line a sweep may compute, and what they must fit.
TEST(ConfigLine, ValueFields)
{
    // A config line, a word index with 0 for the keyword, whether that word can take a computed
    // value, and the field it must fit.
    struct Row {
        std::string line;
        size_t word;
        bool value;
        Field field;
    };
    // Computed values can go in a buffer's size, a stage's two numbers, three dispatch counts,
    // spec, push and define words, and an expect line's values from its fourth word on. Names,
    // types, initialisers, a fourth dispatch count, extra work words and unknown keywords cannot.
    const std::vector<Row> rows = {
        {"buffer a 16 zero", 1, false, {}},
        {"buffer a 16 zero", 2, true, Field::u64},
        {"buffer a 16 zero", 3, false, {}},
        {"stage k.spv 1 32", 1, false, {}},
        {"stage k.spv 1 32", 2, true, Field::u32},
        {"stage k.spv 1 32", 3, true, Field::u32},
        {"dispatch 1 2 3", 1, true, Field::u32},
        {"dispatch 1 2 3", 3, true, Field::u32},
        {"dispatch 1 2 3 4", 4, false, {}},
        {"spec 1 2 3 4 5", 5, true, Field::u32},
        {"push 1 2 3", 3, true, Field::push_word},
        {"define A=1 B=2", 2, true, Field::i64},
        {"expect o f32 1 2", 2, false, {}},
        {"expect o f32 1 2", 3, true, Field::i64},
        {"expect o f32 1 2", 4, true, Field::i64},
        {"bytes 1", 1, true, Field::u64},
        {"flops 1", 1, true, Field::u64},
        {"elements 1", 1, true, Field::u64},
        {"elements 1 2", 2, false, {}},
        {"bind a b", 1, false, {}},
        {"dump a f32", 2, false, {}},
        {"axis N 1", 2, false, {}},
        {"foo 1", 1, false, {}},
    };
    for (const Row& r : rows) {
        // f is preset, so a row that is not a value never has its field read.
        Field f = Field::u32;
        const bool value = value_field(tokenize(r.line), r.word, f);
        EXPECT_EQ(value, r.value) << r.line << " word " << r.word;
        // The field is compared only when both the code and the row say the word is a value.
        if (value && r.value) {
            EXPECT_TRUE(f == r.field) << r.line << " word " << r.word;
        }
    }
    for (const char* kw : {"bytes", "flops", "elements"})
        EXPECT_TRUE(is_work_keyword(kw)) << kw;
    for (const char* kw : {"buffer", "byte", "spec", "axis", ""})
        EXPECT_FALSE(is_work_keyword(kw)) << kw;
}

// Words an axis of names may fill, and what a point makes of them: the
// stage's file, a define's value; $NAME whole, ${NAME} inside a word, a
// numeric axis as its decimal text.
TEST(Sweep, TextWords)
{
    // A line, a word index, whether the word can take text from an axis of names, and the offset
    // in the word where that text starts.
    struct Row {
        std::string line;
        size_t word;
        bool text;
        size_t at;
    };
    // A define word takes text after its '=', so "B=y" starts at offset 2. A define with no '=', a
    // buffer initialiser, a bind name and an expect value take none.
    const std::vector<Row> rows = {
        {"stage k.comp 0 0", 1, true, 0},  {"stage k.comp 0 0", 2, false, 0},
        {"define A=x B=y", 2, true, 2},    {"define A B=y", 1, false, 0},
        {"buffer a 16 zero", 3, false, 0}, {"bind a", 1, false, 0},
        {"expect o f32 1 2", 3, false, 0},
    };
    for (const Row& r : rows) {
        // at is preset to an odd value and checked only when the word takes text.
        size_t at = 99;
        EXPECT_EQ(text_word(tokenize(r.line), r.word, at), r.text) << r.line << " " << r.word;
        if (r.text) {
            EXPECT_EQ(at, r.at) << r.line;
        }
    }
    std::vector<Point> points;
    // Axis K has two names and N one number, so there are 2 points, in K's order. ${K} and ${N}
    // are replaced inside the word, while $K and $N must be the whole value after the '='. E=
    // stays empty.
    ASSERT_EQ(sweep_error("axis K a b\naxis N 4\nstage k_${K}_${N}.comp 0 0\n"
                          "define OP=$K W=$N E= F=${K}x\nstage $K 0 0\n",
                          &points),
              "");
    ASSERT_EQ(points.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        const std::string k = i ? "b" : "a";
        EXPECT_EQ(points[i].cfg.stages[0].spv, "k_" + k + "_4.comp");
        EXPECT_EQ(points[i].cfg.stages[0].defines,
                  (std::vector<std::string>{"OP=" + k, "W=4", "E=", "F=" + k + "x"}));
        EXPECT_EQ(points[i].cfg.stages[1].spv, k);
        EXPECT_EQ(point_label(points[i].axes), "K=" + k + " N=4");
    }
    // ${NAME} as a whole value word is $NAME
    ASSERT_EQ(
        sweep_error("axis N 32\nbuffer b ${N} zero\nstage k.spv 0 0\ndispatch ${N} 1 1\n", &points),
        "");
    // A value word written as ${N} reads as $N: both the buffer size and dispatch x become 32.
    EXPECT_EQ(points[0].cfg.specs.at("b").size, 32u);
    EXPECT_EQ(points[0].cfg.stages[0].dispatches[0].x, 32u);
    // expect's n= and tolerances take values after their NAME=, its values
    // the whole word
    ASSERT_EQ(sweep_error("axis N 3\nbuffer a 16 zero\nexpect a f32 buffer:a n=$N ulp={$N * 2}\n"
                          "expect a u32 $N\n",
                          &points),
              "");
    // n=$N gives 3, ulp={$N * 2} gives 3 * 2 = 6, and the u32 value $N is stored as bytes 03 00 00
    // 00.
    EXPECT_EQ(points[0].cfg.expects[0].count, std::optional<uint64_t>(3));
    EXPECT_EQ(points[0].cfg.expects[0].ulp, std::optional<uint64_t>(6));
    EXPECT_EQ(points[0].cfg.expects[1].want, (std::vector<uint8_t>{3, 0, 0, 0}));
    // a word that takes no text keeps its $ as written
    ASSERT_EQ(sweep_error("axis K a\nbuffer b$K 16 zero\n", &points), "");
    // A buffer name takes no axis text, so b$K keeps its $ and names the buffer.
    EXPECT_EQ(points[0].cfg.buffer_names, std::vector<std::string>{"b$K"});
}

TEST(Sweep, PointsTakeTheirValues)
{
    std::vector<Point> points;
    // Braces hold expressions over axes: for N = 2 and 3 the buffer is 32 and 48 bytes, W is 3 and
    // 4, and push gets the word n.
    ASSERT_EQ(sweep_error("axis N 2 3\n"
                          "buffer a {$N*16} zero\n"
                          "stage k.comp 0 0\n"
                          "define W={$N+1}\n"
                          "push $N\n",
                          &points),
              "");
    ASSERT_EQ(points.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        const uint32_t n = static_cast<uint32_t>(i + 2);
        EXPECT_EQ(point_label(points[i].axes), "N=" + std::to_string(n));
        EXPECT_EQ(points[i].cfg.specs.at("a").size, 16u * n);
        EXPECT_EQ(points[i].cfg.stages[0].defines,
                  std::vector<std::string>{"W=" + std::to_string(n + 1)});
        EXPECT_EQ(points[i].cfg.stages[0].push, std::vector<uint32_t>{n});
        // An empty refused text means the point was built without error.
        EXPECT_EQ(points[i].refused, "");
    }
    // -a replaces the values; a value past its field refuses only its point
    ASSERT_EQ(sweep_error("axis N 1\nstage k.spv 0 {$N}\n", &points, {"N=4294967295,4294967296"}),
              "");
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].refused, "");
    EXPECT_EQ(points[1].refused, "stage {$N}: 4294967296 is outside 0..4294967295 (N=4294967296)");
}

// The keyword one edit from a short word or two from a longer one; none
// for a word that is a keyword or too far from every one.
TEST(Keywords, NearMiss)
{
    // A difference in case counts as an edit, so Axis maps to axis. A word that is already a
    // keyword maps to nothing, as do dspch, which is too far from dispatch, a word too short to
    // match, and the empty word.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"axes", "axis"},        {"Axis", "axis"},
        {"requires", "require"}, {"dispacth", "dispatch"},
        {"bufer", "buffer"},     {"elemnts", "elements"},
        {"expcet", "expect"},    {"flop", "flops"},
        {"defines", "define"},   {"axis", ""},
        {"frobnicate", ""},      {"xy", ""},
        {"dspch", ""},           {"", ""},
    };
    // Each word must give exactly its nearest keyword, or "" when there is none.
    for (const auto& [word, near] : cases)
        EXPECT_EQ(near_keyword(word), near) << word;
}

TEST(Sweep, Refused)
{
    // An axis must be declared before the line that uses it and only once, with at least one
    // value. All its values must be integers or all names, and min, max and cdiv are not allowed
    // as names. An axis of names cannot appear in a number or an expression. $NAME must be the
    // whole word, and ${ and { need their closing brace in the same word.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"buffer a {$N} zero\n",
         "bad line: buffer a {$N} zero (line 1: no axis N declared before this line)"},
        {"buffer a $N zero\naxis N 1\n",
         "bad line: buffer a $N zero (line 1: no axis N declared before this line)"},
        {"axis N 1\naxis N 2\n", "bad line: axis N 2 (line 2: axis N is declared twice)"},
        {"axis N\n", "bad line: axis N (line 1: axis NAME value...)"},
        {"axis min 1\n", "bad line: axis min 1 (line 1: an axis name is an identifier other than "
                         "min, max and cdiv)"},
        {"axis N 1 1.5\n",
         "bad line: axis N 1 1.5 (line 1: axis N mixes integers (1) and names (1.5))"},
        {"axis N a,b\n", "bad line: axis N a,b (line 1: 'a,b' is neither an integer nor a name (a "
                         "name has no $, {, } or ,))"},
        // an axis of names has no place in a number, wherever the number is
        {"axis N 1.5\nbuffer a $N zero\n", "bad line: buffer a $N zero (line 2: N is an axis of "
                                           "names (1.5), not of numbers)"},
        {"axis K a.comp\nstage x.comp 0 0\ndispatch {$K * 2} 1 1\n",
         "bad line: dispatch {$K * 2} 1 1 (line 3: K is an axis of names (a.comp), not of "
         "numbers)"},
        {"axis K a b\nrequire K != 0\n",
         "bad line: require K != 0 (line 2: K is an axis of names (a), not of numbers)"},
        {"axis K a\nstage x.comp 0 0\ndefine M={$K+1}\n",
         "bad line: define M={$K+1} (line 3: K is an axis of names (a), not of numbers)"},
        {"axis K a\nstage $KK 0 0\n",
         "bad line: stage $KK 0 0 (line 2: no axis KK declared before this line)"},
        {"axis K a\nstage r_${K.comp 0 0\n",
         "bad line: stage r_${K.comp 0 0 (line 2: '${' needs its '}' in the same word)"},
        {"axis K a\nstage r_${J}.comp 0 0\n",
         "bad line: stage r_${J}.comp 0 0 (line 2: no axis J declared before this line)"},
        {"axis N 1\nbuffer a $N+1 zero\n", "bad line: buffer a $N+1 zero (line 2: '$N+1' is not an "
                                           "axis name; an expression goes in braces)"},
        {"axis N 1\nbuffer a {$N zero\n", "bad line: buffer a {$N zero (line 2: an expression runs "
                                          "from '{' to '}' at the end of its word)"},
        {"axis N 1\nrequire\n", "bad line: require (line 2: require <expression>)"},
        // a line of a point is refused as the same line without axes would be
        {"axis N 1\nbuffer a {$N} zero\ndump a f33\n", "unknown type f33: dump a f33 (line 3)"},
    };
    // Each text must be refused with exactly the listed message.
    for (const auto& [text, err] : cases)
        EXPECT_EQ(sweep_error(text), err) << text;

    // 1001 * 1000 points are past the limit of a million
    std::string big = "axis A";
    // Axis A gets the 1001 values 0 to 1000.
    for (int i = 0; i < 1001; i++)
        big += " " + std::to_string(i);
    big += "\naxis B";
    // Axis B gets 1000 values, so the product is 1001 * 1000 = 1,001,000 points.
    for (int i = 0; i < 1000; i++)
        big += " " + std::to_string(i);
    // The points are counted before expansion, and the whole config is refused.
    EXPECT_EQ(sweep_error(big + "\n"), "the axes make more than 1000000 points");
}

TEST(Sweep, OverrideRefused)
{
    // An override value list is integers separated by commas, with no empty item, missing '=' or
    // trailing comma. An unknown axis name lists the config's axes in declaration order.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"M=1", "-a M=1: no axis M in the config (its axes: N K)"},
        {"N=1,x", "-a N=1,x: values are integers separated by commas"},
        {"N", "-a N: values are integers separated by commas"},
        {"N=", "-a N=: values are integers separated by commas"},
        {"N=1,", "-a N=1,: values are integers separated by commas"},
    };
    for (const auto& [arg, err] : cases)
        EXPECT_EQ(sweep_error("axis N 1\naxis K 1\n", nullptr, {arg}), err) << arg;
    // A config with no axis lists "none".
    EXPECT_EQ(sweep_error("buffer a 16 zero\n", nullptr, {"N=1"}),
              "-a N=1: no axis N in the config (its axes: none)");
}

}  // namespace
