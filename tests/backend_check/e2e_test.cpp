// Runs the built backend_check program and checks its command line, report
// layout and exit status. What ggml's Vulkan back end computes is its own
// business: a Vulkan line is checked only for a well-formed detail whose
// verdict follows the case's rule; CPU lines are checked against what ggml's
// CPU code must give for these inputs. The cases and their order are the
// program's, as --list gives them; this file knows each one's rule.

#include <ggml-vulkan.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#ifndef BACKEND_CHECK_PATH
#error "BACKEND_CHECK_PATH must name the program under test"
#endif
#ifndef BACKEND_CHECK_FAULTS_PATH
#error "BACKEND_CHECK_FAULTS_PATH must name the program built with its fault seam"
#endif
#ifndef BACKEND_CHECK_MANUAL
#error "BACKEND_CHECK_MANUAL must name the manual page's source, man/backend_check.1.md"
#endif

namespace {

struct Result {
    bool ran = false;  // exited normally (not killed by a signal, exec worked)
    int status = -1;
    int signal = 0;  // the signal that ended it, if one did
    std::string out, err;
};

std::string slurp(int fd)
{
    std::string s;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        s.append(buf, (size_t)n);
    close(fd);
    return s;
}

// Runs the program with the given arguments and "NAME=value" settings added
// to the environment; stdout and stderr go to temporary files so neither
// pipe can fill up and stall it.
Result run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
           const char* program = BACKEND_CHECK_PATH)
{
    char out_name[] = "/tmp/backend_check_out.XXXXXX";
    char err_name[] = "/tmp/backend_check_err.XXXXXX";
    const int out_fd = mkstemp(out_name);
    const int err_fd = mkstemp(err_name);
    Result r;
    if (out_fd < 0 || err_fd < 0)
        return r;
    unlink(out_name);
    unlink(err_name);

    std::vector<char*> argv;
    std::string path = program;
    argv.push_back(path.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        execv(argv[0], argv.data());
        std::fprintf(stderr, "cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int ws = 0;
    if (pid > 0 && waitpid(pid, &ws, 0) == pid) {
        if (WIFEXITED(ws)) {
            r.status = WEXITSTATUS(ws);
            r.ran = r.status != 127;
        } else if (WIFSIGNALED(ws)) {
            r.signal = WTERMSIG(ws);
        }
    }
    r.out = slurp(out_fd);
    r.err = slurp(err_fd);
    return r;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool ends_with(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ggml logs on standard error too; the program's own message comes last.
std::string last_line(const std::string& text)
{
    const std::vector<std::string> lines = lines_of(text);
    return lines.empty() ? "" : lines.back();
}

int device_count()
{
    return ggml_backend_vk_get_device_count();
}

std::string header_of(int device)
{
    char description[256] = "";
    ggml_backend_vk_get_device_description(device, description, sizeof description);
    return "Vulkan device " + std::to_string(device) + ": " + description;
}

// ---- what a detail text says about its verdict ------------------------------

std::smatch match(const std::string& detail, const char* pattern)
{
    std::smatch m;
    std::regex_match(detail, m, std::regex(pattern));
    return m;
}

// Returns 1 for "must be ok", 0 for "must differ", -1 for a malformed detail.
using Rule = std::function<int(const std::string&)>;

int int_rule(const std::string& d, const char* pattern, int want)
{
    const std::smatch m = match(d, pattern);
    return m.empty() ? -1 : std::stoi(m[1]) == want;
}

int f16_rule(const std::string& d, const char* pattern, int zeros_wanted)
{
    const std::smatch m = match(d, pattern);
    if (m.empty())
        return -1;
    const int zeros = std::stoi(m[1]), infs = std::stoi(m[2]);
    if (zeros + infs > 16)
        return -1;
    return zeros == zeros_wanted && infs == 0;
}

const Rule tri_rule = [](const std::string& d) -> int {
    return f16_rule(
        d,
        R"((\d+) zeros, (\d+) \+inf \(0x7c00\); row 0 = [0-9a-f]{4} [0-9a-f]{4} [0-9a-f]{4} [0-9a-f]{4})",
        6);
};
const Rule diag_rule = [](const std::string& d) -> int {
    return f16_rule(d, R"((\d+) zeros, (\d+) \+inf \(0x7c00\))", 12);
};
const Rule get_rows_rule = [](const std::string& d) -> int {
    if (d == "all 4000 elements right")
        return 1;
    const std::smatch m = match(
        d,
        R"((\d+) of 4000 elements wrong; in row 0, columns (\d+)\.\.(-1|\d+) \(out\[0\]\[(\d+)\] = (-?\d+), expected (\d+)\))");
    if (m.empty())
        return -1;
    const int wrong = std::stoi(m[1]), first = std::stoi(m[2]), last = std::stoi(m[3]);
    const bool consistent = wrong >= 1 && first < 1000 && last < 1000 && m[4] == m[2] &&
                            std::stoi(m[6]) == 70000 + first && (last == -1 || last >= first);
    return consistent ? 0 : -1;
};
const Rule soft_max_rule = [](const std::string& d) -> int {
    const std::smatch m =
        match(d, R"(out\[1100\] = (\S+), (\d+) NaN, sum of the non-NaN outputs = (\S+))");
    if (m.empty())
        return -1;
    const double peak = std::strtod(m[1].str().c_str(), nullptr);
    // %g keeps six digits, so only a peak clearly inside or outside 1e-4 is decided here
    if (std::stoi(m[2]) > 0 || std::isnan(peak) || std::fabs(peak - 1.0) > 1.01e-4)
        return 0;
    if (std::fabs(peak - 1.0) < 0.99e-4)
        return 1;
    return -1;
};
const Rule argmax_rule = [](const std::string& d) -> int {
    return int_rule(d, R"(argmax = (-?\d+) \(ggml leaves ties open\))", 33);
};
const Rule top_k_rule = [](const std::string& d) -> int {
    return int_rule(d, R"(index = (-?\d+))", 2);
};
const Rule q8_0_rule = [](const std::string& d) -> int {
    // the CPU line adds which rounding path its build takes
    const std::smatch m =
        match(d, R"(qs = (-?\d+), (-?\d+), (-?\d+), (-?\d+)(; CPU back end features: .*)?)");
    if (m.empty())
        return -1;
    for (int i = 1; i <= 4; i++)
        if (std::stoi(m[i]) < -128 || std::stoi(m[i]) > 127)
            return -1;
    return std::stoi(m[2]) == 3 && std::stoi(m[3]) == 1 && std::stoi(m[4]) == -2;
};

// What this file knows of each case: whether it runs on the CPU back end
// too (ggml's CPU code computes no f16 triangle or diagonal) and the rule
// its detail follows.
struct Expected {
    const char* name;
    bool run_cpu;
    Rule rule;
};

const std::vector<Expected> known = {
    {"tri_f16", false, tri_rule},          {"diag_f16", false, diag_rule},
    {"get_rows_i32", true, get_rows_rule}, {"soft_max_large", true, soft_max_rule},
    {"argmax_ties", true, argmax_rule},    {"cpy_q8_0_ties", true, q8_0_rule},
    {"top_k1_negative", true, top_k_rule},
};

// The case names, one per line of --list, in report order; asked once.
const std::vector<std::string>& listed()
{
    static const std::vector<std::string> names = [] {
        const Result r = run({"--list"});
        EXPECT_TRUE(r.ran && r.status == 0) << "--list: " << r.err;
        return lines_of(r.out);
    }();
    return names;
}

std::string listed_joined()
{
    std::string names;
    for (const std::string& n : listed())
        names += (names.empty() ? "" : ", ") + n;
    return names;
}

// A report block opens with "<name>: <description>".
bool heading_of(const std::string& line, const std::string& name)
{
    return line.size() > name.size() + 2 && line.compare(0, name.size() + 2, name + ": ") == 0;
}

// One parsed result line: "  Vulkan  " or "  CPU     ", the verdict padded
// to eight characters, one blank, the detail.
struct Line {
    bool ok = false;
    std::string detail;
};

bool parse_line(const std::string& line, const std::string& lead, Line& l)
{
    if (line.compare(0, lead.size(), lead) != 0)
        return false;
    const std::string rest = line.substr(lead.size());
    if (rest.compare(0, 9, "ok       ") == 0) {
        l.ok = true;
    } else if (rest.compare(0, 9, "DIFFERS  ") == 0) {
        l.ok = false;
    } else {
        return false;
    }
    l.detail = rest.substr(9);
    return !l.detail.empty();
}

struct Block {
    std::string name;
    Line vk;
    bool has_cpu = false;
    Line cpu;
};

// Splits a report into its blocks, failing the test on any line out of place.
std::vector<Block> parse_report(const std::string& out, int device)
{
    const std::vector<std::string> lines = lines_of(out);
    std::vector<Block> blocks;
    EXPECT_FALSE(out.empty() || out.back() != '\n') << "report must end with a line break";
    if (lines.size() < 2) {
        ADD_FAILURE() << "no header in:\n" << out;
        return blocks;
    }
    EXPECT_EQ(lines[0], header_of(device));
    EXPECT_EQ(lines[1], "");
    const std::vector<std::string>& names = listed();
    size_t i = 2, next_case = 0;
    while (i < lines.size()) {
        while (next_case < names.size() && !heading_of(lines[i], names[next_case]))
            next_case++;
        if (next_case == names.size()) {
            ADD_FAILURE() << "line " << i << " is no case heading (or out of order): " << lines[i];
            return blocks;
        }
        Block b;
        b.name = names[next_case++];
        // the heading, the Vulkan line, maybe a CPU line, the empty line
        b.has_cpu = i + 2 < lines.size() && lines[i + 2].compare(0, 10, "  CPU     ") == 0;
        const size_t size = b.has_cpu ? 4 : 3;
        if (i + size > lines.size()) {
            ADD_FAILURE() << b.name << ": block cut short";
            return blocks;
        }
        EXPECT_TRUE(parse_line(lines[i + 1], "  Vulkan  ", b.vk)) << lines[i + 1];
        if (b.has_cpu) {
            EXPECT_TRUE(parse_line(lines[i + 2], "  CPU     ", b.cpu)) << lines[i + 2];
        }
        EXPECT_EQ(lines[i + size - 1], "") << b.name << ": block must close with an empty line";
        blocks.push_back(b);
        i += size;
    }
    return blocks;
}

std::vector<std::string> names_of(const std::vector<Block>& blocks)
{
    std::vector<std::string> names;
    for (const Block& b : blocks)
        names.push_back(b.name);
    return names;
}

int vulkan_differs(const std::vector<Block>& blocks)
{
    int n = 0;
    for (const Block& b : blocks)
        n += !b.vk.ok;
    return n;
}

// A listed case this file has no rule for fails the test that asks.
const Expected& expected(const std::string& name)
{
    for (const Expected& c : known)
        if (name == c.name)
            return c;
    throw std::runtime_error("no rule in this test for the case " + name);
}

// ---- the full report, run once -----------------------------------------------

class FullReport : public ::testing::Test {
protected:
    static Result result;
    static void SetUpTestSuite() { result = run({}); }
    void SetUp() override
    {
        ASSERT_TRUE(result.ran) << "backend_check did not run to an exit: " << result.err;
        ASSERT_GT(device_count(), 0) << "no Vulkan device visible to ggml";
        ASSERT_NE(result.status, 100) << result.err;
    }
};
Result FullReport::result;

TEST_F(FullReport, HeaderThenOneBlockPerListedCaseInListOrder)
{
    const std::vector<Block> blocks = parse_report(result.out, 0);
    EXPECT_EQ(names_of(blocks), listed());
    for (const Block& b : blocks)
        EXPECT_EQ(b.has_cpu, expected(b.name).run_cpu) << b.name;
    EXPECT_EQ(result.out.find('\t'), std::string::npos);
}

TEST_F(FullReport, ExitStatusCountsVulkanLinesThatDiffer)
{
    const std::vector<Block> blocks = parse_report(result.out, 0);
    ASSERT_EQ(blocks.size(), listed().size());
    EXPECT_EQ(result.status, vulkan_differs(blocks));
}

TEST_F(FullReport, EveryVerdictFollowsItsDetail)
{
    for (const Block& b : parse_report(result.out, 0)) {
        const Rule& rule = expected(b.name).rule;
        for (const Line* l : {&b.vk, &b.cpu}) {
            if (l == &b.cpu && !b.has_cpu)
                continue;
            const char* side = l == &b.vk ? "Vulkan" : "CPU";
            if (l->detail == "not supported") {
                EXPECT_TRUE(l->ok) << b.name << " " << side;
            } else if (l->detail == "graph allocation failed" ||
                       l->detail.rfind("graph computation failed: status ", 0) == 0 ||
                       l->detail.rfind("ggml threw: ", 0) == 0) {
                EXPECT_FALSE(l->ok) << b.name << " " << side;
            } else {
                const int want = rule(l->detail);
                ASSERT_NE(want, -1)
                    << b.name << " " << side << ": unexpected detail \"" << l->detail << '"';
                EXPECT_EQ(l->ok, want == 1) << b.name << " " << side << ": " << l->detail;
            }
        }
    }
}

// ggml's CPU code gathers rows exactly, keeps the last of equal maxima,
// sorts for top-k and loses the soft-max tail next to 1; its q8_0 quantiser
// rounds halves away from zero or, in the SIMD variants, to even, and the
// path the line names must be the one whose rounding the quants show.
TEST_F(FullReport, CpuLinesGiveWhatGgmlsCpuCodeComputes)
{
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> allowed;  // start, end ("": exact)
    } want[] = {
        {"get_rows_i32", {{"ok       all 4000 elements right", ""}}},
        {"soft_max_large", {{"ok       out[1100] = 1, 0 NaN, sum of the non-NaN outputs = 1", ""}}},
        {"argmax_ties", {{"ok       argmax = 33 (ggml leaves ties open)", ""}}},
        {"cpy_q8_0_ties",
         {{"ok       qs = 127, 3, 1, -2; CPU back end features: ", "rounds halves away from zero"},
          {"DIFFERS  qs = 127, 2, 0, -2; CPU back end features: ", "rounds halves to even"}}},
        {"top_k1_negative", {{"ok       index = 2", ""}}},
    };
    const std::vector<std::string> lines = lines_of(result.out);
    for (const auto& w : want) {
        size_t i = 0;
        while (i < lines.size() && !heading_of(lines[i], w.name))
            i++;
        ASSERT_LT(i + 2, lines.size()) << w.name;
        const std::string cpu =
            lines[i + 2].substr(0, 10) == "  CPU     " ? lines[i + 2].substr(10) : lines[i + 2];
        bool found = false;
        for (const auto& a : w.allowed) {
            if (a.second.empty()) {
                found |= cpu == a.first;
            } else {
                found |= cpu.rfind(a.first, 0) == 0 && cpu.size() >= a.second.size() &&
                         cpu.compare(cpu.size() - a.second.size(), a.second.size(), a.second) == 0;
            }
        }
        EXPECT_TRUE(found) << w.name << ": " << lines[i + 2];
    }
}

// ---- command line ----------------------------------------------------------

TEST(Filter, SelectsOneCaseByItsExactName)
{
    ASSERT_GT(device_count(), 0);
    const struct {
        const char* filter;
        std::vector<std::string> blocks;
    } rows[] = {
        {"argmax_ties", {"argmax_ties"}},
        {"tri_f16", {"tri_f16"}},
        {"argmax", {}},
        {"ARGMAX_TIES", {}},
        {"argmax_ties ", {}},
        {"", {}},
        {"argmax\nties", {}},
    };
    for (const auto& row : rows) {
        const Result r = run({"0", row.filter});
        ASSERT_TRUE(r.ran) << r.err;
        const std::vector<Block> blocks = parse_report(r.out, 0);
        EXPECT_EQ(names_of(blocks), row.blocks) << '"' << row.filter << '"';
        EXPECT_EQ(r.status, vulkan_differs(blocks)) << '"' << row.filter << '"';
        if (row.blocks.empty()) {
            EXPECT_EQ(r.out, header_of(0) + "\n\n") << '"' << row.filter << '"';
        } else {
            EXPECT_EQ(r.err.find("no case is named"), std::string::npos) << r.err;
        }
    }
}

// A filter that names no case says so on standard error, in one line that
// lists every case, with control bytes shown as \xNN.
TEST(Filter, NamingNoCaseListsTheCases)
{
    ASSERT_GT(device_count(), 0);
    const std::string names = listed_joined();
    const struct {
        const char* filter;
        std::string shown;
    } rows[] = {
        {"argmax", "argmax"},
        {"", ""},
        {"tri\nf16\x1b", "tri\\x0af16\\x1b"},
    };
    for (const auto& row : rows) {
        const Result r = run({"0", row.filter});
        ASSERT_TRUE(r.ran) << r.err;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, header_of(0) + "\n\n");
        EXPECT_EQ(last_line(r.err), "no case is named \"" + row.shown + "\"; the cases: " + names)
            << r.err;
        EXPECT_TRUE(ends_with(r.err, "\n"));
    }
}

TEST(Filter, ArgumentsAfterTheFilterAreIgnored)
{
    ASSERT_GT(device_count(), 0);
    const Result r = run({"0", "diag_f16", "tri_f16", "extra"});
    ASSERT_TRUE(r.ran) << r.err;
    const std::vector<Block> blocks = parse_report(r.out, 0);
    EXPECT_EQ(names_of(blocks), std::vector<std::string>{"diag_f16"});
    EXPECT_EQ(r.status, vulkan_differs(blocks));
}

// The index is read like strtol(text, 0, 10): blanks and a sign first, digits
// up to the first other character, no digits at all give 0.
TEST(DeviceIndex, ReadAsADecimalNumber)
{
    const int n = device_count();
    ASSERT_GT(n, 0);
    const std::string last = std::to_string(n - 1);
    const struct {
        std::string arg;
        int device;
    } rows[] = {
        {"abc", 0},
        {"", 0},
        {" 0", 0},
        {"+0", 0},
        {"-0", 0},
        {"0x1", 0},
        {"00", 0},
        {last, n - 1},
        {last + "abc", n - 1},
        {" " + last + " 9", n - 1},
    };
    for (const auto& row : rows) {
        // filter "-" names no case: the header alone shows the device
        const Result r = run({row.arg, "-"});
        ASSERT_TRUE(r.ran) << r.err;
        EXPECT_EQ(r.status, 0) << '"' << row.arg << "\" " << r.err;
        EXPECT_EQ(r.out, header_of(row.device) + "\n\n") << '"' << row.arg << '"';
    }
}

TEST(DeviceIndex, OutOfRangeIsRefusedWithStatus100)
{
    const int n = device_count();
    const std::string count = std::to_string(n);
    const struct {
        std::vector<std::string> args;
        int device;
    } rows[] = {
        {{count}, n},
        {{std::to_string(n + 5), "argmax_ties"}, n + 5},
        {{count + "x"}, n},
        {{"-1"}, -1},
        {{"-2147483648"}, -2147483647 - 1},
        {{" -7", "tri_f16"}, -7},
    };
    for (const auto& row : rows) {
        const Result r = run(row.args);
        ASSERT_TRUE(r.ran) << r.err;
        EXPECT_EQ(r.status, 100) << row.args[0];
        EXPECT_EQ(r.out, "") << row.args[0];
        // ggml may log on stderr while counting devices; the message is the last line
        const std::string message =
            "no Vulkan device " + std::to_string(row.device) + " (" + count + " available)\n";
        EXPECT_TRUE(r.err == message || ends_with(r.err, "\n" + message)) << row.args[0] << ":\n"
                                                                          << r.err;
    }
}

// ---- a broken Vulkan stack, and ggml failing -----------------------------

// ggml attaches a debugger to print a backtrace (gdb's frames start "#0 ",
// on standard output) unless GGML_NO_BACKTRACE is set.
bool has_backtrace(const Result& r)
{
    for (const std::string& line : lines_of(r.out + r.err))
        if (line.rfind("#0 ", 0) == 0 || line.find("ggml_print_backtrace") != std::string::npos)
            return true;
    return false;
}

// No driver for the loader to find: ggml fails while counting devices, by an
// exception (caught: one line that names Vulkan) or by finding none.
TEST(BrokenVulkan, NoDriverEndsWithOneLineAndStatus100)
{
    for (const char* variable : {"VK_ICD_FILENAMES", "VK_DRIVER_FILES"}) {
        const Result r = run({}, {std::string(variable) + "=/nonexistent"});
        ASSERT_TRUE(r.ran) << "signal " << r.signal << ":\n" << r.err;
        EXPECT_EQ(r.status, 100) << variable;
        EXPECT_EQ(r.out, "");
        const std::string line = last_line(r.err);
        const std::string thrown = "cannot use the Vulkan back end: ggml threw: ";
        EXPECT_TRUE((line.rfind(thrown, 0) == 0 && line.size() > thrown.size()) ||
                    line == "no Vulkan device 0 (0 available)")
            << r.err;
        EXPECT_FALSE(has_backtrace(r)) << r.err;
    }
}

// The same source built with the fault seam (BACKEND_CHECK_FAULT=<kind>:<where>).
Result run_faulty(const std::string& fault, const std::vector<std::string>& args = {})
{
    return run(args, {"BACKEND_CHECK_FAULT=" + fault}, BACKEND_CHECK_FAULTS_PATH);
}

TEST(Faults, ExceptionWhileOpeningABackEndIsOneLineAndStatus100)
{
    ASSERT_GT(device_count(), 0);
    const struct {
        const char* fault;
        const char* line;
    } rows[] = {
        {"throw:Vulkan", "cannot use the Vulkan back end: ggml threw: provoked fault at Vulkan"},
        {"throw:CPU", "cannot open the CPU back end: ggml threw: provoked fault at CPU"},
    };
    for (const auto& row : rows) {
        const Result r = run_faulty(row.fault);
        ASSERT_TRUE(r.ran) << row.fault << ": signal " << r.signal << "\n" << r.err;
        EXPECT_EQ(r.status, 100) << row.fault;
        EXPECT_EQ(r.out, "") << row.fault;
        EXPECT_EQ(last_line(r.err), row.line) << row.fault;
        EXPECT_FALSE(has_backtrace(r)) << row.fault;
    }
}

// An exception inside one case on one back end: that line alone becomes
// DIFFERS with what was thrown, every other line and the count of the rest
// stay as in a run without the fault.
// The report with the values that a wrong gather reads from memory it never
// wrote left out: they differ from run to run.
std::vector<std::string> steady(std::vector<std::string> lines)
{
    static const std::regex unwritten("(out\\[[0-9]+\\]\\[[0-9]+\\] = )-?[0-9]+");
    for (std::string& l : lines)
        l = std::regex_replace(l, unwritten, "$1?");
    return lines;
}

TEST(Faults, ExceptionInACaseMakesOnlyThatLineDiffer)
{
    ASSERT_GT(device_count(), 0);
    const Result clean = run_faulty("");
    ASSERT_TRUE(clean.ran) << clean.err;
    const std::vector<std::string> clean_lines = lines_of(clean.out);
    const std::vector<Block> clean_blocks = parse_report(clean.out, 0);
    ASSERT_EQ(clean_blocks.size(), listed().size());

    for (const Block& before : clean_blocks) {
        for (const char* side : {"Vulkan", "CPU"}) {
            const bool on_vk = std::string(side) == "Vulkan";
            if (!on_vk && !before.has_cpu)
                continue;
            const std::string where = before.name + "/" + side;
            const Result r = run_faulty("throw:" + where);
            ASSERT_TRUE(r.ran) << where << ": signal " << r.signal << "\n" << r.err;

            const Line& was = on_vk ? before.vk : before.cpu;
            // the fault sits where a graph is computed; a case that never gets there is unchanged
            const bool reaches = was.detail != "not supported";
            std::vector<std::string> want = clean_lines;
            int want_status = clean.status;
            if (reaches) {
                // the case's heading, then its Vulkan line, then its CPU line
                size_t i = 0;
                while (i < want.size() && !heading_of(want[i], before.name))
                    i++;
                i += on_vk ? 1 : 2;
                ASSERT_LT(i, want.size()) << where;
                want[i] = std::string(on_vk ? "  Vulkan  " : "  CPU     ") +
                          "DIFFERS  ggml threw: provoked fault at " + where;
                if (on_vk && was.ok)
                    want_status++;
            }
            EXPECT_EQ(steady(lines_of(r.out)), steady(want)) << where;
            EXPECT_EQ(r.status, want_status) << where;
        }
    }
}

// ggml's own abort cannot be recovered from: the process ends by SIGABRT
// after one line that names the case and the back end, with what the report
// had printed so far on standard output and no backtrace.
TEST(Faults, AbortNamesTheCaseAndTheBackEnd)
{
    ASSERT_GT(device_count(), 0);
    const Result clean = run_faulty("");
    ASSERT_TRUE(clean.ran) << clean.err;
    const struct {
        const char* fault;
        const char* heading;  // the report stops before this line; null: before anything
        bool vulkan_line;     // ... or just after the case's Vulkan line
        const char* line;     // what follows "ggml aborted " and the file and line
    } rows[] = {
        {"abort:Vulkan", nullptr, false, "while opening the Vulkan back end: "},
        {"abort:CPU", nullptr, false, "while opening the CPU back end: "},
        {"abort:soft_max_large/Vulkan", "soft_max_large", false,
         "in case soft_max_large on the Vulkan back end: "},
        {"abort:argmax_ties/CPU", "argmax_ties", true, "in case argmax_ties on the CPU back end: "},
    };
    const std::vector<std::string> clean_lines = lines_of(clean.out);
    for (const auto& row : rows) {
        const Result r = run_faulty(row.fault);
        EXPECT_FALSE(r.ran) << row.fault;
        EXPECT_EQ(r.signal, SIGABRT) << row.fault;

        std::string want_out;
        if (row.heading) {
            size_t i = 0;
            while (i < clean_lines.size() &&
                   clean_lines[i].rfind(std::string(row.heading) + ": ", 0) != 0) {
                want_out += clean_lines[i] + "\n";
                i++;
            }
            ASSERT_LT(i + 1, clean_lines.size()) << row.fault;
            if (row.vulkan_line)
                want_out += clean_lines[i] + "\n" + clean_lines[i + 1] + "\n";
        }
        EXPECT_EQ(r.out, want_out) << row.fault;

        const std::string where = std::string(row.fault).substr(6);
        const std::string line = last_line(r.err);
        const std::string lead = std::string("ggml aborted ") + row.line;
        EXPECT_EQ(line.rfind(lead, 0), 0u) << r.err;
        EXPECT_TRUE(ends_with(line, ": provoked fault at " + where)) << r.err;
        EXPECT_FALSE(has_backtrace(r)) << row.fault << "\n" << r.err;
    }
}

// An exception that nothing catches ends the process through ggml's
// terminate handler, which would start a debugger for a backtrace; the
// program sets GGML_NO_BACKTRACE so it does not.
TEST(Faults, NoDebuggerBacktraceOnAnUnhandledEnd)
{
    ASSERT_GT(device_count(), 0);
    for (const char* fault : {"terminate:Vulkan", "terminate:diag_f16/Vulkan"}) {
        const Result r = run_faulty(fault);
        EXPECT_EQ(r.signal, SIGABRT) << fault;
        EXPECT_FALSE(has_backtrace(r)) << fault << "\n" << r.out << r.err;
    }
}

// ---- case families -------------------------------------------------------------

// The facts below are worked out from the shaders of ggml 0.29.0, the release
// scripts/fetch-ggml provisions by default; another ggml gets the shape checks.
bool default_release()
{
    return std::string(ggml_version()) == "0.29.0";
}

// One family block: its Vulkan line, its CPU line if any, and every line of
// findings, which are indented by two blanks.
struct FamilyBlock {
    int vk_ok = -1, vk_n = -1;
    bool has_cpu = false;
    int cpu_ok = -1, cpu_n = -1;
    std::vector<std::string> findings;
};

bool family_line(const std::string& line, const std::string& name, bool cpu, int& ok, int& n)
{
    const std::smatch m = match(
        line, ("family " + name + (cpu ? " \\(CPU\\)" : "") + R"(: (\d+) of (\d+) ok)").c_str());
    if (m.empty())
        return false;
    ok = std::stoi(m[1]);
    n = std::stoi(m[2]);
    return ok <= n;
}

// The blocks of a --family report, in order; fails the test on a line out of place.
std::vector<std::pair<std::string, FamilyBlock>> parse_families(const std::string& out)
{
    std::vector<std::pair<std::string, FamilyBlock>> blocks;
    const std::vector<std::string> lines = lines_of(out);
    EXPECT_FALSE(out.empty() || out.back() != '\n');
    if (lines.size() < 2 || lines[0] != header_of(0) || !lines[1].empty()) {
        ADD_FAILURE() << "no header in:\n" << out;
        return blocks;
    }
    for (size_t i = 2; i < lines.size(); i++) {
        const std::smatch m = match(lines[i], R"(family (\S+): \d+ of \d+ ok)");
        if (m.empty()) {
            ADD_FAILURE() << "line " << i << " opens no family block: " << lines[i];
            return blocks;
        }
        const std::string name = m[1];
        FamilyBlock b;
        family_line(lines[i], name, false, b.vk_ok, b.vk_n);
        for (i++; i < lines.size() && !lines[i].empty(); i++) {
            if (lines[i].rfind("  ", 0) == 0) {
                b.findings.push_back(lines[i].substr(2));
            } else if (!b.has_cpu && family_line(lines[i], name, true, b.cpu_ok, b.cpu_n)) {
                b.has_cpu = true;
            } else {
                ADD_FAILURE() << name << ": line out of place: " << lines[i];
            }
        }
        blocks.push_back({name, b});
    }
    return blocks;
}

bool has_finding(const FamilyBlock& b, const std::string& line)
{
    return std::find(b.findings.begin(), b.findings.end(), line) != b.findings.end();
}

std::string findings_of(const FamilyBlock& b)
{
    std::string s;
    for (const std::string& f : b.findings)
        s += "  " + f + "\n";
    return s;
}

// What each family's members number, by its generator: sizes 1 to 64; 2048
// column counts plus 1 to 7 rows at five of them; one row per block of 512 at
// 16383, 16384, 16385, 20000 and 66048 columns; 64 choose 2 pairs and 64
// choose 3 triples; the 254 halves; k = 1 to 8 on 48 rows.
const struct {
    const char* name;
    int n;
} family_sizes[] = {
    {"tri_f16", 64},
    {"diag_f16", 64},
    {"get_rows_i32", 2048 + 5 * 7},
    {"soft_max_large", 32 + 32 + 33 + 40 + 129},
    {"argmax_ties", 2016 + 41664},
    {"cpy_q8_0_ties", 254},
    {"top_k1_negative", 8 * 48},
};

class Families : public ::testing::Test {
protected:
    static std::vector<Result> runs;  // one per family, in family_sizes order
    static void SetUpTestSuite()
    {
        for (const auto& f : family_sizes)
            runs.push_back(run({"--family", f.name}));
    }
    void SetUp() override { ASSERT_GT(device_count(), 0) << "no Vulkan device visible to ggml"; }

    // The run of one family: one block of that family, with the member count
    // of its generator on both lines, and the status that its Vulkan line gives.
    FamilyBlock block_of(const char* name)
    {
        size_t i = 0;
        while (std::strcmp(family_sizes[i].name, name) != 0)
            i++;
        const Result& r = runs[i];
        EXPECT_TRUE(r.ran) << name << ": " << r.err;
        const auto blocks = parse_families(r.out);
        if (blocks.size() != 1 || blocks[0].first != name) {
            ADD_FAILURE() << name << ": not one block of that family:\n" << r.out;
            return {};
        }
        const FamilyBlock& b = blocks[0].second;
        EXPECT_EQ(b.vk_n, family_sizes[i].n) << name;
        EXPECT_EQ(b.has_cpu, expected(name).run_cpu) << name;
        if (b.has_cpu) {
            EXPECT_EQ(b.cpu_n, family_sizes[i].n) << name;
        }
        EXPECT_EQ(r.status, b.vk_ok < b.vk_n ? 1 : 0) << name;
        return b;
    }
};
std::vector<Result> Families::runs;

// tri.comp writes the source value where LOWER_DIAG keeps it and D_TYPE(0)
// everywhere else; diag.comp the value on the diagonal and D_TYPE(0) off it.
TEST_F(Families, TriAndDiagWriteEveryElement)
{
    for (const char* name : {"tri_f16", "diag_f16"}) {
        const FamilyBlock b = block_of(name);
        if (!default_release())
            continue;
        EXPECT_EQ(b.vk_ok, 64) << name << "\n" << findings_of(b);
        EXPECT_TRUE(b.findings.empty()) << name << "\n" << findings_of(b);
    }
}

// The i32 gather is created with 1024 columns per workgroup, but
// get_rows.comp's workgroup has 512 threads, one column each: the first 512
// columns are always written, and from 513 on some never are. The members
// of at most 512 columns are 512 column counts with 8 rows and 7 more rows
// counts at 512 columns.
TEST_F(Families, GetRowsFailsFrom513Columns)
{
    const FamilyBlock b = block_of("get_rows_i32");
    EXPECT_EQ(b.cpu_ok, b.cpu_n) << findings_of(b);
    if (!default_release())
        return;
    EXPECT_EQ(b.vk_ok, 512 + 7) << findings_of(b);
    EXPECT_TRUE(has_finding(
        b, "columns (8 rows): the smallest failing count is 513; every larger one fails too"))
        << findings_of(b);
}

// Pass 2 of the three-pass soft-max (rows above 16384 columns) reduces with
// max(own, other): only threads 0, 1, 3, 7, 15, 31, 63 and 127 reach the
// result, thread t holding the maxima of workgroups t, t + 128, ... So a
// peak in any other block of 512 is lost and exp(100 - max) overflows. At
// 20000 columns, 6 of 40 blocks survive; in all, 32 + 32 at or below 16384
// columns, 6 at 16385, 6 at 20000 and 9 of 129 at 66048 (block 128 too).
TEST_F(Families, SoftMaxLosesPeaksOutsideBlocksTwoToTheKMinusOne)
{
    const FamilyBlock b = block_of("soft_max_large");
    EXPECT_EQ(b.cpu_ok, b.cpu_n) << findings_of(b);
    if (!default_release())
        return;
    EXPECT_EQ(b.vk_ok, 32 + 32 + 6 + 6 + 9) << findings_of(b);
    EXPECT_TRUE(has_finding(
        b,
        "20000 columns: wrong with the peak in 34 of 40 blocks of 512: 2, 4-6, 8-14, 16-30, 32-39"))
        << findings_of(b);
}

// argmax.comp deals column c to thread c mod BLOCK_SIZE (the subgroup size:
// 8 on llvmpipe), which keeps its first maximum, and its halving reduction
// keeps the lower slot on a tie. With 8 slots, 28 x 28 + 8 x 8 = 848 of the
// 2016 pairs give the later column (see the unit tests for the count).
TEST_F(Families, ArgmaxPairsFollowTheSlots)
{
    const FamilyBlock b = block_of("argmax_ties");
    EXPECT_EQ(b.cpu_ok, b.cpu_n) << findings_of(b);
    if (!default_release() || header_of(0).find("llvmpipe") == std::string::npos)
        return;
    EXPECT_TRUE(has_finding(b, "pairs: 848 of 2016 agree with the last-maximum convention, 1168 "
                               "with the first-maximum one"))
        << findings_of(b);
}

// copy_to_quant.comp rounds with GLSL round(), whose direction at a half the
// implementation chooses, so every half goes to one of its two neighbours.
// The two roundings differ at the 128 halves whose away-from-zero
// neighbour is odd; llvmpipe rounds halves to even, as the plain case shows.
TEST_F(Families, HalvesGoToANeighbour)
{
    const FamilyBlock b = block_of("cpy_q8_0_ties");
    if (!default_release())
        return;
    const std::regex counts(
        R"(of the 128 halves where the two roundings differ: (\d+) round as roundf does \(away from zero\), (\d+) to even, 0 neither)");
    int found = 0;
    for (const std::string& f : b.findings) {
        std::smatch m;
        if (!std::regex_match(f, m, counts))
            continue;
        found++;
        const int away = std::stoi(m[1]), even = std::stoi(m[2]);
        EXPECT_EQ(away + even, 128) << f;
        EXPECT_EQ(found == 1 ? b.vk_ok : b.cpu_ok, 126 + away) << f;
        if (found == 1 && header_of(0).find("llvmpipe") != std::string::npos) {
            EXPECT_EQ(even, 128) << f;
        }
    }
    EXPECT_EQ(found, 2) << "one count each for Vulkan and CPU:\n" << findings_of(b);
}

// topk_argsort.comp gives padding the index ncols and sorts it after every
// real column whatever its value, so rows of negatives lose nothing.
TEST_F(Families, TopKOfAnyRow)
{
    const FamilyBlock b = block_of("top_k1_negative");
    EXPECT_EQ(b.cpu_ok, b.cpu_n) << findings_of(b);
    if (!default_release())
        return;
    EXPECT_EQ(b.vk_ok, b.vk_n) << findings_of(b);
}

int family_size(const std::string& name)
{
    for (const auto& f : family_sizes)
        if (name == f.name)
            return f.n;
    ADD_FAILURE() << "no member count in this test for the family of " << name;
    return -1;
}

// Without a case, or with "all": every family in the order of --list; the
// status counts the families with a Vulkan member that differs.
TEST_F(Families, AllOfThemInListOrder)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--family"}, std::vector<std::string>{"--family", "all", "0"}}) {
        const Result r = run(args);
        ASSERT_TRUE(r.ran) << r.err;
        const auto blocks = parse_families(r.out);
        ASSERT_EQ(blocks.size(), listed().size()) << r.out;
        int differ = 0;
        for (size_t i = 0; i < blocks.size(); i++) {
            EXPECT_EQ(blocks[i].first, listed()[i]);
            EXPECT_EQ(blocks[i].second.vk_n, family_size(blocks[i].first)) << blocks[i].first;
            differ += blocks[i].second.vk_ok < blocks[i].second.vk_n;
        }
        EXPECT_EQ(r.status, differ);
        // llvmpipe rounds halves to even, so cpy_q8_0_ties differs there
        if (default_release() && header_of(0).find("llvmpipe") != std::string::npos) {
            EXPECT_EQ(r.status, 4);  // get_rows, soft_max, argmax, cpy
        }
    }
}

