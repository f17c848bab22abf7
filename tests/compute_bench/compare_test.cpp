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

// The table for a test across runs (ratios only with one run per side).
std::string runs_table(const std::string& rows, const std::string& rest)
{
    return "point  base median   new median   ratio  verdict\n" + rows + rest;
}

const std::string kOneRunEach = "test: runs as the unit: Student's t on log run medians needs 3 "
                                "per side; 1 base run, 1 new run: ratios only\n";

// One run per side: never faster or slower from passes, whatever they say,
// unless past an explicit floor.
TEST(Compare, OneRunPerSide)
{
    CaseDir c;
    // N=64: 100..119 against 80..99, medians 109.5 and 89.5, no overlap of
    // passes at all; N=128: the same times; N=256 and N=512 in one file
    // each; N=8 refused in the new file; N=16 only 4 passes.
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
    // 128: median of 200..204.75 is 202.375; 16: medians 5.5 and 2.75.
    // geomean of 0.817352 (89.5 / 109.5), 1 and 0.5: cbrt(0.408676) = 0.742
    const std::string notes = "only in base: N=256\n"
                              "not compared: N=8 (new refused)\n"
                              "only in new: N=512\n"
                              "geomean 0.742 over 3 points\n";
    Result r = compare(c, {"base.json", "new.json"});
    EXPECT_EQ(r.out,
              runs_table("N=64       109.500       89.500   0.817  unsure (one run per side)\n"
                         "N=128      202.375      202.375   1.000  unsure (one run per side)\n"
                         "N=16         5.500        2.750   0.500  unsure (one run per side)\n",
                         notes + kOneRunEach))
        << show(r);
    EXPECT_EQ(r.err, "") << show(r);
    EXPECT_EQ(r.status, 0) << show(r);
    // the same with the separator
    Result sep = compare(c, {"base.json", "--", "new.json"});
    EXPECT_EQ(sep.out, r.out) << show(sep);

    // the other way round: still no verdict and status 0
    Result back = compare(c, {"new.json", "base.json"});
    EXPECT_NE(back.out.find("N=64        89.500      109.500   1.223  unsure (one run per side)\n"),
              std::string::npos)
        << show(back);
    EXPECT_EQ(back.status, 0) << show(back);

    // a floor of 20 %: 109.5 > 89.5 * 1.2 = 107.4 and 5.5 > 2.75 * 1.2, but
    // 109.5 is not past 25 % (111.875); geomean cbrt(2 * 1.223464) = 1.348
    const std::string floored = "test: runs as the unit: Student's t on log run medians needs 3 "
                                "per side; 1 base run, 1 new run: verdicts only past --floor 20%\n";
    Result f = compare(c, {"--floor", "20", "new.json", "base.json"});
    EXPECT_EQ(f.out,
              runs_table("N=16         2.750        5.500   2.000  slower (past --floor)\n"
                         "N=128      202.375      202.375   1.000  unsure (one run per side)\n"
                         "N=64        89.500      109.500   1.223  slower (past --floor)\n",
                         "not compared: N=8 (base refused)\n"
                         "only in base: N=512\n"
                         "only in new: N=256\n"
                         "geomean 1.348 over 3 points\n" +
                             floored))
        << show(f);
    EXPECT_EQ(f.status, 1) << show(f);
    Result g = compare(c, {"base.json", "new.json", "--floor=25"});
    EXPECT_NE(g.out.find("N=64       109.500       89.500   0.817  unsure (one run per side)\n"),
              std::string::npos)
        << show(g);
    EXPECT_NE(g.out.find("N=16         5.500        2.750   0.500  faster (past --floor)\n"),
              std::string::npos)
        << show(g);
    EXPECT_EQ(g.status, 0) << show(g);
}

