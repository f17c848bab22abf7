// End-to-end tests of compute_bench. The device: subgroups, caps, RMS_TIMEOUT
// and the choice by RMS_DEVICE.

#include "runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Subgroups

// Runs subgroup.spv with the given full-subgroups and size tokens.
Result run_subgroup(CaseDir& c, const std::string& full, const std::string& size)
{
    return c.run_config("buffer o 16 zero\nstage @SHADERS@/subgroup.spv " + full + " " + size +
                        "\nbind o\ndispatch 1 1 1\ndump o\n");
}

TEST(Subgroups, RequiredSizesHonoured)
{
    CaseDir c;
    Result probe = c.run_config("");
    const unsigned n = lanes_of(expect_device_line(probe));
    ASSERT_GT(n, 0u) << "device name carries no vector width: " << probe.err;
    char oct[32], hex[32];
    std::snprintf(oct, sizeof oct, "0%o", n);
    std::snprintf(hex, sizeof hex, "0x%x", n);
    // {full flag, size token}: 0 = no requirement; the device's own size in
    // three bases (2^32 + n is a bad line, not n).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "0"}, {"1", "0"}, {"0", std::to_string(n)},   {"1", std::to_string(n)},
        {"1", oct}, {"0", hex}, {"yes", std::to_string(n)},
    };
    for (const auto& [full, size] : cases) {
        SCOPED_TRACE("stage flags " + full + " " + size);
        // gl_SubgroupSize, a full first subgroup, 32/n subgroups.
        expect_ok(run_subgroup(c, full, size), line("o", {n, n, 32 / n, 0}));
    }
}

TEST(Subgroups, UnsupportedSizeRefused)
{
    CaseDir c;
    Result probe = c.run_config("");
    const unsigned n = lanes_of(expect_device_line(probe));
    ASSERT_GT(n, 0u) << "device name carries no vector width: " << probe.err;
    char hex4[32], oct4[32];
    std::snprintf(hex4, sizeof hex4, "0x%x", 4 * n);
    std::snprintf(oct4, sizeof oct4, "0%o", 4 * n);
    // {full flag, size token, size printed}
    const std::vector<std::tuple<std::string, std::string, unsigned>> cases = {
        {"0", std::to_string(4 * n), 4 * n},
        {"1", std::to_string(4 * n), 4 * n},
        {"1", hex4, 4 * n},
        {"0", oct4, 4 * n},
        {"0", std::to_string(2 * n), 2 * n},
        {"0", std::to_string(n / 2), n / 2},
        {"0", "-1", 0xffffffffu},
    };
    for (const auto& [full, size, printed] : cases) {
        SCOPED_TRACE("stage flags " + full + " " + size);
        Result r = run_subgroup(c, full, size);
        const std::string name = split_device_line(r.err).name.value_or("?");
        char msg[512];
        std::snprintf(
            msg, sizeof msg,
            "device %s cannot honour requiredSubgroupSize %u (size %u, supported [%u, %u])\n",
            name.c_str(), printed, n, n, n);
        expect_run_error(r, msg);
    }
}

// A sweep's pipelines are built ahead, all at once, but a pipeline that
// cannot be built ends the run where it did when built one by one: after
// the points before it, with its own line, not a later point's.
TEST(Subgroups, SweepStopsAtFirstUnbuildablePoint)
{
    CaseDir c;
    Result probe = c.run_config("");
    const unsigned n = lanes_of(expect_device_line(probe));
    ASSERT_GT(n, 0u) << "device name carries no vector width: " << probe.err;
    Result r = c.run_config("axis S " + std::to_string(n) + " " + std::to_string(4 * n) + " " +
                            std::to_string(2 * n) + " " + std::to_string(n) +
                            "\nbuffer o 16 zero\nstage @SHADERS@/subgroup.spv 0 $S\nbind o\n"
                            "dispatch 1 1 1\ndump o\n");
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "# S=" + std::to_string(n) + "\n" + line("o", {n, n, 32 / n, 0}) +
                         "# S=" + std::to_string(4 * n) + "\n")
        << show(r);
    const std::string name = split_device_line(r.err).name.value_or("?");
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "device %s cannot honour requiredSubgroupSize %u (size %u, supported [%u, %u])\n",
                  name.c_str(), 4 * n, n, n, n);
    EXPECT_EQ(split_device_line(r.err).rest, msg) << show(r);
}

