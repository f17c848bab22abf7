// End-to-end tests of compute_bench. Typed data: initialisers, typed dumps
// and push words, and expectations.

#include "runner.h"
#include "tables.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <string>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Typed data: initialisers, typed dumps and push words, and expectations
// checked after the run.

// Initialisers seen through hex dumps, element by element as stored.
INSTANTIATE_TEST_SUITE_P(
    TypedInitialisers, Run,
    ::testing::Values(
        RunCase{"FillF32", "buffer a 16 fill:f32:1.5\ndump a\n", repeat_line("a", 4, 0x3fc00000)},
        RunCase{"FillU8", "buffer a 16 fill:u8:0xab\ndump a\n", repeat_line("a", 4, 0xabababab)},
        // 20 bytes hold two f64; the last word stays zero
        RunCase{"FillF64RestZero", "buffer a 20 fill:f64:-2\ndump a\n",
                line("a", {0, 0xc0000000, 0, 0xc0000000, 0})},
        RunCase{"SeriesI16", "buffer a 16 series:i16:-2:1\ndump a\n",
                line("a", {0xfffffffe, 0x00010000, 0x00030002, 0x00050004})},
        RunCase{"SeriesU32Down", "buffer a 16 series:u32:5:-1\ndump a\n", line("a", {5, 4, 3, 2})},
        RunCase{"SeriesF32", "buffer a 16 series:f32:0:0.5\ndump a\n",
                line("a", {0, 0x3f000000, 0x3f800000, 0x3fc00000})},
        // splitmix64 from seed 0 (e220a8397b1dcdaf 6e789e6aa1b965f4 ...):
        // the full u32 range takes the high word of each output
        RunCase{"RandomU32", "buffer a 16 random:u32:0:0xffffffff:0\ndump a\n",
                line("a", {0xe220a839, 0x6e789e6a, 0x06c45d18, 0xf88bb8a8})},
        // u = 0.883 0.432 0.026 0.971 in [0, 1)
        RunCase{"RandomF32", "buffer a 16 random:f32:0:1:0\ndump a\n",
                line("a", {0x3f6220a8, 0x3edcf13d, 0x3cd88ba3, 0x3f788bb9})},
        // a later declaration of the name replaces the initialiser too
        RunCase{"RedeclaredTyped", "buffer a 16 fill:u32:7\nbuffer a 16 series:u32:1:1\ndump a\n",
                line("a", {1, 2, 3, 4})}),
    case_name<RunCase>);

INSTANTIATE_TEST_SUITE_P(
    TypedDumps, Run,
    ::testing::Values(
        RunCase{"Signed", "buffer s 16 series:i16:-2:1\ndump s i16\n", "s -2 -1 0 1 2 3 4 5\n"},
        RunCase{"SameBytesUnsigned", "buffer s 16 series:i16:-2:1\ndump s u16\n",
                "s 65534 65535 0 1 2 3 4 5\n"},
        RunCase{"Bytes", "buffer s 16 series:i16:-2:1\ndump s u8\n",
                "s 254 255 255 255 0 0 1 0 2 0 3 0 4 0 5 0\n"},
        RunCase{"Wide", "buffer u 16 series:u64:18446744073709551614:1\ndump u u64\ndump u i64\n",
                "u 18446744073709551614 18446744073709551615\nu -2 -1\n"},
        RunCase{"Half", "buffer h 16 fill:f16:1.5\ndump h f16\n",
                "h 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5\n"},
        // rounded once: just past the tie 1 + 2^-11 is 1 + 2^-10 (0x3c01 =
        // 15361), the tie itself goes to the even 1 (0x3c00 = 15360)
        RunCase{"HalfRoundedOnce",
                "buffer h 4 fill:f16:1.00048828125000000001\nbuffer t 4 fill:f16:1.00048828125\n"
                "dump h u16\ndump t u16\n",
                "h 15361 15361 15361 15361 15361 15361 15361 15361\n"
                "t 15360 15360 15360 15360 15360 15360 15360 15360\n"},
        // each element rounded to the halves 32 apart there; 62000 is a tie
        // (1937.5 * 32) and goes to the even 1938 * 32
        RunCase{"HalfSeriesNearTheTop", "buffer a 16 series:f16:60000:500\ndump a f16\n",
                "a 60000 60512 60992 61504 62016 62496 63008 63488\n"},
        RunCase{"Double", "buffer d 16 fill:f64:0.1\ndump d f64\n", "d 0.1 0.1\n"},
        // floats with %.9g: 0.1 as a float is 0.100000001490116; the
        // series starts from 0.1 as written, so 0.1 - 0.1 is 0
        RunCase{"Float", "buffer f 16 series:f32:0.1:-0.1\ndump f f32\n",
                "f 0.100000001 0 -0.100000001 -0.200000003\n"},
        RunCase{"SpecialFloats",
                "buffer n 16 fill:f32:nan\nbuffer i 16 fill:f32:-inf\nbuffer z 16 fill:f32:-0\n"
                "dump n f32\ndump i f32\ndump z f32\n",
                "n nan nan nan nan\ni -inf -inf -inf -inf\nz -0 -0 -0 -0\n"},
        // whole elements only: 18 bytes are two u64
        RunCase{"WholeElements", "buffer a 18 ff\ndump a u64\n",
                "a 18446744073709551615 18446744073709551615\n"},
        RunCase{"MixedWithHex", "buffer a 16 fill:i32:-1\ndump a\ndump a i32\n",
                repeat_line("a", 4, ~0u) + "a -1 -1 -1 -1\n"},
        RunCase{"UndeclaredAlone", "dump ghost f32\n", "ghost\n"}),
    case_name<RunCase>);

