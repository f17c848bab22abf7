// End-to-end tests of compute_bench. Successful runs: config -> dump lines.

#include "runner.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <string>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Successful runs: config -> dump lines.

// Specialisation values go through spec7, which copies constants 0..6 into
// words 0..6 (defaults 0xd0..0xd6).
INSTANTIATE_TEST_SUITE_P(
    SpecNumbers, Run,
    ::testing::Values(
        RunCase{"MixedBases",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\n"
                "spec 10 010 0x10 1f 40000000 1e -1\ndispatch 1 1 1\ndump o\n",
                line("o", {10, 8, 0x10, 0x1f, 40000000, 0x1e, 0xffffffff, 0})},
        // Letters make a token hexadecimal; digits only follow the prefix.
        RunCase{"LettersAndOddTokens",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\n"
                "spec 3f800000 abc 1e3 0X10 +7 3.5 0x\ndispatch 1 1 1\ndump o\n",
                line("o", {0x3f800000, 0xabc, 0x1e3, 0x10, 7, 3, 0, 0})},
        // The largest value of 32 bits in each base; a minus negates a
        // magnitude of at most 32 bits, as strtoul on 32 bits does.
        RunCase{"AtTheirWidth",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\n"
                "spec 4294967295 0xffffffff 037777777777 -4294967295 -0 ffffffff\ndispatch 1 1 "
                "1\ndump o\n",
                line("o", {0xffffffff, 0xffffffff, 0xffffffff, 1, 0, 0xffffffff, 0xd6, 0})},
        RunCase{"NoSpecKeepsShaderDefaults",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
                line("o", {0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0})},
        RunCase{"LinesAppend",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\nspec 1 2\nspec\nspec 3\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {1, 2, 3, 0xd3, 0xd4, 0xd5, 0xd6, 0})},
        RunCase{"MoreValuesThanConstants",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\nspec 1 2 3 4 5 6 7 8 9\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {1, 2, 3, 4, 5, 6, 7, 0})}),
    case_name<RunCase>);

// Push words go through push3, which copies three push words into words 0..2.
INSTANTIATE_TEST_SUITE_P(
    PushNumbers, Run,
    ::testing::Values(
        RunCase{"Hexadecimal",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush 10 ffffffff 0x7\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0x10, 0xffffffff, 7, 0})},
        RunCase{"OddTokens",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush 0X1F zz 12g\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0x1f, 0, 0x12, 0})},
        RunCase{"SignAndWidth",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush -1 0ffffffff +a\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0xffffffff, 0xffffffff, 0xa, 0})},
        RunCase{"LinesAppend",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush 1\npush\npush 2 3\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {1, 2, 3, 0})}),
    case_name<RunCase>);

// Dispatch counts go through count: word 0 counts workgroups, words 1..3
// hold gl_NumWorkGroups.
INSTANTIATE_TEST_SUITE_P(
    DispatchNumbers, Run,
    ::testing::Values(
        RunCase{"MixedBases",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 0x10 010 "
                "1\ndump o\n",
                line("o", {128, 16, 8, 1})},
        RunCase{
            "ExtraArgumentIgnored",
            "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 2 3 4 9\ndump o\n",
            line("o", {24, 2, 3, 4})},
        RunCase{
            "DigitPrefix",
            "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 3x 1 0x1z\ndump o\n",
            line("o", {3, 3, 1, 1})},
        RunCase{"ZeroWorkgroups",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 0 1 1\ndump o\n",
                line("o", {0, 0, 0, 0})}),
    case_name<RunCase>);