TEST(Caps, ReportsSubgroupLine)
{
    CaseDir c;
    Result r = c.run({"caps"});
    const unsigned n = lanes_of(expect_device_line(r));
    ASSERT_GT(n, 0u) << show(r);
    expect_ok(r, caps_line(n));
    if (n == 8) {
        EXPECT_EQ(r.out, "subgroups min 8 max 8 size 8 control 1 full 1\n");
    }
}

TEST(Caps, IgnoresBenchVariables)
{
    CaseDir c;
    Result plain = c.run({"caps"});
    ASSERT_EQ(plain.status, 0) << show(plain);
    expect_ok(c.run({"caps"}, {{"RMS_BENCH", "10"}, {"RMS_WARMUP", "0"}}), plain.out);
}

TEST(Caps, NeedsMatchingDevice)
{
    CaseDir c;
    expect_early_error(c.run({"caps"}, {{"RMS_DEVICE", "no such device"}}),
                       "no matching Vulkan device\n");
}

// ---------------------------------------------------------------------------
// RMS_TIMEOUT: the run, from its first Vulkan call to the end of the wait
// for the submission, has a limit in seconds.

// Far longer than any limit here: about 100 s on llvmpipe, which runs every
// one of the 2^32 workgroups of an empty kernel.
const char* const kEndlessConfig =
    "buffer o 16 zero\nstage @SHADERS@/empty.spv 0 0\ndispatch 65535 65535 1\ndump o\n";
// Far longer than a millisecond (tens of ms on llvmpipe), in few workgroups
// so that a sanitizer build, slow per workgroup, takes no longer; the
// result shows it ran whole: 64 * 64 invocations counted, 65535 steps each.
const char* const kLongConfig = "buffer o 16 zero\nbuffer sink 16384 zero\nstage "
                                "@SHADERS@/spin.spv 0 0\npush ffff\nbind o sink\n"
                                "dispatch 64 1 1\ndump o\n";
const std::string kLongDump = line("o", {4096, 0xffff, 0, 0});

// Past the limit: the message with the value as given, status 1, no output,
// and the process gone at once (the runner kills it after a minute, which
// would show as "timeout" instead of "exit").
TEST(Timeout, EndlessWorkStopped)
{
    const std::vector<std::pair<std::string, Env>> cases = {
        // Limits that leave time to make the device and pipeline first, also
        // under the validation layer and a sanitizer build.
        {"2", {}},
        {"2.5", {}},
        {"3.", {}},
        {"2", {{"RMS_BENCH", "1"}, {"RMS_BENCH_STATS", "1"}}},
    };
    for (const auto& [value, extra] : cases) {
        SCOPED_TRACE("RMS_TIMEOUT=" + value + (extra.empty() ? "" : " with RMS_BENCH"));
        Env env = extra;
        env["RMS_TIMEOUT"] = value;
        // The endless work keeps one of llvmpipe's threads busy rather than one
        // per core: the limit is the same, and parallel tests keep their cores.
        env["LP_NUM_THREADS"] = "1";
        CaseDir c;
        expect_run_error(c.run_config(kEndlessConfig, env),
                         "GPU work did not finish within " + value + " s\n");
    }
}

// The limit runs from the first Vulkan call: a millisecond is over while
// the instance is made (tens of milliseconds on llvmpipe), before the
// device line, and the same for a config with no GPU work at all. The line
// names the set-up as what ran out, not GPU work.
TEST(Timeout, ShortLimitOnLongWork)
{
    for (const char* value : {"0.001", ".001", "0.0010", "0.000000001"}) {
        for (const char* config : {kLongConfig, "buffer o 16 zero\ndump o\n"}) {
            SCOPED_TRACE(std::string("RMS_TIMEOUT=") + value + " on " + config);
            CaseDir c;
            expect_early_error(c.run_config(config, {{"RMS_TIMEOUT", value}}),
                               std::string("set-up did not finish within ") + value + " s\n");
        }
    }
}