// push3 copies three push words into words 0..2.
INSTANTIATE_TEST_SUITE_P(
    TypedPush, Run,
    ::testing::Values(
        // decimal at last: 4194304 = 0x400000; i64 -2 is two words, low first
        RunCase{"DecimalAndWide",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush u32:4194304 i64:-2\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0x400000, 0xfffffffe, 0xffffffff, 0})},
        RunCase{"FloatsAndBareHex",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush f32:-0.5 10 i32:-3\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0xbf000000, 0x10, 0xfffffffd, 0})},
        RunCase{"Double",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush f64:1.5 "
                "u64:0x100000002\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0, 0x3ff80000, 2, 0})}),
    case_name<RunCase>);

INSTANTIATE_TEST_SUITE_P(
    TypedData, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"UnknownTypeInExpect", "buffer a 16 zero\nexpect a f33 1\n",
                        "unknown type f33: expect a f33 1 (line 2)\n"},
        ConfigErrorCase{"UnknownTypeInInit", "buffer a 16 fill:F32:1\n",
                        "unknown type F32: buffer a 16 fill:F32:1 (line 1)\n"},
        ConfigErrorCase{"UnknownTypeInDump", "buffer a 16 zero\ndump a f33\n",
                        "unknown type f33: dump a f33 (line 2)\n"},
        ConfigErrorCase{"DumpSecondWordIsAType", "buffer a 16 zero\nbuffer b 16 ff\ndump a b\n",
                        "unknown type b: dump a b (line 3)\n"},
        ConfigErrorCase{"UnknownTypeInPush", "stage k.spv 0 0\npush 1 f33:1\n",
                        "unknown type f33: push 1 f33:1 (line 2)\n"},
        ConfigErrorCase{
            "PushOfHalf", "stage k.spv 0 0\npush u16:1\n",
            "push takes u32, i32, f32, u64, i64 or f64 values, not u16: push u16:1 (line 2)\n"},
        ConfigErrorCase{"InitValueTooBig", "buffer a 16 fill:u8:256\n",
                        "256 does not fit u8: buffer a 16 fill:u8:256 (line 1)\n"},
        ConfigErrorCase{"ExpectValueTooSmall", "buffer a 16 zero\nexpect a i8 -129\n",
                        "-129 does not fit i8: expect a i8 -129 (line 2)\n"},
        ConfigErrorCase{"PushValueTooBig", "stage k.spv 0 0\npush u32:4294967296\n",
                        "4294967296 does not fit u32: push u32:4294967296 (line 2)\n"},
        ConfigErrorCase{"FloatPastHalf", "buffer a 16 zero\nexpect a f16 65520\n",
                        "65520 does not fit f16: expect a f16 65520 (line 2)\n"},
        ConfigErrorCase{"NotANumber", "buffer a 16 zero\nexpect a f32 1,5\n",
                        "1,5 is not a valid f32: expect a f32 1,5 (line 2)\n"},
        ConfigErrorCase{"InitShape", "buffer a 16 series:u32:1\n",
                        "series:u32:1 is not series:<type>:<start>:<step>: buffer a 16 "
                        "series:u32:1 (line 1)\n"},
        // 65000 + 100 * 6 = 65600 is past 65504 and its tie 65520; element 5,
        // 65500, still rounds to 65504
        ConfigErrorCase{"SeriesPastHalf", "buffer a 16 series:f16:65000:100\n",
                        "series element 6 is 65600, past f16: buffer a 16 series:f16:65000:100 "
                        "(line 1)\n"},
        ConfigErrorCase{"SeriesPastHalfDownwards", "buffer a 16 series:f16:-65000:-250\n",
                        "series element 3 is -65750, past f16: buffer a 16 "
                        "series:f16:-65000:-250 (line 1)\n"},
        // a 4 GiB buffer of floats counting in steps of 1e30: FLT_MAX is
        // about 3.4028235e38, so element 340282357 (3.40282357e38) is the
        // first one past it and its tie
        ConfigErrorCase{"SeriesPastFloat", "buffer a 0x100000000 series:f32:0:1e30\n",
                        "series element 340282357 is 3.40282357e+38, past f32: buffer a "
                        "0x100000000 series:f32:0:1e30 (line 1)\n"},
        // halves are 2^-10 apart at 1: 1.0001 rounds to 1, so the range is empty
        ConfigErrorCase{"RandomEndsRoundTogether", "buffer a 16 random:f16:1:1.0001:5\n",
                        "random range 1 1.0001: both ends round to 1 as f16: buffer a 16 "
                        "random:f16:1:1.0001:5 (line 1)\n"},
        ConfigErrorCase{
            "RandomEmptyRange", "buffer a 16 random:f32:1:0:5\n",
            "random needs finite lo below hi: 1 0: buffer a 16 random:f32:1:0:5 (line 1)\n"},
        ConfigErrorCase{"ExpectUndeclared", "buffer a 16 zero\nexpect ghost u32 1\n",
                        "unknown buffer ghost: expect ghost u32 1 (line 2)\n"},
        ConfigErrorCase{"ExpectUndeclaredReference",
                        "buffer a 16 zero\nexpect a f32 buffer:ghost\n",
                        "unknown buffer ghost: expect a f32 buffer:ghost (line 2)\n"},
        ConfigErrorCase{"ToleranceOnInteger", "buffer a 16 zero\nexpect a u32 1 abs=1\n",
                        "tolerance abs=1 on integer type u32: expect a u32 1 abs=1 (line 2)\n"},
        ConfigErrorCase{"UnknownTolerance", "buffer a 16 zero\nexpect a f32 1 tol=1\n",
                        "unknown tolerance tol=: expect a f32 1 tol=1 (line 2)\n"},
        // 20 bytes: two and a half f64
        ConfigErrorCase{"ReferenceNotWholeElements",
                        "buffer a 20 zero\nbuffer b 20 zero\nexpect a f64 buffer:b\n",
                        "buffer:b compares 20 bytes, not a whole number of f64 elements: expect a "
                        "f64 buffer:b (line 3)\n"},
        // a reference of another length passes on no prefix unless n= says so
        ConfigErrorCase{"ShorterReference",
                        "buffer a 32 zero\nbuffer b 16 zero\nexpect a f32 buffer:b\n",
                        "buffer:b holds 16 bytes, less than buffer a's 32 (n=<count> compares the "
                        "first elements): expect a f32 buffer:b (line 3)\n"},
        ConfigErrorCase{"LongerReference",
                        "buffer a 16 zero\nbuffer b 24 zero\nexpect a f64 buffer:b\n",
                        "buffer:b holds more than buffer a's 16 bytes (n=<count> compares the "
                        "first elements): expect a f64 buffer:b (line 3)\n"},
        ConfigErrorCase{
            "CountPastBuffer", "buffer a 20 zero\nbuffer b 32 zero\nexpect a f64 buffer:b n=3\n",
            "n=3 but buffer a holds 2 f64 elements: expect a f64 buffer:b n=3 (line 3)\n"},
        ConfigErrorCase{
            "CountPastReference", "buffer a 32 zero\nbuffer b 16 zero\nexpect a u32 buffer:b n=5\n",
            "n=5 but buffer:b holds 4 u32 elements: expect a u32 buffer:b n=5 (line 3)\n"},
        ConfigErrorCase{"CountZero", "buffer a 16 zero\nexpect a u32 buffer:a n=0\n",
                        "n=0: n= takes a positive whole number of elements: expect a u32 buffer:a "
                        "n=0 (line 2)\n"},
        ConfigErrorCase{"CountTwice", "buffer a 16 zero\nexpect a u32 buffer:a n=1 n=2\n",
                        "n= given twice: expect a u32 buffer:a n=1 n=2 (line 2)\n"},
        ConfigErrorCase{"CountOfValues", "buffer a 16 zero\nexpect a u32 1 2 n=2\n",
                        "n=2: n= counts the elements of a file:, bin: or buffer: reference: expect "
                        "a u32 1 2 n=2 (line 2)\n"},
        ConfigErrorCase{"MoreValuesThanBuffer", "buffer a 16 zero\nexpect a u32 1 2 3 4 5\n",
                        "5 u32 values but buffer a holds 4: expect a u32 1 2 3 4 5 (line 2)\n"},
        ConfigErrorCase{"ExpectWithoutValues", "buffer a 16 zero\nexpect a u32\n",
                        "bad line: expect a u32 (line 2: expect <name> <type> <value>... is "
                        "missing <value>...)\n"},
        // the names are checked once the whole file is read: the first
        // line's error is still found first
        ConfigErrorCase{
            "CheckedAfterTheFile", "expect ghost u32 1\nbuffer a 64\n",
            "bad line: buffer a 64 (line 2: buffer <name> <size> <init> is missing <init>)\n"},
        ConfigErrorCase{
            "MissingFilesNotOpened",
            "buffer a 16 bin:missing.bin\nexpect a u32 file:missing.hex\nexpect a f33 1\n",
            "unknown type f33: expect a f33 1 (line 3)\n"}),
    case_name<ConfigErrorCase>);

