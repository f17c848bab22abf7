// End-to-end tests of compute_bench. Errors: those of the config, found
// before any device is opened, and those found while running, after the
// device line.

#include "runner.h"
#include "tables.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Config errors: reported before any device is opened.

// The shader paths here never need to exist: nothing runs after a config error.
INSTANTIATE_TEST_SUITE_P(
    BadLine, ConfigError,
    ::testing::Values(
        ConfigErrorCase{
            "BufferWithoutInit", "buffer a 64\n",
            "bad line: buffer a 64 (line 1: buffer <name> <size> <init> is missing <init>)\n"},
        ConfigErrorCase{
            "BufferInitCommentedOut", "buffer a 64 # zero\n",
            "bad line: buffer a 64  (line 1: buffer <name> <size> <init> is missing <init>)\n"},
        ConfigErrorCase{
            "BufferAlone", "buffer\n",
            "bad line: buffer (line 1: buffer <name> <size> <init> is missing <name>)\n"},
        ConfigErrorCase{"LineKeptVerbatim", "  buffer\ta   64  \n",
                        "bad line:   buffer\ta   64   (line 1: buffer <name> <size> <init> is "
                        "missing <init>)\n"},
        // Control bytes are shown escaped, so the message stays one line.
        ConfigErrorCase{
            "LineWithCarriageReturn", "buffer a 64\r\n",
            "bad line: buffer a 64\\x0d (line 1: buffer <name> <size> <init> is missing <init>)\n"},
        ConfigErrorCase{
            "HashInsideToken", "buffer a#b 16 zero\n",
            "bad line: buffer a (line 1: buffer <name> <size> <init> is missing <size>)\n"},
        ConfigErrorCase{
            "LastLineWithoutNewline", "buffer a 16 zero\nbuffer b 16",
            "bad line: buffer b 16 (line 2: buffer <name> <size> <init> is missing <init>)\n"},
        ConfigErrorCase{"StageTwoArgs", "stage k.spv 0\n",
                        "bad line: stage k.spv 0 (line 1: stage <file> <full> <subgroup> is "
                        "missing <subgroup>)\n"},
        ConfigErrorCase{
            "StageAlone", "stage\n",
            "bad line: stage (line 1: stage <file> <full> <subgroup> is missing <file>)\n"},
        ConfigErrorCase{"DumpAlone", "dump\n",
                        "bad line: dump (line 1: dump <name> is missing <name>)\n"},
        ConfigErrorCase{"DumpNameCommentedOut", "dump #a\n",
                        "bad line: dump  (line 1: dump <name> is missing <name>)\n"},
        ConfigErrorCase{"DispatchTwoArgs", "stage k.spv 0 0\ndispatch 4 1\n",
                        "bad line: dispatch 4 1 (line 2: dispatch <x> <y> <z> is missing <z>)\n"},
        ConfigErrorCase{"DispatchAlone", "stage k.spv 0 0\ndispatch\n",
                        "bad line: dispatch (line 2: dispatch <x> <y> <z> is missing <x>)\n"},
        ConfigErrorCase{
            "AfterValidLines", "buffer a 16 zero\nstage k.spv 0 0\nbind a\ndump a\nbuffer b\n",
            "bad line: buffer b (line 5: buffer <name> <size> <init> is missing <size>)\n"}),
    case_name<ConfigErrorCase>);