// Buffer sizes seen through the dump: size/4 words, at least 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    BufferSizes, Run,
    ::testing::Values(
        RunCase{"ZeroRaisedTo16", "buffer a 0 ff\ndump a\n", repeat_line("a", 4, ~0u)},
        RunCase{"ThreeRaisedTo16", "buffer a 3 zero\ndump a\n", repeat_line("a", 4, 0)},
        RunCase{"EightRaisedTo16", "buffer m 8 ff\ndump m\n", repeat_line("m", 4, ~0u)},
        RunCase{"Hex", "buffer a 0x100 ff\ndump a\n", repeat_line("a", 64, ~0u)},
        RunCase{"Octal", "buffer a 0100 ff\ndump a\n", repeat_line("a", 16, ~0u)},
        RunCase{"EighteenBytesDumpFourWords", "buffer a 18 ff\ndump a\n", repeat_line("a", 4, ~0u)},
        RunCase{"TwentyBytes", "buffer a 20 ff\ndump a\n", repeat_line("a", 5, ~0u)},
        RunCase{"DigitPrefix", "buffer a 24words ff\ndump a\n", repeat_line("a", 6, ~0u)},
        RunCase{"NoDigits", "buffer a many ff\ndump a\n", repeat_line("a", 4, ~0u)},
        RunCase{"ExtraArgumentIgnored", "buffer a 16 ff zero\ndump a\n", repeat_line("a", 4, ~0u)}),
    case_name<RunCase>);

// Initialisers, seen through dumps of configs without stages.
INSTANTIATE_TEST_SUITE_P(
    Initialisers, Run,
    ::testing::Values(
        RunCase{"Zero", "buffer out 16 zero\ndump out\n", line("out", {0, 0, 0, 0})},
        RunCase{"Ff", "buffer a 20 ff\ndump a\n", repeat_line("a", 5, ~0u)},
        RunCase{"FileShorterThanBuffer", "buffer s 24 file:@FIXTURES@/short.hex\ndump s\n",
                line("s", {0xcafe0001, 0xcafe0002, 0, 0, 0, 0})},
        RunCase{"FileLongerThanBuffer", "buffer l 16 file:@FIXTURES@/long.hex\ndump l\n",
                line("l", {0x11111111, 0x22222222, 0x33333333, 0x44444444})},
        RunCase{"FileFillsEighteenBytes", "buffer o 18 file:@FIXTURES@/five.hex\ndump o\n",
                line("o", {0x11111111, 0x22222222, 0x33333333, 0x44444444})},
        // zz -> 0, 0x10 and 10 -> 0x10, case-free hex digits, optional 0X,
        // no digits -> 0, digit prefix, low 32 bits, -1 and overflow -> all ones.
        RunCase{
            "FileTokens", "buffer t 48 file:@FIXTURES@/tokens.hex\ndump t\n",
            line("t", {0, 0x10, 0x10, 0xdeadbeef, 0x1f, 0, 7, 5, 0xffffffff, 0xffffffff, 0, 0})},
        RunCase{"SameNameTwiceLastWins", "buffer a 16 ff\nbuffer a 32 zero\ndump a\n",
                repeat_line("a", 8, 0)},
        RunCase{"FileLoadedTwiceForSameName",
                "buffer a 16 file:@FIXTURES@/short.hex\nbuffer a 16 "
                "file:@FIXTURES@/short.hex\ndump a\n",
                line("a", {0xcafe0001, 0xcafe0002, 0, 0})}),
    case_name<RunCase>);