// Unset, empty or zero: no limit at all, so the long work runs to its end.
TEST(Timeout, NoLimitValues)
{
    const std::vector<std::optional<std::string>> values = {std::nullopt, "", "0", "0.0", "000"};
    for (const std::optional<std::string>& value : values) {
        SCOPED_TRACE("RMS_TIMEOUT=" + value.value_or("(unset)"));
        CaseDir c;
        expect_ok(c.run_config(kLongConfig, {{"RMS_TIMEOUT", value}}), kLongDump);
    }
}

// Work that ends within the limit gives the output of a run without one.
TEST(Timeout, WorkWithinLimit)
{
    for (const char* value : {"600", "30.5", "99999999999999999999999"}) {
        SCOPED_TRACE(std::string("RMS_TIMEOUT=") + value);
        CaseDir c;
        expect_ok(c.run_config(kCountConfig, {{"RMS_TIMEOUT", value}}),
                  line("o", {3, 3, 1, 1}) + line("o", {3, 3, 1, 1}));
        expect_ok(c.run_config(kLongConfig, {{"RMS_TIMEOUT", value}}), kLongDump);
        expect_bench_line(c.run_config(kCountConfig, {{"RMS_TIMEOUT", value}, {"RMS_BENCH", "5"}}));
    }
}

// Every submission of a sweep waits for its own work under a limit: each
// point's dump shows all of its 64 * R workgroups of 64 invocations counted,
// not the zeros of a wait that returned before the work ran.
TEST(Timeout, EverySubmissionWaited)
{
    const char* const config = "axis R 1 2 3\nbuffer o 16 zero\nbuffer sink 16384 zero\n"
                               "stage @SHADERS@/spin.spv 0 0\npush ffff\nbind o sink\n"
                               "dispatch 64 $R 1\ndump o\n";
    CaseDir c;
    expect_ok(c.run_config(config, {{"RMS_TIMEOUT", "600"}}),
              "# R=1\n" + line("o", {0x1000, 0xffff, 0, 0}) + "# R=2\n" +
                  line("o", {0x2000, 0xffff, 0, 0}) + "# R=3\n" +
                  line("o", {0x3000, 0xffff, 0, 0}));
}

// ---------------------------------------------------------------------------
// Device choice by RMS_DEVICE

TEST(Device, SubstringSelects)
{
    for (const char* filter : {"llvmpipe", "pipe", "llvm", "LLVM", "bits)"}) {
        SCOPED_TRACE(std::string("RMS_DEVICE=") + filter);
        CaseDir c;
        Result r = c.run_config("buffer a 16 ff\ndump a\n", {{"RMS_DEVICE", filter}});
        expect_ok(r, repeat_line("a", 4, ~0u));  // also checks the name contains the filter
    }
}

TEST(Device, NoMatchFails)
{
    for (const char* filter : {"LLVMPIPE", "llvmpipex", "no such device", "Llvmpipe"}) {
        SCOPED_TRACE(std::string("RMS_DEVICE=") + filter);
        CaseDir c;
        expect_early_error(c.run_config("buffer a 16 ff\ndump a\n", {{"RMS_DEVICE", filter}}),
                           "no matching Vulkan device\n");
        // The device is chosen before any buffer is made.
        expect_early_error(c.run_config("buffer a 16 Zero\n", {{"RMS_DEVICE", filter}}),
                           "no matching Vulkan device\n");
    }
}

TEST(Device, EmptyValueTakesFirstDevice)
{
    CaseDir c;
    Result r = c.run_config("buffer a 16 ff\ndump a\n", {{"RMS_DEVICE", ""}});
    expect_ok(r, repeat_line("a", 4, ~0u));
    const std::string name = split_device_line(r.err).name.value_or("");
    if (name.find("llvmpipe") == std::string::npos)
        GTEST_SKIP() << "this machine lists " << name
                     << " first; the llvmpipe check does not apply";
}

TEST(Device, DefaultRuleSkipsCpuDevice)
{
    CaseDir c;
    Result r = c.run_config("buffer a 16 ff\ndump a\n", {{"RMS_DEVICE", std::nullopt}});
    if (!g_sim_profile.empty()) {
        // llvmpipe beneath the layer is a GPU, so the default takes it.
        expect_ok(r, repeat_line("a", 4, ~0u));
        EXPECT_NE(split_device_line(r.err).name.value_or("").find("llvmpipe"), std::string::npos);
        return;
    }
    if (r.status == 0) {
        const std::string name = split_device_line(r.err).name.value_or("");
        ASSERT_EQ(name.find("llvmpipe"), std::string::npos)
            << "the CPU device was chosen by default\n"
            << show(r);
        GTEST_SKIP() << "this machine has a non-CPU Vulkan device (" << name
                     << "); nothing to refuse";
    }
    expect_early_error(r, "no matching Vulkan device\n");
}

