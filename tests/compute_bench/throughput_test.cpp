// End-to-end tests of compute_bench. Throughput figures and compute_bench
// peak, with the cached peak.

#include "runner.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Throughput: `bytes`, `flops`, `elements` per pass, rates from the median.

// The share of a peak read back, and the llvmpipe device's identity for a
// cached peak file.
struct DeviceId {
    std::string name;
    uint32_t vendor = 0, device = 0, driver = 0;
};

// Read from a --json document of an empty run, so that the runner itself
// opens no Vulkan instance (the driver leaks a little on each, which a
// sanitizer build's leak check would report).
DeviceId llvmpipe_id()
{
    static const DeviceId id = [] {
        DeviceId d;
        CaseDir c;
        c.write("run.txt", "");
        Result r = c.run({"--json", "device.json", "run.txt"}, {});
        if (r.status != 0)
            return d;
        const nlohmann::json doc =
            nlohmann::json::parse(read_bytes((c.dir() / "device.json").string()));
        d = {doc["device"]["name"], doc["device"]["vendor_id"], doc["device"]["device_id"],
             doc["device"]["driver_version"]};
        return d;
    }();
    return id;
}

std::string peak_file_name(const DeviceId& id)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "compute_bench/peak-%08x-%08x-%08x.json", id.vendor, id.device,
                  id.driver);
    return buf;
}

// Writes a cached peak for llvmpipe under <case>/cache.
void write_peak(const CaseDir& c, const std::string& device, double copy, double fma)
{
    fs::create_directories(c.dir() / "cache/compute_bench");
    std::ostringstream j;
    j << "{\"device\": \"" << device
      << "\", \"read_gb_per_s\": 1.5, \"write_gb_per_s\": 2.5, \"copy_gb_per_s\": " << copy
      << ", \"fma_gflop_per_s\": " << fma << "}\n";
    c.write("cache/" + peak_file_name(llvmpipe_id()), j.str());
}

const char* const kWorkConfig = "buffer o 16 zero\nbuffer s 1024 zero\nstage @SHADERS@/spin.spv 0 "
                                "0\npush 100\nbind o s\ndispatch 1 1 1\n"
                                "bytes 2000000\nflops 0x100000\nelements 1000\n";

struct Rate {
    double value;  // as printed
    std::optional<double> pct;
};

// "throughput <x> GB/s [(<p>% of peak copy)] <y> GFLOP/s [(<q>% of peak fma)] <z> Gelem/s\n"
std::optional<std::vector<Rate>> parse_throughput(const std::string& text)
{
    static const std::regex shape(
        "throughput ([0-9]+\\.[0-9]{3}) GB/s(?: \\(([0-9]+\\.[0-9])% of peak copy\\))? "
        "([0-9]+\\.[0-9]{3}) GFLOP/s"
        "(?: \\(([0-9]+\\.[0-9])% of peak fma\\))? ([0-9]+\\.[0-9]{3}) Gelem/s\n");
    std::smatch m;
    if (!std::regex_match(text, m, shape))
        return std::nullopt;
    auto pct = [&](int i) {
        return m[i].matched ? std::optional<double>(std::stod(m[i])) : std::nullopt;
    };
    return std::vector<Rate>{
        {std::stod(m[1]), pct(2)}, {std::stod(m[3]), pct(4)}, {std::stod(m[5]), std::nullopt}};
}

// count / median µs / 1000, with the median as printed (± 0.0005) and the
// rate rounded to three decimals.
void expect_rate(double rate, double count, double median, const Result& r)
{
    EXPECT_GE(rate, count / (median + 0.0005) / 1000.0 - 0.0005) << show(r);
    EXPECT_LE(rate, count / (median - 0.0005) / 1000.0 + 0.0005) << show(r);
}