INSTANTIATE_TEST_SUITE_P(
    BinaryInitialiser, RunError,
    ::testing::Values(RunErrorCase{"Missing", "buffer a 16 bin:@DIR@/missing.bin\ndump a\n",
                                   "cannot open @DIR@/missing.bin\n"},
                      RunErrorCase{"EmptyPath", "buffer a 16 bin:\n", "cannot open \n"},
                      RunErrorCase{"Directory", "buffer a 16 bin:@DIR@\n", "cannot open @DIR@\n"},
                      RunErrorCase{
                          "LongerThanBuffer", "buffer a 16 bin:@FIXTURES@/five.hex\ndump a\n",
                          "bin:@FIXTURES@/five.hex is longer than its buffer of 16 bytes\n"},
                      // read no further than one byte past the buffer
                      RunErrorCase{"EndlessDeviceFile", "buffer a 16 bin:/dev/zero\n",
                                   "bin:/dev/zero is longer than its buffer of 16 bytes\n"}),
    case_name<RunErrorCase>);

// Raw bytes: a shorter file leaves the rest zero, one of exactly the
// buffer's length fills it.
TEST(BinaryInitialiser, RawLittleEndianBytes)
{
    CaseDir c;
    c.write("six.bin", std::string("\x01\x02\x03\x04\x05\x06", 6));
    c.write("sixteen.bin",
            std::string("\xff\xee\xdd\xcc\xbb\xaa\x99\x88\x77\x66\x55\x44\x33\x22\x11\x00", 16));
    c.write("empty.bin", "");
    expect_ok(
        c.run_config(
            "buffer s 16 bin:six.bin\nbuffer x 16 bin:sixteen.bin\nbuffer e 16 bin:empty.bin\n"
            "dump s\ndump x\ndump e\n"),
        line("s", {0x04030201, 0x0605, 0, 0}) +
            line("x", {0xccddeeff, 0x8899aabb, 0x44556677, 0x00112233}) + line("e", {0, 0, 0, 0}));
}