TEST(FamilyArgs, RefusedBeforeAnyDeviceIsOpened)
{
    const std::string names = listed_joined();
    const std::string usage =
        std::string("usage: ") + BACKEND_CHECK_PATH +
        " [device-index [case-name]] | --family [case-name|all] [device-index] | --op [NAME|all] "
        "[device-index]\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{"--family", "argmax"},
         "--family: no case is named \"argmax\"; the cases: " + names + " (or all)\n"},
        {{"0", "--family", "ALL"},
         "--family: no case is named \"ALL\"; the cases: " + names + " (or all)\n"},
        {{"--family", "all", "0", "1"}, usage},
        {{"--family", "tri_f16", "--family"}, usage},
    };
    for (const auto& row : rows) {
        const Result r = run(row.args);
        ASSERT_TRUE(r.ran) << r.err;
        EXPECT_EQ(r.status, 100) << row.args[1];
        EXPECT_EQ(r.out, "") << row.args[1];
        EXPECT_EQ(r.err, row.err) << row.args[1];
    }
    const Result far = run({"--family", "tri_f16", std::to_string(device_count())});
    EXPECT_EQ(far.status, 100);
    EXPECT_EQ(far.out, "");
}

// ---- options -----------------------------------------------------------------

// --help, --list and --version answer before any device is counted; the
// first option decides; any other option is refused with the usage line and
// 100, the status of a check that could not run. Negative numbers and a lone
// "-" stay operands (see DeviceIndex).
TEST(Options, HelpListVersionAndRefusal)
{
    const std::string usage =
        std::string("usage: ") + BACKEND_CHECK_PATH +
        " [device-index [case-name]] | --family [case-name|all] [device-index] | --op [NAME|all] "
        "[device-index]\n";
    const std::string version =
        std::string("backend_check ") + BC_VERSION + " (ggml " + ggml_version() + ")\n";
    std::string list;
    for (const std::string& n : listed())
        list += n + "\n";
    enum Answer { help, list_lines, version_line, refused };
    const struct {
        std::vector<std::string> args;
        Answer answer;
    } rows[] = {
        {{"--help"}, help},
        {{"-h"}, help},
        {{"0", "--help"}, help},
        {{"0", "argmax_ties", "-h"}, help},
        {{"--family", "--help"}, help},
        {{"--help", "--list"}, help},
        {{"--list"}, list_lines},
        {{"0", "argmax_ties", "--list"}, list_lines},
        {{"--family", "--list"}, list_lines},
        {{"--list", "--help"}, list_lines},
        {{"--list", "--foo"}, list_lines},
        {{"--version"}, version_line},
        {{"--version", "--foo"}, version_line},
        {{"--version", "--list"}, version_line},
        {{"--lis"}, refused},
        {{"--list=1"}, refused},
        {{"--foo", "--list"}, refused},
        {{"-x"}, refused},
        {{"--foo"}, refused},
        {{"--"}, refused},
        {{"-help"}, refused},
        {{"--help=1"}, refused},
        {{"--vers"}, refused},
        {{"-x", "--help"}, refused},
        {{"0", "--foo"}, refused},
        {{"0", "argmax_ties", "-v"}, refused},
        {{"--family", "all", "-x"}, refused},
        {{"--family=all"}, refused},
    };
    for (const auto& row : rows) {
        std::string shown;
        for (const std::string& a : row.args)
            shown += " " + a;
        const Result r = run(row.args);
        ASSERT_TRUE(r.ran) << shown << ": " << r.err;
        const bool answered = row.answer != refused;
        EXPECT_EQ(r.status, answered ? 0 : 100) << shown;
        EXPECT_EQ(r.err, answered ? "" : usage) << shown;
        const std::string want = row.answer == help           ? usage
                                 : row.answer == list_lines   ? list
                                 : row.answer == version_line ? version
                                                              : "";
        // --help goes on after its usage line (HelpPrintsTheSynopsisAndPointsToTheManualPage)
        EXPECT_EQ(row.answer == help ? r.out.substr(0, usage.size()) : r.out, want) << shown;
    }
}

