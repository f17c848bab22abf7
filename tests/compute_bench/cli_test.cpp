// End-to-end tests of compute_bench. The command line: operands, options,
// --help and --version.

#include "runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Command line

TEST(CommandLine, NoArgumentPrintsUsageWithArgv0)
{
    CaseDir c;
    expect_early_error(c.run({}), std::string("usage: ") + kProgram +
                                      " [-a NAME=v1,v2,...]... [--json <file>] [--csv <file>] "
                                      "[--markdown <file>] <config.txt|caps>\n");
    // argv[0] is printed as given, not a fixed program name.
    expect_early_error(c.run({}, {}, "renamed-bench"),
                       "usage: renamed-bench [-a NAME=v1,v2,...]... [--json <file>] [--csv <file>] "
                       "[--markdown <file>] <config.txt|caps>\n");
}

TEST(CommandLine, TwoArgumentsPrintUsage)
{
    CaseDir c;
    c.write("a.txt", "buffer a 16 zero\ndump a\n");
    const std::string usage = std::string("usage: ") + kProgram +
                              " [-a NAME=v1,v2,...]... [--json <file>] [--csv <file>] [--markdown "
                              "<file>] <config.txt|caps>\n";
    expect_early_error(c.run({"a.txt", "a.txt"}), usage);
    expect_early_error(c.run({"caps", "extra"}), usage);
    expect_early_error(c.run({"caps", "caps"}), usage);
}

// A run option after the config: the usage line, then which option came
// late; nothing runs. Other words after it stay a plain usage error.
TEST(CommandLine, OptionsAfterConfigNamed)
{
    CaseDir c;
    c.write("a.txt", "buffer a 16 zero\ndump a\n");
    const std::string usage = std::string("usage: ") + kProgram +
                              " [-a NAME=v1,v2,...]... [--json <file>] [--csv <file>] [--markdown "
                              "<file>] <config.txt|caps>\n";
    expect_early_error(c.run({"a.txt", "--json", "r.json"}),
                       usage + "options go before the config: --json after a.txt\n");
    expect_early_error(c.run({"a.txt", "--json=r.json"}),
                       usage + "options go before the config: --json=r.json after a.txt\n");
    expect_early_error(c.run({"-a", "N=1", "a.txt", "-a", "N=2"}),
                       usage + "options go before the config: -a after a.txt\n");
    expect_early_error(c.run({"a.txt", "--csv", "r.csv"}),
                       usage + "options go before the config: --csv after a.txt\n");
    expect_early_error(c.run({"--json", "r.json", "a.txt", "--markdown=r.md"}),
                       usage + "options go before the config: --markdown=r.md after a.txt\n");
    EXPECT_FALSE(std::filesystem::exists(c.dir() / "r.json"));
    expect_early_error(c.run({"caps", "--json", "r.json"}), usage);
}