// Three runs per side: per point the runs' medians, Student's t on their
// logarithms.
TEST(Compare, RunsAsTheUnit)
{
    CaseDir c;
    // per run: N=1 at 98, 100, 102 against twice that; N=2 at 90, 100, 110
    // against 95, 100, 105; N=4 at 100 everywhere; N=8 refused in the
    // second new run, so only two new runs have it.
    auto run = [&](const std::string& name, double a, double b, bool refuse) {
        c.write(name, results_json({{"{\"N\": 1}", "ok", {a, a, a}},
                                    {"{\"N\": 2}", "ok", {b, b, b}},
                                    {"{\"N\": 4}", "ok", {100, 100, 100}},
                                    {"{\"N\": 8}", refuse ? "refused" : "ok", {50, 50, 50}}}));
    };
    run("b0.json", 98, 90, false);
    run("b1.json", 100, 100, false);
    run("b2.json", 102, 110, false);
    run("n0.json", 196, 95, false);
    run("n1.json", 200, 100, true);
    run("n2.json", 204, 105, false);
    Result r = compare(c, {"b0.json", "b1.json", "b2.json", "--", "n0.json", "n1.json", "n2.json"});
    // N=1: log difference ln 2 with the same spread: slower; N=2: ±10 %
    // against ±5 %, not significant and the interval past 2 %; N=4: no
    // difference and no spread: same; N=8: two new runs. geomean of 2, 1,
    // 1, 1: 2^(1/4) = 1.189
    EXPECT_EQ(r.out,
              runs_table("N=1        100.000      200.000   2.000  slower\n"
                         "N=2        100.000      100.000   1.000  unsure (run-to-run spread)\n"
                         "N=4        100.000      100.000   1.000  same\n"
                         "N=8         50.000       50.000   1.000  unsure (too few runs)\n",
                         "geomean 1.189 over 4 points\n"
                         "test: runs as the unit: Student's t on log run medians, α = 0.01 "
                         "(3 base runs, 3 new runs)\n"))
        << show(r);
    EXPECT_EQ(r.err, "") << show(r);
    EXPECT_EQ(r.status, 1) << show(r);
    // the sides swapped: N=1 is faster, and nothing fails
    Result back =
        compare(c, {"n0.json", "n1.json", "n2.json", "--", "b0.json", "b1.json", "b2.json"});
    EXPECT_NE(back.out.find("N=1        200.000      100.000   0.500  faster\n"), std::string::npos)
        << show(back);
    EXPECT_EQ(back.status, 0) << show(back);
    // two runs against three: too few for the test, on every point
    Result two = compare(c, {"b0.json", "b1.json", "--", "n0.json", "n1.json", "n2.json"});
    EXPECT_NE(two.out.find("N=1         99.000      200.000   2.020  unsure (too few runs)\n"),
              std::string::npos)
        << show(two);
    EXPECT_NE(two.out.find("; 2 base runs, 3 new runs: ratios only\n"), std::string::npos)
        << show(two);
    EXPECT_EQ(two.status, 0) << show(two);
}

// A document with declared axes around the points of results_json.
std::string with_axes(const std::string& axes, const std::vector<JPoint>& points)
{
    std::string s = results_json(points);
    return "{\"schema\": 1, \"axes\": " + axes + ", " + s.substr(s.find("\"points\": ["));
}