// axpy on x = 0 1 2 ... 7 and y = 0.5 everywhere, a = 2 over the first
// four: y = 0.5 2.5 4.5 6.5 0.5 0.5 0.5 0.5, exact in any rounding.
const std::string kAxpy =
    "buffer x 32 series:f32:0:1\nbuffer y 32 fill:f32:0.5\n"
    "stage @SHADERS@/axpy.spv 0 0\npush f32:2 u32:4\nbind x y\ndispatch 1 1 1\n";
const std::string kAxpyDump = "y 0.5 2.5 4.5 6.5 0.5 0.5 0.5 0.5\n";

struct ExpectCase {
    std::string name;
    std::string config;
    std::string out;
    std::string err;  // after the device line
    int status;
};

class Expectation : public ::testing::TestWithParam<ExpectCase> {};

TEST_P(Expectation, CheckedAfterTheRun)
{
    CaseDir c;
    SCOPED_TRACE("config:\n" + GetParam().config);
    Result r = c.run_config(GetParam().config);
    EXPECT_EQ(r.how, "exit") << show(r);
    EXPECT_EQ(r.status, GetParam().status) << show(r);
    EXPECT_EQ(r.out, GetParam().out) << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest, GetParam().err) << show(r);
}

INSTANTIATE_TEST_SUITE_P(
    Floats, Expectation,
    ::testing::Values(
        ExpectCase{"Pass", kAxpy + "dump y f32\nexpect y f32 0.5 2.5 4.5 6.5 0.5\n", kAxpyDump,
                   "expect y: 5 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        // 6.5 against 6: 0.5 off, 1/12 relative
        ExpectCase{"OneDiffers", kAxpy + "dump y f32\nexpect y f32 0.5 2.5 4.5 6\n", kAxpyDump,
                   "expect y: 1 of 4 f32 elements differ (max abs err 0.5 at [3], max rel err "
                   "0.0833333333 at [3])\n"
                   "  [3] 6.5 expected 6\n",
                   1},
        ExpectCase{"WithinAbs", kAxpy + "expect y f32 0.5 2.5 4.5 6 abs=0.5\n", "",
                   "expect y: 4 f32 elements ok (max abs err 0.5, max rel err 0.0833333333)\n", 0},
        ExpectCase{"WithinRel", kAxpy + "expect y f32 0.5 2.5 4.5 6 rel=0.1\n", "",
                   "expect y: 4 f32 elements ok (max abs err 0.5, max rel err 0.0833333333)\n", 0},
        // 6.50000048 reads as the float one ulp (2^-21) above 6.5
        ExpectCase{"WithinOneUlp", kAxpy + "expect y f32 0.5 2.5 4.5 6.50000048 ulp=1\n", "",
                   "expect y: 4 f32 elements ok (max abs err 4.76837158e-07, max rel err "
                   "7.33595574e-08)\n",
                   0},
        ExpectCase{
            "NotWithinNoUlp", kAxpy + "expect y f32 0.5 2.5 4.5 6.50000048 ulp=0\n", "",
            "expect y: 1 of 4 f32 elements differ (max abs err 4.76837158e-07 at [3], max rel err "
            "7.33595574e-08 at [3])\n"
            "  [3] 6.5 expected 6.50000048\n",
            1},
        // errors 0 0 0 0.5: rmse sqrt(0.25 / 4) = 0.25
        ExpectCase{
            "RmseMet", kAxpy + "expect y f32 0.5 2.5 4.5 6 rmse=0.25\n", "",
            "expect y: 4 f32 elements ok (max abs err 0.5, max rel err 0.0833333333, rmse 0.25)\n",
            0},
        ExpectCase{"RmseMissed", kAxpy + "expect y f32 0.5 2.5 4.5 6 rmse=0.2\n", "",
                   "expect y: rmse 0.25 of 4 f32 elements exceeds rmse=0.2 (max abs err 0.5 at "
                   "[3], max rel err "
                   "0.0833333333 at [3])\n",
                   1},
        // every dump is printed and every expectation checked, in config
        // order, before the status says one failed
        ExpectCase{"AllCheckedAfterAFailure",
                   kAxpy + "expect y f32 0 2.5 4.5 6.5\nexpect x f32 0 1 2 3 4 5 6 7\ndump y "
                           "f32\ndump x f32\n",
                   kAxpyDump + "x 0 1 2 3 4 5 6 7\n",
                   "expect y: 1 of 4 f32 elements differ (max abs err 0.5 at [0], max rel err inf "
                   "at [0])\n"
                   "  [0] 0.5 expected 0\n"
                   "expect x: 8 f32 elements ok (max abs err 0, max rel err 0)\n",
                   1},
        // an expect line may come before its buffer's declaration
        ExpectCase{"BeforeTheBufferLine",
                   "expect n f32 nan nan nan nan\nbuffer n 16 fill:f32:nan\n", "",
                   "expect n: 4 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        ExpectCase{"SignedZerosEqual", "buffer z 16 fill:f32:-0\nexpect z f32 0 0 0 0\n", "",
                   "expect z: 4 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        ExpectCase{"InfinityMatches", "buffer i 16 fill:f32:-inf\nexpect i f32 -inf\n", "",
                   "expect i: 1 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        ExpectCase{"InfinitySignDiffers", "buffer i 16 fill:f32:-inf\nexpect i f32 inf abs=1\n", "",
                   "expect i: 1 of 1 f32 elements differ (max abs err inf at [0], max rel err inf "
                   "at [0])\n"
                   "  [0] -inf expected inf\n",
                   1},
        ExpectCase{"NanWhereANumberIsExpected",
                   "buffer n 16 fill:f32:nan\nexpect n f32 1 nan abs=10\n", "",
                   "expect n: 1 of 2 f32 elements differ (max abs err inf at [0], max rel err inf "
                   "at [0])\n"
                   "  [0] nan expected 1\n",
                   1},
        // 1 + 2^-10 in f16, within 0.001 of 1
        ExpectCase{
            "Half", "buffer h 16 fill:f16:1.0009765625\nexpect h f16 1 1 abs=0.001\n", "",
            "expect h: 2 f16 elements ok (max abs err 0.0009765625, max rel err 0.0009765625)\n",
            0}),
    case_name<ExpectCase>);

INSTANTIATE_TEST_SUITE_P(
    Integers, Expectation,
    ::testing::Values(
        // add: in (1 2 3 4 ...) + 0x10 over the first four words
        ExpectCase{"Pass",
                   "buffer in 16 file:@FIXTURES@/in16.hex\nbuffer out 16 zero\nstage "
                   "@SHADERS@/add.spv 0 0\n"
                   "spec 4\npush 10\nbind in out\ndispatch 1 1 1\nexpect out u32 17 18 0x13 20\n",
                   "", "expect out: 4 u32 elements ok\n", 0},
        ExpectCase{"Differs",
                   "buffer in 16 file:@FIXTURES@/in16.hex\nbuffer out 16 zero\nstage "
                   "@SHADERS@/add.spv 0 0\n"
                   "spec 4\npush 10\nbind in out\ndispatch 1 1 1\nexpect out u32 17 18 19 21\n",
                   "",
                   "expect out: 1 of 4 u32 elements differ (max abs err 1 at [3], max rel err "
                   "0.0476190476 at [3])\n"
                   "  [3] 20 expected 21\n",
                   1},
        // the same bytes read as signed and as narrower elements
        // a file that is not a regular one is read, as far as n= or the buffer
        ExpectCase{"FromADeviceFile", "buffer a 16 zero\nexpect a u32 bin:/dev/zero n=3\n", "",
                   "expect a: 3 u32 elements ok\n", 0},
        ExpectCase{"SignedView",
                   "buffer a 16 fill:i32:-1\nexpect a i32 -1 -1 -1 -1\nexpect a i8 -1 -1\n", "",
                   "expect a: 4 i32 elements ok\nexpect a: 2 i8 elements ok\n", 0},
        ExpectCase{"UnsignedViewOfNegative", "buffer a 16 fill:i16:-1\nexpect a u16 65535 65534\n",
                   "",
                   "expect a: 1 of 2 u16 elements differ (max abs err 1 at [1], max rel err "
                   "1.52592547e-05 at [1])\n"
                   "  [1] 65535 expected 65534\n",
                   1}),
    case_name<ExpectCase>);

// A reference stage computes the same thing into its own buffer; buffer:
// of another length compares the n= first elements.
INSTANTIATE_TEST_SUITE_P(
    AgainstABuffer, Expectation,
    ::testing::Values(
        ExpectCase{"ReferenceStageAgrees",
                   kAxpy + "buffer r 32 fill:f32:0.5\nstage @SHADERS@/axpy.spv 0 0\npush f32:2 "
                           "u32:4\nbind x r\n"
                           "dispatch 1 1 1\nexpect y f32 buffer:r\n",
                   "", "expect y: 8 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        // the kernel stops one short: y[3] keeps 0.5 where r has 6.5
        ExpectCase{
            "KernelOneShort",
            "buffer x 32 series:f32:0:1\nbuffer y 32 fill:f32:0.5\nbuffer r 32 fill:f32:0.5\n"
            "stage @SHADERS@/axpy.spv 0 0\npush f32:2 u32:3\nbind x y\ndispatch 1 1 1\n"
            "stage @SHADERS@/axpy.spv 0 0\npush f32:2 u32:4\nbind x r\ndispatch 1 1 1\n"
            "expect y f32 buffer:r\n",
            "",
            "expect y: 1 of 8 f32 elements differ (max abs err 6 at [3], max rel err 0.923076923 "
            "at [3])\n"
            "  [3] 0.5 expected 6.5\n",
            1},
        ExpectCase{"ShorterReference",
                   kAxpy + "buffer r 16 series:f32:0.5:2\nexpect y f32 buffer:r n=4\n", "",
                   "expect y: 4 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        ExpectCase{"ShorterChecked",
                   kAxpy + "buffer r 64 series:f32:0.5:2\nexpect y f32 buffer:r n=8\n", "",
                   "expect y: 4 of 8 f32 elements differ (max abs err 14 at [7], max rel err "
                   "0.965517241 at [7])\n"
                   "  [4] 0.5 expected 8.5\n  [5] 0.5 expected 10.5\n  [6] 0.5 expected 12.5\n"
                   "  [7] 0.5 expected 14.5\n",
                   1}),
    case_name<ExpectCase>);

// file: (hex words) and bin: (raw bytes) references; a shorter file is
// compared over the n= first elements.
TEST(Expectation, AgainstFiles)
{
    CaseDir c;
    c.write("y.hex", "3f000000 40200000 40900000 40d00000\n");  // 0.5 2.5 4.5 6.5
    std::string y_bin;
    for (float f : {0.5f, 2.5f, 4.5f, 6.5f, 0.5f, 0.5f, 0.5f, 0.5f})
        y_bin.append(reinterpret_cast<const char*>(&f), 4);
    c.write("y.bin", y_bin);
    c.write("wrong.bin", y_bin.substr(0, 12) + std::string("\x00\x00\xd0\xc0", 4));  // -6.5
    Result r = c.run_config(
        kAxpy +
        "expect y f32 file:y.hex n=4\nexpect y f32 bin:y.bin\nexpect y f32 bin:wrong.bin n=4\n");
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "") << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest,
              "expect y: 4 f32 elements ok (max abs err 0, max rel err 0)\n"
              "expect y: 8 f32 elements ok (max abs err 0, max rel err 0)\n"
              "expect y: 1 of 4 f32 elements differ (max abs err 13 at [3], max rel err 2 at [3])\n"
              "  [3] 6.5 expected -6.5\n")
        << show(r);
}

