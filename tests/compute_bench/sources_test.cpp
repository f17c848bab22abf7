// End-to-end tests of compute_bench. Source stages compiled in the process,
// and the module cache.

#include "runner.h"
#include "tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Source stages: GLSL (.comp, .glsl) and HLSL (.hlsl) compiled in the process.

// Reads its three words from macros, so that a define shows in the dump:
// A (default 0xa0), B (default 0xb0), and FLAG + 1 when FLAG is defined.
const char* const kMacroShader =
    "#version 450\n"
    "layout(local_size_x = 1) in;\n"
    "layout(std430, binding = 0) buffer O { uint w[]; } o;\n"
    "#ifndef A\n#define A 0xa0\n#endif\n"
    "#ifndef B\n#define B 0xb0\n#endif\n"
    "void main() {\n"
    "  o.w[0] = A;\n"
    "  o.w[1] = B;\n"
    "#ifdef FLAG\n  o.w[2] = FLAG + 1;\n#else\n  o.w[2] = 0xf0;\n#endif\n"
    "}\n";

// out[i] = in[i] * 2 + k for i < N (constant 0), two bindings and a push word.
const char* const kHlslShader = "[[vk::binding(0)]] RWStructuredBuffer<uint> src;\n"
                                "[[vk::binding(1)]] RWStructuredBuffer<uint> dst;\n"
                                "struct P { uint k; };\n"
                                "[[vk::push_constant]] ConstantBuffer<P> pc;\n"
                                "[[vk::constant_id(0)]] const uint N = 16;\n"
                                "[numthreads(8, 1, 1)]\n"
                                "void main(uint3 id : SV_DispatchThreadID) {\n"
                                "  if (id.x < N) dst[id.x] = src[id.x] * SCALE + pc.k;\n"
                                "}\n";

// The include tree: kern/k.comp -> kern/lib/a.glsl -> kern/lib/b.glsl and
// <sub/c.glsl> (kern/lib/sub/c.glsl). Decoy b.glsl files elsewhere would
// give other values if includes resolved against the working directory or
// the main file's directory.
const std::map<std::string, std::string> kIncludeTree = {
    {"kern/k.comp", "#version 450\n"
                    "#include \"lib/a.glsl\"\n"
                    "layout(local_size_x = 1) in;\n"
                    "layout(std430, binding = 0) buffer O { uint w[]; } o;\n"
                    "void main() { o.w[0] = A; o.w[1] = B; o.w[2] = C; }\n"},
    {"kern/lib/a.glsl", "#include \"b.glsl\"\n#include <sub/c.glsl>\nconst uint A = B + 1u;\n"},
    {"kern/lib/b.glsl", "const uint B = 0x20u;\n"},
    {"kern/lib/sub/c.glsl", "const uint C = 0x30u;\n"},
    {"b.glsl", "const uint B = 0xbad1u;\n"},
    {"kern/b.glsl", "const uint B = 0xbad2u;\n"},
};

struct SourceCase {
    std::string name;
    std::map<std::string, std::string> files;  // written into the case directory
    std::string config;
    std::string out;
};

class SourceRun : public ::testing::TestWithParam<SourceCase> {};

void write_files(const CaseDir& c, const std::map<std::string, std::string>& files)
{
    for (const auto& [name, text] : files) {
        fs::create_directories((c.dir() / name).parent_path());
        c.write(name, text);
    }
}

