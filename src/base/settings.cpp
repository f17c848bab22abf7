/*
 * Reads the environment once into a Settings value and checks the variables whose values must have
 * a fixed form. read_all copies each variable through read, which keeps unset apart from empty.
 * settings keeps the result in a function-local static, so later changes to the environment are
 * never seen. check_settings reports the first malformed value in kForms' order, then adds notes
 * for RMS_BENCH and RMS_WARMUP values that leading_count reads from more than digits.
 */
#include "base/settings.h"

#include "base/text.h"

#include <cerrno>
#include <cmath>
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
    s.pipe_stats = read("RMS_PIPELINE_STATS");
    s.no_progress = read("RMS_NO_PROGRESS");
    s.race = read("RMS_RACE");
    s.op_jobs = read("RMS_OP_JOBS");
    s.xdg_cache_home = read("XDG_CACHE_HOME");
    s.home = read("HOME");
    return s;
}

// Digits with at most one dot among them, at least one digit.
bool plain_decimal(const std::string& v)
{
    size_t digits = 0, dots = 0;
    for (char ch : v) {
        if (ch >= '0' && ch <= '9')
            digits++;
        else if (ch == '.')
            dots++;
        else
            return false;
    }
    // strtod's result must be finite, which refuses a digit string so long it overflows. "1.",
    // ".5" and "3" pass; "." and "1.2.3" do not.
    return digits > 0 && dots <= 1 && std::isfinite(std::strtod(v.c_str(), nullptr));
}

bool positive_decimal(const std::string& v)
{
    return plain_decimal(v) && std::strtod(v.c_str(), nullptr) > 0.0;
}

// What strtoull takes with base 0, the whole word, within 64 bits.
bool whole_integer(const std::string& v)
{
    // The leading-digit test refuses the signs and spaces strtoull would otherwise take. Base 0
    // reads "0x10" as 16 and a leading 0 as octal, so "09" stops at the 9 and fails the end check.
    if (v.empty() || !(v[0] >= '0' && v[0] <= '9'))
        return false;
    errno = 0;
    char* end = nullptr;
    std::strtoull(v.c_str(), &end, 0);
    return errno == 0 && *end == '\0';
}

// A variable with a form, the test of that form, and its words for it.
struct Form {
    const char* name;
    // The Settings member holding this variable, so one loop checks every entry.
    Env Settings::*env;
    bool (*ok)(const std::string&);
    const char* forms;
};

const Form kForms[] = {
    {"RMS_BENCH_NOISE", &Settings::bench_noise, positive_decimal,
     "a positive plain decimal number of percent (1, 0.5)"},
    {"RMS_BENCH_TIME", &Settings::bench_time, positive_decimal,
     "a positive plain decimal number of seconds (10, 2.5)"},
    {"RMS_TIMEOUT", &Settings::timeout, plain_decimal,
     "a plain decimal number of seconds (2, 0.25), 0 for no limit"},
    {"RMS_SEED", &Settings::seed, whole_integer,
     "an integer below 2^64, decimal or hexadecimal after 0x"},
    {"RMS_FLUSH_BYTES", &Settings::flush_bytes, whole_integer,
     "a byte count below 2^64, decimal or hexadecimal after 0x, 0 for the default"},
    {"RMS_PEAK_BYTES", &Settings::peak_bytes, whole_integer,
     "a byte count below 2^64, decimal or hexadecimal after 0x, 0 for the default"},
};

// A count read from more than its digits: what it was read as.
void count_note(const char* name, const Env& e, bool may_be_auto, std::vector<std::string>& notes)
{
    if (!e.value || (may_be_auto && *e.value == "auto"))
        return;
    // Plain digits are read exactly and need no note; so does an empty value.
    if (e.value->find_first_not_of("0123456789") == std::string::npos)
        return;
    const uint32_t n = leading_count(e.c_str());
    // RMS_BENCH=5x gives "RMS_BENCH=5x read as 5"; RMS_BENCH=x gives "read as 0: not timed", a
    // suffix only where auto is allowed.
    notes.push_back(std::string(name) + "=" + printable(*e.value) + " read as " +
                    std::to_string(n) + (may_be_auto && n == 0 ? ": not timed" : ""));
}

}  // namespace

const Settings& settings()
{
    // read_all runs once, on the first call; C++ makes this initialisation thread-safe.
    static const Settings s = read_all();
    return s;
}

uint32_t leading_count(const char* value)
{
    return value ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : 0;
}

SettingsCheck check_settings(const Settings& s)
{
    SettingsCheck c;
    for (const Form& f : kForms) {
        const Env& e = s.*f.env;
        // Empty reads as unset, as it always did.
        if (!e.value || e.value->empty() || f.ok(*e.value))
            continue;
        // break leaves later variables unchecked, so at most one error is reported.
        c.error = std::string(f.name) + "=" + printable(*e.value) + ": expected " + f.forms;
        break;
    }
    count_note("RMS_BENCH", s.bench, true, c.notes);
    count_note("RMS_WARMUP", s.warmup, false, c.notes);
    return c;
}

}  // namespace base