// Expectation files are read before any device is opened.
TEST(Expectation, FileErrorsBeforeTheDevice)
{
    CaseDir c;
    c.write("empty.bin", "");
    c.write("six.bin", std::string(6, '\0'));
    c.write("five.hex", "1 2 3 4 5\n");
    expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 file:missing.hex\n"),
                       "cannot open missing.hex\n");
    expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 bin:empty.bin\n"),
                       "bin:empty.bin is empty: expect a u32 bin:empty.bin\n");
    // a truncated reference fails rather than passing on its prefix
    expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 bin:six.bin\n"),
                       "bin:six.bin holds 6 bytes, less than buffer a's 16 (n=<count> compares the "
                       "first elements): expect a u32 bin:six.bin\n");
    expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 file:five.hex\n"),
                       "file:five.hex holds more than buffer a's 4 words (n=<count> compares the "
                       "first elements): expect a u32 file:five.hex\n");
    expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 bin:six.bin n=2\n"),
                       "n=2 but bin:six.bin holds 1 u32 elements: expect a u32 bin:six.bin n=2\n");
    expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 bin:/dev/zero\n"),
                       "bin:/dev/zero holds more than buffer a's 16 bytes (n=<count> compares the "
                       "first elements): expect a u32 bin:/dev/zero\n");
    // lengths that match but hold no whole number of elements
    c.write("eighteen.bin", std::string(18, '\0'));
    expect_early_error(c.run_config("buffer a 18 zero\nexpect a u32 bin:eighteen.bin\n"),
                       "bin:eighteen.bin compares 18 bytes, not a whole number of u32 elements: "
                       "expect a u32 bin:eighteen.bin\n");
    expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 bin:.\n"), "cannot open .\n");
    expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 bin:/dev/null\n"),
                       "bin:/dev/null is empty: expect a u32 bin:/dev/null\n");
}

