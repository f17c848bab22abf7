// End-to-end tests of compute_bench. Sweeps: axes, expressions and require,
// run in one process.

#include "runner.h"
#include "tables.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Sweeps: axes, expressions and require expand one config into points, run
// in one process on one device.

const std::string kSweepStage = "stage @SOURCES@/sweep.comp 0 0\n";

struct SweepCase {
    std::string name;
    std::vector<std::string> args;  // before run.txt
    std::string config;
    std::string out;
    int status;
};

class Sweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, PrintsEachPoint)
{
    CaseDir c;
    const SweepCase& k = GetParam();
    SCOPED_TRACE("config:\n" + k.config);
    c.write("run.txt", c.subst(k.config));
    std::vector<std::string> args = k.args;
    args.push_back("run.txt");
    Result r = c.run(args);
    EXPECT_EQ(r.status, k.status) << show(r);
    EXPECT_EQ(r.out, c.subst(k.out)) << show(r);
    expect_device_line(r);
}

const std::string kRefused2048 =
    "refused: stage 1 (@SOURCES@/sweep.comp): workgroup size 2048 1 1: x exceeds the device's "
    "maxComputeWorkGroupSize of 1024\n";

INSTANTIATE_TEST_SUITE_P(
    Points, Sweep,
    ::testing::Values(
        // First axis slowest; a define, spec constants, a push word and a
        // buffer size from axes; a point the checks refuse, in the middle,
        // does not stop the others.
        SweepCase{"AxesEverywhere",
                  {},
                  "axis WG 64 2048 128\naxis E 1 0x10\nbuffer out {8 * 4} zero\n" + kSweepStage +
                      "define E=$E\nspec $WG {$WG / 2}\npush {$WG + $E}\nbind out\ndispatch 1 1 "
                      "1\ndump out\n",
                  "# WG=64 E=1\n" + sweep_dump(64, 1, 32, 65) + "# WG=64 E=16\n" +
                      sweep_dump(64, 16, 32, 80) + "# WG=2048 E=1 " + kRefused2048 +
                      "# WG=2048 E=16 " + kRefused2048 + "# WG=128 E=1\n" +
                      sweep_dump(128, 1, 64, 129) + "# WG=128 E=16\n" +
                      sweep_dump(128, 16, 64, 144),
                  0},
        // -a replaces the values: one point; the buffer's size follows.
        SweepCase{"OverrideOnePoint",
                  {"-a", "WG=128", "-a", "E=3"},
                  "axis WG 64 2048 128\naxis E 1 0x10\nbuffer out {$E * 4 + 8} zero\n" +
                      kSweepStage +
                      "define E=$E\nspec $WG\npush $E\nbind out\ndispatch 1 1 1\ndump out\n",
                  "# WG=128 E=3\n" + sweep_dump(128, 3, 0, 3, 5),
                  0},
        // require keeps A*B <= 4 except A = 3: (1,1) (1,2) (2,1) (2,2) (4,1).
        SweepCase{
            "Require",
            {},
            "axis A 1 2 3 4\naxis B 1 2\nrequire $A * $B <= 4 && $A != 3\nbuffer out 32 zero\n" +
                kSweepStage + "spec 1 $A\npush $B\nbind out\ndispatch 1 1 1\ndump out\n",
            "# A=1 B=1\n" + sweep_dump(1, 0, 1, 1) + "# A=1 B=2\n" + sweep_dump(1, 0, 1, 2) +
                "# A=2 B=1\n" + sweep_dump(1, 0, 2, 1) + "# A=2 B=2\n" + sweep_dump(1, 0, 2, 2) +
                "# A=4 B=1\n" + sweep_dump(1, 0, 4, 1),
            0},
        // Division rounds down, % goes with it; min, max, cdiv; hex values.
        // -7/2 = -4, so 10 + -4 = 6; -7 % 3 = 2; cdiv(7, 2) = 4.
        SweepCase{"Arithmetic",
                  {},
                  "axis N -7\nbuffer out 32 zero\n" + kSweepStage +
                      "spec {max(min($N, 3), 2)} {10 + $N / 2}\ndefine E={$N % 3}\n"
                      "push {cdiv(0 - $N, 2) * 0x10}\nbind out\ndispatch 1 1 1\ndump out\n",
                  "# N=-7\n" + sweep_dump(2, 2, 6, 0x40),
                  0},
        // Out of range or no value: that point is refused with the
        // expression and the values, the others run.
        SweepCase{"ValuesOutOfRange",
                  {},
                  "axis A 1 3 0\nbuffer out 32 zero\n" + kSweepStage +
                      "spec 1 {2 - $A}\npush {4 / $A}\nbind out\ndispatch 1 1 1\ndump out\n",
                  "# A=1\n" + sweep_dump(1, 0, 1, 4) +
                      "# A=3 refused: spec {2 - $A}: -1 is outside 0..4294967295 (A=3)\n"
                      "# A=0 refused: push {4 / $A}: division by zero (A=0)\n",
                  0},
        SweepCase{"BufferPast64Bits",
                  {},
                  "axis S 1\nbuffer out {$S * 0x10000000000 * 0x1000000} zero\n" + kSweepStage +
                      "bind out\ndispatch 1 1 1\n",
                  "# S=1 refused: buffer {$S * 0x10000000000 * 0x1000000}: 18446744073709551616 is "
                  "outside "
                  "0..18446744073709551615 (S=1)\n",
                  1},
        // Every point refused: nothing ran, which fails the run.
        SweepCase{"AllRefused",
                  {},
                  "axis WG 2048\nbuffer out 32 zero\n" + kSweepStage +
                      "spec $WG\nbind out\ndispatch 1 1 1\ndump out\n",
                  "# WG=2048 " + kRefused2048,
                  1}),
    case_name<SweepCase>);