INSTANTIATE_TEST_SUITE_P(
    BeforeAnyStage, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"Spec", "spec 1\n", "'spec' before any stage (line 1)\n"},
        ConfigErrorCase{"SpecAlone", "spec\n", "'spec' before any stage (line 1)\n"},
        ConfigErrorCase{"Push", "push 1\n", "'push' before any stage (line 1)\n"},
        ConfigErrorCase{"Bind", "bind a\n", "'bind' before any stage (line 1)\n"},
        ConfigErrorCase{"Dispatch", "dispatch 1 1 1\n", "'dispatch' before any stage (line 1)\n"},
        // The stage check comes before the argument count.
        ConfigErrorCase{"DispatchTwoArgs", "dispatch 4 1\n",
                        "'dispatch' before any stage (line 1)\n"},
        ConfigErrorCase{"UnknownWord", "frobnicate\n", "'frobnicate' before any stage (line 1)\n"},
        ConfigErrorCase{"CapitalStage", "Stage k.spv 0 0\n",
                        "unknown keyword Stage: did you mean stage? (line 1)\n"},
        ConfigErrorCase{"CapitalBuffer", "BUFFER a 16 zero\n",
                        "'BUFFER' before any stage (line 1)\n"},
        ConfigErrorCase{"AfterBufferAndDump", "# header\n\nbuffer a 16 zero\ndump a\nspec 1\n",
                        "'spec' before any stage (line 5)\n"}),
    case_name<ConfigErrorCase>);

// After a stage line, an unknown word is reported with its line. A near miss that differs only in
// case or in a trailing s gets a did-you-mean suggestion. frobnicate gets no suggestion.
INSTANTIATE_TEST_SUITE_P(
    UnknownKeyword, ConfigError,
    ::testing::Values(ConfigErrorCase{"Word", "stage k.spv 0 0\nfrobnicate 1 2\n",
                                      "unknown keyword frobnicate (line 2)\n"},
                      ConfigErrorCase{"CapitalStage", "stage k.spv 0 0\nStage k.spv 0 0\n",
                                      "unknown keyword Stage: did you mean stage? (line 2)\n"},
                      ConfigErrorCase{"CapitalDump", "stage k.spv 0 0\nDump a\n",
                                      "unknown keyword Dump: did you mean dump? (line 2)\n"},
                      ConfigErrorCase{"Plural", "stage k.spv 0 0\nspecs 1\n",
                                      "unknown keyword specs: did you mean spec? (line 2)\n"},
                      ConfigErrorCase{
                          "AfterOtherLines",
                          "buffer a 16 zero\nstage k.spv 0 0\nbind a\ndump a\nbinds a\n",
                          "unknown keyword binds: did you mean bind? (line 5)\n"}),
    case_name<ConfigErrorCase>);

// A number that does not fit its field (32 bits; a buffer size 64 bits) is
// a malformed line, not its low bits: 2^32 + 1 workgroups are not one.
INSTANTIATE_TEST_SUITE_P(
    PastTheirWidth, ConfigError,
    ::testing::Values(
        ConfigErrorCase{
            "SpecHex", "stage k.spv 0 0\nspec 0x100000002\n",
            "bad line: spec 0x100000002 (line 2: value 0x100000002 does not fit 32 bits)\n"},
        ConfigErrorCase{
            "SpecDecimal", "stage k.spv 0 0\nspec 1 4294967296 3\n",
            "bad line: spec 1 4294967296 3 (line 2: value 4294967296 does not fit 32 bits)\n"},
        ConfigErrorCase{
            "SpecBareHex", "stage k.spv 0 0\nspec 1ffffffff\n",
            "bad line: spec 1ffffffff (line 2: value 1ffffffff does not fit 32 bits)\n"},
        ConfigErrorCase{"SpecPast64Bits", "stage k.spv 0 0\nspec ffffffffffffffffffff\n",
                        "bad line: spec ffffffffffffffffffff (line 2: value ffffffffffffffffffff "
                        "does not fit 32 bits)\n"},
        ConfigErrorCase{
            "SpecNegativePast32Bits", "stage k.spv 0 0\nspec -4294967296\n",
            "bad line: spec -4294967296 (line 2: value -4294967296 does not fit 32 bits)\n"},
        ConfigErrorCase{"PushWord", "stage k.spv 0 0\npush 100000001\n",
                        "bad line: push 100000001 (line 2: word 100000001 does not fit 32 bits)\n"},
        ConfigErrorCase{
            "DispatchX", "stage k.spv 0 0\ndispatch 4294967297 1 1\n",
            "bad line: dispatch 4294967297 1 1 (line 2: <x> 4294967297 does not fit 32 bits)\n"},
        ConfigErrorCase{
            "DispatchZ", "stage k.spv 0 0\ndispatch 1 1 0x100000000\n",
            "bad line: dispatch 1 1 0x100000000 (line 2: <z> 0x100000000 does not fit 32 bits)\n"},
        ConfigErrorCase{"SubgroupSize", "stage k.spv 1 4294967304\n",
                        "bad line: stage k.spv 1 4294967304 (line 1: <subgroup> 4294967304 does "
                        "not fit 32 bits)\n"},
        ConfigErrorCase{"BufferPast64Bits", "buffer a 99999999999999999999 zero\n",
                        "bad line: buffer a 99999999999999999999 zero (line 1: <size> "
                        "99999999999999999999 does not fit 64 bits)\n"},
        ConfigErrorCase{"BufferHexPast64Bits", "buffer a 0x10000000000000000 zero\n",
                        "bad line: buffer a 0x10000000000000000 zero (line 1: <size> "
                        "0x10000000000000000 does not fit 64 bits)\n"}),
    case_name<ConfigErrorCase>);