// In a sweep a reference's length is held against each point's buffer: a
// point of another length is refused, the others run.
TEST(Expectation, ReferenceLengthPerPoint)
{
    CaseDir c;
    c.write("z.bin", std::string(16, '\0'));
    c.write("run.txt", "axis N 16 32\nbuffer a $N zero\nexpect a u32 bin:z.bin\n");
    Result r = c.run({"run.txt"});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, "# N=16\n# N=32 refused: bin:z.bin holds 16 bytes, less than buffer a's 32 "
                     "(n=<count> compares the first elements): expect a u32 bin:z.bin (N=32)\n")
        << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest, "# N=16\nexpect a: 4 u32 elements ok\n") << show(r);

    // n= follows the axes: each point compares its own buffer's length
    c.write("z.bin", std::string(32, '\0'));
    c.write("n.txt", "axis N 16 32\nbuffer a $N zero\nexpect a u32 bin:z.bin n={$N / 4}\n");
    r = c.run({"n.txt"});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, "# N=16\n# N=32\n") << show(r);
    EXPECT_EQ(split_device_line(r.err).rest,
              "# N=16\nexpect a: 4 u32 elements ok\n# N=32\nexpect a: 8 u32 elements ok\n")
        << show(r);
}

// RMS_BENCH: one untimed pass on fresh buffers is checked first; a wrong
// kernel is not timed. axpy adds to y on every pass, so the check sees the
// first pass only if it runs before any warm-up.
TEST(Expectation, BenchRefusesToTimeAWrongKernel)
{
    CaseDir c;
    Result wrong = c.run_config(kAxpy + "expect y f32 0.5 2.5 4.5 6\n",
                                {{"RMS_BENCH", "5"}, {"RMS_WARMUP", "2"}});
    EXPECT_EQ(wrong.status, 1) << show(wrong);
    EXPECT_EQ(wrong.out, "") << show(wrong);
    expect_device_line(wrong);
    EXPECT_EQ(split_device_line(wrong.err).rest,
              "expect y: 1 of 4 f32 elements differ (max abs err 0.5 at [3], max rel err "
              "0.0833333333 at [3])\n"
              "  [3] 6.5 expected 6\n")
        << show(wrong);

    Result right = c.run_config(kAxpy + "dump y f32\nexpect y f32 0.5 2.5 4.5 6.5\n",
                                {{"RMS_BENCH", "5"}, {"RMS_WARMUP", "2"}});
    EXPECT_EQ(right.status, 0) << show(right);
    EXPECT_TRUE(is_bench_line(right.out)) << show(right);
    expect_device_line(right);
    EXPECT_EQ(split_device_line(right.err).rest,
              "expect y: 4 f32 elements ok (max abs err 0, max rel err 0)\n")
        << show(right);
}