// ---------------------------------------------------------------------------
// compute_bench devices

// The lines of `devices` for the simulated GPU, from the profiles its
// layer documents (tests/sim_gpu/sim_gpu.cpp); the name, ids and driver as
// llvmpipe has them, which the first two lines leave to a pattern.
// The index of the llvmpipe device's first line in `devices`' output, or
// the line count when it is not listed.
static size_t llvmpipe_line(const std::vector<std::string>& l)
{
    size_t at = 0;
    while (at < l.size() && l[at].find(": llvmpipe") == std::string::npos)
        at++;
    return at;
}

struct ProfileCase {
    std::string profile;
    std::string type;
    std::vector<std::string> memory;  // heap and memory type lines
    std::string timestamps;
    std::string json_memory;  // the JSON device record's heaps and memory types
};

TEST(Devices, ListsTheSimulatedProfiles)
{
    const std::vector<ProfileCase> cases = {
        {"discrete",
         "discrete GPU",
         {"  heap 0: 1073741824 bytes (1024.0 MiB), device-local",
          "  heap 1: 2147483648 bytes (2048.0 MiB), not device-local",
          "  heap 2: 268435456 bytes (256.0 MiB), device-local",
          "  memory type 0: heap 0, device-local",
          "  memory type 1: heap 1, host-visible host-coherent",
          "  memory type 2: heap 1, host-visible host-cached",
          "  memory type 3: heap 2, device-local host-visible host-coherent"},
         "  timestamps: period 2.5 ns, 40 valid bits",
         R"({"heaps": [{"size": 1073741824, "device_local": true},
                      {"size": 2147483648, "device_local": false},
                      {"size": 268435456, "device_local": true}],
             "memory_types": [{"heap": 0, "flags": ["device-local"]},
                              {"heap": 1, "flags": ["host-visible", "host-coherent"]},
                              {"heap": 1, "flags": ["host-visible", "host-cached"]},
                              {"heap": 2, "flags": ["device-local", "host-visible", "host-coherent"]}]})"},
        {"unified",
         "integrated GPU",
         {"  heap 0: 2147483648 bytes (2048.0 MiB), device-local",
          "  memory type 0: heap 0, device-local host-visible host-coherent host-cached"},
         "  timestamps: period 1 ns, 64 valid bits",
         R"({"heaps": [{"size": 2147483648, "device_local": true}],
             "memory_types": [{"heap": 0, "flags": ["device-local", "host-visible",
                                                    "host-coherent", "host-cached"]}]})"},
    };
    for (const ProfileCase& k : cases) {
        SCOPED_TRACE(k.profile);
        CaseDir c;
        c.sim_profile = k.profile;
        const Result r = c.run({"devices"});
        ASSERT_EQ(r.status, 0) << show(r);
        EXPECT_EQ(r.err, "") << show(r);
        // The llvmpipe block: a GPU now, so the default pick.
        const std::vector<std::string> l = out_lines(r.out);
        const size_t at = llvmpipe_line(l);
        ASSERT_LE(at + 5 + k.memory.size(), l.size()) << show(r);
        EXPECT_TRUE(
            std::regex_match(l[at], std::regex("device [0-9]+: llvmpipe .* \\(default\\)\n")))
            << l[at];
        EXPECT_TRUE(std::regex_match(l[at + 1], std::regex("  type " + k.type +
                                                           ", vendor 0x[0-9a-f]{4,}, device "
                                                           "0x[0-9a-f]{4,}\n")))
            << l[at + 1];
        EXPECT_TRUE(std::regex_match(
            l[at + 2],
            std::regex("  driver .* \\(version 0x[0-9a-f]{8}\\), api 1\\.[0-9]+\\.[0-9]+\n")))
            << l[at + 2];
        for (size_t i = 0; i < k.memory.size(); i++)
            EXPECT_EQ(l[at + 3 + i], k.memory[i] + "\n");
        const unsigned n = lanes_of(l[at]);
        EXPECT_EQ(l[at + 3 + k.memory.size()],
                  "  subgroup sizes " + std::to_string(n) + " to " + std::to_string(n) + "\n");
        EXPECT_EQ(l[at + 4 + k.memory.size()], k.timestamps + "\n");

        // The same memory in a run's JSON device record.
        c.write("run.txt", "buffer a 16 ff\ndump a\n");
        expect_ok(c.run({"--json", "r.json", "run.txt"}), repeat_line("a", 4, ~0u));
        const nlohmann::json doc = nlohmann::json::parse(read_bytes((c.dir() / "r.json").string()));
        const nlohmann::json want = nlohmann::json::parse(k.json_memory);
        EXPECT_EQ(doc["device"]["heaps"], want["heaps"]);
        EXPECT_EQ(doc["device"]["memory_types"], want["memory_types"]);
    }
}

