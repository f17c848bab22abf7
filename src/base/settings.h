// The environment compute_bench reads, taken once at the first call so that
// no layer calls getenv and no value is parsed again per submission. A
// variable that is not set is nullptr, as getenv gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace base {

struct Env {
    std::optional<std::string> value;
    // getenv's view: nullptr when unset.
    const char* c_str() const { return value ? value->c_str() : nullptr; }
};

struct Settings {
    Env device;       // RMS_DEVICE
    Env validate;     // RMS_VALIDATE
    Env bench;        // RMS_BENCH
    Env bench_stats;  // RMS_BENCH_STATS
    Env bench_cold;   // RMS_BENCH_COLD
    Env bench_noise;  // RMS_BENCH_NOISE
    Env bench_time;   // RMS_BENCH_TIME
    Env flush_bytes;  // RMS_FLUSH_BYTES
    Env warmup;       // RMS_WARMUP
    Env seed;         // RMS_SEED
    Env timeout;      // RMS_TIMEOUT
    Env no_cache;     // RMS_NO_CACHE
    Env peak_bytes;   // RMS_PEAK_BYTES
    Env pipe_stats;   // RMS_PIPELINE_STATS
    Env no_progress;  // RMS_NO_PROGRESS
    Env race;         // RMS_RACE
    Env op_jobs;      // RMS_OP_JOBS (backend_check --op)
    Env xdg_cache_home;
    Env home;
};

// Read from the environment on the first call, then fixed.
const Settings& settings();

// RMS_BENCH's and RMS_WARMUP's reading: the decimal digits at the start,
// 0 for none, cut to 32 bits as strtoul's result always was.
uint32_t leading_count(const char* value);

// The variables whose values have a form: the first one set to something
// else, as the error line that names it and the forms it takes ("" for
// none); and a note for each count variable read from a value with more
// than digits.
struct SettingsCheck {
    std::string error;
    std::vector<std::string> notes;
};
SettingsCheck check_settings(const Settings& s);

}  // namespace base