// A braced expression without axes is a value like any other; out of range
// it is the run's error, before any device work.
TEST(Sweep, ExpressionWithoutAxes)
{
    CaseDir c;
    expect_ok(c.run_config("buffer out {2 * 16} zero\n" + kSweepStage +
                           "spec {3 * 4}\npush {0x10 + 1}\nbind out\ndispatch 1 1 1\ndump out\n"),
              sweep_dump(12, 0, 0, 0x11));
    expect_early_error(
        c.run_config("buffer out 16 zero\n" + kSweepStage + "dispatch {0 - 1} 1 1\n"),
        "dispatch {0 - 1}: -1 is outside 0..4294967295\n");
}

// A misspelt keyword is named at its own line, not at a later line that
// uses what it should have declared.
INSTANTIATE_TEST_SUITE_P(
    NearMiss, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"Axes", "axes EPT 1 2\nbuffer a 16 zero\nstage k.spv 0 $EPT\n",
                        "unknown keyword axes: did you mean axis? (line 1)\n"},
        ConfigErrorCase{"Requir", "axis A 1 2\n\nrequir $A > 1\n",
                        "unknown keyword requir: did you mean require? (line 3)\n"},
        ConfigErrorCase{"Swapped", "stage k.spv 0 0\ndispacth 1 1 1\n",
                        "unknown keyword dispacth: did you mean dispatch? (line 2)\n"},
        // before any stage, the near miss still wins over the stage rule
        ConfigErrorCase{"BeforeStage", "bnid a\n",
                        "unknown keyword bnid: did you mean bind? (line 1)\n"},
        // two edits in a short word are no near miss
        ConfigErrorCase{"TooFar", "stage k.spv 0 0\nbd a\n", "unknown keyword bd (line 2)\n"}),
    case_name<ConfigErrorCase>);

