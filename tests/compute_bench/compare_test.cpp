// End-to-end tests of compute_bench. compute_bench compare.

#include "runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// compute_bench compare: two --json documents point by point; no device.

// A --json document with points {axes, status, timing.times}.
struct JPoint {
    std::string axes;  // JSON object text
    std::string status;
    std::vector<double> times;
};

std::string results_json(const std::vector<JPoint>& points)
{
    std::ostringstream s;
    s << "{\"schema\": 1, \"tool\": \"compute_bench\", \"version\": \"0.1.0\", \"extra\": [1, 2], "
         "\"points\": [";
    for (size_t i = 0; i < points.size(); ++i) {
        const JPoint& p = points[i];
        s << (i ? ", " : "") << "{\"axes\": " << p.axes << ", \"status\": \"" << p.status << "\"";
        if (p.status == "ok") {
            s << ", \"timing\": {\"passes\": " << p.times.size()
              << ", \"unknown\": true, \"times\": [";
            for (size_t k = 0; k < p.times.size(); ++k)
                s << (k ? ", " : "") << p.times[k];
            s << "]}";
        } else {
            s << ", \"reason\": \"too big\"";
        }
        s << "}";
    }
    s << "]}\n";
    return s.str();
}

std::vector<double> steps(size_t n, double from, double step)
{
    std::vector<double> v;
    for (size_t i = 0; i < n; ++i)
        v.push_back(from + step * static_cast<double>(i));
    return v;
}

// compare's own runs: no device line, nothing but the table or one line.
Result compare(const CaseDir& c, std::vector<std::string> args)
{
    args.insert(args.begin(), "compare");
    return c.run(args);
}

TEST(Compare, TableOfVerdicts)
{
    CaseDir c;
    // N=64: 100..119 against 80..99, medians 109.5 and 89.5, no overlap;
    // N=128: the same times; N=256 and N=512 in one file each; N=8 refused
    // in the new file; N=16 only 4 passes.
    c.write("base.json", results_json({{"{\"N\": 64}", "ok", steps(20, 100, 1)},
                                       {"{\"N\": 128}", "ok", steps(20, 200, 0.25)},
                                       {"{\"N\": 256}", "ok", steps(5, 1, 1)},
                                       {"{\"N\": 8}", "ok", steps(5, 1, 1)},
                                       {"{\"N\": 16}", "ok", {4, 5, 6, 7}}}));
    c.write("new.json", results_json({{"{\"N\": 16}", "ok", {2, 2.5, 3, 3.5}},
                                      {"{\"N\": 8}", "refused", {}},
                                      {"{\"N\": 128}", "ok", steps(20, 200, 0.25)},
                                      {"{\"N\": 512}", "ok", steps(5, 1, 1)},
                                      {"{\"N\": 64}", "ok", steps(20, 80, 1)}}));
    Result r = compare(c, {"base.json", "new.json"});
    // 128: median of 200..204.75 is 202.375; 16: medians 5.5 and 2.75.
    // geomean of 0.817352 (89.5 / 109.5), 1 and 0.5: cbrt(0.408676) = 0.742
    EXPECT_EQ(r.out, "point  base median   new median   ratio  verdict\n"
                     "N=64       109.500       89.500   0.817  faster\n"
                     "N=128      202.375      202.375   1.000  same\n"
                     "N=16         5.500        2.750   0.500  unsure (too few passes)\n"
                     "only in base: N=256\n"
                     "not compared: N=8 (new refused)\n"
                     "only in new: N=512\n"
                     "geomean 0.742 over 3 points\n")
        << show(r);
    EXPECT_EQ(r.err, "") << show(r);
    EXPECT_EQ(r.status, 0) << show(r);

    // the other way round: N=64 is slower, and the status says so
    Result back = compare(c, {"new.json", "base.json"});
    EXPECT_NE(back.out.find("N=64        89.500      109.500   1.223  slower\n"), std::string::npos)
        << show(back);
    EXPECT_NE(back.out.find("not compared: N=8 (base refused)\n"), std::string::npos) << show(back);
    EXPECT_EQ(back.status, 1) << show(back);
}

// 1 % slower in every pass: significant, but under the default 2 %; a
// smaller minimum effect makes it a regression.
TEST(Compare, MinimumEffect)
{
    CaseDir c;
    c.write("a.json", results_json({{"{}", "ok", steps(20, 100, 0.01)}}));
    c.write("b.json", results_json({{"{}", "ok", steps(20, 101, 0.01)}}));
    // medians 100.095 and 101.095: 1.00999
    const std::string same = "point  base median   new median   ratio  verdict\n"
                             "-          100.095      101.095   1.010  same\n"
                             "geomean 1.010 over 1 point\n";
    const std::string slower = "point  base median   new median   ratio  verdict\n"
                               "-          100.095      101.095   1.010  slower\n"
                               "geomean 1.010 over 1 point\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const std::vector<Case> cases = {
        {{"a.json", "b.json"}, same, 0},
        {{"a.json", "b.json", "--min-effect", "1.5"}, same, 0},
        {{"--min-effect", "0.5", "a.json", "b.json"}, slower, 1},
        {{"a.json", "--min-effect=0.5", "b.json"}, slower, 1},
        {{"a.json", "b.json", "--min-effect", "0"}, slower, 1},
    };
    for (const Case& k : cases) {
        std::string label;
        for (const std::string& a : k.args)
            label += a + " ";
        SCOPED_TRACE(label);
        Result r = compare(c, k.args);
        EXPECT_EQ(r.out, k.out) << show(r);
        EXPECT_EQ(r.err, "") << show(r);
        EXPECT_EQ(r.status, k.status) << show(r);
    }
}