// Relative files that do not open from the working directory are found
// beside the config; one that opens here is used as it always was.
TEST(RelativePaths, FoundBesideTheConfig)
{
    CaseDir c;
    fs::create_directories(c.dir() / "sub");
    c.copy_in(shader("push3"), "sub/k.spv");
    c.write("sub/in.bin", std::string("\x07\x00\x00\x00", 4));
    c.write("sub/in.hex", "9\n");
    c.write("sub/ref.hex", "11 22 33\n");
    c.write("sub/run.txt",
            "buffer a 16 bin:in.bin\nbuffer b 16 file:in.hex\nbuffer o 16 "
            "zero\nstage k.spv 0 0\npush 11 22 33\n"
            "bind o\ndispatch 1 1 1\ndump a\ndump b\nexpect o u32 file:ref.hex n=3\n");
    Result r = c.run({"sub/run.txt"});
    expect_device_line(r);
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, line("a", {7, 0, 0, 0}) + line("b", {9, 0, 0, 0})) << show(r);
    // the file holds three words: n=3 compares them
    EXPECT_EQ(split_device_line(r.err).rest, "expect o: 3 u32 elements ok\n") << show(r);

    // The working directory's own in.hex wins.
    c.write("in.hex", "5\n");
    Result here = c.run({"sub/run.txt"});
    EXPECT_EQ(here.out, line("a", {7, 0, 0, 0}) + line("b", {5, 0, 0, 0})) << show(here);

    // Found nowhere: the message names the path as written.
    c.write("sub/lost.txt", "buffer a 16 bin:lost.bin\n");
    expect_run_error(c.run({"sub/lost.txt"}), "cannot open lost.bin\n");
    // An absolute config path works the same.
    Result abs = c.run({(c.dir() / "sub/run.txt").string()});
    EXPECT_EQ(abs.status, 0) << show(abs);
}