INSTANTIATE_TEST_SUITE_P(
    Sweeps, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"AxisWithoutValues", "axis A\n",
                        "bad line: axis A (line 1: axis NAME value...)\n"},
        ConfigErrorCase{
            "AxisBadValue", "axis A 1 x2\n",
            "bad line: axis A 1 x2 (line 1: axis A mixes integers (1) and names (x2))\n"},
        ConfigErrorCase{"AxisBadName", "axis 2A 1\n",
                        "bad line: axis 2A 1 (line 1: an axis name is an identifier other than "
                        "min, max and cdiv)\n"},
        ConfigErrorCase{"AxisTwice", "axis A 1\naxis A 2\n",
                        "bad line: axis A 2 (line 2: axis A is declared twice)\n"},
        ConfigErrorCase{"UseBeforeAxis", "stage k.spv 0 0\nspec $A\naxis A 1\n",
                        "bad line: spec $A (line 2: no axis A declared before this line)\n"},
        ConfigErrorCase{
            "UndeclaredInBraces", "axis A 1\nbuffer a {$A * $B} zero\n",
            "bad line: buffer a {$A * $B} zero (line 2: no axis B declared before this line)\n"},
        ConfigErrorCase{"DollarExpression", "axis A 1\nstage k.spv 0 0\npush $A+1\n",
                        "bad line: push $A+1 (line 3: '$A+1' is not an axis name; an expression "
                        "goes in braces)\n"},
        ConfigErrorCase{
            "DanglingOperator", "axis A 1\nstage k.spv 0 0\ndispatch {$A *} 1 1\n",
            "bad line: dispatch {$A *} 1 1 (line 3: a number, name or '(' expected at the end)\n"},
        ConfigErrorCase{
            "UnclosedBrace", "axis A 1\nstage k.spv 0 0\ndispatch {$A 1 1\n",
            "bad line: dispatch {$A 1 1 (line 3: an expression runs from '{' to '}' at the end "
            "of its word)\n"},
        ConfigErrorCase{"RequireEmpty", "require\n",
                        "bad line: require (line 1: require <expression>)\n"},
        ConfigErrorCase{
            "RequireUnknownName", "axis A 1\nrequire $A < $Q\n",
            "bad line: require $A < $Q (line 2: no axis Q declared before this line)\n"},
        ConfigErrorCase{"NamesInANumber", "axis K a.comp b.comp\nstage $K 0 0\ndispatch $K 1 1\n",
                        "bad line: dispatch $K 1 1 (line 3: K is an axis of names (a.comp), not of "
                        "numbers)\n"},
        ConfigErrorCase{"UndeclaredInAName", "axis K a\nstage r_${Q}.comp 0 0\n",
                        "bad line: stage r_${Q}.comp 0 0 (line 2: no axis Q declared before this "
                        "line)\n"},
        ConfigErrorCase{"NothingMeetsRequire", "axis A 1 2\nrequire $A > 2\n",
                        "no point of the sweep meets its require lines\n"}),
    case_name<ConfigErrorCase>);

TEST(Sweep, UnknownAxisOnCommandLine)
{
    CaseDir c;
    c.write("run.txt", "axis WG 64\naxis E 1\nbuffer o 16 zero\n");
    expect_early_error(c.run({"-a", "EPT=4", "run.txt"}),
                       "-a EPT=4: no axis EPT in the config (its axes: WG E)\n");
    expect_early_error(c.run({"-a", "WG=4,x", "run.txt"}),
                       "-a WG=4,x: values are integers separated by commas\n");
    c.write("plain.txt", "buffer o 16 zero\n");
    expect_early_error(c.run({"-a", "WG=4", "plain.txt"}),
                       "-a WG=4: no axis WG in the config (its axes: none)\n");
}

// Timed sweeps: a table, and the JSON document with every pass.
nlohmann::json read_json(const fs::path& p)
{
    std::ifstream f(p);
    return nlohmann::json::parse(f);
}