TEST(Throughput, LineFromTheMedian)
{
    CaseDir c;
    Result r = c.run_config(
        kWorkConfig,
        {{"RMS_BENCH", "5"}, {"RMS_BENCH_STATS", "1"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
    EXPECT_EQ(r.status, 0) << show(r);
    const std::vector<std::string> l = out_lines(r.out);
    ASSERT_EQ(l.size(), 3u) << show(r);
    const double median = std::stod(parse_stats_line(l[1])->median);
    const auto rates = parse_throughput(l[2]);
    ASSERT_TRUE(rates) << show(r);
    expect_rate((*rates)[0].value, 2000000, median, r);
    expect_rate((*rates)[1].value, 1048576, median, r);
    expect_rate((*rates)[2].value, 1000, median, r);
    EXPECT_FALSE((*rates)[0].pct || (*rates)[1].pct) << "no peak is cached\n" << show(r);
}

// A cached peak of this device adds the shares: 100 x / copy, 100 y / fma.
TEST(Throughput, ShareOfCachedPeak)
{
    CaseDir c;
    write_peak(c, llvmpipe_id().name, 0.5, 0.25);
    Result r =
        c.run_config(kWorkConfig, {{"RMS_BENCH", "3"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
    EXPECT_EQ(r.status, 0) << show(r);
    const std::vector<std::string> l = out_lines(r.out);
    ASSERT_EQ(l.size(), 2u) << show(r);
    ASSERT_TRUE(is_bench_line(l[0])) << show(r);
    const auto rates = parse_throughput(l[1]);
    ASSERT_TRUE(rates && (*rates)[0].pct && (*rates)[1].pct) << show(r);
    // without statistics the one figure is the mean of the bench line
    const double mean = std::stod(l[0].substr(6));
    expect_rate((*rates)[0].value, 2000000, mean, r);
    EXPECT_NEAR(*(*rates)[0].pct, 100.0 * (*rates)[0].value / 0.5, 0.1 + 0.0005 * 200) << show(r);
    EXPECT_NEAR(*(*rates)[1].pct, 100.0 * (*rates)[1].value / 0.25, 0.1 + 0.0005 * 400) << show(r);
}

// A peak file of another device, or one that is not JSON, is no peak.
TEST(Throughput, ForeignOrBrokenPeakIgnored)
{
    for (const char* what : {"other", "broken", "zero"}) {
        SCOPED_TRACE(what);
        CaseDir c;
        if (std::string(what) == "other")
            write_peak(c, "Some GPU", 0.5, 0.25);
        if (std::string(what) == "zero")
            write_peak(c, llvmpipe_id().name, 0.0, 0.25);
        if (std::string(what) == "broken") {
            fs::create_directories(c.dir() / "cache/compute_bench");
            c.write("cache/" + peak_file_name(llvmpipe_id()), "{\"device\": ");
        }
        Result r = c.run_config(kWorkConfig,
                                {{"RMS_BENCH", "2"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
        EXPECT_EQ(r.status, 0) << show(r);
        const std::vector<std::string> l = out_lines(r.out);
        ASSERT_EQ(l.size(), 2u) << show(r);
        const auto rates = parse_throughput(l[1]);
        ASSERT_TRUE(rates) << show(r);
        EXPECT_FALSE((*rates)[0].pct || (*rates)[1].pct) << show(r);
    }
}

struct WorkOnlyCase {
    std::string name;
    std::string lines;
    std::string shape;  // regex of the throughput line
};

TEST(Throughput, OnlyDeclaredFigures)
{
    const std::vector<WorkOnlyCase> cases = {
        {"Bytes", "bytes 1000\n", "throughput [0-9]+\\.[0-9]{3} GB/s\n"},
        {"Flops", "flops 1000\n", "throughput [0-9]+\\.[0-9]{3} GFLOP/s\n"},
        {"ElementsBeforeStage", "", "throughput [0-9]+\\.[0-9]{3} Gelem/s\n"},
        {"Two", "elements 5\nbytes 0\n", "throughput 0\\.000 GB/s [0-9]+\\.[0-9]{3} Gelem/s\n"},
    };
    for (const WorkOnlyCase& k : cases) {
        SCOPED_TRACE(k.name);
        CaseDir c;
        const std::string config = (k.name == "ElementsBeforeStage" ? "elements 77\n" : "") +
                                   std::string(kSpinConfig) + k.lines;
        Result r =
            c.run_config(config, {{"RMS_BENCH", "2"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
        EXPECT_EQ(r.status, 0) << show(r);
        const std::vector<std::string> l = out_lines(r.out);
        ASSERT_EQ(l.size(), 2u) << show(r);
        EXPECT_TRUE(std::regex_match(l[1], std::regex(k.shape))) << show(r);
    }
}

// Without timing the lines mean nothing to the dump; a line without its
// count is a config error.
TEST(Throughput, DumpUnchangedAndErrors)
{
    CaseDir c;
    const std::string dump = line("o", {3, 3, 1, 1});
    expect_ok(c.run_config(std::string(kCountConfig) + "bytes 64\nflops 1\nelements 3\n"),
              dump + dump);
    // no count, or one past 64 bits (2^64), on the line after the config's
    const std::string at = std::to_string(
        std::count(kCountConfig, kCountConfig + std::strlen(kCountConfig), '\n') + 1);
    for (const auto& [bad, why] : std::vector<std::pair<std::string, std::string>>{
             {"bytes", "bytes <n> is missing <n>"},
             {"flops", "flops <n> is missing <n>"},
             {"elements", "elements <n> is missing <n>"},
             {"bytes 18446744073709551616", "<n> 18446744073709551616 does not fit 64 bits"}}) {
        SCOPED_TRACE(bad);
        expect_early_error(
            c.run_config(std::string(kCountConfig) + bad + "\n", {{"RMS_BENCH", "2"}}),
            "bad line: " + bad + " (line " + at + ": " + why + ")\n");
    }
}

// Counts from axes: 4 bytes per workgroup; the sweep table has the column
// and the JSON the figures.
TEST(Throughput, SweepColumnsAndJson)
{
    CaseDir c;
    Result r = c.run_config("axis G 1 4\nbuffer o 16 zero\nbuffer s 1024 zero\nstage "
                            "@SHADERS@/spin.spv 0 0\npush 100\nbind o s\ndispatch $G 1 1\n"
                            "bytes {$G * 4000}\n",
                            {{"RMS_BENCH", "3"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
    // the table of the run that wrote no JSON
    EXPECT_EQ(r.status, 0) << show(r);
    std::vector<std::string> l = out_lines(r.out);
    ASSERT_EQ(l.size(), 4u) << show(r);
    EXPECT_TRUE(
        std::regex_match(l[0], std::regex(" *G  status +median_us +min_us +max_us +noise +GB/s\n")))
        << show(r);
    static const std::regex row(
        " *([14])  ok +([0-9]+\\.[0-9]{3}) +[0-9.]+ +[0-9.]+ +[0-9.]+% +([0-9]+\\.[0-9]{3})\n");
    for (int i = 1; i <= 2; ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l[i], m, row)) << show(r);
        expect_rate(std::stod(m[3]), 4000.0 * std::stod(m[1]), std::stod(m[2]), r);
    }

    Result j = c.run({"--json", "out.json", "run.txt"},
                     {{"RMS_BENCH", "3"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
    EXPECT_EQ(j.status, 0) << show(j);
    const nlohmann::json doc = nlohmann::json::parse(read_bytes((c.dir() / "out.json").string()));
    ASSERT_EQ(doc["points"].size(), 2u);
    for (const auto& p : doc["points"]) {
        const double g = p["axes"]["G"].get<double>();
        EXPECT_EQ(p["throughput"]["bytes"], 4000 * g);
        EXPECT_NEAR(p["throughput"]["gb_per_s"].get<double>(),
                    4000 * g / p["timing"]["median"].get<double>() / 1000.0, 1e-9);
        EXPECT_FALSE(p["throughput"].contains("flops"));
    }
}

// ---------------------------------------------------------------------------
// compute_bench peak: the built-in kernels, a line of four figures, kept
// per device under $XDG_CACHE_HOME/compute_bench/.

TEST(Peak, MeasuresAndKeeps)
{
    CaseDir c;
    const Env env = {{"RMS_PEAK_BYTES", "65536"},
                     {"RMS_BENCH_TIME", "0.2"},
                     {"RMS_WARMUP", "0"},
                     {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}};
    Result r = c.run({"peak"}, env);
    EXPECT_EQ(r.status, 0) << show(r);
    static const std::regex shape(
        "peak read ([0-9]+\\.[0-9]{3}) GB/s write ([0-9]+\\.[0-9]{3}) GB/s "
        "copy ([0-9]+\\.[0-9]{3}) GB/s fma ([0-9]+\\.[0-9]{3}) GFLOP/s\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.out, m, shape)) << show(r);
    expect_device_line(r);
    // any other line is a note that a kernel's budget ran out
    std::istringstream rest(split_device_line(r.err).rest);
    for (std::string l; std::getline(rest, l);)
        EXPECT_EQ(l.rfind("noise target not reached: median ±", 0), 0u) << show(r);

    const DeviceId id = llvmpipe_id();
    const nlohmann::json kept =
        nlohmann::json::parse(read_bytes((c.dir() / "cache" / peak_file_name(id)).string()));
    EXPECT_EQ(kept["device"], id.name);
    const char* keys[] = {"read_gb_per_s", "write_gb_per_s", "copy_gb_per_s", "fma_gflop_per_s"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_GT(kept[keys[i]].get<double>(), 0.0);
        EXPECT_NEAR(kept[keys[i]].get<double>(), std::stod(m[i + 1]), 0.0005) << keys[i];
    }
    // and a run with work now gives the share of the copy and fma figures
    Result w =
        c.run_config(kWorkConfig, {{"RMS_BENCH", "2"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
    const std::vector<std::string> l = out_lines(w.out);
    ASSERT_EQ(l.size(), 2u) << show(w);
    const auto rates = parse_throughput(l[1]);
    ASSERT_TRUE(rates && (*rates)[0].pct && (*rates)[1].pct) << show(w);
}

TEST(Peak, NoCacheDirectory)
{
    CaseDir c;
    Result r = c.run({"peak"}, {{"RMS_PEAK_BYTES", "65536"},
                                {"RMS_BENCH_TIME", "0.05"},
                                {"RMS_WARMUP", "0"},
                                {"XDG_CACHE_HOME", "relative/dir"},
                                {"HOME", std::nullopt}});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out.rfind("peak read ", 0), 0u) << show(r);
    const std::string rest = split_device_line(r.err).rest;
    const std::string msg =
        "no cache directory: neither XDG_CACHE_HOME nor HOME is an absolute path\n";
    ASSERT_GE(rest.size(), msg.size()) << show(r);
    EXPECT_EQ(rest.substr(rest.size() - msg.size()), msg) << show(r);
}

TEST(Peak, TakesNoRunOptions)
{
    CaseDir c;
    expect_early_error(c.run({"-a", "N=1", "peak"}),
                       std::string("usage: ") + kProgram +
                           " [-a NAME=v1,v2,...]... [--json <file>] [--csv <file>] [--markdown "
                           "<file>] <config.txt|caps>\n");
}

}  // namespace
}  // namespace cb