// Reading stops at the first error, and nothing of the config is run: a
// missing initialiser file or shader before the error is never touched.
INSTANTIATE_TEST_SUITE_P(
    FirstErrorWins, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"UnknownThenBadLine", "stage k.spv 0 0\nfrobnicate\nbuffer a 64\n",
                        "unknown keyword frobnicate (line 2)\n"},
        ConfigErrorCase{
            "BadLineThenBeforeStage", "buffer a 64\nspec 1\n",
            "bad line: buffer a 64 (line 1: buffer <name> <size> <init> is missing <init>)\n"},
        ConfigErrorCase{"BeforeStageThenUnknown", "spec 1\nstage k.spv 0 0\nfrobnicate\n",
                        "'spec' before any stage (line 1)\n"},
        ConfigErrorCase{
            "MissingFilesNotOpened",
            "buffer a 16 file:missing.hex\nbuffer b 16 Zero\nstage missing.spv 0 0\nbind ghost\n"
            "dispatch 1 1 1\ndump a\nbuffer c 8\n",
            "bad line: buffer c 8 (line 7: buffer <name> <size> <init> is missing <init>)\n"}),
    case_name<ConfigErrorCase>);

// A config error wins even when no device would match: parsing comes first.
TEST(ConfigErrorOrder, ParsedBeforeDeviceChoice)
{
    // A fresh case directory. Both runs must fail while the config is being read.
    CaseDir c;
    // RMS_DEVICE names a device that nothing matches. Even so, the only message is the config
    // error, because the device is never chosen.
    expect_early_error(c.run_config("frobnicate\n", {{"RMS_DEVICE", "no such device"}}),
                       "'frobnicate' before any stage (line 1)\n");
    // Here RMS_DEVICE is passed as std::nullopt instead of a name. The bad buffer line is still
    // the only message.
    expect_early_error(
        c.run_config("buffer a 64\n", {{"RMS_DEVICE", std::nullopt}}),
        "bad line: buffer a 64 (line 1: buffer <name> <size> <init> is missing <init>)\n");
}