TEST(Sweep, TimedTableAndJson)
{
    CaseDir c;
    c.write("run.txt", c.subst("axis WG 64 2048 128\naxis E 1 2\nbuffer out 32 zero\n" +
                               kSweepStage + "define E=$E\nspec $WG\nbind out\ndispatch 1 1 1\n"));
    Result r = c.run({"--json", "r.json", "run.txt"}, {{"RMS_BENCH", "3"}, {"RMS_WARMUP", "1"}});
    ASSERT_EQ(r.status, 0) << show(r);
    // Header, six rows, the fastest point.
    std::vector<std::string> rows;
    std::istringstream out(r.out);
    for (std::string l; std::getline(out, l);)
        rows.push_back(l);
    ASSERT_EQ(rows.size(), 8u) << show(r);
    EXPECT_TRUE(
        std::regex_match(rows[0], std::regex(" *WG +E +status +median_us +min_us +max_us +noise")))
        << rows[0];
    const std::regex ok_row(
        " *(64|128) +[12] +ok +[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3} +[0-9.]+%");
    for (size_t i : {1, 2, 5, 6})
        EXPECT_TRUE(std::regex_match(rows[i], ok_row)) << rows[i];
    EXPECT_EQ(rows[3].find("2048  1  refused  stage 1 ("), 0u) << rows[3];
    // Columns line up: every ok row is as long as the header.
    EXPECT_EQ(rows[1].size(), rows[0].size());
    EXPECT_TRUE(std::regex_match(
        rows[7], std::regex("fastest: WG=(64|128) E=[12] \\(median [0-9]+\\.[0-9]{3} us\\)")))
        << rows[7];

    nlohmann::json doc = read_json(c.dir() / "r.json");
    EXPECT_EQ(doc["schema"], 1);
    EXPECT_EQ(doc["tool"], "compute_bench");
    EXPECT_EQ(doc["version"], CB_VERSION);
    EXPECT_TRUE(doc["date"].is_string());
    EXPECT_EQ(doc["config"], "run.txt");
    EXPECT_TRUE(doc["device"]["name"].get<std::string>().find("llvmpipe") != std::string::npos);
    for (const char* k : {"vendor_id", "device_id", "driver_version"})
        EXPECT_TRUE(doc["device"][k].is_number_unsigned()) << k;
    EXPECT_TRUE(doc["device"]["api_version"].is_string());
    EXPECT_EQ(doc["environment"]["RMS_BENCH"], "3");
    EXPECT_EQ(doc["environment"]["RMS_WARMUP"], "1");
    EXPECT_EQ(doc["axes"],
              nlohmann::json::parse(
                  R"([{"name":"WG","values":[64,2048,128]},{"name":"E","values":[1,2]}])"));
    ASSERT_EQ(doc["points"].size(), 6u);
    const int wg[] = {64, 64, 2048, 2048, 128, 128};
    for (size_t i = 0; i < 6; ++i) {
        const nlohmann::json& p = doc["points"][i];
        EXPECT_EQ(p["axes"]["WG"], wg[i]);
        EXPECT_EQ(p["axes"]["E"], 1 + int(i % 2));
        if (i == 2 || i == 3) {
            EXPECT_EQ(p["status"], "refused");
            EXPECT_TRUE(p["reason"].get<std::string>().find("maxComputeWorkGroupSize") !=
                        std::string::npos);
            EXPECT_FALSE(p.contains("timing"));
            continue;
        }
        EXPECT_EQ(p["status"], "ok");
        const nlohmann::json& t = p["timing"];
        EXPECT_EQ(t["passes"], 3);
        ASSERT_EQ(t["times"].size(), 3u);
        std::vector<double> times = t["times"].get<std::vector<double>>();
        std::sort(times.begin(), times.end());
        EXPECT_DOUBLE_EQ(t["min"].get<double>(), times[0]);
        EXPECT_DOUBLE_EQ(t["median"].get<double>(), times[1]);
        EXPECT_DOUBLE_EQ(t["max"].get<double>(), times[2]);
        EXPECT_NEAR(t["mean"].get<double>(), (times[0] + times[1] + times[2]) / 3, 1e-9);
        EXPECT_TRUE(t["noise"].is_number());
    }
    // Three passes make three rounds, each one pass of every point that runs,
    // in an order of its own.
    ASSERT_EQ(doc["rounds"].size(), 3u);
    for (const nlohmann::json& round : doc["rounds"]) {
        std::vector<int> order = round.get<std::vector<int>>();
        std::sort(order.begin(), order.end());
        EXPECT_EQ(order, (std::vector<int>{0, 1, 4, 5}));
    }
}

// Axes of names: a stage's file and a macro's value per point. a.comp and
// b.comp differ in K; OP is a word the shader's own macros turn into a
// number. Each distinct source (file and defines) compiles once: the
// unused axis N doubles the points but not the compiles.
const std::string kNamedBody = "layout(local_size_x = 1) in;\n"
                               "layout(std430, binding = 0) buffer Out { uint v[]; };\n"
                               "#define add 3u\n#define mul 5u\n"
                               "void main() { v[0] = OP; v[1] = K; }\n";

const std::string kNamedConfig = "axis SRC a b\naxis OP add mul\naxis N 1 2\nbuffer out 16 zero\n"
                                 "stage ${SRC}.comp 0 0\ndefine OP=$OP\nbind out\n"
                                 "dispatch 1 1 1\n";

void write_named_sources(CaseDir& c)
{
    c.write("a.comp", "#version 450\n#define K 1u\n" + kNamedBody);
    c.write("b.comp", "#version 450\n#define K 2u\n" + kNamedBody);
}