std::string manual_text()
{
    std::ifstream in(BACKEND_CHECK_MANUAL);
    EXPECT_TRUE(in) << BACKEND_CHECK_MANUAL;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The manual page's SYNOPSIS lines without their markup.
std::vector<std::string> manual_synopsis()
{
    const std::string page = manual_text();
    const size_t start = page.find("# SYNOPSIS\n");
    if (start == std::string::npos)
        return {};
    const size_t end = page.find("\n# ", start + 1);
    std::vector<std::string> lines;
    for (std::string l : lines_of(page.substr(start, end - start))) {
        l.erase(std::remove_if(l.begin(), l.end(), [](char ch) { return ch == '*' || ch == '\\'; }),
                l.end());
        if (!l.empty() && l[0] != '#')
            lines.push_back(l);
    }
    return lines;
}

// --help's usage lines are the manual page's SYNOPSIS, in order (the usage
// line joins the three forms of a run with "|", as a refusal prints it), and
// the line after them points to the page; the page is the reference, so it
// must know every case the program lists, and --list itself.
TEST(Options, HelpPrintsTheSynopsisAndPointsToTheManualPage)
{
    const std::vector<std::string> synopsis = manual_synopsis();
    ASSERT_EQ(synopsis.size(), 5u);
    const std::string program = "backend_check ";
    const Result r = run({"--help"});
    ASSERT_TRUE(r.ran) << r.err;
    const std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    EXPECT_EQ(lines[0], std::string("usage: ") + BACKEND_CHECK_PATH + " " +
                            synopsis[0].substr(program.size()) + " | " +
                            synopsis[1].substr(program.size()) + " | " +
                            synopsis[2].substr(program.size()));
    EXPECT_EQ(lines[1], "       " + synopsis[3]);
    EXPECT_EQ(lines[2], "       " + synopsis[4]);
    EXPECT_NE(lines[3].find("backend_check(1)"), std::string::npos) << lines[3];

    const std::string manual = manual_text();
    ASSERT_FALSE(listed().empty());
    for (const std::string& name : listed())
        EXPECT_NE(manual.find("**" + name + "**"), std::string::npos)
            << name << " is not in " << BACKEND_CHECK_MANUAL;
    EXPECT_NE(manual.find("\n**--list**\n"), std::string::npos)
        << "no entry for --list in " << BACKEND_CHECK_MANUAL;
}

// --list reads nothing of Vulkan: the names come with a broken stack too,
// one word each, each once.
TEST(Options, ListNeedsNoDevice)
{
    const Result r =
        run({"--list"}, {"VK_ICD_FILENAMES=/nonexistent", "VK_DRIVER_FILES=/nonexistent"});
    ASSERT_TRUE(r.ran) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(r.out), listed());
    std::vector<std::string> sorted = listed();
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end())
        << "a name listed twice";
    for (const std::string& name : listed())
        EXPECT_TRUE(std::regex_match(name, std::regex("[a-z0-9_]+"))) << name;
}