// Inside one document along one axis: the pass-level rank test, each point
// against the base value's point with the same other axes.
TEST(Compare, AlongAnAxis)
{
    CaseDir c;
    // WG=64: 100..119; WG=128: 80..99 (separated: faster); WG=256: the same
    // times as WG=64 (p = 1, and its interval, ranks 6 and 15: 105 and 114,
    // reaches past 2 % of 109.5: unsure); N=2 has no WG=64 point.
    c.write("run.json",
            with_axes("[{\"name\": \"N\", \"values\": [1, 2]}, {\"name\": \"WG\", \"values\": [64, "
                      "128, 256]}]",
                      {{"{\"N\": 1, \"WG\": 64}", "ok", steps(20, 100, 1)},
                       {"{\"N\": 1, \"WG\": 128}", "ok", steps(20, 80, 1)},
                       {"{\"N\": 1, \"WG\": 256}", "ok", steps(20, 100, 1)},
                       {"{\"N\": 2, \"WG\": 128}", "ok", steps(20, 80, 1)},
                       {"{\"N\": 2, \"WG\": 256}", "refused", {}}}));
    const std::string head = "point       base median   new median   ratio  verdict\n";
    Result r = compare(c, {"run.json", "--by", "WG"});
    EXPECT_EQ(r.out, head + "N=1,WG=128      109.500       89.500   0.817  faster\n"
                            "N=1,WG=256      109.500      109.500   1.000  unsure (overlapping "
                            "spread)\n"
                            "not compared: N=2,WG=128 (no WG=64 point)\n"
                            "not compared: N=2,WG=256 (no WG=64 point)\n"
                            "geomean 0.904 over 2 points\n"
                            "test: passes within one run: Mann-Whitney U, α = 0.01, each point "
                            "against WG=64\n")
        << show(r);
    EXPECT_EQ(r.status, 0) << show(r);
    // against WG=128: WG=64 and WG=256 slower, status 1; N=2's WG=256 refused
    Result b = compare(c, {"run.json", "--by=WG", "--base", "128"});
    EXPECT_NE(b.out.find("N=1,WG=64        89.500      109.500   1.223  slower\n"),
              std::string::npos)
        << show(b);
    EXPECT_NE(b.out.find("not compared: N=2,WG=256 (new refused)\n"), std::string::npos) << show(b);
    EXPECT_EQ(b.status, 1) << show(b);

    // A name axis: values are strings, and --base names one as written.
    c.write("names.json",
            results_json({{"{\"KERNEL\": \"reduce.comp\"}", "ok", steps(10, 100, 1)},
                          {"{\"KERNEL\": \"reduce_sg.comp\"}", "ok", steps(10, 50, 1)}}));
    Result n = compare(c, {"names.json", "--by", "KERNEL", "--base", "reduce_sg.comp"});
    // medians 104.5 and 54.5, complete separation of 10 and 10
    EXPECT_EQ(n.out, "point               base median   new median   ratio  verdict\n"
                     "KERNEL=reduce.comp       54.500      104.500   1.917  slower\n"
                     "geomean 1.917 over 1 point\n"
                     "test: passes within one run: Mann-Whitney U, α = 0.01, each point against "
                     "KERNEL=reduce_sg.comp\n")
        << show(n);
    EXPECT_EQ(n.status, 1) << show(n);
    // no --base and no axes list: the first value the points hold
    Result first = compare(c, {"names.json", "--by", "KERNEL"});
    EXPECT_NE(first.out.find("KERNEL=reduce_sg.comp      104.500       54.500   0.522  faster\n"),
              std::string::npos)
        << show(first);

    struct Bad {
        std::vector<std::string> args;
        std::string err;
    };
    for (const Bad& k : std::vector<Bad>{
             {{"run.json", "--by", "X"},
              "compare: --by X: no axis X in the document (its axes: N, WG)\n"},
             {{"run.json", "--by", "WG", "--base", "48"},
              "compare: --base 48: no value 48 of WG (its values: 64, 128, 256)\n"},
             {{"names.json", "--by", "N"},
              "compare: --by N: no axis N in the document (it has no axes)\n"},
         }) {
        Result e = compare(c, k.args);
        EXPECT_EQ(e.out, "") << show(e);
        EXPECT_EQ(e.err, k.err) << show(e);
        EXPECT_EQ(e.status, 2) << show(e);
    }
}

// Nothing to compare: the notes, one line on standard error, status 2.
TEST(Compare, NoComparedPoint)
{
    CaseDir c;
    c.write("a.json", results_json({{"{\"N\": 1}", "ok", {1, 2, 3}}}));
    c.write("b.json", results_json({{"{\"N\": 2}", "ok", {1, 2, 3}}}));
    c.write("r.json", results_json({{"{\"N\": 1}", "refused", {}}}));
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    for (const Case& k : std::vector<Case>{
             {{"a.json", "b.json"}, "only in base: N=1\nonly in new: N=2\n"},
             {{"a.json", "r.json"}, "not compared: N=1 (new refused)\n"},
         }) {
        Result r = compare(c, k.args);
        EXPECT_EQ(r.out, k.out) << show(r);
        EXPECT_EQ(r.err, "compare: no point is ok and timed on both sides\n") << show(r);
        EXPECT_EQ(r.status, 2) << show(r);
    }
}