// A variable with a form of its own and another value: one line naming the
// variable and what it takes, before any device work (even when no device
// would match), status 1. Empty reads as unset.
TEST(Environment, MalformedValuesRefused)
{
    // Noise must be positive and plain: "1%" has a suffix, "0.0" is not positive and "1.2.3" is
    // not a number.
    const std::string noise = "a positive plain decimal number of percent (1, 0.5)";
    // Bench time refuses a unit suffix ("5s"), zero, a sign ("-1") and exponent notation ("1e3").
    // Each of these gets this text.
    const std::string time = "a positive plain decimal number of seconds (10, 2.5)";
    // Timeout allows 0, but refuses "-1", hexadecimal "0x1", a leading space (" 2") and a unit
    // ("0.001s").
    const std::string timeout = "a plain decimal number of seconds (2, 0.25), 0 for no limit";
    // Seed refuses "-1", trailing letters ("12abc") and 18446744073709551616, which is 2^64 and
    // one past the largest value allowed.
    const std::string seed = "an integer below 2^64, decimal or hexadecimal after 0x";
    // Both byte-count variables share this text. Suffixed forms such as "64k" and "1 MiB" are
    // refused, while "0" is accepted as the default.
    const std::string bytes =
        "a byte count below 2^64, decimal or hexadecimal after 0x, 0 for the default";
    // Each entry pairs a variable and its value with the text expected after "expected ". The
    // message is VAR=value: expected <form>.
    const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
        {{"RMS_BENCH_TIME", "5s"}, time},
        {{"RMS_BENCH_TIME", "0"}, time},
        {{"RMS_BENCH_TIME", "-1"}, time},
        {{"RMS_BENCH_TIME", "1e3"}, time},
        {{"RMS_BENCH_NOISE", "1%"}, noise},
        {{"RMS_BENCH_NOISE", "0.0"}, noise},
        {{"RMS_BENCH_NOISE", "1.2.3"}, noise},
        {{"RMS_TIMEOUT", "abc"}, timeout},
        {{"RMS_TIMEOUT", "-1"}, timeout},
        {{"RMS_TIMEOUT", "0.001s"}, timeout},
        {{"RMS_TIMEOUT", " 2"}, timeout},
        {{"RMS_TIMEOUT", "0x1"}, timeout},
        {{"RMS_SEED", "abc"}, seed},
        {{"RMS_SEED", "-1"}, seed},
        {{"RMS_SEED", "18446744073709551616"}, seed},
        {{"RMS_SEED", "12abc"}, seed},
        {{"RMS_FLUSH_BYTES", "64k"}, bytes},
        {{"RMS_PEAK_BYTES", "1 MiB"}, bytes},
    };
    // Each malformed value gets its own run, so one refusal cannot mask another.
    for (const auto& [var, forms] : cases) {
        // The trace names the variable and value, so a failure shows which case broke.
        SCOPED_TRACE(var.first + "=" + var.second);
        // A fresh directory for each case, so nothing is left over from the run before.
        CaseDir c;
        // RMS_DEVICE matches no device here. If a value were checked only after the device was
        // chosen, the device failure would appear instead of the expected line.
        expect_early_error(c.run_config("buffer a 16 zero\ndump a\n",
                                        {{var.first, var.second}, {"RMS_DEVICE", "no such"}}),
                           var.first + "=" + var.second + ": expected " + forms + "\n");
    }
    // peak reads them too.
    CaseDir c;
    // The peak command runs without a config. It refuses the unitless text "big" for
    // RMS_PEAK_BYTES with the same byte-count wording.
    expect_early_error(c.run({"peak"}, {{"RMS_PEAK_BYTES", "big"}}),
                       "RMS_PEAK_BYTES=big: expected " + bytes + "\n");
    // Accepted forms run as before.
    for (const auto& [var, value] :
         std::vector<std::pair<std::string, std::string>>{{"RMS_BENCH_TIME", ""},
                                                          {"RMS_BENCH_NOISE", "2.5"},
                                                          {"RMS_SEED", "0x10"},
                                                          {"RMS_TIMEOUT", "600"},
                                                          {"RMS_FLUSH_BYTES", "0"}}) {
        // The same case directory is reused for these runs. The trace names each accepted value.
        SCOPED_TRACE(var + "=" + value);
        // Each accepted form runs normally and dumps four zero words. This covers an empty bench
        // time read as unset, a decimal noise of 2.5, a hexadecimal seed, a timeout of 600 and a
        // flush size of 0.
        expect_ok(c.run_config("buffer a 16 zero\ndump a\n", {{var, value}}),
                  line("a", {0, 0, 0, 0}));
    }
}

// ---------------------------------------------------------------------------
// Errors found while running: always after the device line.

