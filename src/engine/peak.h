// compute_bench peak: what the device can do at best, measured with the
// built-in kernels (read, write and copy bandwidth over buffers much larger
// than any cache, f32 fused multiply-add rate), each timed with auto mode,
// and kept per device and driver so that throughput lines can give a share
// of it.
#pragma once

#include "base/settings.h"
#include "engine/auto_time.h"
#include "engine/builtin.h"
#include "shaders/module_cache.h"  // cache_dir
#include "config/throughput.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// <cache_dir()>/peak-<vendor>-<device>-<driver>.json, beside the module
// cache, or "" when there is no cache directory.
inline std::string peak_cache_path(const Ctx& c)
{
    const std::string dir = cache_dir();
    if (dir.empty())
        return "";
    char name[96];
    std::snprintf(name, sizeof name, "/peak-%08x-%08x-%08x.json", c.props.vendorID, c.props.deviceID,
                  c.props.driverVersion);
    return dir + name;
}

// The figures kept for this device, or an unknown peak when there are none
// or the file is not one this program wrote for this device.
inline Peak cached_peak(const Ctx& c)
{
    Peak p;
    const std::string path = peak_cache_path(c);
    if (path.empty())
        return p;
    std::ifstream in(path);
    if (!in)
        return p;
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    auto positive = [&j](const char* key, double& out) {
        if (!j.contains(key) || !j[key].is_number() || !(j[key].get<double>() > 0.0))
            return false;
        out = j[key].get<double>();
        return true;
    };
    if (!j.is_object() || !j.contains("device") || j["device"] != c.props.deviceName)
        return p;
    p.known = positive("read_gb_per_s", p.read) && positive("write_gb_per_s", p.write) &&
              positive("copy_gb_per_s", p.copy) && positive("fma_gflop_per_s", p.fma);
    return p;
}

inline bool store_peak(const Ctx& c, const Peak& p)
{
    const std::string path = peak_cache_path(c);
    if (path.empty()) {
        std::fprintf(stderr, "no cache directory: neither XDG_CACHE_HOME nor HOME is an absolute path\n");
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    nlohmann::ordered_json j;
    j["device"] = c.props.deviceName;
    j["vendor_id"] = c.props.vendorID;
    j["device_id"] = c.props.deviceID;
    j["driver_version"] = c.props.driverVersion;
    j["read_gb_per_s"] = p.read;
    j["write_gb_per_s"] = p.write;
    j["copy_gb_per_s"] = p.copy;
    j["fma_gflop_per_s"] = p.fma;
    // Written whole under another name, then renamed: a reader never sees
    // half a file.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << j.dump(2) << "\n";
        f.close();
        if (!f) {
            std::fprintf(stderr, "cannot write %s\n", printable(tmp).c_str());
            return false;
        }
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::fprintf(stderr, "cannot write %s\n", printable(path).c_str());
        return false;
    }
    return true;
}

// Steps of each fma chain per pass; with 256 workgroups of 256 invocations
// and 8 vec4 chains a pass is 2^32 FLOP (2 per lane and step).
constexpr uint32_t kPeakFmaSteps = 1024;
constexpr uint32_t kPeakFmaGroups = 256;
// Warm-up passes before each kernel: enough to touch every page and build
// the driver's state, few since each pass moves hundreds of MB.
constexpr uint32_t kPeakWarmup = 3;

// The median µs of one pass of `run` under RMS_BENCH=auto's rule.
inline double peak_median(const Ctx& c, Recorder& rec, const PointRun& run, const AutoRule& rule,
                          const char* what)
{
    std::vector<double> us;
    AutoProgress p;
    while (p.state == AutoState::more)
        auto_chunk(c, rec, run, kPeakWarmup, 0, rule, nullptr, us, p);
    if (p.state != AutoState::tight)
        std::fprintf(stderr, "noise target not reached: median ±%.2f%% after %zu passes (%s)\n",
                     ci_half_width_pct(p.ci), p.ci.passes, what);
    return p.ci.median;
}

inline int peak_main()
{
    Ctx c = make_ctx();
    need_timestamps(c);
    const AutoRule rule = auto_rule_from_env();
    // RMS_PEAK_BYTES: a smaller buffer for a device with little memory (or
    // a quick check); the default is well past the caches of today's GPUs.
    const char* bytes_env = base::settings().peak_bytes.c_str();
    const uint64_t want = bytes_env ? std::strtoull(bytes_env, nullptr, 0) : 0;
    const uint64_t bytes = builtin_bytes(c, want != 0 ? want : 256ull << 20);
    const uint32_t words = static_cast<uint32_t>(bytes / 16);
    Buffer src = make_buffer(c, bytes);
    Buffer dst = make_buffer(c, bytes);
    Buffer out = make_buffer(c, 256 * 16);
    std::memset(src.map, 0, bytes);
    std::memset(dst.map, 0, bytes);
    std::memset(out.map, 0, out.size);
    Recorder rec = make_recorder(c);

    const Dispatch3 groups = rows_for(words);
    const PointRun read = builtin_run(c, k_peak_read, {&src, &out}, {words}, groups);
    const PointRun write = builtin_run(c, k_peak_write, {&dst}, {words}, groups);
    const PointRun copy = builtin_run(c, k_peak_copy, {&src, &dst}, {words}, groups);
    const PointRun fma = builtin_run(c, k_peak_fma, {&out}, {kPeakFmaSteps}, {kPeakFmaGroups, 1, 1});
    const double fma_flops = 2.0 * 4 * 8 * kPeakFmaSteps * 256.0 * kPeakFmaGroups;

    Peak p;
    const double b = static_cast<double>(bytes);
    p.read = b / peak_median(c, rec, read, rule, "read") / 1000.0;
    p.write = b / peak_median(c, rec, write, rule, "write") / 1000.0;
    p.copy = 2.0 * b / peak_median(c, rec, copy, rule, "copy") / 1000.0;
    p.fma = fma_flops / peak_median(c, rec, fma, rule, "fma") / 1000.0;
    p.known = true;
    std::printf("peak read %.3f GB/s write %.3f GB/s copy %.3f GB/s fma %.3f GFLOP/s\n", p.read, p.write,
                p.copy, p.fma);
    std::fflush(stdout);
    return validation_status(store_peak(c, p) ? 0 : 1);
}