// 1 % slower in every run: significant, but under the default 2 %; a
// smaller minimum effect makes it a regression.
TEST(Compare, MinimumEffect)
{
    CaseDir c;
    const std::vector<double> base_medians = {99.9, 100, 100.1};
    for (size_t i = 0; i < 3; i++) {
        c.write("a" + std::to_string(i) + ".json", results_json({{"{}", "ok", {base_medians[i]}}}));
        c.write("b" + std::to_string(i) + ".json",
                results_json({{"{}", "ok", {base_medians[i] + 1}}}));
    }
    const std::vector<std::string> files = {"a0.json", "a1.json", "a2.json", "--",
                                            "b0.json", "b1.json", "b2.json"};
    const std::string last = "geomean 1.010 over 1 point\n"
                             "test: runs as the unit: Student's t on log run medians, α = 0.01 (3 "
                             "base runs, 3 new runs)\n";
    const std::string same = "point  base median   new median   ratio  verdict\n"
                             "-          100.000      101.000   1.010  same\n" +
                             last;
    const std::string slower = "point  base median   new median   ratio  verdict\n"
                               "-          100.000      101.000   1.010  slower\n" +
                               last;
    auto with = [&](std::vector<std::string> before, const std::vector<std::string>& after) {
        before.insert(before.end(), files.begin(), files.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    struct Case {
        std::vector<std::string> args;
        std::string out;
        int status;
    };
    const std::vector<Case> cases = {
        {with({}, {}), same, 0},
        {with({}, {"--min-effect", "1.5"}), same, 0},
        {with({"--min-effect", "0.5"}, {}), slower, 1},
        {with({"--min-effect=0.5"}, {}), slower, 1},
        {with({}, {"--min-effect", "0"}), slower, 1},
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
    // medians 14.5, one run per side
    EXPECT_EQ(r.out, "point      base median   new median   ratio  verdict\n"
                     "WG=64,N=1       14.500       14.500   1.000  unsure (one run per side)\n"
                     "geomean 1.000 over 1 point\n" +
                         kOneRunEach)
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
        " compare <base.json> <new.json> [--min-effect <percent>] [--floor <percent>] [--markdown "
        "<file>]\n";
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
        {{"ok.json", "ok.json", "--floor", "0"},
         "compare: --floor takes a positive percentage, not 0\n"},
        {{"ok.json", "ok.json", "--floor=5%"},
         "compare: --floor takes a positive percentage, not 5%\n"},
        // the separator: once, with a file on each side
        {{"ok.json", "--"}, usage},
        {{"--", "ok.json"}, usage},
        {{"ok.json", "--", "ok.json", "--", "ok.json"}, usage},
        // --by: one document, no separator, no floor; --base only with --by
        {{"ok.json", "ok.json", "--by", "N"}, usage},
        {{"ok.json", "--", "ok.json", "--by", "N"}, usage},
        {{"ok.json", "--by", "N", "--floor", "5"}, usage},
        {{"ok.json", "ok.json", "--base", "1"}, usage},
        {{"ok.json", "--by"}, usage},
        {{"ok.json", "--", "missing.json"}, "compare: cannot open missing.json\n"},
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
// as a list; the geometric mean in words; the test as the last line.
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
            } else if (l.rfind("test: ", 0) == 0) {
                want += "\n" + l + "\n";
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
        const std::string p = kProgram;
        EXPECT_EQ(r.out, "usage: " + p +
                             " compare <base.json> <new.json> [--min-effect <percent>] [--floor "
                             "<percent>] [--markdown <file>]\n"
                             "       " +
                             p +
                             " compare <base.json>... -- <new.json>... [--min-effect <percent>] "
                             "[--floor <percent>] [--markdown <file>]\n"
                             "       " +
                             p +
                             " compare <run.json> --by NAME [--base VALUE] [--min-effect "
                             "<percent>] [--markdown <file>]\n"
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
    // one run per side: the ratio 1 and no verdict
    Result r = compare(c, {"a.json", "a.json"});
    EXPECT_EQ(r.status, 0) << show(r);
    const std::vector<std::string> l = out_lines(r.out);
    ASSERT_EQ(l.size(), 5u) << show(r);
    static const std::regex row("G=[12] +([0-9]+\\.[0-9]{3}) +\\1 +1\\.000  unsure \\(one run per "
                                "side\\)\n");
    EXPECT_TRUE(std::regex_match(l[1], row)) << show(r);
    EXPECT_TRUE(std::regex_match(l[2], row)) << show(r);
    EXPECT_EQ(l[3], "geomean 1.000 over 2 points\n") << show(r);
    EXPECT_EQ(l[4], kOneRunEach) << show(r);
    // the same run three times per side: no spread, no difference: same
    Result three = compare(c, {"a.json", "a.json", "a.json", "--", "a.json", "a.json", "a.json"});
    EXPECT_EQ(three.status, 0) << show(three);
    static const std::regex same("G=[12] +([0-9]+\\.[0-9]{3}) +\\1 +1\\.000  same\n");
    const std::vector<std::string> t = out_lines(three.out);
    ASSERT_EQ(t.size(), 5u) << show(three);
    EXPECT_TRUE(std::regex_match(t[1], same)) << show(three);
    EXPECT_TRUE(std::regex_match(t[2], same)) << show(three);
    // along G inside the run: G=2 against G=1, by the passes
    Result by = compare(c, {"a.json", "--by", "G"});
    EXPECT_LE(by.status, 1) << show(by);
    const std::vector<std::string> b = out_lines(by.out);
    ASSERT_EQ(b.size(), 4u) << show(by);
    EXPECT_TRUE(
        std::regex_match(b[1], std::regex("G=2 +[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3} +[0-9]+"
                                          "\\.[0-9]{3}  [a-z]+( \\([a-z ]+\\))?\n")))
        << show(by);
    EXPECT_EQ(b[3], "test: passes within one run: Mann-Whitney U, α = 0.01, each point against "
                    "G=1\n")
        << show(by);
}

}  // namespace
}  // namespace cb