// A sweep over axpy's n: with n = 3 the kernel stops one short and the
// point is wrong; n = 4 is right. push 40000000 is a = 2.0.
const std::string kAxpySweep =
    "axis N 3 4\nbuffer x 32 series:f32:0:1\nbuffer y 32 fill:f32:0.5\n"
    "stage @SHADERS@/axpy.spv 0 0\npush 40000000 $N\nbind x y\ndispatch 1 1 1\n"
    "expect y f32 0.5 2.5 4.5 6.5\n";
const std::string kShortByOne =
    "expect y: 1 of 4 f32 elements differ (max abs err 6 at [3], max rel err 0.923076923 at [3])";

TEST(ExpectationSweep, WrongPointFailsTheRun)
{
    CaseDir c;
    Result r = c.run_config(kAxpySweep);
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "# N=3\n# N=4\n") << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest,
              "# N=3\n" + kShortByOne +
                  "\n  [3] 0.5 expected 6.5\n"
                  "# N=4\nexpect y: 4 f32 elements ok (max abs err 0, max rel err 0)\n")
        << show(r);
}

// Timed: the wrong point is checked, not timed, and named in the table and
// the JSON document with the expectation that failed.
TEST(ExpectationSweep, WrongPointNotTimed)
{
    CaseDir c;
    c.write("run.txt", c.subst(kAxpySweep));
    Result r = c.run({"--json", "out.json", "run.txt"}, {{"RMS_BENCH", "4"}, {"RMS_WARMUP", "1"}});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_NE(r.out.find("\n3  wrong   " + kShortByOne + "\n"), std::string::npos) << show(r);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n4  ok +[0-9]+\\.[0-9]{3} "))) << show(r);
    EXPECT_NE(r.out.find("fastest: N=4 "), std::string::npos) << show(r);

    const nlohmann::json doc = nlohmann::json::parse(read_bytes((c.dir() / "out.json").string()));
    const nlohmann::json& wrong = doc["points"][0];
    EXPECT_EQ(wrong["axes"]["N"], 3);
    EXPECT_EQ(wrong["status"], "wrong");
    EXPECT_EQ(wrong["reason"], kShortByOne);
    EXPECT_FALSE(wrong.contains("timing"));
    EXPECT_EQ(wrong["expectations"],
              nlohmann::json::parse(
                  R"([{"line": "expect y f32 0.5 2.5 4.5 6.5", "ok": false, "result": ")" +
                  kShortByOne + R"("}])"));
    const nlohmann::json& right = doc["points"][1];
    EXPECT_EQ(right["status"], "ok");
    EXPECT_EQ(right["timing"]["passes"], 4);
    EXPECT_EQ(right["expectations"][0]["ok"], true);
    EXPECT_EQ(right["expectations"][0]["result"],
              "expect y: 4 f32 elements ok (max abs err 0, max rel err 0)");
}

// Expected values may follow the axes; sizes that make an expectation
// impossible refuse that point only.
TEST(ExpectationSweep, ValuesAndSizesFromAxes)
{
    CaseDir c;
    // count: word 0 counts workgroups, words 1..3 hold gl_NumWorkGroups
    Result r = c.run_config(
        "axis N 1 2\nbuffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch $N 1 1\n"
        "expect o u32 $N {N} {N - N + 1}\nbuffer w {4 * N + 12} zero\nexpect w u32 0 0 0 0 0\n");
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, "# N=1 refused: 5 u32 values but buffer w holds 4: expect w u32 0 0 0 0 0 "
                     "(line 8, N=1)\n# N=2\n")
        << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest,
              "# N=2\nexpect o: 3 u32 elements ok\nexpect w: 5 u32 elements ok\n")
        << show(r);
}

}  // namespace
}  // namespace cb