TEST_P(SourceRun, PrintsDump)
{
    CaseDir c;
    write_files(c, GetParam().files);
    SCOPED_TRACE("config:\n" + GetParam().config);
    expect_ok(c.run_config(GetParam().config), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Compiled, SourceRun,
    ::testing::Values(
        // add.comp is the source of add.spv: the same words as Stages.TypicalRun.
        SourceCase{"GlslLikeItsSpirv",
                   {},
                   "buffer in 64 file:@FIXTURES@/in16.hex\nbuffer out 64 zero\nstage "
                   "@SOURCES@/add.comp 0 0\n"
                   "spec 4\npush 10\nbind in out\ndispatch 1 1 1\ndump out\n",
                   line("out", {0x11, 0x12, 0x13, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        // A source stage and a SPIR-V stage in one run, either order.
        SourceCase{"MixedWithSpirvStages",
                   {},
                   "buffer a 16 file:@FIXTURES@/in16.hex\nbuffer b 16 zero\nbuffer c 16 "
                   "zero\nbuffer d 16 zero\n"
                   "stage @SOURCES@/add.comp 0 0\npush 1\nbind a b\ndispatch 1 1 1\n"
                   "stage @SHADERS@/add.spv 0 0\npush 0x10\nbind b c\ndispatch 1 1 1\n"
                   "stage @SOURCES@/add.comp 0 0\npush 0x100\nbind c d\ndispatch 1 1 1\ndump d\n",
                   line("d", {0x112, 0x113, 0x114, 0x115})},
        SourceCase{"GlslSuffix",
                   {{"k.glsl", kMacroShader}},
                   "buffer o 16 zero\nstage k.glsl 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {0xa0, 0xb0, 0xf0, 0})},
        SourceCase{
            "DefineWithValue",
            {{"k.comp", kMacroShader}},
            "buffer o 16 zero\nstage k.comp 0 0\ndefine A=5\nbind o\ndispatch 1 1 1\ndump o\n",
            line("o", {5, 0xb0, 0xf0, 0})},
        // A name alone is 1, so FLAG + 1 is 2.
        SourceCase{
            "DefineWithoutValue",
            {{"k.comp", kMacroShader}},
            "buffer o 16 zero\nstage k.comp 0 0\ndefine FLAG\nbind o\ndispatch 1 1 1\ndump o\n",
            line("o", {0xa0, 0xb0, 2, 0})},
        SourceCase{"SeveralPerLine",
                   {{"k.comp", kMacroShader}},
                   "buffer o 16 zero\nstage k.comp 0 0\ndefine A=1 B=0x22 FLAG=6\nbind o\ndispatch "
                   "1 1 1\ndump o\n",
                   line("o", {1, 0x22, 7, 0})},
        SourceCase{
            "LaterReplacesEarlier",
            {{"k.comp", kMacroShader}},
            "buffer o 16 zero\nstage k.comp 0 0\ndefine A=1 FLAG\ndefine A=2 B=3\ndefine FLAG=9\n"
            "bind o\ndispatch 1 1 1\ndump o\n",
            line("o", {2, 3, 10, 0})},
        // Macros expand where used, so A may name B before B is defined.
        SourceCase{"ValueNamesLaterMacro",
                   {{"k.comp", kMacroShader}},
                   "buffer o 16 zero\nstage k.comp 0 0\ndefine A=(B*2) # comment\ndefine B=4\n"
                   "bind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {8, 4, 0xf0, 0})},
        // Defines belong to their own stage only.
        SourceCase{"PerStage",
                   {{"k.comp", kMacroShader}},
                   "buffer o 16 zero\nbuffer p 16 zero\nstage k.comp 0 0\ndefine A=1\nbind "
                   "o\ndispatch 1 1 1\n"
                   "stage k.comp 0 0\nbind p\ndispatch 1 1 1\ndump o\ndump p\n",
                   line("o", {1, 0xb0, 0xf0, 0}) + line("p", {0xa0, 0xb0, 0xf0, 0})},
        SourceCase{"IncludeNestedFromSubdirectory", kIncludeTree,
                   "buffer o 16 zero\nstage kern/k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {0x21, 0x20, 0x30, 0})},
        SourceCase{
            "IncludeFromAbsolutePath", kIncludeTree,
            "buffer o 16 zero\nstage @DIR@/kern/k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
            line("o", {0x21, 0x20, 0x30, 0})},
        // in16 holds 1, 2, 3, ...; N = 3 leaves the fourth word alone.
        SourceCase{"Hlsl",
                   {{"k.hlsl", kHlslShader}},
                   "buffer in 16 file:@FIXTURES@/in16.hex\nbuffer out 16 ff\nstage k.hlsl 0 "
                   "0\ndefine SCALE=2\n"
                   "spec 3\npush 5\nbind in out\ndispatch 1 1 1\ndump out\n",
                   line("out", {7, 9, 11, 0xffffffff})},
        // Without a #version line GLSL is read as version 450.
        SourceCase{"NoVersionLine",
                   {{"k.comp", "layout(local_size_x = 1) in;\nlayout(std430, binding = 0) buffer O "
                               "{ uint w[]; } o;\n"
                               "void main() { o.w[0] = 0x450u; }\n"}},
                   "buffer o 16 zero\nstage k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {0x450, 0, 0, 0})}),
    case_name<SourceCase>);

// Config errors about defines: before any device is opened.
INSTANTIATE_TEST_SUITE_P(
    Define, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"OnSpirvStage", "stage k.spv 0 0\ndefine N=1\n",
                        "'define' on a SPIR-V stage: define N=1 (line 2)\n"},
        // Only the exact lower-case suffixes make a source stage.
        ConfigErrorCase{"OnUpperCaseSuffix", "stage k.COMP 0 0\ndefine N\n",
                        "'define' on a SPIR-V stage: define N (line 2)\n"},
        ConfigErrorCase{"OnLaterSpirvStage",
                        "stage k.comp 0 0\ndefine N\nstage k.spv 0 0\ndefine  N=2 # two\n",
                        "'define' on a SPIR-V stage: define  N=2  (line 4)\n"},
        ConfigErrorCase{"BeforeAnyStage", "define N=1\nstage k.comp 0 0\n",
                        "'define' before any stage (line 1)\n"},
        ConfigErrorCase{"NameStartsWithDigit", "stage k.comp 0 0\ndefine A=1 9X=2\n",
                        "bad line: define A=1 9X=2 (line 2: '9X' is not a macro name)\n"},
        ConfigErrorCase{"NoName", "stage k.hlsl 0 0\ndefine =3\n",
                        "bad line: define =3 (line 2: no NAME before '=' in '=3')\n"},
        ConfigErrorCase{"NotAnIdentifier", "stage k.glsl 0 0\ndefine A-B\n",
                        "bad line: define A-B (line 2: 'A-B' is not a macro name)\n"}),
    case_name<ConfigErrorCase>);

// Source files that cannot be compiled at all: the same kind of one-line
// error a SPIR-V file gets, before any device is opened.
TEST(SourceFile, UnreadableOrEmpty)
{
    CaseDir c;
    expect_early_error(
        c.run_config("buffer a 16 zero\nstage missing.comp 0 0\nbind a\ndispatch 1 1 1\ndump a\n"),
        "cannot open missing.comp\n");
    expect_early_error(c.run_config("stage @DIR@/missing.hlsl 0 0\n"),
                       c.subst("cannot open @DIR@/missing.hlsl\n"));
    fs::create_directory(c.dir() / "d.glsl");
    expect_early_error(c.run_config("stage d.glsl 0 0\n"), "cannot open d.glsl\n");
    c.write("e.comp", "");
    expect_early_error(c.run_config("stage e.comp 0 0\n"), "empty source file: e.comp\n");
    // The first source stage that fails is the one reported.
    c.write("ok.comp", kMacroShader);
    expect_early_error(
        c.run_config("stage ok.comp 0 0\nstage e.comp 0 0\nstage missing.comp 0 0\n"),
        "empty source file: e.comp\n");
}

// A file whose name does not end in a source suffix is SPIR-V, as before.
TEST(SourceFile, SpvNameStillNeedsSpirv)
{
    CaseDir c;
    c.write("k.spv", kMacroShader);
    expect_run_error(
        c.run_config("buffer o 16 zero\nstage k.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n"),
        "not a SPIR-V file: k.spv\n");
}

// A failed compile: status 1, no dump, the device line, then the compiler's
// messages, each "<file>:<line>: error: ..." (or warning) or, for a message
// without a place, "<file>: error: ...". The first names `first` (a file and
// line) and mentions `about`.
struct CompileErrorCase {
    std::string name;
    std::map<std::string, std::string> files;
    std::string config;
    std::string first;  // "<path>:<line>: error: "
    std::string about;
};

class CompileError : public ::testing::TestWithParam<CompileErrorCase> {};

bool is_message_line(const std::string& l, const std::vector<std::string>& paths)
{
    for (const std::string& p : paths) {
        if (l.compare(0, p.size() + 1, p + ":") != 0)
            continue;
        std::string rest = l.substr(p.size() + 1);
        size_t digits = 0;
        while (digits < rest.size() && is_digit(rest[digits]))
            ++digits;
        if (digits > 0 && rest.compare(digits, 1, ":") == 0)
            rest = rest.substr(digits + 1);
        if (rest.compare(0, 8, " error: ") == 0 || rest.compare(0, 10, " warning: ") == 0)
            return true;
    }
    return false;
}

TEST_P(CompileError, NamesFileAndLine)
{
    CaseDir c;
    write_files(c, GetParam().files);
    SCOPED_TRACE("config:\n" + GetParam().config);
    Result r = c.run_config(GetParam().config);
    EXPECT_EQ(r.how, "exit") << show(r);
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "") << show(r);
    expect_device_line(r);
    const std::string rest = split_device_line(r.err).rest;
    std::vector<std::string> lines;
    std::istringstream in(rest);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_FALSE(lines.empty()) << show(r);
    EXPECT_EQ(rest.back(), '\n') << show(r);
    EXPECT_EQ(lines[0].substr(0, GetParam().first.size()), GetParam().first) << show(r);
    EXPECT_NE(lines[0].find(GetParam().about), std::string::npos) << show(r);
    std::vector<std::string> paths;
    for (const auto& f : GetParam().files)
        paths.push_back(f.first);
    for (const std::string& l : lines) {
        EXPECT_TRUE(is_message_line(l, paths)) << "not a message line: " << l << "\n" << show(r);
        // glslang's closing count is no message of its own.
        EXPECT_EQ(l.find("compilation errors"), std::string::npos) << show(r);
    }
}

std::map<std::string, std::string> with(std::map<std::string, std::string> files,
                                        const std::string& name, const std::string& text)
{
    files[name] = text;
    return files;
}

const char* const kOneWordConfig =
    "buffer o 16 zero\nstage kern/k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n";

INSTANTIATE_TEST_SUITE_P(
    Messages, CompileError,
    ::testing::Values(
        CompileErrorCase{
            "InMainFile",
            with(kIncludeTree, "kern/k.comp",
                 "#version 450\n#include \"lib/a.glsl\"\nlayout(local_size_x = 1) in;\n"
                 "layout(std430, binding = 0) buffer O { uint w[]; } o;\n"
                 "void main() { o.w[0] = A; o.w[1] = nope; }\n"),
            kOneWordConfig, "kern/k.comp:5: error: ", "'nope'"},
        CompileErrorCase{
            "InIncludedFile",
            with(kIncludeTree, "kern/lib/a.glsl",
                 "#include \"b.glsl\"\n#include <sub/c.glsl>\nconst uint A = B + nope;\n"),
            kOneWordConfig, "kern/lib/a.glsl:3: error: ", "'nope'"},
        CompileErrorCase{"InNestedInclude",
                         with(kIncludeTree, "kern/lib/sub/c.glsl", "\n\nconst uint C = nope;\n"),
                         kOneWordConfig, "kern/lib/sub/c.glsl:3: error: ", "'nope'"},
        CompileErrorCase{
            "MissingInclude",
            with(kIncludeTree, "kern/lib/a.glsl", "#include \"b.glsl\"\n#include \"gone.glsl\"\n"),
            kOneWordConfig, "kern/lib/a.glsl:2: error: ", "kern/lib/gone.glsl"},
        // A file that includes itself stops at a fixed depth.
        CompileErrorCase{"IncludesItself",
                         with(kIncludeTree, "kern/lib/a.glsl", "#include \"a.glsl\"\n"),
                         kOneWordConfig, "kern/lib/a.glsl:1: error: ", "nested more than"},
        // A define's value goes wrong where the macro is used.
        CompileErrorCase{"BadDefineValue",
                         {{"kern/k.comp", kMacroShader}},
                         "buffer o 16 zero\nstage kern/k.comp 0 0\ndefine B=nope\nbind o\ndispatch "
                         "1 1 1\ndump o\n",
                         "kern/k.comp:12: error: ",
                         "'nope'"},
        CompileErrorCase{"Hlsl",
                         {{"k.hlsl", kHlslShader}},
                         "buffer o 16 zero\nstage k.hlsl 0 0\nbind o o\ndispatch 1 1 1\ndump o\n",
                         "k.hlsl:8: error: ",
                         "SCALE"},
        // No entry point: the message has no line; it names the file.
        CompileErrorCase{"NoMain",
                         {{"k.comp", "#version 450\nlayout(local_size_x = 1) in;\n"}},
                         "stage k.comp 0 0\n",
                         "k.comp: error: ",
                         "entry point"},
        // The first stage compiles; the second's messages are reported.
        CompileErrorCase{
            "SecondStage",
            {{"k.comp", kMacroShader}, {"bad.comp", "#version 450\nvoid main() { x; }\n"}},
            "buffer o 16 zero\nstage k.comp 0 0\nbind o\nstage bad.comp 0 0\ndump o\n",
            "bad.comp:2: error: ",
            "'x'"}),
    case_name<CompileErrorCase>);

// A failing device choice ends the run while the compiler may still be
// working: one line, status 1, no crash at exit.
TEST(SourceFile, NoDeviceWhileCompiling)
{
    CaseDir c;
    c.write("k.comp", kMacroShader);
    expect_early_error(
        c.run_config("buffer o 16 zero\nstage k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
                     {{"RMS_DEVICE", "no such device"}}),
        "no matching Vulkan device\n");
}

// The compiler module is looked for beside the program, then in
// ../lib/compute_tools/; SPIR-V runs never need it.
TEST(CompilerModule, FoundBesideOrInLibOrNeeded)
{
    CaseDir c;
    c.write("k.comp", kMacroShader);
    c.copy_in(shader("mark1"), "k.spv");
    const std::string spirv_run =
        "buffer o 16 zero\nstage k.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n";
    const std::string source_run =
        "buffer o 16 zero\nstage k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n";
    c.write("spirv.txt", spirv_run);
    c.write("source.txt", source_run);
    const Env env = {{"RMS_DEVICE", "llvmpipe"}};

    fs::create_directories(c.dir() / "alone");
    fs::copy_file(kProgram, c.dir() / "alone/compute_bench");
    const std::string alone = (c.dir() / "alone/compute_bench").string();
    expect_ok(spawn(alone, {alone, "spirv.txt"}, env, c.dir()), line("o", {0xb0, 0, 0, 0}));
    expect_early_error(
        spawn(alone, {alone, "source.txt"}, env, c.dir()),
        c.subst("cannot load the shader compiler: no compute_bench_glsl.so in @DIR@/alone/ or "
                "@DIR@/alone/../lib/compute_tools/\n"));

    fs::create_directories(c.dir() / "prefix/bin");
    fs::create_directories(c.dir() / "prefix/lib/compute_tools");
    fs::copy_file(kProgram, c.dir() / "prefix/bin/compute_bench");
    fs::copy_file(kCompilerModule, c.dir() / "prefix/lib/compute_tools/compute_bench_glsl.so");
    const std::string installed = (c.dir() / "prefix/bin/compute_bench").string();
    expect_ok(spawn(installed, {installed, "source.txt"}, env, c.dir()),
              line("o", {0xa0, 0xb0, 0xf0, 0}));

    // A file that is not a loadable module is reported with the loader's reason.
    fs::copy_file(kProgram, c.dir() / "alone/broken");
    c.write("alone/compute_bench_glsl.so", "not a library");
    const std::string broken = (c.dir() / "alone/broken").string();
    Result r = spawn(broken, {broken, "source.txt"}, env, c.dir());
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "") << show(r);
    EXPECT_EQ(
        r.err.rfind(c.subst("cannot load the shader compiler: @DIR@/alone/compute_bench_glsl.so: "),
                    0),
        0u)
        << show(r);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << show(r);
}

// Compiled modules are cached on disk: an entry is used as it is, still
// checked, and one that does not read back whole is ignored and rewritten.
struct CacheEntry {
    fs::path path;
    std::string bytes;
    size_t words_at = 0;  // offset of the word count
};

CacheEntry only_entry(const fs::path& dir)
{
    CacheEntry e;
    for (const auto& f : fs::directory_iterator(dir))
        e.path = f.path();
    e.bytes = read_bytes(e.path.string());
    // magic, include count, (length, path, hash) per include
    size_t at = std::string("compute_bench module 1\n").size();
    uint64_t n = 0, len = 0;
    std::memcpy(&n, e.bytes.data() + at, 8);
    at += 8;
    for (uint64_t i = 0; i < n; ++i) {
        std::memcpy(&len, e.bytes.data() + at, 8);
        at += 8 + len + 8;
    }
    e.words_at = at;
    return e;
}

// The entry with other words in it and its checksum made right again.
void plant_words(const CacheEntry& e, const std::string& spv)
{
    std::string words = read_bytes(spv);
    std::string b = e.bytes.substr(0, e.words_at);
    uint64_t count = words.size() / 4;
    b.append(reinterpret_cast<const char*>(&count), 8);
    b += words;
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char ch : b)
        h = (h ^ ch) * 0x100000001b3ull;
    b.append(reinterpret_cast<const char*>(&h), 8);
    std::ofstream(e.path, std::ios::binary | std::ios::trunc) << b;
}

TEST(ModuleCache, UsedCheckedAndRenewed)
{
    CaseDir c;
    fs::create_directories(c.dir() / "inc");
    c.write("inc/e.h", "#define E 5\n");
    std::string source = read_bytes(std::string(kSourceDir) + "/sweep.comp");
    c.write("k.comp", source.insert(source.find('\n') + 1, "#include \"inc/e.h\"\n"));
    const std::string config =
        "buffer out 32 zero\nstage k.comp 0 0\nspec 1\nbind out\ndispatch 1 1 1\ndump out\n";
    expect_ok(c.run_config(config), sweep_dump(1, 5, 0, 0));
    const fs::path dir = c.dir() / ".cache/compute_bench";
    CacheEntry e = only_entry(dir);
    ASSERT_NE(e.words_at, 0u);

    // The cached words run: mark1 writes 0xb0 into word 0.
    plant_words(e, shader("mark1"));
    expect_ok(c.run_config(config), line("out", {0xb0, 0, 0, 0, 0, 0, 0, 0}));
    // ... and are checked like any module: array2 needs two bindings.
    plant_words(e, shader("array2"));
    Result r = c.run_config(config);
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_NE(r.err.find("stage 1 (k.comp): uses "), std::string::npos) << show(r);

    // A damaged entry is ignored and written anew.
    std::string damaged = e.bytes;
    damaged[damaged.size() / 2] ^= 0x5a;
    std::ofstream(e.path, std::ios::binary | std::ios::trunc) << damaged;
    expect_ok(c.run_config(config), sweep_dump(1, 5, 0, 0));
    EXPECT_EQ(read_bytes(e.path.string()), e.bytes);

    // A changed include is a different module.
    c.write("inc/e.h", "#define E 6\n");
    expect_ok(c.run_config(config), sweep_dump(1, 6, 0, 0));
    // RMS_NO_CACHE=1 neither reads nor writes: the planted words stay unused
    // and the entry stays as it is.
    plant_words(only_entry(dir), shader("mark1"));
    const std::string planted = read_bytes(only_entry(dir).path.string());
    expect_ok(c.run_config(config, {{"RMS_NO_CACHE", "1"}}), sweep_dump(1, 6, 0, 0));
    EXPECT_EQ(read_bytes(only_entry(dir).path.string()), planted);
}

}  // namespace
}  // namespace cb