// ---- --op --------------------------------------------------------------------

// One line of an operation's block: "op <NAME> <types>: <k> of <n> ok" and
// the lines indented under it.
struct OpLine {
    std::string types;
    int ok = -1, n = -1;
    std::vector<std::string> body;
};

std::vector<OpLine> op_lines(const std::string& out, const std::string& name)
{
    std::vector<OpLine> lines;
    const std::regex head("op " + name + " (.+): ([0-9]+) of ([0-9]+) ok");
    for (const std::string& l : lines_of(out)) {
        std::smatch m;
        if (std::regex_match(l, m, head)) {
            lines.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), {}});
        } else if (!lines.empty() && l.rfind("  ", 0) == 0) {
            lines.back().body.push_back(l.substr(2));
        }
    }
    return lines;
}

const OpLine* line_of(const std::vector<OpLine>& lines, const std::string& types)
{
    for (const OpLine& l : lines)
        if (l.types == types)
            return &l;
    return nullptr;
}

bool body_has(const OpLine& l, const std::string& prefix)
{
    for (const std::string& b : l.body)
        if (b.rfind(prefix, 0) == 0)
            return true;
    return false;
}

std::string body_of(const OpLine& l)
{
    std::string s;
    for (const std::string& b : l.body)
        s += "  " + b + "\n";
    return s;
}

