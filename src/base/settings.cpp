#include "base/settings.h"

#include <cstdlib>

namespace base {

namespace {

Env read(const char* name)
{
    const char* v = std::getenv(name);
    return v ? Env{std::string(v)} : Env{};
}

Settings read_all()
{
    Settings s;
    s.device = read("RMS_DEVICE");
    s.validate = read("RMS_VALIDATE");
    s.bench = read("RMS_BENCH");
    s.bench_stats = read("RMS_BENCH_STATS");
    s.bench_cold = read("RMS_BENCH_COLD");
    s.bench_noise = read("RMS_BENCH_NOISE");
    s.bench_time = read("RMS_BENCH_TIME");
    s.flush_bytes = read("RMS_FLUSH_BYTES");
    s.warmup = read("RMS_WARMUP");
    s.seed = read("RMS_SEED");
    s.timeout = read("RMS_TIMEOUT");
    s.no_cache = read("RMS_NO_CACHE");
    s.peak_bytes = read("RMS_PEAK_BYTES");
    s.no_progress = read("RMS_NO_PROGRESS");
    s.xdg_cache_home = read("XDG_CACHE_HOME");
    s.home = read("HOME");
    return s;
}

}  // namespace

const Settings& settings()
{
    static const Settings s = read_all();
    return s;
}

}  // namespace base