// Points match by their axes, whatever the order of the names.
TEST(Compare, AxesInAnyOrder)
{
    CaseDir c;
    c.write("a.json", results_json({{"{\"WG\": 64, \"N\": 1}", "ok", steps(10, 10, 1)}}));
    c.write("b.json", results_json({{"{\"N\": 1, \"WG\": 64}", "ok", steps(10, 10, 1)}}));
    Result r = compare(c, {"a.json", "b.json"});
    // medians 14.5; ranks 2 and 9 (11 and 18) are not within 2 % of 14.5
    EXPECT_EQ(r.out, "point      base median   new median   ratio  verdict\n"
                     "WG=64,N=1       14.500       14.500   1.000  unsure (overlapping spread)\n"
                     "geomean 1.000 over 1 point\n")
        << show(r);
    EXPECT_EQ(r.status, 0) << show(r);
}

// Unreadable input: one line, status 2 (1 means a slower point).
TEST(Compare, Trouble)
{
    CaseDir c;
    c.write("ok.json", results_json({{"{}", "ok", {1, 2, 3}}}));
    c.write("text.json", "bench 12.000\n");
    c.write("schema2.json", "{\"schema\": 2, \"points\": []}");
    c.write("noschema.json", "{\"points\": []}");
    c.write("tool.json", "{\"schema\": 1, \"tool\": \"backend_check\", \"points\": []}");
    c.write("nopoints.json", "{\"schema\": 1}");
    c.write("noaxes.json", "{\"schema\": 1, \"points\": [{\"status\": \"ok\"}]}");
    c.write("badtime.json", "{\"schema\": 1, \"points\": [{\"axes\": {}, \"status\": \"ok\", "
                            "\"timing\": {\"times\": [1, -2]}}]}");
    c.write("array.json", "[1, 2]");
    c.write("huge.json", "{\"schema\": 1, \"points\": [{\"axes\": {}, \"status\": \"ok\", "
                         "\"timing\": {\"times\": [1e999]}}]}");
    fs::create_directory(c.dir() / "dir.json");
    const std::string usage =
        std::string("usage: ") + kProgram +
        " compare <base.json> <new.json> [--min-effect <percent>] [--markdown <file>]\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"missing.json", "ok.json"}, "compare: cannot open missing.json\n"},
        {{"ok.json", "dir.json"}, "compare: cannot open dir.json\n"},
        // "bench 12.000": no JSON value starts with 'b', the first byte
        {{"text.json", "ok.json"}, "compare: text.json: not JSON (byte 1)\n"},
        {{"ok.json", "schema2.json"},
         "compare: schema2.json: schema 2 is not the schema 1 this program reads\n"},
        {{"noschema.json", "ok.json"},
         "compare: noschema.json: not a compute_bench result (no schema)\n"},
        // past a double's range: nlohmann's own words after ours
        {{"ok.json", "huge.json"},
         "compare: huge.json: not JSON we can read ([json.exception.out_of_range.406] number "
         "overflow parsing '1e999')\n"},
        {{"array.json", "ok.json"},
         "compare: array.json: not a compute_bench result (no schema)\n"},
        {{"tool.json", "ok.json"},
         "compare: tool.json: a result of \"backend_check\", not of compute_bench\n"},
        {{"nopoints.json", "ok.json"}, "compare: nopoints.json: no points array\n"},
        {{"noaxes.json", "ok.json"},
         "compare: noaxes.json: point 1: needs an axes object and a status\n"},
        {{"badtime.json", "ok.json"},
         "compare: badtime.json: point 1: a pass time that is not a number of µs: -2\n"},
        {{}, usage},
        {{"ok.json"}, usage},
        {{"ok.json", "ok.json", "ok.json"}, usage},
        {{"ok.json", "ok.json", "--min-effect"}, usage},
        {{"ok.json", "ok.json", "--fast"}, usage},
        {{"ok.json", "ok.json", "--markdown"}, usage},
        {{"ok.json", "ok.json", "--markdown", ""}, usage},
        {{"ok.json", "ok.json", "--markdown="}, usage},
        {{"ok.json", "ok.json", "--min-effect", "abc"},
         "compare: --min-effect takes a percentage below 100, not abc\n"},
        {{"ok.json", "ok.json", "--min-effect=-1"},
         "compare: --min-effect takes a percentage below 100, not -1\n"},
        {{"ok.json", "ok.json", "--min-effect", "100"},
         "compare: --min-effect takes a percentage below 100, not 100\n"},
    };
    for (const Case& k : cases) {
        std::string label;
        for (const std::string& a : k.args)
            label += a + " ";
        SCOPED_TRACE(label);
        Result r = compare(c, k.args);
        EXPECT_EQ(r.out, "") << show(r);
        EXPECT_EQ(r.err, k.err) << show(r);
        EXPECT_EQ(r.status, 2) << show(r);
    }
}