// One run per class, each of the operation that shows the class's fact.
class Ops : public ::testing::Test {
protected:
    static std::vector<std::pair<std::string, Result>> runs;
    static void SetUpTestSuite()
    {
        for (const char* op : {"GET_ROWS", "CPY", "ROUND", "ADD", "ARGMAX", "NORM", "SOFT_MAX",
                               "RELU", "SCALE", "LEAKY_RELU", "REGLU", "SWIGLU", "SET_ROWS",
                               "HARDSIGMOID", "HARDSWISH", "ROPE", "RMS_NORM"})
            runs.push_back({op, run({"--op", op})});
    }
    void SetUp() override { ASSERT_GT(device_count(), 0) << "no Vulkan device visible to ggml"; }

    // The run's lines, after checking that every line has its rule and the
    // status counts the operation once when a Vulkan line differs.
    std::vector<OpLine> lines(const std::string& op)
    {
        for (const auto& r : runs) {
            if (r.first != op)
                continue;
            EXPECT_TRUE(r.second.ran) << r.second.err;
            const std::vector<OpLine> l = op_lines(r.second.out, op);
            EXPECT_FALSE(l.empty()) << r.second.out;
            bool wrong = false;
            for (const OpLine& x : l) {
                EXPECT_TRUE(body_has(x, "rule: ")) << op << " " << x.types;
                wrong = wrong || x.ok < x.n;
            }
            EXPECT_EQ(r.second.status, wrong ? 1 : 0) << op;
            return l;
        }
        return {};
    }
};
std::vector<std::pair<std::string, Result>> Ops::runs;