TEST(Sweep, AxesOfNames)
{
    CaseDir c;
    write_named_sources(c);
    c.write("run.txt", kNamedConfig + "dump out\n");
    Result r = c.run({"run.txt"});
    std::string want;
    for (const char* src : {"a", "b"})
        for (const char* op : {"add", "mul"})
            for (int n : {1, 2})
                want += std::string("# SRC=") + src + " OP=" + op + " N=" + std::to_string(n) +
                        "\n" +
                        line("out", {std::string(op) == "add" ? 3u : 5u,
                                     std::string(src) == "a" ? 1u : 2u, 0, 0});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, want) << show(r);
    expect_device_line(r);
    size_t entries = 0;
    // One compiled module per source and OP; N changes nothing.
    for (const auto& e : fs::directory_iterator(c.dir() / ".cache/compute_bench"))
        entries += e.path().extension() == ".spv-entry";
    EXPECT_EQ(entries, 4u);

    // -a takes names for an axis of names, the whole word $OP included
    c.write("whole.txt", "axis SRC a b\naxis OP add\nbuffer out 16 zero\nstage $SRC 0 0\n"
                         "define OP=$OP\nbind out\ndispatch 1 1 1\ndump out\n");
    r = c.run({"-a", "SRC=b.comp", "-a", "OP=mul", "whole.txt"});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, "# SRC=b.comp OP=mul\n" + line("out", {5, 2, 0, 0})) << show(r);
    expect_early_error(c.run({"-a", "SRC=a.comp,", "whole.txt"}),
                       "-a SRC=a.comp,: values are names separated by commas\n");
}

// A timed sweep over names: the table shows them as axis values, the JSON
// as strings, in the places numbers have.
TEST(Sweep, AxesOfNamesTimed)
{
    CaseDir c;
    write_named_sources(c);
    c.write("run.txt", kNamedConfig);
    Result r = c.run({"--json", "r.json", "-a", "N=1", "run.txt"},
                     {{"RMS_BENCH", "2"}, {"RMS_WARMUP", "0"}});
    ASSERT_EQ(r.status, 0) << show(r);
    std::vector<std::string> rows;
    std::istringstream out(r.out);
    for (std::string l; std::getline(out, l);)
        rows.push_back(l);
    ASSERT_EQ(rows.size(), 6u) << show(r);
    EXPECT_TRUE(std::regex_match(rows[0], std::regex("SRC   OP  N  status +median_us .*")))
        << rows[0];
    const char* heads[] = {"  a  add  1  ok ", "  a  mul  1  ok ", "  b  add  1  ok ",
                           "  b  mul  1  ok "};
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(rows[i + 1].find(heads[i]), 0u) << rows[i + 1];
    EXPECT_TRUE(std::regex_match(
        rows[5], std::regex("fastest: SRC=[ab] OP=(add|mul) N=1 \\(median [0-9.]+ us\\)")))
        << rows[5];
    nlohmann::json doc = read_json(c.dir() / "r.json");
    EXPECT_EQ(doc["axes"], nlohmann::json::parse(R"([{"name":"SRC","values":["a","b"]},)"
                                                 R"({"name":"OP","values":["add","mul"]},)"
                                                 R"({"name":"N","values":[1]}])"));
    ASSERT_EQ(doc["points"].size(), 4u);
    EXPECT_EQ(doc["points"][3]["axes"], nlohmann::json::parse(R"({"SRC":"b","OP":"mul","N":1})"));
}