// --markdown: the same table as standard output's, row by row: the point,
// both medians and the ratio as cells, the verdict in the last; the notes
// as a list; the geometric mean in words.
TEST(Compare, MarkdownOfTheTable)
{
    CaseDir c;
    c.write("base.json", results_json({{"{\"N\": 64}", "ok", steps(20, 100, 1)},
                                       {"{\"N\": 16}", "ok", {4, 5, 6, 7}},
                                       {"{\"N\": 8}", "ok", steps(5, 1, 1)},
                                       {"{\"N\": 256}", "ok", steps(5, 1, 1)}}));
    c.write("new.json", results_json({{"{\"N\": 16}", "ok", {2, 2.5, 3, 3.5}},
                                      {"{\"N\": 8}", "refused", {}},
                                      {"{\"N\": 64}", "ok", steps(20, 80, 1)}}));
    for (const std::vector<std::string>& opt : {std::vector<std::string>{"--markdown", "t.md"},
                                                std::vector<std::string>{"--markdown=t.md"}}) {
        std::vector<std::string> args{"base.json", "new.json"};
        args.insert(args.end(), opt.begin(), opt.end());
        const Result r = compare(c, args);
        ASSERT_EQ(r.status, 0) << show(r);  // no point is slower
        std::string want = "| Point | Base median [µs] | New median [µs] | Ratio | Verdict "
                           "|\n|:---|---:|---:|---:|:---|\n";
        std::istringstream out(r.out);
        std::string l;
        std::getline(out, l);  // the header
        const std::regex row(R"((\S+) +(\S+) +(\S+) +(\S+)  (.+))");
        const std::regex geomean(R"(geomean (\S+) over (.+))");
        std::smatch m;
        bool notes = false;
        while (std::getline(out, l)) {
            if (std::regex_match(l, m, geomean)) {
                want +=
                    "\nGeometric mean of the ratios: " + m[1].str() + " over " + m[2].str() + "\n";
            } else if (l.rfind("only in", 0) == 0 || l.rfind("not compared", 0) == 0) {
                want += (notes ? "- " : "\n- ") + l + "\n";
                notes = true;
            } else {
                ASSERT_TRUE(std::regex_match(l, m, row)) << l;
                want += "| " + m[1].str() + " | " + m[2].str() + " | " + m[3].str() + " | " +
                        m[4].str() + " | " + m[5].str() + " |\n";
            }
        }
        EXPECT_EQ(read_bytes((c.dir() / "t.md").string()), want) << show(r);
        fs::remove(c.dir() / "t.md");
    }
    // A file that cannot be written: after the table, one line, status 2.
    fs::create_directory(c.dir() / "dir.md");
    const Result r = compare(c, {"base.json", "new.json", "--markdown", "dir.md"});
    EXPECT_EQ(r.status, 2) << show(r);
    EXPECT_EQ(r.err, "compare: cannot write dir.md\n") << show(r);
}

// --help anywhere among compare's arguments: the usage line, status 0.
TEST(Compare, Help)
{
    CaseDir c;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"a.json", "-h", "b.json"}}) {
        Result r = compare(c, args);
        EXPECT_EQ(
            r.out,
            std::string("usage: ") + kProgram +
                " compare <base.json> <new.json> [--min-effect <percent>] [--markdown <file>]\n"
                "The verdicts, the table and the exit status: see compute_bench(1).\n")
            << show(r);
        EXPECT_EQ(r.err, "") << show(r);
        EXPECT_EQ(r.status, 0) << show(r);
    }
}

// A real run's document against itself: every point compared, none slower.
TEST(Compare, RealRunAgainstItself)
{
    CaseDir c;
    c.write("run.txt", c.subst("axis G 1 2\nbuffer o 16 zero\nbuffer s 1024 zero\nstage "
                               "@SHADERS@/spin.spv 0 0\npush 100\nbind o s\n"
                               "dispatch $G 1 1\n"));
    Result j = c.run({"--json", "a.json", "run.txt"}, {{"RMS_BENCH", "20"}});
    ASSERT_EQ(j.status, 0) << show(j);
    Result r = compare(c, {"a.json", "a.json"});
    EXPECT_EQ(r.status, 0) << show(r);
    const std::vector<std::string> l = out_lines(r.out);
    ASSERT_EQ(l.size(), 4u) << show(r);
    // the same times: ratio 1; same or unsure as the spread allows
    static const std::regex row(
        "G=[12] +([0-9]+\\.[0-9]{3}) +\\1 +1\\.000  (same|unsure \\(overlapping spread\\))\n");
    EXPECT_TRUE(std::regex_match(l[1], row)) << show(r);
    EXPECT_TRUE(std::regex_match(l[2], row)) << show(r);
    EXPECT_EQ(l[3], "geomean 1.000 over 2 points\n") << show(r);
}

}  // namespace
}  // namespace cb