// Indexing: the types are the back end's answer (ggml_vk's supports_op takes
// get_rows from f32, f16, bf16, the quantised types but q8_1 and q8_K, and
// i32). get_rows_i32 alone is created with 1024 columns per workgroup where
// get_rows.comp covers 512: its first wrong element is column 512 of the
// first width above 512 (513) in the first row gathered (8); every other
// type's pipeline covers its columns.
TEST_F(Ops, GetRowsDiffersForI32AloneFromColumn512)
{
    const std::vector<OpLine> l = lines("GET_ROWS");
    ASSERT_NE(line_of(l, "f32 i32 -> f32"), nullptr);
    ASSERT_NE(line_of(l, "q4_0 i32 -> f32"), nullptr);
    EXPECT_EQ(line_of(l, "q8_1 i32 -> f32"), nullptr);
    EXPECT_EQ(line_of(l, "q8_K i32 -> f32"), nullptr);
    const OpLine* i32 = line_of(l, "i32 i32 -> i32");
    ASSERT_NE(i32, nullptr);
    if (!default_release())
        return;
    EXPECT_LT(i32->ok, i32->n);
    EXPECT_TRUE(body_has(*i32, "faults start at row 8, column 512 of 513;")) << body_of(*i32);
    for (const OpLine& x : l)
        if (x.types != "i32 i32 -> i32") {
            EXPECT_EQ(x.ok, x.n) << x.types << "\n" << body_of(x);
        }
}

// Copies: quantised destinations come from f32 only (supports_op), and every
// pair is exact, 65520 included (inf in f16, as IEEE 754 rounds it).
TEST_F(Ops, CopiesAreExactForEveryPairTheBackEndTakes)
{
    const std::vector<OpLine> l = lines("CPY");
    for (const char* t : {"f32 -> f16", "f32 -> q8_0", "q4_0 -> f32", "f16 -> f32"})
        EXPECT_NE(line_of(l, t), nullptr) << t;
    EXPECT_EQ(line_of(l, "f16 -> q8_0"), nullptr);
    if (!default_release())
        return;
    for (const OpLine& x : l)
        EXPECT_EQ(x.ok, x.n) << x.types << "\n" << body_of(x);
}

// Element-wise: unary.comp's op_round is x >= 0 ? floor(x + 0.5) :
// ceil(x - 0.5). So -0 gives +0, 0.49999997 gives 1 (x + 0.5 rounds to 1)
// and 2^23 + 1 gives 2^23 + 2 (x + 0.5 is a tie, to even): 3 of the f32
// edge values, each in all 67 rows. ggml's CPU uses roundf: right. Binary
// operations are right, and a second operand of f16 with a first of f32 is
// not run on the CPU, whose binary_op aborts on it.
TEST_F(Ops, RoundMissesThreeEdgesAndBinaryOpsAreRight)
{
    const std::vector<OpLine> l = lines("ROUND");
    const OpLine* f32 = line_of(l, "f32");
    ASSERT_NE(f32, nullptr);
    const std::vector<OpLine> add = lines("ADD");
    const OpLine* mixed = line_of(add, "f32 f16 -> f32");
    ASSERT_NE(mixed, nullptr);
    EXPECT_TRUE(body_has(*mixed, "note: not run on the CPU back end")) << body_of(*mixed);
    if (!default_release())
        return;
    EXPECT_EQ(f32->n - f32->ok, 3 * 67) << body_of(*f32);
    EXPECT_TRUE(body_has(*f32, "a zero of the wrong sign: 67, e.g. x = -0")) << body_of(*f32);
    EXPECT_TRUE(body_has(*f32, "not bit-exact: 134, e.g. x = 0.49999997")) << body_of(*f32);
    EXPECT_FALSE(body_has(*f32, "CPU: ")) << body_of(*f32);
    for (const OpLine& x : add)
        EXPECT_EQ(x.ok, x.n) << x.types << "\n" << body_of(x);
}

// Reductions: ties are a convention. ggml_vec_argmax_f32 keeps the last of
// equal maxima (idx moves on max == x[i]); argmax.comp's reduction keeps the
// lower slot, so the Vulkan back end gives the first where the tied columns
// sit in different slots, as the ends of a row do.
TEST_F(Ops, ArgmaxTiesAreNotesNotFaults)
{
    const std::vector<OpLine> all = lines("ARGMAX");
    const OpLine* ties = line_of(all, "f32 -> i32");
    ASSERT_NE(ties, nullptr);
    const std::vector<OpLine> l = {*ties};
    EXPECT_EQ(l[0].ok, l[0].n) << body_of(l[0]);
    const std::regex cpu("note: ties \\(CPU\\): the first of the tied indices 0 times, the last "
                         "[1-9][0-9]*, another 0;.*");
    const std::regex vk(
        "note: ties \\(Vulkan\\): the first of the tied indices [1-9][0-9]* times.*");
    bool saw_cpu = false, saw_vk = false;
    for (const std::string& b : l[0].body) {
        saw_cpu = saw_cpu || std::regex_match(b, cpu);
        saw_vk = saw_vk || std::regex_match(b, vk);
    }
    EXPECT_TRUE(saw_cpu) << body_of(l[0]);
    EXPECT_TRUE(saw_vk) << body_of(l[0]);
}