// --csv and --markdown: one row per point, its figures those of the JSON
// document's times. Of six passes the interval is the whole range: its low
// rank is the largest with P(B <= low - 1) <= 2.5 % for B ~ Bin(6, 1/2),
// and P(B <= 0) = 1/64 is, P(B <= 1) = 7/64 is not; so ranks 1 and 6.
std::string fixed3(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

TEST(Sweep, CsvAndMarkdownRows)
{
    CaseDir c;
    c.write("run.txt", c.subst("axis WG 64 2048 128\nbuffer out 32 zero\n" + kSweepStage +
                               "define E=1\nspec $WG\nbind out\ndispatch 1 1 1\nbytes 32\n"));
    Result r = c.run({"--markdown", "r.md", "--csv=r.csv", "--json", "r.json", "run.txt"},
                     {{"RMS_BENCH", "6"}, {"RMS_WARMUP", "1"}});
    ASSERT_EQ(r.status, 0) << show(r);
    const nlohmann::json doc = read_json(c.dir() / "r.json");
    ASSERT_EQ(doc["points"].size(), 3u);
    std::string csv = "parameter_WG,status,median_us,ci_low_us,ci_high_us,min_us,max_us,passes,"
                      "gb_per_s\n";
    std::string md = "| WG | Status | Median [µs] | 95 % CI [µs] | Min [µs] | Max [µs] | Passes | "
                     "Relative | GB/s |\n|---:|:---|---:|---:|---:|---:|---:|---:|---:|\n";
    double fastest = 0.0;
    for (const nlohmann::json& p : doc["points"])
        if (p["status"] == "ok") {
            std::vector<double> t = p["timing"]["times"].get<std::vector<double>>();
            std::sort(t.begin(), t.end());
            const double median = (t[2] + t[3]) / 2;
            fastest = fastest == 0.0 ? median : std::min(fastest, median);
        }
    const int wg[] = {64, 2048, 128};
    for (size_t i = 0; i < 3; i++) {
        const nlohmann::json& p = doc["points"][i];
        if (i == 1) {
            EXPECT_EQ(p["status"], "refused");
            csv += "2048,refused,,,,,,,\n";
            md += "| 2048 | refused |  |  |  |  |  |  |  |\n";
            continue;
        }
        std::vector<double> t = p["timing"]["times"].get<std::vector<double>>();
        ASSERT_EQ(t.size(), 6u);
        std::sort(t.begin(), t.end());
        const double median = (t[2] + t[3]) / 2;
        const std::string w = std::to_string(wg[i]), med = fixed3(median), lo = fixed3(t[0]),
                          hi = fixed3(t[5]), rate = fixed3(32 / median / 1000);
        csv += w + ",ok," + med + "," + lo + "," + hi + "," + lo + "," + hi + ",6," + rate + "\n";
        char rel[32];
        std::snprintf(rel, sizeof rel, "%.2f", median / fastest);
        md += "| " + w + " | ok | " + med + " | " + lo + " … " + hi + " | " + lo + " | " + hi +
              " | 6 | " + rel + " | " + rate + " |\n";
    }
    EXPECT_EQ(read_bytes((c.dir() / "r.csv").string()), csv);
    EXPECT_EQ(read_bytes((c.dir() / "r.md").string()), md);

    // A file that cannot be written is found before any device work.
    fs::create_directory(c.dir() / "dir.csv");
    expect_early_error(c.run({"--csv", "dir.csv", "run.txt"}, {{"RMS_BENCH", "2"}}),
                       "cannot write dir.csv: Is a directory\n");
    // An empty name is a usage error, as for --json.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--csv", "", "run.txt"},
          std::vector<std::string>{"--markdown=", "run.txt"}}) {
        r = c.run(args);
        EXPECT_EQ(r.status, 1) << show(r);
        EXPECT_EQ(r.err.rfind("usage: ", 0), 0u) << show(r);
    }
}

// The order of the points changes from round to round, and a seed gives
// the same order again.
// A timed sweep leaves a buffer that no stage of the point writes as it is
// between slices, but restores one that any stage writes, even one bound
// read only elsewhere: x is read by axpy and overwritten by mark1, so the
// second point's checked pass sees x as initialised only if it is restored.
TEST(Sweep, BufferWrittenByAnyStageRestored)
{
    CaseDir c;
    c.write("run.txt", c.subst("axis K 1 2 3\nbuffer pad {$K * 4} zero\n"
                               "buffer x 16 series:f32:1:1\nbuffer y 16 zero\n"
                               "stage @SHADERS@/axpy.spv 0 0\npush 3f800000 4\nbind x y\n"
                               "dispatch 1 1 1\n"
                               "stage @SHADERS@/mark1.spv 0 0\nbind x\ndispatch 1 1 1\n"
                               "expect y f32 1 2 3 4\n"));
    Result r = c.run({"run.txt"}, {{"RMS_BENCH", "3"}, {"RMS_WARMUP", "1"}});
    ASSERT_EQ(r.status, 0) << show(r);
    std::istringstream out(r.out);
    std::string header, row;
    std::getline(out, header);
    for (int k = 1; k <= 3; k++) {
        ASSERT_TRUE(std::getline(out, row)) << show(r);
        EXPECT_TRUE(std::regex_search(row, std::regex("^ *" + std::to_string(k) + " +ok "))) << row;
    }
}