INSTANTIATE_TEST_SUITE_P(
    Initialisers, RunError,
    ::testing::Values(
        RunErrorCase{"CapitalZero", "buffer a 16 Zero\ndump a\n", "bad init Zero\n"},
        RunErrorCase{"CapitalFf", "buffer a 16 FF\ndump a\n", "bad init FF\n"},
        RunErrorCase{"FileWithoutColon", "buffer a 16 file\n", "bad init file\n"},
        RunErrorCase{"Plural", "buffer a 16 zeros\n", "bad init zeros\n"},
        RunErrorCase{"EmptyPath", "buffer a 16 file:\ndump a\n", "cannot open \n"},
        RunErrorCase{"MissingFile", "buffer a 16 file:@DIR@/missing.hex\n",
                     "cannot open @DIR@/missing.hex\n"},
        RunErrorCase{"MissingRelativeFile", "buffer a 16 file:missing.hex\n",
                     "cannot open missing.hex\n"},
        // Buffers are made in file order; the first bad one stops the run.
        RunErrorCase{"FirstInFileOrder",
                     "buffer a 16 zero\nbuffer b 16 bad\nbuffer c 16 file:missing.hex\ndump a\n",
                     "bad init bad\n"},
        RunErrorCase{"MissingFileBeforeBadInit", "buffer c 16 file:missing.hex\nbuffer b 16 bad\n",
                     "cannot open missing.hex\n"},
        // Stages are read and checked before any buffer is made.
        RunErrorCase{"AfterStageErrors",
                     "stage @DIR@/missing.spv 0 0\nbind ghost\ndispatch 1 1 1\nbuffer a 16 Zero\n",
                     "unknown buffer ghost\n"},
        RunErrorCase{"AfterMissingShader", "buffer a 16 Zero\nstage @DIR@/missing.spv 0 0\n",
                     "cannot open @DIR@/missing.spv\n"},
        RunErrorCase{
            "AfterRefusedShader",
            "buffer a 16 Zero\nstage @SHADERS@/mark1.spv 0 0\ndispatch 1 1 1\n",
            "stage 1 (@SHADERS@/mark1.spv): uses set 0 binding 0 but the stage binds 0 buffers\n"}),
    case_name<RunErrorCase>);

// Stages are checked in file order, and within a stage the bound names are looked up before its
// shader is read. So an unknown name stops the run even with no dispatch and even when that
// stage's shader is absent. An earlier stage's shader error still comes first. The first unknown
// name in a bind list is the one reported, and names are case-sensitive.
INSTANTIATE_TEST_SUITE_P(
    UnknownBuffer, RunError,
    ::testing::Values(
        RunErrorCase{
            "Bound",
            "buffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind ghost\ndispatch 1 1 1\ndump a\n",
            "unknown buffer ghost\n"},
        RunErrorCase{"StageWithoutDispatches",
                     "buffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind ghost\n",
                     "unknown buffer ghost\n"},
        RunErrorCase{"SecondName",
                     "buffer a 16 zero\nstage @SHADERS@/mark3.spv 0 0\nbind a ghost a\n",
                     "unknown buffer ghost\n"},
        RunErrorCase{"NamesAreCaseSensitive",
                     "buffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind A\n",
                     "unknown buffer A\n"},
        RunErrorCase{"LaterStage",
                     "buffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind a\ndispatch 1 1 1\n"
                     "stage @SHADERS@/mark1.spv 0 0\nbind ghost\ndispatch 1 1 1\ndump a\n",
                     "unknown buffer ghost\n"},
        // Names are looked up before the stage's shader is read.
        RunErrorCase{"BeforeShaderFile", "stage @DIR@/missing.spv 0 0\nbind ghost\n",
                     "unknown buffer ghost\n"},
        RunErrorCase{"EarlierStageShaderFirst",
                     "buffer a 16 zero\nstage @DIR@/missing.spv 0 0\nbind a\nstage "
                     "@SHADERS@/mark1.spv 0 0\nbind ghost\n",
                     "cannot open @DIR@/missing.spv\n"}),
    case_name<RunErrorCase>);