// Normalisations: norm.comp takes the variance as E[x²] - mean² in one pass,
// which cancels on an offset row and turns inf - inf into NaN on a huge one;
// ggml's CPU subtracts the mean first, so its only faults are the huge rows,
// whose squares overflow f32 on both back ends.
TEST_F(Ops, NormsVarianceCancelsOnVulkanOnly)
{
    const std::vector<OpLine> l = lines("NORM");
    const OpLine* f32 = line_of(l, "f32");
    ASSERT_NE(f32, nullptr);
    if (!default_release())
        return;
    const OpLine& x = *f32;
    EXPECT_TRUE(body_has(x, "off by more than the tolerance: ")) << body_of(x);
    bool offset = false, cpu_huge = false, cpu_offset = false;
    for (const std::string& b : x.body) {
        offset = offset || (b.find("e.g. offset (1e4") != std::string::npos && b[0] != ' ');
        cpu_huge = cpu_huge || b.rfind("  faults start at huge (1e30)", 0) == 0;
        cpu_offset = cpu_offset || (b[0] == ' ' && b.find("offset (1e4") != std::string::npos);
    }
    EXPECT_TRUE(offset) << body_of(x);
    EXPECT_TRUE(cpu_huge) << body_of(x);
    EXPECT_FALSE(cpu_offset) << body_of(x);
}

// soft_max: above 16384 columns the back end takes three passes, and pass 2
// reduces the workgroups' maxima with max(own, other): the peak of 100 in the
// middle of 16385 columns (column 8192, block 16 of 512) is lost, and exp
// overflows to NaN. ggml's CPU is right. A row masked whole gives NaN on both.
TEST_F(Ops, SoftMaxLosesTheMiddlePeakPast16384)
{
    const std::vector<OpLine> l = lines("SOFT_MAX");
    ASSERT_NE(line_of(l, "f32, mask f32"), nullptr);
    if (!default_release())
        return;
    for (const OpLine& x : l) {
        if (x.types.rfind("f32, mask ", 0) != 0)
            continue;  // the dispatch limits' rows, below
        EXPECT_TRUE(body_has(x, "faults start at a peak of 100, 16385 long, column 8192;"))
            << x.types << "\n"
            << body_of(x);
        EXPECT_FALSE(body_has(x, "CPU: ")) << x.types << "\n" << body_of(x);
        EXPECT_TRUE(body_has(x, "note: rows masked whole (CPU): ")) << body_of(x);
    }
}

// Matrix multiplication, one type of a (--op MUL_MAT:q8_0). Above ggml's
// mul_mat_vec_max_cols (8) columns of b the matrix path runs, and for a
// quantised a on a device with f16 it sums in f16
// (ggml_vk_get_mul_mat_mat_f16acc); mul_mm.comp clamps the sums to
// ±ACC_TYPE_MAX (65504) before storing them, so a result past 65504 comes
// back as ±65504, and one whose partial sums pass 65504 on the way (an f16
// inf, clamped) as 65504 although it lies below. The vector path (N of 1
// to 8) sums in f32: its results past 65504 come back whole. ggml's CPU sums
// the blocks in integers and f32: never clamped.
TEST(OpMulMat, Q8_0SumsClampAt65504OnTheMatrixPathOnly)
{
    ASSERT_GT(device_count(), 0) << "no Vulkan device visible to ggml";
    const Result r = run({"--op", "MUL_MAT:q8_0"});
    ASSERT_TRUE(r.ran) << r.err;
    const std::vector<OpLine> l = op_lines(r.out, "MUL_MAT");
    ASSERT_EQ(l.size(), 1u) << r.out;
    EXPECT_EQ(l[0].types, "q8_0 f32 -> f32");
    EXPECT_EQ(r.status, l[0].ok < l[0].n ? 1 : 0);
    const std::regex note("note: results past 65504 \\((Vulkan|CPU)\\): ([0-9]+), of which "
                          "([0-9]+) came back as ±65504, an f16 sum clamped");
    std::map<std::string, std::pair<int, int>> seen;
    for (const std::string& b : l[0].body) {
        std::smatch m;
        if (std::regex_match(b, m, note))
            seen[m[1]] = {std::stoi(m[2]), std::stoi(m[3])};
    }
    ASSERT_EQ(seen.size(), 2u) << body_of(l[0]);
    EXPECT_GT(seen["CPU"].first, 0) << body_of(l[0]);
    EXPECT_EQ(seen["CPU"].second, 0) << body_of(l[0]);
    EXPECT_EQ(seen["Vulkan"].first, seen["CPU"].first);
    if (!default_release())
        return;
    EXPECT_GT(seen["Vulkan"].second, 0) << body_of(l[0]);
    EXPECT_LT(seen["Vulkan"].second, seen["Vulkan"].first) << body_of(l[0]);
    // the first fault lies on the matrix path, and is a partial sum's clamp
    const std::regex start("faults start at K [0-9]+, M [0-9]+, N ([0-9]+): .*");
    const std::regex off("off by more than the tolerance: [0-9]+, e.g. .*: expected "
                         "([0-9]+), got 65504");
    int first_n = 0;
    bool partial = false;
    for (const std::string& b : l[0].body) {
        std::smatch m;
        if (std::regex_match(b, m, start))
            first_n = std::stoi(m[1]);
        if (std::regex_match(b, m, off))
            partial = std::stoi(m[1]) < 65504;
    }
    EXPECT_GT(first_n, 8) << body_of(l[0]);
    EXPECT_TRUE(partial) << body_of(l[0]);
}

// Worker processes: --op MUL_MAT runs a piece per type of a, each in a
// process of its own; the report and the status are byte for byte those of
// one process, and ggml's start-up lines are printed once.
TEST(OpWorkers, ReportIsTheSameAsInOneProcess)
{
    ASSERT_GT(device_count(), 0) << "no Vulkan device visible to ggml";
    const Result one = run({"--op", "MUL_MAT"}, {"RMS_OP_JOBS=1"});
    const Result three = run({"--op", "MUL_MAT"}, {"RMS_OP_JOBS=3"});
    ASSERT_TRUE(one.ran) << one.err;
    ASSERT_TRUE(three.ran) << three.err;
    EXPECT_GE(op_lines(one.out, "MUL_MAT").size(), 2u) << one.out;
    EXPECT_EQ(three.out, one.out);
    EXPECT_EQ(three.status, one.status);
    const auto founds = [](const std::string& err) {
        size_t n = 0;
        for (size_t at = err.find("Found "); at != std::string::npos;
             at = err.find("Found ", at + 1))
            n++;
        return n;
    };
    EXPECT_EQ(founds(one.err), 1u) << one.err;
    EXPECT_EQ(founds(three.err), 1u) << three.err;
}

// rope: ggml_vk's supports_op asks of ROPE only that the rows be contiguous
// (ggml-vulkan.cpp:15868), but its pipelines are f32 and f16 alone: bf16
// reaches "Missing op" and GGML_ABORT (ggml-vulkan.cpp:9584), which fails
// every bf16 member and not the run. f32 and f16 are within the f32 angle's
// bound at every position, 10^6 and 2^24 + 3 included: both back ends take
// the position as f32 and the angle in f32. The rows past 65535 go into z
// in slabs of 32768 and come back right.
TEST_F(Ops, RopeHoldsTheAngleBoundAndBf16AbortsAMember)
{
    const std::vector<OpLine> l = lines("ROPE");
    for (const char* t : {"f32, normal", "f32, NeoX", "f16, normal", "f16, NeoX", "f32, M-RoPE",
                          "f32, interleaved M-RoPE", "f32, vision", "f16, vision",
                          "f32, normal, rows at the dispatch limits"}) {
        const OpLine* x = line_of(l, t);
        ASSERT_NE(x, nullptr) << t;
        EXPECT_EQ(x->ok, x->n) << t << "\n" << body_of(*x);
        EXPECT_FALSE(body_has(*x, "CPU: ")) << t << "\n" << body_of(*x);
    }
    const OpLine* bf16 = line_of(l, "bf16, NeoX");
    if (!bf16 || !default_release())
        return;
    EXPECT_EQ(bf16->ok, 0) << body_of(*bf16);
    EXPECT_TRUE(body_has(*bf16, "ggml aborted: ggml-vulkan.cpp:9584: fatal error: "))
        << body_of(*bf16);
    EXPECT_TRUE(body_has(*bf16, "note: not run on the CPU back end")) << body_of(*bf16);
}

// The dispatch limits: RMS_NORM's rows go whole into x (ggml-vulkan.cpp:9637)
// while channels and samples are clamped to the device's limit and looped
// over (9638-9639, rms_norm.comp:72-73). llvmpipe takes 65535 workgroups a
// dimension, so 65536 rows of 3 trip the dispatch's GGML_ASSERT
// (ggml-vulkan-common.h:283): exactly those members fail, 65536 · 3 of them,
// and the channels and samples past the limit are right.
TEST_F(Ops, RmsNormRowsPastTheWorkgroupLimitAbortOnlyInX)
{
    const std::vector<OpLine> l = lines("RMS_NORM");
    const OpLine* x = line_of(l, "f32, rows at the dispatch limits");
    ASSERT_NE(x, nullptr);
    if (!default_release())
        return;
    EXPECT_EQ(x->n - x->ok, 65536 * 3) << body_of(*x);
    EXPECT_TRUE(body_has(*x, "faults start at 65536 rows (ne1);")) << body_of(*x);
    EXPECT_TRUE(body_has(*x, "ggml aborted: ggml-vulkan-common.h:283: GGML_ASSERT(wg0 <= "))
        << body_of(*x);
}