TEST(Sweep, RoundsShuffledBySeed)
{
    CaseDir c;
    c.write("run.txt", c.subst("axis A 1 2 3 4 5 6\nbuffer out 32 zero\n" + kSweepStage +
                               "spec 1 $A\nbind out\ndispatch 1 1 1\n"));
    auto rounds = [&](const std::string& seed, const std::string& file) {
        Result r = c.run({"--json", file, "run.txt"},
                         {{"RMS_BENCH", "10"}, {"RMS_WARMUP", "0"}, {"RMS_SEED", seed}});
        EXPECT_EQ(r.status, 0) << show(r);
        return read_json(c.dir() / file)["rounds"];
    };
    const nlohmann::json a = rounds("7", "a.json"), b = rounds("7", "b.json"),
                         other = rounds("8", "c.json");
    ASSERT_EQ(a.size(), 10u);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, other);
    std::set<nlohmann::json> distinct(a.begin(), a.end());
    EXPECT_GT(distinct.size(), 1u);
}

// --json without axes: one point with no axes, timed or not.
TEST(Sweep, JsonOfPlainRun)
{
    CaseDir c;
    c.write(
        "run.txt",
        c.subst(
            "buffer o 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n"));
    Result r = c.run({"--json", "r.json", "run.txt"});
    expect_ok(r, line("o", {0xb0, 0, 0, 0}));
    nlohmann::json doc = read_json(c.dir() / "r.json");
    EXPECT_EQ(doc["axes"], nlohmann::json::array());
    ASSERT_EQ(doc["points"].size(), 1u);
    // An untimed point has no timed GPU time; its other shares are times.
    nlohmann::json point = doc["points"][0];
    EXPECT_EQ(point["time"]["gpu_timed"], 0.0);
    for (const char* k : {"pipelines", "initialisation", "verification"})
        EXPECT_GE(point["time"][k].get<double>(), 0.0) << k;
    point.erase("time");
    // The simulated discrete GPU reports pipeline statistics (checked in
    // PipelineStatistics); llvmpipe none.
    EXPECT_EQ(point.contains("pipeline_statistics"), c.sim_profile == "discrete") << point;
    point.erase("pipeline_statistics");
    EXPECT_EQ(point, nlohmann::json::parse(R"({"axes":{},"status":"ok"})"));
    r = c.run({"--json", "t.json", "run.txt"}, {{"RMS_BENCH", "5"}});
    EXPECT_TRUE(is_bench_line(r.out)) << show(r);
    EXPECT_EQ(read_json(c.dir() / "t.json")["points"][0]["timing"]["times"].size(), 5u);
    expect_early_error(c.run({"--json", "", "run.txt"}),
                       std::string("usage: ") + kProgram +
                           " [-a NAME=v1,v2,...]... [--json <file>] [--csv <file>] [--markdown "
                           "<file>] <config.txt|caps>\n");
}