// Each dump line prints one line, in the order the dump lines appear, so dumping b, a, b prints
// three lines b, a, b whatever order the buffers were declared in. A config with no dump lines
// prints nothing, including an empty config or one holding only comments and blank lines. Dumping
// an undeclared name still prints the name, with no words after it. A dump placed before its
// buffer line still shows that buffer's contents, so the buffers exist before any dump is printed.
// A hash ends a name, and CR, LF and tabs all separate words.
INSTANTIATE_TEST_SUITE_P(
    Dumps, Run,
    ::testing::Values(
        RunCase{"EmptyConfig", "", ""},
        RunCase{"OnlyCommentsAndBlankLines", "# nothing\n\n   \t\n# more # here\n", ""},
        RunCase{"BuffersWithoutDump", "buffer a 16 ff\nbuffer b 16 zero\n", ""},
        RunCase{"DumpOrderNotDeclarationOrder",
                "buffer a 16 zero\nbuffer b 16 ff\ndump b\ndump a\ndump b\n",
                repeat_line("b", 4, ~0u) + repeat_line("a", 4, 0) + repeat_line("b", 4, ~0u)},
        RunCase{"UndeclaredNamePrintsAlone", "buffer a 16 zero\ndump ghost\ndump a\n",
                "ghost\n" + repeat_line("a", 4, 0)},
        // A second word is the element type; words after it are ignored.
        RunCase{"OnlyFirstBuffer", "buffer a 16 zero\nbuffer b 16 ff\ndump a u32 b\n",
                "a 0 0 0 0\n"},
        RunCase{"DumpBeforeBufferLine", "dump a\nbuffer a 16 ff\n", repeat_line("a", 4, ~0u)},
        RunCase{"CommentAfterName", "buffer a 16 ff\ndump a#b\n", repeat_line("a", 4, ~0u)},
        RunCase{"CrLfAndTabs", "buffer\ta  16\tff\r\n\r\n  dump   a \r\n",
                repeat_line("a", 4, ~0u)},
        RunCase{"LastLineWithoutNewline", "buffer a 16 ff\ndump a", repeat_line("a", 4, ~0u)}),
    case_name<RunCase>);

// mark3 writes 0xb0 + i into word i of binding i; lengths writes the word
// count each binding sees.
INSTANTIATE_TEST_SUITE_P(
    Bindings, Run,
    ::testing::Values(
        RunCase{
            "InBindOrder",
            "buffer A 16 zero\nbuffer B 16 zero\nbuffer C 16 zero\nstage @SHADERS@/mark3.spv 0 0\n"
            "bind A B C\ndispatch 1 1 1\ndump A\ndump B\ndump C\n",
            line("A", {0xb0, 0, 0, 0}) + line("B", {0, 0xb1, 0, 0}) + line("C", {0, 0, 0xb2, 0})},
        RunCase{
            "Reversed",
            "buffer A 16 zero\nbuffer B 16 zero\nbuffer C 16 zero\nstage @SHADERS@/mark3.spv 0 0\n"
            "bind C B A\ndispatch 1 1 1\ndump A\ndump B\ndump C\n",
            line("A", {0, 0, 0xb2, 0}) + line("B", {0, 0xb1, 0, 0}) + line("C", {0xb0, 0, 0, 0})},
        RunCase{"SameBufferTwice",
                "buffer A 16 zero\nbuffer B 16 zero\nstage @SHADERS@/mark3.spv 0 0\n"
                "bind A B A\ndispatch 1 1 1\ndump A\ndump B\n",
                line("A", {0xb0, 0, 0xb2, 0}) + line("B", {0, 0xb1, 0, 0})},
        RunCase{
            "LaterBindReplaces",
            "buffer a 16 zero\nbuffer b 16 zero\nbuffer c 16 zero\nstage @SHADERS@/mark1.spv 0 0\n"
            "bind a b\nbind c\ndispatch 1 1 1\ndump a\ndump b\ndump c\n",
            repeat_line("a", 4, 0) + repeat_line("b", 4, 0) + line("c", {0xb0, 0, 0, 0})},
        // The emptied list no longer names the undeclared buffer.
        RunCase{"EmptyBindClears",
                "buffer a 16 zero\nstage @SHADERS@/empty.spv 0 0\nbind ghost\nbind\ndispatch 1 1 "
                "1\ndump a\n",
                repeat_line("a", 4, 0)},
        // The second buffer of a repeated name is the one bound and dumped.
        RunCase{"RepeatedNameBindsLast",
                "buffer a 32 ff\nbuffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind a\ndispatch "
                "1 1 1\ndump a\n",
                line("a", {0xb0, 0, 0, 0})},
        RunCase{"BufferDeclaredAfterBind",
                "stage @SHADERS@/mark1.spv 0 0\nbind late\ndispatch 1 1 1\nbuffer late 16 "
                "zero\ndump late\n",
                line("late", {0xb0, 0, 0, 0})},
        RunCase{"WholeBuffers",
                "buffer o 16 zero\nbuffer x 0x100 zero\nbuffer y 18 zero\nstage "
                "@SHADERS@/lengths.spv 0 0\n"
                "bind o x y\ndispatch 1 1 1\ndump o\n",
                line("o", {4, 64, 4, 0})}),
    case_name<RunCase>);