std::string fmt_count(const char* format, int n)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, n);
    return buf;
}

// The note of a comparison that met NaN on one side: {NaN count, value count}.
std::pair<int, int> nan_note(const OpLine& l, const std::string& side)
{
    const std::regex note("note: a comparison met NaN \\(" + side +
                          "\\): NaN ([0-9]+) times, the comparison's value ([0-9]+);.*");
    for (const std::string& b : l.body) {
        std::smatch m;
        if (std::regex_match(b, m, note))
            return {std::stoi(m[1]), std::stoi(m[2])};
    }
    return {-1, -1};
}

// The NaN rule: ggml_vec_relu_f32 is (x > 0.f) ? x : 0.f, so every NaN (one
// in each of the 67 rows of edge values) gives the comparison's 0 on the CPU;
// the shader's max(x, 0.0f) is GLSL's, which leaves a NaN open. Neither is a
// fault: both lines are whole, and the CPU's convention is a note.
TEST_F(Ops, ReluOfNaNIsAConventionNote)
{
    const std::vector<OpLine> l = lines("RELU");
    for (const OpLine& x : l) {
        EXPECT_EQ(x.ok, x.n) << x.types << "\n" << body_of(x);
        EXPECT_EQ(nan_note(x, "CPU"), std::make_pair(0, 67)) << body_of(x);
        const std::pair<int, int> vk = nan_note(x, "Vulkan");
        EXPECT_EQ(vk.first + vk.second, 67) << body_of(x);
    }
}

// HARDSIGMOID is fminf(1, fmaxf(0, (x + 3) / 6)) on ggml's CPU, and fmaxf
// takes the number beside a NaN: the comparison's 0 for each of the 67 NaN,
// no fault. HARDSWISH multiplies by x, so -inf (one in each of the 67 rows;
// in f16 also -1e5 and -FLT_MAX, which it stores as -inf) gives -inf · 0 =
// NaN on both back ends (unary.comp:95, ggml-cpu/vec.h:942), where the limit is 0.
TEST_F(Ops, HardSigmoidOfNaNIsANoteHardSwishLosesItsLimit)
{
    for (const OpLine& x : lines("HARDSIGMOID")) {
        EXPECT_EQ(x.ok, x.n) << x.types << "\n" << body_of(x);
        EXPECT_EQ(nan_note(x, "CPU"), std::make_pair(0, 67)) << body_of(x);
    }
    const std::vector<OpLine> swish = lines("HARDSWISH");
    if (!default_release())
        return;
    for (const OpLine& x : swish) {
        const int wrong = x.types == "f32" ? 67 : 3 * 67;
        EXPECT_EQ(x.n - x.ok, wrong) << x.types << "\n" << body_of(x);
        EXPECT_TRUE(body_has(x, "faults start at x = -inf (at 3, 0);")) << body_of(x);
        EXPECT_TRUE(body_has(x, fmt_count("CPU: %d of 2345 ok", 2345 - wrong))) << body_of(x);
    }
}

// SCALE: ggml's CPU multiplies alone when b is 0 (a product that rounds to
// -0 stays -0), scale.comp computes x * param1 + param2 with param2 = 0, and
// -0 + 0 is +0. With a bias, both are within one rounding or two.
TEST_F(Ops, ScaleZeroSignsAreAConvention)
{
    const std::vector<OpLine> l = lines("SCALE");
    const OpLine* plain = line_of(l, "f32");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(line_of(l, "f32, with a bias"), nullptr);
    EXPECT_EQ(line_of(l, "f16"), nullptr);  // supports_op: f32 only
    if (!default_release())
        return;
    for (const OpLine& x : l)
        EXPECT_EQ(x.ok, x.n) << x.types << "\n" << body_of(x);
    const std::regex cpu("note: x·s = -0 \\(CPU\\): -0 [1-9][0-9]* times, \\+0 0 .*");
    const std::regex vk("note: x·s = -0 \\(Vulkan\\): -0 0 times, \\+0 [1-9][0-9]* .*");
    bool saw_cpu = false, saw_vk = false;
    for (const std::string& b : plain->body) {
        saw_cpu = saw_cpu || std::regex_match(b, cpu);
        saw_vk = saw_vk || std::regex_match(b, vk);
    }
    EXPECT_TRUE(saw_cpu && saw_vk) << body_of(*plain);
}

// LEAKY_RELU with a slope of 0 at -inf: the shader's max(x, 0) + min(x, 0) *
// slope and the CPU's sum of its branches both take -inf · 0, NaN, where the
// limit is 0; -inf is one of the 35 edge values, in each of the 17 rows.
TEST_F(Ops, LeakyReluTakesInfTimesZero)
{
    const std::vector<OpLine> l = lines("LEAKY_RELU");
    const OpLine* f32 = line_of(l, "f32");
    ASSERT_NE(f32, nullptr);
    if (!default_release())
        return;
    EXPECT_EQ(f32->n - f32->ok, 17) << body_of(*f32);
    EXPECT_TRUE(body_has(*f32, "NaN where a number is due: 17, e.g. x = -inf, slope 0:"))
        << body_of(*f32);
    EXPECT_TRUE(body_has(*f32, "CPU: 2958 of 2975 ok")) << body_of(*f32);
}

// Gated: reglu.comp is max(a, 0.0f) * b, so a gate of NaN beside a <= 0
// gives 0 · NaN = NaN (9 such inputs, 4 rows), where ggml's CPU, a > 0 ?
// a·g : 0, never multiplies: a note each, no fault. swiglu.comp's a / (1 +
// exp(-a)) is -inf / inf at a = -inf: NaN beside each of the 7 gates that are
// numbers, in 4 rows, on both back ends.
TEST_F(Ops, GatedReluIsAConventionSwigluLosesItsLimit)
{
    const std::vector<OpLine> reglu = lines("REGLU");
    EXPECT_EQ(reglu.size(), 6u);  // f32 and f16, fused, swapped and split
    const std::vector<OpLine> swiglu = lines("SWIGLU");
    if (!default_release())
        return;
    for (const OpLine& x : reglu) {
        EXPECT_EQ(x.ok, x.n) << x.types << "\n" << body_of(x);
        EXPECT_EQ(nan_note(x, "CPU").first, 0) << body_of(x);
        EXPECT_GE(nan_note(x, "Vulkan").first, 36) << body_of(x);
    }
    for (const OpLine& x : swiglu) {
        EXPECT_EQ(x.n - x.ok, 28) << x.types << "\n" << body_of(x);
        EXPECT_TRUE(body_has(x, "faults start at a = -inf, g = 1")) << body_of(x);
        EXPECT_TRUE(body_has(x, "CPU: 644 of 672 ok")) << body_of(x);
    }
}

// SET_ROWS: ggml_vk's supports_op takes sources of f32 and f16, indices of
// i32 and i64, and destinations of f32, f16, bf16, q1_0, q2_0, q4_0, q4_1,
// q5_0, q5_1, q8_0 and iq4_nl: 44 lines, every one whole (the 2-d dispatch
// past 512 workgroups included).
TEST_F(Ops, SetRowsScattersIntoEveryDestination)
{
    const std::vector<OpLine> l = lines("SET_ROWS");
    for (const char* t : {"f32 i32 -> f32", "f16 i64 -> q8_0", "f32 i64 -> bf16"})
        EXPECT_NE(line_of(l, t), nullptr) << t;
    EXPECT_EQ(line_of(l, "f32 i32 -> q4_K"), nullptr);
    if (!default_release())
        return;
    EXPECT_EQ(l.size(), 44u);
    for (const char* t : {"f32 i32 -> q1_0", "f16 i32 -> q2_0", "f32 i64 -> iq4_nl"})
        EXPECT_NE(line_of(l, t), nullptr) << t;
    for (const OpLine& x : l)
        EXPECT_EQ(x.ok, x.n) << x.types << "\n" << body_of(x);
}

TEST(OpArgs, RefusedBeforeAnyDeviceIsOpened)
{
    const Result r = run({"--op", "nosuch"});
    ASSERT_TRUE(r.ran) << r.err;
    EXPECT_EQ(r.status, 100);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("--op: no operation is named \"nosuch\"; the operations: ABS, NEG, ", 0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(", MUL_MAT, ROPE (or all)\n"), std::string::npos) << r.err;
    // an operation with a second family (ABS, dispatch limits) is named once
    EXPECT_EQ(r.err.find("ABS"), r.err.rfind("ABS")) << r.err;
    const Result both = run({"--op", "ADD", "--family"});
    EXPECT_EQ(both.status, 100);
    EXPECT_EQ(both.err.rfind("usage: ", 0), 0u) << both.err;
    const Result lower = run({"--op", "sqr", "0"});
    EXPECT_NE(lower.out.find("\nop SQR f32: "), std::string::npos) << lower.out;
}

}  // namespace

int main(int argc, char** argv)
{
    // A software Vulkan device is only listed when asked for by index; the
    // program under test inherits the setting.
    setenv("GGML_VK_VISIBLE_DEVICES", "0", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