// Pipeline statistics: the simulated discrete GPU reports four fixed ones
// for every pipeline (tests/sim_gpu/sim_gpu.cpp). RMS_PIPELINE_STATS=1 adds
// them to the table as columns, after the others; the JSON holds them per
// point and stage whatever RMS_PIPELINE_STATS says. Two stages name their
// columns by stage. The plain device reports none: no column, no key.
TEST(Sweep, PipelineStatistics)
{
    const std::string one = "axis WG 8 16\nbuffer o 64 zero\nstage @SHADERS@/sweep.spv 0 0\n"
                            "spec $WG 1\npush 3\nbind o\ndispatch 1 1 1\n";
    const std::string two = one + "stage @SHADERS@/sweep.spv 0 0\nspec 4 1\nbind o\n";
    const std::string stats = "registers  spilled_registers  occupancy  uses_shared_memory";
    // The four cells under their heads, right-aligned to the heads' widths.
    auto cells = [](const std::string& prefix) {
        std::string row;
        const std::pair<const char*, const char*> col[] = {{"registers", "32"},
                                                           {"spilled_registers", "0"},
                                                           {"occupancy", "0.75"},
                                                           {"uses_shared_memory", "no"}};
        for (const auto& [head, value] : col) {
            const size_t w = prefix.size() + std::string(head).size();
            row += "  " + std::string(w - std::string(value).size(), ' ') + value;
        }
        return row;
    };
    const nlohmann::json executables = nlohmann::json::parse(R"([{"name": "Compute shader",
        "subgroup_size": 0, "statistics": {"Registers": 32, "Spilled registers": 0,
        "Occupancy": 0.75, "Uses shared memory": false}}])");
    struct Case {
        std::string name, profile, config, env;
        std::string head_end;  // how the table's head ends
        std::string row_end;   // how each ok row ends
        size_t stages;         // in the JSON; 0: no "pipeline_statistics" key
    };
    const std::vector<Case> cases = {
        {"Columns", "discrete", one, "1", "noise  " + stats, "%" + cells(""), 1},
        {"JsonOnly", "discrete", one, "0", "noise", "%", 1},
        {"ByStage", "discrete", two, "1",
         "s0_registers  s0_spilled_registers  s0_occupancy  s0_uses_shared_memory  s1_registers  "
         "s1_spilled_registers  s1_occupancy  s1_uses_shared_memory",
         "%" + cells("s0_") + cells("s1_"), 2},
        {"PlainDevice", "", one, "1", "noise", "%", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CaseDir c;
        c.sim_profile = k.profile;
        c.write("run.txt", c.subst(k.config));
        Result r = c.run({"--json", "r.json", "run.txt"},
                         {{"RMS_BENCH", "2"}, {"RMS_PIPELINE_STATS", k.env}});
        ASSERT_EQ(r.status, 0) << show(r);
        const std::vector<std::string> rows = out_lines(r.out);
        ASSERT_EQ(rows.size(), 4u) << show(r);
        auto ends = [](const std::string& l, const std::string& tail) {
            return l.size() >= tail.size() + 1 &&
                   l.compare(l.size() - tail.size() - 1, tail.size() + 1, tail + "\n") == 0;
        };
        EXPECT_TRUE(ends(rows[0], k.head_end)) << rows[0];
        EXPECT_TRUE(ends(rows[1], k.row_end)) << rows[1];
        EXPECT_TRUE(ends(rows[2], k.row_end)) << rows[2];
        EXPECT_EQ(rows[1].size(), rows[0].size()) << show(r);

        const nlohmann::json doc = read_json(c.dir() / "r.json");
        for (const nlohmann::json& p : doc["points"]) {
            if (k.stages == 0) {
                EXPECT_FALSE(p.contains("pipeline_statistics")) << p;
                continue;
            }
            ASSERT_EQ(p["pipeline_statistics"].size(), k.stages) << p;
            const unsigned sg = lanes_of(expect_device_line(r));
            nlohmann::json want = executables;
            want[0]["subgroup_size"] = sg;
            for (size_t i = 0; i < k.stages; i++) {
                EXPECT_EQ(p["pipeline_statistics"][i]["stage"], i);
                EXPECT_EQ(p["pipeline_statistics"][i]["executables"], want);
            }
        }
    }
}

// Without axes the statistics are one line after the run's others, in the
// table's column names; on a device that reports none, or without
// RMS_PIPELINE_STATS=1, there is no such line.
TEST(Sweep, PipelineStatisticsWithoutAxes)
{
    const std::string config = "buffer o 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind o\n"
                               "dispatch 1 1 1\ndump o\n";
    const std::string dump = line("o", {0xb0, 0, 0, 0});
    const std::string stats =
        "pipeline registers 32 spilled_registers 0 occupancy 0.75 uses_shared_memory no\n";
    struct Case {
        std::string name, profile, env, out;
    };
    const std::vector<Case> cases = {
        {"Discrete", "discrete", "1", dump + stats},
        {"NotAsked", "discrete", "yes", dump},
        {"PlainDevice", "", "1", dump},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CaseDir c;
        c.sim_profile = k.profile;
        expect_ok(c.run_config(config, {{"RMS_PIPELINE_STATS", k.env}}), k.out);
    }
    CaseDir c;
    c.sim_profile = "discrete";
    const Result r = c.run_config(config, {{"RMS_PIPELINE_STATS", "1"}, {"RMS_BENCH", "3"}});
    const std::vector<std::string> l = out_lines(r.out);
    ASSERT_EQ(l.size(), 2u) << show(r);
    EXPECT_TRUE(is_bench_line(l[0])) << show(r);
    EXPECT_EQ(l[1], stats);
}

}  // namespace
}  // namespace cb