// Without the layer llvmpipe is a CPU: listed, never the default; and
// devices takes no run options.
TEST(Devices, PlainDeviceAndArguments)
{
    CaseDir c;
    if (!c.sim_profile.empty())
        GTEST_SKIP() << "the plain device's";
    const Result r = c.run({"devices"});
    ASSERT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.err, "") << show(r);
    const std::vector<std::string> l = out_lines(r.out);
    const size_t at = llvmpipe_line(l);
    ASSERT_LT(at + 1, l.size()) << show(r);
    EXPECT_EQ(l[at].find("(default)"), std::string::npos) << l[at];
    EXPECT_EQ(l[at + 1].rfind("  type CPU, ", 0), 0u) << l[at + 1];

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "x.json", "devices"},
          {"-a", "N=1", "devices"},
          {"devices", "extra"},
          {"devices", "--json", "x.json"}}) {
        const Result bad = c.run(args);
        EXPECT_EQ(bad.status, 1) << show(bad);
        EXPECT_EQ(bad.out, "") << show(bad);
        EXPECT_EQ(bad.err.rfind("usage: ", 0), 0u) << show(bad);
    }
}

// RMS_DEVICE as an index into the list devices prints; digits past the list
// are name text.
TEST(Devices, IndexSelects)
{
    CaseDir c;
    const Result list = c.run({"devices"});
    ASSERT_EQ(list.status, 0) << show(list);
    std::vector<std::string> names;  // by index
    for (const std::string& l : out_lines(list.out))
        if (l.rfind("device ", 0) == 0) {
            const size_t colon = l.find(": ");
            EXPECT_EQ(l.substr(7, colon - 7), std::to_string(names.size())) << l;
            std::string name = l.substr(colon + 2, l.size() - colon - 3);
            const std::string mark = " (default)";
            if (name.size() > mark.size() &&
                name.compare(name.size() - mark.size(), mark.size(), mark) == 0)
                name.resize(name.size() - mark.size());
            names.push_back(name);
        }
    ASSERT_FALSE(names.empty()) << show(list);
    const std::string config = "buffer a 16 ff\ndump a\n";
    for (size_t i = 0; i < names.size(); i++) {
        if (names[i].find("llvmpipe") == std::string::npos)
            continue;  // only llvmpipe is known to run here
        for (const std::string& value : {std::to_string(i), "0" + std::to_string(i)}) {
            SCOPED_TRACE("RMS_DEVICE=" + value);
            const Result r = c.run_config(config, {{"RMS_DEVICE", value}});
            EXPECT_EQ(r.status, 0) << show(r);
            EXPECT_EQ(split_device_line(r.err).name.value_or(""), names[i]) << show(r);
        }
    }
    // llvmpipe's name holds its vector width; as an index it is past the list.
    const unsigned bits = 32 * lanes_of(names.back());
    if (bits > names.size()) {
        const Result r = c.run_config(config, {{"RMS_DEVICE", std::to_string(bits)}});
        EXPECT_EQ(r.status, 0) << show(r);
    }
    expect_early_error(c.run_config(config, {{"RMS_DEVICE", "99999"}}),
                       "no matching Vulkan device\n");
}

}  // namespace
}  // namespace cb