// Stages run in file order, and each one sees the buffers as the stage before left them. Take
// in16.hex, whose first words are 1, 2, 3, 4. add with push 1 writes b = 2, 3, 4, 5, then add with
// push 0x10 writes c = 0x12 to 0x15, and a is left untouched. Binding a twice and dispatching
// three times adds 1 three times, giving 4 to 7. count sums workgroups over dispatches: 2 then 3
// leaves 5 in word 0 and the later 3, 1, 1 in words 1 to 3.
INSTANTIATE_TEST_SUITE_P(
    Stages, Run,
    ::testing::Values(
        // in + 0x10 on the first four words only (N = 4).
        RunCase{"TypicalRun",
                "buffer in 64 file:@FIXTURES@/in16.hex\nbuffer out 64 zero\nstage "
                "@SHADERS@/add.spv 0 0\n"
                "spec 4\npush 10\nbind in out\ndispatch 1 1 1\ndump out\n",
                line("out", {0x11, 0x12, 0x13, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        // Stage 2 reads what stage 1 wrote.
        RunCase{"SecondStageReadsFirst",
                "buffer a 16 file:@FIXTURES@/in16.hex\nbuffer b 16 zero\nbuffer c 16 zero\n"
                "stage @SHADERS@/add.spv 0 0\npush 1\nbind a b\ndispatch 1 1 1\n"
                "stage @SHADERS@/add.spv 0 0\npush 0x10\nbind b c\ndispatch 1 1 1\n"
                "dump c\ndump b\ndump a\n",
                line("c", {0x12, 0x13, 0x14, 0x15}) + line("b", {2, 3, 4, 5}) +
                    line("a", {1, 2, 3, 4})},
        RunCase{
            "RepeatedDispatchAccumulates",
            "buffer a 16 file:@FIXTURES@/in16.hex\nstage @SHADERS@/add.spv 0 0\npush 1\nbind a a\n"
            "dispatch 1 1 1\ndispatch 1 1 1\ndispatch 1 1 1\ndump a\n",
            line("a", {4, 5, 6, 7})},
        // The later dispatch's gl_NumWorkGroups lands last.
        RunCase{"DispatchesInOrder",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 2 1 1\ndispatch "
                "3 1 1\ndump o\n",
                line("o", {5, 3, 1, 1})},
        RunCase{"StagesInOrder",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nspec 1\nbind o\ndispatch 1 1 1\n"
                "stage @SHADERS@/spec7.spv 0 0\nspec 2\nbind o\ndispatch 1 1 1\ndump o\n",
                line("o", {2, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0})},
        RunCase{"LinesBelongToLatestStage",
                "stage @SHADERS@/spec7.spv 0 0\nbuffer o 32 zero\nbind o\ndump o\nspec 5\ndispatch "
                "1 1 1\n"
                "stage @SHADERS@/push3.spv 0 0\nbuffer p 16 zero\ndump p\npush 1 2 3\nbind "
                "p\ndispatch 1 1 1\n",
                line("o", {5, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0}) + line("p", {1, 2, 3, 0})},
        // Without push words the shader's one push word reads 0.
        RunCase{
            "NoPushWords",
            "buffer a 16 file:@FIXTURES@/in16.hex\nbuffer b 16 ff\nstage @SHADERS@/add.spv 0 0\n"
            "bind a b\ndispatch 1 1 1\ndump b\n",
            line("b", {1, 2, 3, 4})},
        RunCase{"NoBoundBuffers",
                "buffer a 16 ff\nstage @SHADERS@/empty.spv 0 0\ndispatch 1 1 1\ndispatch 2 2 "
                "2\ndump a\n",
                repeat_line("a", 4, ~0u)},
        RunCase{"StageWithoutDispatches",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndump o\n",
                line("o", {0, 0, 0, 0})},
        RunCase{"UnusedStageBetweenOthers",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 1 1 1\n"
                "stage @SHADERS@/empty.spv 0 0\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 2 "
                "1 1\ndump o\n",
                line("o", {3, 2, 1, 1})},
        // 64-, 16- and 8-bit integers, half floats and 16-bit storage.
        RunCase{"OptionalFeatures",
                "buffer h 16 file:@FIXTURES@/half.hex\nbuffer o 32 zero\nstage "
                "@SHADERS@/features.spv 0 0\n"
                "push 3\nbind h o\ndispatch 1 1 1\ndump o\ndump h\n",
                line("o", {0x30, 0xffff, 0x2c, 0x3fc00000, 0x1234, 0, 0, 0}) +
                    line("h", {0xabcd1234, 0, 0, 0})},
        // Bytes 16 and 17 of an 18-byte buffer come from the low half of the
        // file's fifth word, and the binding covers exactly 18 bytes.
        RunCase{"EighteenByteFileBuffer",
                "buffer f 18 file:@FIXTURES@/five.hex\nbuffer o 16 zero\nstage @SHADERS@/bytes.spv "
                "0 0\n"
                "bind f o\ndispatch 1 1 1\ndump o\n",
                line("o", {0xd4, 0xc3, 18, 0})}),
    case_name<RunCase>);

// Relative shader and initialiser paths resolve against the working directory.
TEST(RelativePaths, ResolvedAgainstWorkingDirectory)
{
    // The case directory receives both inputs under bare names. Because the config names them
    // without @SHADERS@ or @FIXTURES@, the run can find them only by resolving relative paths
    // against this directory.
    CaseDir c;
    // The built count shader is copied under the bare name count.spv, which the stage line uses
    // exactly as written.
    c.copy_in(shader("count"), "count.spv");
    // short.hex is copied under a different name, words.hex, so only the copy in the case
    // directory can satisfy the buffer line, never the fixture directory.
    c.copy_in(std::string(kFixtureDir) + "/short.hex", "words.hex");
    // short.hex fills words 0 and 1 with 0xcafe0001 and 0xcafe0002, as FileShorterThanBuffer
    // shows. dispatch 2 1 1 adds its 2 workgroups to word 0, giving 0xcafe0003, and writes
    // gl_NumWorkGroups 2, 1, 1 over words 1 to 3, replacing the loaded 0xcafe0002. Seeing
    // 0xcafe0003 in word 0 shows that both the relative initialiser and the relative shader were
    // found, and that count adds to the loaded word rather than overwriting it.
    expect_ok(
        c.run_config(
            "buffer o 16 file:words.hex\nstage count.spv 0 0\nbind o\ndispatch 2 1 1\ndump o\n"),
        line("o", {0xcafe0001 + 2, 2, 1, 1}));
}

// An initialiser file with no tokens at all is accepted, not refused. Every word it cannot supply
// is zero, just as with a file shorter than its buffer.
TEST(RelativePaths, EmptyInitialiserFileGivesZeros)
{
    // A fresh case directory, so the relative name empty.hex can only mean the file written on the
    // next line.
    CaseDir c;
    // Zero bytes are written, but the file exists and opens, so the run does not stop with cannot
    // open.
    c.write("empty.hex", "");
    // 16 bytes are 4 words. Nothing is read from the file, so all 4 stay 0. No stage is needed,
    // because a dump alone shows the initialised contents.
    expect_ok(c.run_config("buffer e 16 file:empty.hex\ndump e\n"), repeat_line("e", 4, 0));
}

}  // namespace
}  // namespace cb
