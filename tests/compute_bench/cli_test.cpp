// End-to-end tests of compute_bench. The command line: operands, options,
// --help and --version.

#include "runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Command line

TEST(CommandLine, NoArgumentPrintsUsageWithArgv0) {
  CaseDir c;
  expect_early_error(c.run({}), std::string("usage: ") + kProgram + " [-a NAME=v1,v2,...]... [--json <file>] <config.txt|caps>\n");
  // argv[0] is printed as given, not a fixed program name.
  expect_early_error(c.run({}, {}, "renamed-bench"), "usage: renamed-bench [-a NAME=v1,v2,...]... [--json <file>] <config.txt|caps>\n");
}

TEST(CommandLine, TwoArgumentsPrintUsage) {
  CaseDir c;
  c.write("a.txt", "buffer a 16 zero\ndump a\n");
  const std::string usage = std::string("usage: ") + kProgram + " [-a NAME=v1,v2,...]... [--json <file>] <config.txt|caps>\n";
  expect_early_error(c.run({"a.txt", "a.txt"}), usage);
  expect_early_error(c.run({"caps", "extra"}), usage);
  expect_early_error(c.run({"caps", "caps"}), usage);
}

TEST(CommandLine, MissingConfigCannotBeOpened) {
  CaseDir c;
  expect_early_error(c.run({"nope.txt"}), "cannot open nope.txt\n");
  expect_early_error(c.run({c.subst("@DIR@/nope.txt")}), c.subst("cannot open @DIR@/nope.txt\n"));
  expect_early_error(c.run({""}), "cannot open \n");
  // Only the exact word is the capability report; other spellings are paths.
  expect_early_error(c.run({"CAPS"}), "cannot open CAPS\n");
  expect_early_error(c.run({"Caps"}), "cannot open Caps\n");
  expect_early_error(c.run({"caps "}), "cannot open caps \n");
}

TEST(CommandLine, ConfigNamedCapsNeedsAnotherPathForm) {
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

TEST_P(Options, AnsweredWithoutOpeningDevice) {
  CaseDir c;
  // Files of those names exist, so that no case passes by "cannot open".
  for (const std::string& a : GetParam().args)
    if (a.find('/') == std::string::npos) c.write(a, "buffer a 16 ff\ndump a\n");
  const Result r = c.run(GetParam().args, {}, "renamed-bench");
  const std::string usage = "usage: renamed-bench [-a NAME=v1,v2,...]... [--json <file>] <config.txt|caps>\n";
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
    case Answer::refused:
      expect_early_error(r, usage);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Options,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, Answer::help},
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

// The summary names every keyword and every variable the program reads.
TEST(CommandLine, HelpListsKeywordsAndVariables) {
  CaseDir c;
  const Result r = c.run({"--help"});
  ASSERT_EQ(r.status, 0) << show(r);
  for (const char* kw : {"buffer", "stage", "define", "spec", "push", "bind", "dispatch", "dump", "expect", "bytes",
                         "flops", "elements"})
    EXPECT_NE(r.out.find(std::string("\n  ") + kw + " "), std::string::npos) << "keyword " << kw << "\n" << r.out;
  for (const char* var : {"RMS_DEVICE", "RMS_BENCH", "RMS_WARMUP", "RMS_BENCH_STATS", "RMS_VALIDATE", "RMS_TIMEOUT",
                          "RMS_BENCH_NOISE", "RMS_BENCH_TIME", "RMS_BENCH_COLD", "RMS_FLUSH_BYTES", "RMS_PEAK_BYTES"})
    EXPECT_NE(r.out.find(std::string("\n  ") + var + "="), std::string::npos) << "variable " << var << "\n" << r.out;
  for (const char* sub : {"peak", "compare"})
    EXPECT_NE(r.out.find(std::string("\n  compute_bench ") + sub), std::string::npos) << sub << "\n" << r.out;
}

// A lone dash is an operand, as before: a file of that name.
TEST(CommandLine, LoneDashIsAPath) {
  CaseDir c;
  expect_early_error(c.run({"-"}), "cannot open -\n");
  c.write("-", "buffer a 16 ff\ndump a\n");
  expect_ok(c.run({"-"}), line("a", {~0u, ~0u, ~0u, ~0u}));
}

}  // namespace
}  // namespace cb