// --json, --csv or --markdown to a place that cannot take a file: refused
// before the config runs (no device line), with the reason; the file is not
// made, and nothing is left beside it.
TEST(CommandLine, UnwritableFileRefusedFirst)
{
    CaseDir c;
    c.write("a.txt", "buffer a 16 zero\ndump a\n");
    std::filesystem::create_directory(c.dir() / "sub");
    c.write("ro.json", "{}\n");
    std::filesystem::permissions(c.dir() / "ro.json", std::filesystem::perms::owner_read);
    const bool root = geteuid() == 0;  // root writes through permissions
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nodir/r.json", "No such file or directory"},
        {"sub", "Is a directory"},
        {"sub/", "Is a directory"},
        {"ro.json", root ? "" : "Permission denied"},
    };
    for (const auto& [path, why] : cases) {
        if (why.empty())
            continue;
        SCOPED_TRACE(path);
        for (const std::string option : {"--json", "--csv", "--markdown"})
            expect_early_error(c.run({option, path, "a.txt"}),
                               "cannot write " + path + ": " + why + "\n");
    }
    // The first of several that cannot be written is named.
    expect_early_error(c.run({"--json", "sub/r.json", "--csv", "nodir/r.csv", "a.txt"}),
                       "cannot write nodir/r.csv: No such file or directory\n");
    EXPECT_TRUE(std::filesystem::is_empty(c.dir() / "sub"));
    expect_ok(c.run({"--json", "sub/r.json", "a.txt"}), line("a", {0, 0, 0, 0}));
    EXPECT_TRUE(std::filesystem::exists(c.dir() / "sub/r.json"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(c.dir() / "sub"),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(CommandLine, MissingConfigCannotBeOpened)
{
    CaseDir c;
    expect_early_error(c.run({"nope.txt"}), "cannot open nope.txt\n");
    expect_early_error(c.run({c.subst("@DIR@/nope.txt")}), c.subst("cannot open @DIR@/nope.txt\n"));
    expect_early_error(c.run({""}), "cannot open \n");
    // Only the exact word is the capability report; other spellings are paths.
    expect_early_error(c.run({"CAPS"}), "cannot open CAPS\n");
    expect_early_error(c.run({"Caps"}), "cannot open Caps\n");
    expect_early_error(c.run({"caps "}), "cannot open caps \n");
}

TEST(CommandLine, ConfigNamedCapsNeedsAnotherPathForm)
{
    CaseDir c;
    c.write("caps", "buffer a 16 ff\ndump a\n");
    Result report = c.run({"caps"});
    expect_ok(report, caps_line(lanes_of(expect_device_line(report))));
    expect_ok(c.run({"./caps"}), line("a", {~0u, ~0u, ~0u, ~0u}));
}

// ---------------------------------------------------------------------------
// Options: --help (-h) and --version answer on stdout without opening a
// device; any other option is refused with the usage line.

enum class Answer { help, version, refused };

struct OptionCase {
    std::string name;
    std::vector<std::string> args;
    Answer answer;
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, AnsweredWithoutOpeningDevice)
{
    CaseDir c;
    // Files of those names exist, so that no case passes by "cannot open".
    for (const std::string& a : GetParam().args)
        if (a.find('/') == std::string::npos)
            c.write(a, "buffer a 16 ff\ndump a\n");
    const Result r = c.run(GetParam().args, {}, "renamed-bench");
    const std::string usage = "usage: renamed-bench [-a NAME=v1,v2,...]... [--json <file>] [--csv "
                              "<file>] [--markdown <file>] <config.txt|caps>\n";
    switch (GetParam().answer) {
    case Answer::help:
        EXPECT_EQ(r.how, "exit") << show(r);
        EXPECT_EQ(r.status, 0) << show(r);
        EXPECT_EQ(r.out.compare(0, usage.size(), usage), 0) << show(r);
        EXPECT_GT(r.out.size(), usage.size()) << show(r);
        EXPECT_EQ(r.err, "") << show(r);
        break;
    case Answer::version:
        EXPECT_EQ(r.how, "exit") << show(r);
        EXPECT_EQ(r.status, 0) << show(r);
        EXPECT_EQ(r.out, std::string("compute_bench ") + CB_VERSION + "\n") << show(r);
        EXPECT_EQ(r.err, "") << show(r);
        break;
    case Answer::refused: expect_early_error(r, usage); break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Options,
    ::testing::Values(OptionCase{"Help", {"--help"}, Answer::help},
                      OptionCase{"ShortHelp", {"-h"}, Answer::help},
                      OptionCase{"HelpAfterConfig", {"a.txt", "--help"}, Answer::help},
                      OptionCase{"HelpAfterCaps", {"caps", "-h"}, Answer::help},
                      OptionCase{"Version", {"--version"}, Answer::version},
                      OptionCase{"VersionBeforeUnknown", {"--version", "-x"}, Answer::version},
                      // the first option decides
                      OptionCase{"UnknownBeforeHelp", {"-x", "--help"}, Answer::refused},
                      OptionCase{"UnknownShort", {"-x"}, Answer::refused},
                      OptionCase{"UnknownLong", {"--foo"}, Answer::refused},
                      OptionCase{"DoubleDashAlone", {"--"}, Answer::refused},
                      OptionCase{"HelpWithOneDash", {"-help"}, Answer::refused},
                      OptionCase{"HelpInCapitals", {"--HELP"}, Answer::refused},
                      OptionCase{"HelpWithValue", {"--help=1"}, Answer::refused},
                      OptionCase{"ShortVersionIsNotOne", {"-v"}, Answer::refused},
                      OptionCase{"AbbreviatedVersion", {"--vers"}, Answer::refused},
                      OptionCase{"NegativeNumber", {"-1"}, Answer::refused},
                      OptionCase{"UnknownAfterCaps", {"caps", "-x"}, Answer::refused},
                      OptionCase{"UnknownAfterConfig", {"a.txt", "--foo"}, Answer::refused}),
    case_name<OptionCase>);

// ---------------------------------------------------------------------------
// The manual page is the reference; --help is its synopsis.

// The text of one top-level section of the page, "# TITLE" to the next.
std::string manual_section(const std::string& title)
{
    const std::string page = read_bytes(CB_MANUAL);
    const size_t at = page.find("\n# " + title + "\n");
    if (at == std::string::npos)
        return "";
    const size_t from = at + title.size() + 4;
    const size_t to = page.find("\n# ", from);
    return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The terms a section defines: its lines that start with bold text.
std::vector<std::string> manual_terms(const std::string& section)
{
    std::vector<std::string> terms;
    std::istringstream in(section);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("**", 0) == 0)
            terms.push_back(l);
    return terms;
}

bool defines(const std::vector<std::string>& terms, const std::string& name)
{
    return std::any_of(terms.begin(), terms.end(), [&](const std::string& t) {
        return t.find("**" + name + "**") != std::string::npos;
    });
}

// Text without Markdown's emphasis and go-md2man's escapes, and without the
// angle brackets --help puts around operands where the page sets them in italics.
std::string plain(std::string s, const char* drop)
{
    s.erase(std::remove_if(s.begin(), s.end(),
                           [&](char ch) { return std::strchr(drop, ch) != nullptr; }),
            s.end());
    return s;
}

// The variables of the settings record, as its source reads them: one the
// program starts to read cannot go without an entry in the page.
std::vector<std::string> settings_variables()
{
    const std::string src = read_bytes(CB_SETTINGS_SOURCE);
    std::vector<std::string> vars;
    const std::regex read_call(R"re(read\("([A-Z_]+)"\))re");
    for (auto m = std::sregex_iterator(src.begin(), src.end(), read_call);
         m != std::sregex_iterator(); ++m)
        vars.push_back((*m)[1]);
    return vars;
}

TEST(Manual, DefinesEveryKeywordAndVariable)
{
    const std::vector<std::string> keywords = manual_terms(manual_section("RUN CONFIG"));
    for (const char* kw : {"buffer", "stage", "define", "spec", "push", "bind", "dispatch", "dump",
                           "expect", "bytes", "flops", "elements", "axis", "require"})
        EXPECT_TRUE(defines(keywords, kw)) << "keyword " << kw;
    const std::vector<std::string> vars = settings_variables();
    ASSERT_NE(std::find(vars.begin(), vars.end(), "RMS_BENCH"), vars.end())
        << "settings.cpp no longer reads as expected";
    const std::vector<std::string> environment = manual_terms(manual_section("ENVIRONMENT"));
    for (const std::string& var : vars)
        EXPECT_TRUE(defines(environment, var)) << "variable " << var;
}

// The usage lines of --help, of compare --help and of plot --help are the
// SYNOPSIS, in order.
TEST(Manual, HelpPrintsTheSynopsis)
{
    std::vector<std::string> synopsis;
    std::istringstream page(manual_section("SYNOPSIS"));
    for (std::string l; std::getline(page, l);)
        if (!l.empty())
            synopsis.push_back(plain(l, "*\\"));
    ASSERT_EQ(synopsis.size(), 9u) << manual_section("SYNOPSIS");

    CaseDir c;
    const Result r = c.run({"--help"}, {}, "renamed-bench");
    ASSERT_EQ(r.status, 0) << show(r);
    std::vector<std::string> usage;
    std::istringstream out(r.out);
    std::string l;
    for (std::getline(out, l);
         l.rfind("usage: renamed-bench ", 0) == 0 || l.rfind("       ", 0) == 0;
         std::getline(out, l)) {
        const size_t name = l.find_first_not_of(' ', l.rfind("usage: ", 0) == 0 ? 7 : 0);
        std::string line = l.substr(name);
        if (line.rfind("renamed-bench", 0) == 0)
            line.replace(0, 13, "compute_bench");
        usage.push_back(plain(line, "<>"));
    }
    EXPECT_EQ(usage, synopsis) << r.out;
    EXPECT_NE(l.find("compute_bench(1)"), std::string::npos)
        << "the line after the synopsis points to the page\n"
        << r.out;

    const Result cmp = c.run({"compare", "--help"}, {}, "renamed-bench");
    ASSERT_EQ(cmp.status, 0) << show(cmp);
    // compare's three forms, each line from the program's name on
    std::istringstream cmp_out(cmp.out);
    for (size_t i = 3; i < 6 && std::getline(cmp_out, l); i++)
        EXPECT_EQ(plain(l.substr(l.find("renamed-bench") + 13).insert(0, "compute_bench"), "<>"),
                  synopsis[i])
            << cmp.out;
    EXPECT_NE(cmp.out.find("compute_bench(1)"), std::string::npos) << cmp.out;

    // plot --help comes from compute_bench_plot, beside the program.
    const Result plot = c.run({"plot", "--help"}, {}, "renamed-bench");
    ASSERT_EQ(plot.status, 0) << show(plot);
    std::istringstream plot_out(plot.out);
    for (size_t i = 6; i < 8 && std::getline(plot_out, l); i++)
        EXPECT_EQ(plain(l.substr(l.find("compute_bench")), "<>"), synopsis[i]) << plot.out;
    EXPECT_NE(plot.out.find("compute_bench(1)"), std::string::npos) << plot.out;
}

// A lone dash is an operand, as before: a file of that name.
TEST(CommandLine, LoneDashIsAPath)
{
    CaseDir c;
    expect_early_error(c.run({"-"}), "cannot open -\n");
    c.write("-", "buffer a 16 ff\ndump a\n");
    expect_ok(c.run({"-"}), line("a", {~0u, ~0u, ~0u, ~0u}));
}

}  // namespace
}  // namespace cb