// Shader files: a missing one cannot be opened; empty files, sizes that are
// not a multiple of 4 and files without the SPIR-V magic word are refused.
TEST(ShaderFile, MissingCannotBeOpened)
{
    // A shader that cannot be opened is reported with its path exactly as written in the config.
    CaseDir c;
    // c.subst expands @DIR@ in the expected text, so the absolute path in the message matches the
    // one the run was given.
    expect_run_error(
        c.run_config("buffer a 16 zero\nstage @DIR@/missing.spv 0 0\nbind a\ndispatch 1 1 1\n"),
        c.subst("cannot open @DIR@/missing.spv\n"));
    // A bare relative name is printed unchanged. No stage, bind or dispatch needs to follow for
    // the shader to be read.
    expect_run_error(c.run_config("stage missing.spv 0 0\n"), "cannot open missing.spv\n");
    // A directory opens as a stream but has no bytes to read.
    fs::create_directory(c.subst("@DIR@/k.spv"));
    // A directory yields no bytes, yet it is reported as cannot open, not as not a SPIR-V file,
    // which is what an empty regular file gets below.
    expect_run_error(c.run_config("stage k.spv 0 0\n"), "cannot open k.spv\n");
}

// Every variant below is refused with the same not-SPIR-V message, in both relative and absolute
// form.
TEST(ShaderFile, NotSpirvRefused)
{
    // A valid built module is the source for the truncated, padded and byte-swapped variants
    // below.
    const std::string good = read_bytes(shader("mark1"));
    // At least five words are needed, so the header slices below cut a real module short.
    ASSERT_GE(good.size(), 20u);
    // The built file must start with the magic word in this byte order, so that reversing each
    // word yields a different, swapped module.
    ASSERT_EQ(good.substr(0, 4), std::string("\x03\x02\x23\x07", 4))
        << "built shader lacks the magic word";
    // Reversing each 4-byte group keeps the size a multiple of 4, so only the byte order differs
    // from the valid module.
    std::string swapped = good;  // every word byte-swapped: big-endian SPIR-V
    // The loop stops at the last whole word, so i + 4 never runs past the end.
    for (size_t i = 0; i + 4 <= swapped.size(); i += 4)
        std::reverse(swapped.begin() + i, swapped.begin() + i + 4);

    // The variants cover an empty file, sizes that are not a multiple of 4 (5 bytes, valid plus 2,
    // valid minus 1), 12 bytes of text with no magic word, a module shorter than the five-word
    // header and a byte-swapped module.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"Empty", ""},
        {"FiveBytes", "abcde"},
        {"TextTwelveBytes", "not spirv!!\n"},
        {"MagicCutShort", std::string("\x03\x02\x23", 3)},
        // The driver reads past a module shorter than the 5-word header.
        {"MagicWordAlone", good.substr(0, 4)},
        {"HeaderCutToFourWords", good.substr(0, 16)},
        {"ValidPlusTwoBytes", good + std::string("\0\0", 2)},
        {"ValidMinusOneByte", good.substr(0, good.size() - 1)},
        {"ByteSwapped", swapped},
    };
    // Each variant gets its own directory and is always written as k.spv.
    for (const auto& [name, bytes] : files) {
        // The trace names the variant, so a failure shows which bytes were accepted.
        SCOPED_TRACE(name);
        // A fresh directory, so the previous variant's k.spv is not read.
        CaseDir c;
        // k.spv is written with the variant's exact bytes, including embedded zero bytes.
        c.write("k.spv", bytes);
        // Relative and absolute forms: the path is printed as written.
        expect_run_error(
            c.run_config("buffer a 16 zero\nstage k.spv 0 0\nbind a\ndispatch 1 1 1\ndump a\n"),
            "not a SPIR-V file: k.spv\n");
        // The absolute form is given through @DIR@, and the expected message is expanded the same
        // way so the printed path matches.
        expect_run_error(c.run_config("stage @DIR@/k.spv 0 0\n"),
                         c.subst("not a SPIR-V file: @DIR@/k.spv\n"));
    }
}

