// The runner of compute_bench's end-to-end tests: every case writes its run
// config (and any files it needs) into a fresh directory, starts the real
// program there on the llvmpipe device and compares standard output,
// standard error and the exit status with what the run config implies.
//
// With --validation-layer every run loads the Khronos validation layer,
// which writes its messages to a file of the case; any message fails the
// case unless the case feeds invalid input to the driver on purpose.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace cb {

namespace fs = std::filesystem;

extern const char* const kProgram;
// The same program built without its shader checks.
extern const char* const kUnchecked;
extern const char* const kShaderDir;
extern const char* const kFixtureDir;
extern const char* const kLayerSettings;
extern const char* const kSourceDir;  // the test shaders' GLSL
extern const char* const kCompilerModule;

extern bool g_validation;  // --validation-layer
extern bool g_staged;      // --staged: the Run tables with memory=device buffers

// Every buffer line of `config` given memory=device (before its comment).
std::string staged_config(const std::string& config);

// --sim-gpu=<profile>: every run goes through the simulated GPU layer
// (tests/sim_gpu) with that profile, beneath the validation layer when both
// are asked for; empty for the plain device.
extern std::string g_sim_profile;
extern const char* const kSimLayerDir;  // the layer's manifest folder
extern const char* const kSimLayer;     // its name

// The variables that put the simulated GPU with `profile` beneath a run
// (none for ""; VK_INSTANCE_LAYERS is the caller's part).
using Env = std::map<std::string, std::optional<std::string>>;
Env sim_gpu_env(const std::string& profile);

// Whether this run is on the simulated discrete GPU, where every buffer must
// still be host-visible (the BAR heap or system memory): the cases whose
// outcome there waits for device-local placement with staging skip on it
// through this, which prints `what` as left out.
bool awaits_staging(const std::string& what);

// ---------------------------------------------------------------------------
// Running the program

// Environment changes for one run: a value sets the variable, nullopt
// removes it (Env, above).

struct Result {
    std::string out;
    std::string err;
    int status = -1;                           // exit status, -1 when it did not exit
    std::string how;                           // "exit", "signal N" or "timeout"
    std::optional<std::string> device_filter;  // RMS_DEVICE as passed
    std::string validation;                    // the layer's log, under --validation-layer
};

std::string show(const Result& r);

// A signal sent to a running program once its standard error holds `cue`
// (and the signals before it were sent), `delay_ms` later.
struct Signal {
    std::string cue;
    int sig = 0;
    int delay_ms = 0;
};

// Runs `path` with `argv` (argv[0] included) in `cwd`; collects both output
// streams separately, sending `signals` in order on their cues. A run longer
// than a minute is killed.
Result spawn(const std::string& path, std::vector<std::string> argv, const Env& env,
             const fs::path& cwd, const std::vector<Signal>& signals = {});

// Whether text holds a message of the validation layer.
bool has_validation_message(const std::string& err);

std::string read_bytes(const std::string& path);

void replace_all(std::string& s, const std::string& from, const std::string& to);

// One case's working directory, removed afterwards unless the case failed.
class CaseDir {
public:
    CaseDir();
    ~CaseDir();
    CaseDir(const CaseDir&) = delete;
    CaseDir& operator=(const CaseDir&) = delete;

    const fs::path& dir() const { return dir_; }

    // Placeholders usable in configs, files and expected messages: @SHADERS@,
    // @FIXTURES@, @SOURCES@, @DIR@.
    std::string subst(std::string text) const;

    // The layer's settings for this case: the shared ones, with the log sent
    // to a file here so that it never mixes with the program's own output.
    Env validation_env() const;

    fs::path log_path() const { return dir_ / ".layer/validation.log"; }

    void write(const std::string& name, const std::string& bytes) const;

    void copy_in(const fs::path& from, const std::string& name) const;

    // Runs the program with `args` in this directory. RMS_DEVICE selects the
    // software device unless the case says otherwise.
    Result run(const std::vector<std::string>& args, Env env = {},
               const std::string& argv0 = kProgram) const;

    // The same, sending `signals` on their cues (see Signal).
    Result run_signalled(const std::vector<std::string>& args, Env env,
                         const std::vector<Signal>& signals,
                         const std::string& argv0 = kProgram) const;

    // Set by cases that hand the driver invalid input on purpose, where the
    // layer's report is about the input rather than the program.
    bool layer_may_report = false;

    // The executable that run() starts.
    std::string program = kProgram;