// The heap line of a buffer past the heap, up to the heap's size: the
// budget that may follow depends on the machine.
void expect_heap_refusal(const std::string& size, const std::string& shown,
                         const std::string& needs)
{
    // A fresh directory for each size checked.
    CaseDir c;
    // The size text goes into the config as written, so hexadecimal and negative forms are parsed
    // by the config reader.
    Result r = c.run_config("buffer a " + size + " zero\ndump a\n");
    // The run must fail with status 1 and print no dump, because the refusal comes before any
    // buffer is made.
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "") << show(r);
    // Heap refusal is a run error, so the device line must come first on stderr.
    expect_device_line(r);
    // Only the text after the device line is compared.
    const std::string msg = split_device_line(r.err).rest;
    // Worked example: a size of 0x10000000000 gives buffer a (1099511627776 bytes) needs
    // 1099511627776 bytes of memory heap 0 (device-local) of N bytes, where N is
    // llvmpipe_limits().device_heap.
    const std::string want = "buffer a (" + shown + " bytes) needs " + needs +
                             " bytes of memory heap 0 (device-local) of " +
                             std::to_string(llvmpipe_limits().device_heap) + " bytes";
    // Only the prefix is compared exactly, because a machine-dependent budget may follow it.
    EXPECT_EQ(msg.substr(0, want.size()), want) << show(r);
    // std::min keeps substr's start within the message, so a message shorter than want gives an
    // empty rest instead of throwing.
    const std::string rest = msg.substr(std::min(msg.size(), want.size()));
    // After the fixed part, either the line ends or a budget clause starting ", budget " follows.
    EXPECT_TRUE(rest == "\n" || rest.rfind(", budget ", 0) == 0) << show(r);
}

// A buffer past its heap is refused before anything is allocated, with one
// line naming the buffer, the heap and the sizes, never through a failing
// call: a size near 2^64 counts as all of memory, it does not wrap.
TEST(VulkanFailure, HugeBufferRefusedBeforeAllocation)
{
    // 2^64 − 1, the largest size a 64-bit count can hold.
    const std::string most = "18446744073709551615";
    // 0x10000000000 is 2^40. It is shown as 1099511627776, and the same amount is needed.
    expect_heap_refusal("0x10000000000", "1099511627776", "1099511627776");
    // 0xfffffffffffffff0 is shown as 18446744073709551600, but the amount needed is reported as
    // 2^64 − 1. Whatever is added to the size for allocation is clamped at 2^64 − 1 instead of
    // wrapping to a small number.
    expect_heap_refusal("0xfffffffffffffff0", "18446744073709551600", most);
    // The largest size is shown and needed unchanged.
    expect_heap_refusal(most, most, most);
    // A size of -1 reads as 2^64 − 1, so it is refused exactly like the largest size.
    expect_heap_refusal("-1", most, most);
}

// A stage marked as a check: the word itself, and checks after every timed
// stage.
INSTANTIATE_TEST_SUITE_P(
    CheckStages, ConfigError,
    ::testing::Values(
        ConfigErrorCase{
            "UnknownFifthWord", "stage k.spv 0 0 chek\n",
            "after the subgroup size only 'check' may follow: stage k.spv 0 0 chek (line 1)\n"},
        ConfigErrorCase{
            "TimedAfterCheck", "stage k.spv 0 0 check\nstage k.spv 0 0\n",
            "a timed stage after a check stage (checks come last): stage k.spv 0 0 (line 2)\n"},
        ConfigErrorCase{"OnlyChecks", "buffer a 16 zero\nstage k.spv 0 0 check\n",
                        "every stage is a check stage: nothing runs in the timed passes\n"}),
    case_name<ConfigErrorCase>);

}  // namespace
}  // namespace cb