    // The simulated GPU's profile beneath the runs ("": the plain device):
    // --sim-gpu's, or a case's own for what only the layer can show.
    std::string sim_profile = g_sim_profile;

    // Writes the config (placeholders substituted) as run.txt and runs it.
    Result run_config(const std::string& config, Env env = {}) const;

private:
    fs::path dir_;
};

// ---------------------------------------------------------------------------
// Expectations

// Standard error split into the device line's name and what follows it.
struct DeviceSplit {
    std::optional<std::string> name;  // nullopt: stderr does not start with a device line
    std::string rest;
};

DeviceSplit split_device_line(const std::string& err);

// The device line is there and names a device RMS_DEVICE allows; returns the
// name ("" when missing, after recording the failure).
std::string expect_device_line(const Result& r);

// A successful run: status 0, exactly `out` on stdout, only the device line
// on stderr.
void expect_ok(const Result& r, const std::string& out);

// A failure after the device was opened: the device line, then `msg`.
void expect_run_error(const Result& r, const std::string& msg);

// A failure before any device was opened: exactly `msg` on stderr.
void expect_early_error(const Result& r, const std::string& msg);

// A dump line: the name and " %08x" per word.
std::string line(const std::string& name, std::initializer_list<uint32_t> words);

std::string repeat_line(const std::string& name, size_t count, uint32_t word);

// The path of a built test shader.
std::string shader(const std::string& name);

bool is_digit(char ch);

// llvmpipe's subgroup size is its vector width in 32-bit lanes; the device
// name says "(LLVM x.y.z, 256 bits)". 0 when the name has no width.
unsigned lanes_of(const std::string& device_name);

// "bench " + a non-negative decimal with exactly three decimals + "\n".
bool is_bench_line(const std::string& out);

// The numbers of a line "stats passes <n> min <µs> median <µs> max <µs>
// noise <pct>%\n": times with exactly three decimals, the noise with one.
struct StatsLine {
    unsigned long passes = 0;
    std::string min, median, max, noise;  // as printed
};

std::optional<StatsLine> parse_stats_line(const std::string& text);

// RMS_BENCH_STATS=1's summary line: "time: <total> s, GPU timed <x> %,
// warm-up <y> %, pipelines <z> %, initialisation <w> %, other <v> %\n", the
// total with three decimals, the shares with one.
struct TimeLine {
    double total = 0.0;
    double gpu = 0.0, warmup = 0.0, pipelines = 0.0, initialisation = 0.0, other = 0.0;
};

std::optional<TimeLine> parse_time_line(const std::string& text);

// A timed run with RMS_BENCH_STATS=1: the device line, then `before`, then
// the time line, its shares adding up to 100 % (as rounded); returns it.
std::optional<TimeLine> expect_time_line(const Result& r, const std::string& before = "");

// A config whose run dispatches the count shader: dump o twice.
extern const char* const kCountConfig;

// A timed run: status 0, only the bench line on stdout, only the device line
// on stderr.
void expect_bench_line(const Result& r);

// A run that spins in one workgroup, long enough to time: buffer o holds
// the count, s is the sink.
extern const char* const kSpinConfig;

// The output lines of a run, each with its newline.
std::vector<std::string> out_lines(const std::string& out);

// The sweep shader's dump: workgroup size, E, constant 1, push word, and 1
// for "this point's buffer was fresh", then zeros up to `words`.
std::string sweep_dump(uint32_t wg, uint32_t e, uint32_t c1, uint32_t push, size_t words = 8);

// The caps report of an llvmpipe device with n lanes: one fixed size, both
// features supported.
std::string caps_line(unsigned n);

// The llvmpipe limits that a config can go past, read the way the program
// reads them.
struct Limits {
    uint32_t push_bytes = 0;
    uint32_t binds = 0;
    uint32_t storage_range = 0;
    uint32_t groups[3] = {0, 0, 0};
    uint64_t heap = 0;         // the largest heap with host-visible coherent memory
    uint64_t device_heap = 0;  // the largest device-local heap: where a buffer past `heap` goes
    uint32_t wg_size[3] = {0, 0, 0};
    uint32_t wg_invocations = 0;
    uint32_t shared_bytes = 0;
    uint32_t max_subgroup = 0;  // maxSubgroupSize
    uint32_t wg_subgroups = 0;  // maxComputeWorkgroupSubgroups
};

Limits llvmpipe_limits();

// Names for parameterised cases.
template <class T>
std::string case_name(const ::testing::TestParamInfo<T>& info)
{
    return info.param.name;
}

}  // namespace cb
