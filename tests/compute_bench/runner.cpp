// The runner of compute_bench's end-to-end tests: starting the program,
// collecting its output, and the expectations every area shares.

#include "runner.h"

#include <vulkan/vulkan.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

// The runner's own environment, which child_environment copies as the base of every program's
// environment.
extern char** environ;

namespace cb {

// Paths fixed at build time through macros; the header says what each names.
const char* const kProgram = CB_PROGRAM;
const char* const kUnchecked = CB_UNCHECKED;
const char* const kShaderDir = CB_SHADER_DIR;
const char* const kFixtureDir = CB_FIXTURE_DIR;
const char* const kLayerSettings = CB_LAYER_SETTINGS;
const char* const kSourceDir = CB_SOURCE_DIR;
const char* const kCompilerModule = CB_COMPILER_MODULE;
const char* const kSimLayerDir = CB_SIM_LAYER_DIR;
// The simulated GPU layer's name as it goes into VK_INSTANCE_LAYERS, alone or after the validation
// layer.
const char* const kSimLayer = "VK_LAYER_RMS_sim_gpu";

// Set by main from --validation-layer before any case runs; run_signalled reads it on every run.
bool g_validation = false;
bool g_staged = false;
// Set by main from --sim-gpu=; each CaseDir copies it into sim_profile when constructed, so it
// must be set before RUN_ALL_TESTS.
std::string g_sim_profile;

// Walks the config one line at a time and appends " memory=device " to each line whose first word
// is "buffer", placing it before a '#' when there is one. For example, "  buffer o 16 zero # out"
// becomes "  buffer o 16 zero  memory=device # out", and "buffer o 16 zero" becomes "buffer o 16
// zero memory=device ".
std::string staged_config(const std::string& config)
{
    std::string out;
    size_t at = 0;
    while (at < config.size()) {
        size_t end = config.find('\n', at);
        if (end == std::string::npos)
            end = config.size();
        std::string l = config.substr(at, end - at);
        const size_t word = l.find_first_not_of(" \t");
        // The trailing space in "buffer " keeps lines such as "buffers ..." unchanged; leading
        // spaces and tabs are allowed, and blank lines (word is npos) are copied as they are.
        if (word != std::string::npos && l.compare(word, 7, "buffer ") == 0) {
            const size_t hash = l.find('#');
            l.insert(hash == std::string::npos ? l.size() : hash, " memory=device ");
        }
        // A newline is added back only where the input had one, so a config without a final
        // newline keeps none.
        out += l + (end < config.size() ? "\n" : "");
        // When the last line has no newline, end equals config.size() and this moves past the end,
        // which ends the loop; a trailing '\n' also ends it without producing an extra empty line.
        at = end + 1;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Running the program

std::string show(const Result& r)
{
    // The status is printed even when it stays -1 after a signal or timeout, so `how` is what
    // tells these cases apart.
    std::ostringstream s;
    s << "ended by " << r.how << ", status " << r.status << "\n--- stdout ---\n"
      << r.out << "--- stderr ---\n"
      << r.err << "--------------";
    return s.str();
}

namespace {

// Variables the runner always decides itself, so that the caller's shell
// cannot change what a case sees.
const char* const kControlled[] = {"RMS_DEVICE",
                                   "RMS_BENCH",
                                   "RMS_WARMUP",
                                   "RMS_BENCH_STATS",
                                   "RMS_VALIDATE",
                                   "RMS_TIMEOUT",
                                   "RMS_BENCH_NOISE",
                                   "RMS_BENCH_TIME",
                                   "RMS_BENCH_COLD",
                                   "RMS_FLUSH_BYTES",
                                   "RMS_PEAK_BYTES",
                                   "VK_INSTANCE_LAYERS",
                                   "VK_ADD_LAYER_PATH",
                                   "SIM_GPU_PROFILE",
                                   "SIM_GPU_WRAP_MS",
                                   "VK_LOADER_LAYERS_ENABLE",
                                   "VK_LAYER_SETTINGS_PATH",
                                   "VK_LOADER_DEBUG",
                                   "ASAN_OPTIONS",
                                   "RMS_SEED",
                                   "RMS_NO_CACHE",
                                   "XDG_CACHE_HOME",
                                   "MESA_SHADER_CACHE_DIR"};

// Builds "NAME=value" strings in three steps: the runner's environment (entries without '=' are
// dropped), with every kControlled name removed, then the forced ASAN_OPTIONS, then the caller's
// Env applied last so it wins. The std::map keeps the result sorted by name.
std::vector<std::string> child_environment(const Env& env)
{
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq == std::string::npos)
            continue;
        vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // A non-empty inherited ASAN_OPTIONS is kept as a prefix ending in ':', so the runner's own
    // settings follow the inherited ones.
    std::string asan;
    if (auto it = vars.find("ASAN_OPTIONS"); it != vars.end() && !it->second.empty())
        asan = it->second + ":";
    for (const char* name : kControlled)
        vars.erase(name);
    // The program leaves every Vulkan object to process exit by design. The
    // driver frees large blocks on every pass; AddressSanitizer's default
    // quarantine keeps them per thread and grew one timed run past 9 GB.
    vars["ASAN_OPTIONS"] =
        asan + "detect_leaks=0:quarantine_size_mb=16:thread_local_quarantine_size_kb=64";
    // A nullopt value erases the variable, so a case can even drop the forced ASAN_OPTIONS or
    // anything set above.
    for (const auto& [name, value] : env) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

// Returns pointers into the strings of `v` plus the terminating nullptr that execve needs; `v`
// must outlive the result and must not be resized or changed in the meantime.
std::vector<char*> c_strings(std::vector<std::string>& v)
{
    std::vector<char*> p;
    for (auto& s : v)
        p.push_back(s.data());
    p.push_back(nullptr);
    return p;
}

// The driver's shader cache, one per process of this runner (so per ctest
// entry or shard) and shared by its cases: llvmpipe compiles every pipeline
// through LLVM, about a quarter of a short run, and the cases use the same
// few shaders again and again. Removed when the process ends.
struct DriverCache {
    // A fresh directory made by mkdtemp; the constructor throws if it cannot be created.
    fs::path dir;
    DriverCache()
    {
        std::string tmpl =
            (fs::temp_directory_path() / "compute_bench_driver_cache.XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
    }
    ~DriverCache()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    DriverCache(const DriverCache&) = delete;
    DriverCache& operator=(const DriverCache&) = delete;
};

// A function-local static, so the directory is made on the first run that needs it (and its
// mkdtemp failure surfaces there) and removed at normal process exit.
const fs::path& driver_cache_dir()
{
    static const DriverCache cache;
    return cache.dir;
}

}  // namespace

// Forks, wires stdin to /dev/null and stdout/stderr to two pipes, reads both until end of file or
// a 60 s deadline, sends the cued signals as stderr grows, then reaps the child and fills in `how`
// and `status`.
Result spawn(const std::string& path, std::vector<std::string> argv, const Env& env,
             const fs::path& cwd, const std::vector<Signal>& signals)
{
    Result r;
    // Records RMS_DEVICE exactly as the caller's Env holds it; a nullopt entry gives a present but
    // empty optional, and expect_device_line then skips the name check.
    if (auto it = env.find("RMS_DEVICE"); it != env.end())
        r.device_filter = it->second;
    // Every string and pointer array is built before fork so that the child only calls dup2,
    // chdir, execve and _exit.
    std::vector<std::string> envs = child_environment(env);
    std::vector<char*> cargv = c_strings(argv), cenv = c_strings(envs);
    std::string dir = cwd.string();

    int out_pipe[2], err_pipe[2];
    // O_CLOEXEC keeps the original pipe ends out of the program; the dup2 copies on 1 and 2 do not
    // carry the flag and so survive execve.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return r;
    }
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Status 126 (chdir failed) and 127 (execve failed) reach the parent as ordinary exits
        // with that status.
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        execve(path.c_str(), cargv.data(), cenv.data());
        _exit(127);
    }
    // The parent must close its copies of the write ends, or read would never see end of file
    // after the program exits.
    close(out_pipe[1]);
    close(err_pipe[1]);

    // One deadline covers the whole run, including the delays spent before signals.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    bool timed_out = false;
    size_t signalled = 0;
    while (open_fds > 0) {
        // Signals go out strictly in order, each only once all of stderr so far contains its cue;
        // several cues found in the same chunk are all sent in this one pass. The sleep holds up
        // reading for delay_ms.
        while (signalled < signals.size() &&
               r.err.find(signals[signalled].cue) != std::string::npos) {
            std::this_thread::sleep_for(std::chrono::milliseconds(signals[signalled].delay_ms));
            kill(pid, signals[signalled++].sig);
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // On timeout the child is killed and reading stops at once, so output still in the pipes
        // is not collected.
        if (left <= 0) {
            timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // Waits at most the remaining time, so the deadline is checked again as soon as poll
        // returns.
        int n = poll(fds, 2, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read: data left after a hangup is still drained,
            // and only a 0 or error return closes the stream.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int wstatus = 0;
    // Reaps the child in every case, including after SIGKILL on timeout, retrying when a signal
    // interrupts waitpid.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // Timeout wins over how the child actually ended, and `status` stays -1 unless the child
    // exited; if none of the three cases matches, `how` stays empty.
    if (timed_out) {
        r.how = "timeout";
    } else if (WIFEXITED(wstatus)) {
        r.how = "exit";
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.how = "signal " + std::to_string(WTERMSIG(wstatus));
    }
    return r;
}

// Markers of the validation layer's messages: "Validation Error: [ VUID-...",
// "Validation Warning: ...", "Validation Performance Warning: ...", and the
// synchronisation checker's "SYNC-HAZARD-...".
bool has_validation_message(const std::string& err)
{
    // Any single marker is enough; "VUID-" and "UNASSIGNED-" also catch messages whose severity
    // prefix is worded differently.
    for (const char* marker :
         {"Validation Error", "Validation Warning", "Validation Performance Warning", "VUID-",
          "SYNC-HAZARD", "UNASSIGNED-"})
        if (err.find(marker) != std::string::npos)
            return true;
    return false;
}

// A file that cannot be opened yields an empty string, which run_signalled relies on when the
// layer wrote no log.
std::string read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The next search starts after the inserted text, so a `to` that contains `from` is not replaced
// again: "a" with from "a" and to "aa" gives "aa" in one step.
void replace_all(std::string& s, const std::string& from, const std::string& to)
{
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// mkdtemp gives each case its own new directory under the system temporary folder; the constructor
// throws if that fails.
CaseDir::CaseDir()
{
    std::string tmpl = (fs::temp_directory_path() / "compute_bench_test.XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
}

CaseDir::~CaseDir()
{
    // When the running test has recorded any failure, the directory stays and its path goes to
    // stderr for inspection.
    if (::testing::Test::HasFailure()) {
        std::fprintf(stderr, "kept case directory %s\n", dir_.c_str());
        return;
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

// @DIR@ goes last, and text already inserted by one replacement is not checked again by that same
// replacement.
std::string CaseDir::subst(std::string text) const
{
    replace_all(text, "@SHADERS@", kShaderDir);
    replace_all(text, "@FIXTURES@", kFixtureDir);
    replace_all(text, "@SOURCES@", kSourceDir);
    replace_all(text, "@DIR@", dir_.string());
    return text;
}

// Gives the layer's search path and profile only; the caller adds the layer to VK_INSTANCE_LAYERS,
// as run_signalled and main both do.
Env sim_gpu_env(const std::string& profile)
{
    if (profile.empty())
        return {};
    return {{"VK_ADD_LAYER_PATH", kSimLayerDir}, {"SIM_GPU_PROFILE", profile}};
}

// Reads the global --sim-gpu profile, not a case's own sim_profile, so a case that sets its own
// profile is not skipped by this.
bool awaits_staging(const std::string& what)
{
    if (g_sim_profile != "discrete")
        return false;
    std::printf("[ LEFT OUT ] %s: awaits device-local placement with staging\n", what.c_str());
    return true;
}

// Copies the shared settings minus any line mentioning ".log_filename", then points the log at
// log_path(). It rewrites .layer/vk_layer_settings.txt on every call and throws when the shared
// file cannot be read.
Env CaseDir::validation_env() const
{
    std::ifstream in(kLayerSettings);
    if (!in)
        throw std::runtime_error(std::string("cannot read ") + kLayerSettings);
    std::string settings, l;
    while (std::getline(in, l))
        if (l.find(".log_filename") == std::string::npos)
            settings += l + "\n";
    settings += "khronos_validation.log_filename = " + log_path().string() + "\n";
    fs::create_directories(dir_ / ".layer");
    write(".layer/vk_layer_settings.txt", settings);
    std::string layers = "VK_LAYER_KHRONOS_validation";
    if (!sim_profile.empty())
        layers += std::string(":") + kSimLayer;  // beneath the validation layer
    return {{"VK_INSTANCE_LAYERS", layers},
            {"VK_LAYER_SETTINGS_PATH", (dir_ / ".layer/vk_layer_settings.txt").string()}};
}

// `name` is relative to the case directory and any existing file is replaced; a failed open or
// write throws.
void CaseDir::write(const std::string& name, const std::string& bytes) const
{
    std::ofstream f(dir_ / name, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + name);
}

void CaseDir::copy_in(const fs::path& from, const std::string& name) const
{
    fs::copy_file(from, dir_ / name, fs::copy_options::overwrite_existing);
}

// Only adds an empty signal list, so both entry points share one path.
Result CaseDir::run(const std::vector<std::string>& args, Env env, const std::string& argv0) const
{
    return run_signalled(args, std::move(env), {}, argv0);
}

Result CaseDir::run_signalled(const std::vector<std::string>& args, Env env,
                              const std::vector<Signal>& signals, const std::string& argv0) const
{
    // emplace never replaces a key the case already put in `env`, so every default below gives way
    // to the case, including a nullopt that removes the variable.
    env.emplace("RMS_DEVICE", "llvmpipe");
    // Compiled modules are cached per case, so no case sees another's.
    env.emplace("XDG_CACHE_HOME", (dir_ / ".cache").string());
    // Unlike XDG_CACHE_HOME, this is the process-wide DriverCache, shared by every case of this
    // runner process.
    env.emplace("MESA_SHADER_CACHE_DIR", driver_cache_dir().string());
    // Adds nothing when sim_profile is empty.
    for (auto& [name, value] : sim_gpu_env(sim_profile))
        env.emplace(name, value);
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    // The old log is removed first so that a second run in the same case never reads the log of
    // the first.
    if (g_validation) {
        for (auto& [name, value] : validation_env())
            env.emplace(name, value);
        std::error_code ec;
        fs::remove(log_path(), ec);
    } else if (!sim_profile.empty()) {
        env.emplace("VK_INSTANCE_LAYERS", kSimLayer);
    }
    // Starts `program` rather than kProgram, so a case can switch the executable, for example to
    // kUnchecked.
    Result r = spawn(program, argv, env, dir_, signals);
    if (g_validation) {
        // A missing log reads as "", so a layer that reported nothing passes the check.
        r.validation = read_bytes(log_path().string());
        if (!layer_may_report) {
            EXPECT_EQ(r.validation, "") << "validation layer reported:\n" << r.validation;
        }
    }
    return r;
}

// The config is always written to run.txt in the case directory, replacing any earlier one, and
// passed to the program as its only argument.
Result CaseDir::run_config(const std::string& config, Env env) const
{
    write("run.txt", subst(config));
    return run({"run.txt"}, std::move(env));
}

// ---------------------------------------------------------------------------
// Expectations

DeviceSplit split_device_line(const std::string& err)
{
    // Requires "device: " at the very start and a newline after it; otherwise name is nullopt and
    // rest is the whole of stderr. For example, "device: X\nerr\n" splits into name "X" and rest
    // "err\n".
    const std::string tag = "device: ";
    auto nl = err.find('\n');
    if (err.compare(0, tag.size(), tag) != 0 || nl == std::string::npos)
        return {std::nullopt, err};
    return {err.substr(tag.size(), nl - tag.size()), err.substr(nl + 1)};
}

// The name only has to contain RMS_DEVICE's value as a substring, so "llvmpipe" matches any
// llvmpipe name.
std::string expect_device_line(const Result& r)
{
    DeviceSplit s = split_device_line(r.err);
    EXPECT_TRUE(s.name.has_value()) << "no device line first on stderr\n" << show(r);
    if (!s.name)
        return "";
    EXPECT_FALSE(s.name->empty()) << show(r);
    if (r.device_filter && !r.device_filter->empty()) {
        EXPECT_NE(s.name->find(*r.device_filter), std::string::npos)
            << "device does not match RMS_DEVICE=" << *r.device_filter << "\n"
            << show(r);
    }
    return *s.name;
}

// Both output streams must match exactly: no warnings may follow the device line.
void expect_ok(const Result& r, const std::string& out)
{
    EXPECT_EQ(r.how, "exit") << show(r);
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, out) << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest, "") << show(r);
}

// Status 1 with an empty stdout; whatever follows the device line must equal `msg` exactly.
void expect_run_error(const Result& r, const std::string& msg)
{
    EXPECT_EQ(r.how, "exit") << show(r);
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "") << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest, msg) << show(r);
}

// The device line is not split off here, since there is no device line at all.
void expect_early_error(const Result& r, const std::string& msg)
{
    EXPECT_EQ(r.how, "exit") << show(r);
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "") << show(r);
    EXPECT_EQ(r.err, msg) << show(r);
}

// For example, line("o", {1, 255}) gives "o 00000001 000000ff\n"; each word takes 10 bytes of buf
// with its NUL, within the 16 there are.
std::string line(const std::string& name, std::initializer_list<uint32_t> words)
{
    std::string s = name;
    char buf[16];
    for (uint32_t w : words) {
        std::snprintf(buf, sizeof buf, " %08x", w);
        s += buf;
    }
    return s + "\n";
}

// For example, repeat_line("o", 3, 0) gives "o 00000000 00000000 00000000\n"; a count of 0 gives
// just "o\n".
std::string repeat_line(const std::string& name, size_t count, uint32_t word)
{
    std::string s = name;
    char buf[16];
    std::snprintf(buf, sizeof buf, " %08x", word);
    for (size_t i = 0; i < count; ++i)
        s += buf;
    return s + "\n";
}

std::string shader(const std::string& name)
{
    return std::string(kShaderDir) + "/" + name + ".spv";
}

bool is_digit(char ch)
{
    return std::isdigit(static_cast<unsigned char>(ch)) != 0;
}

// Takes the digits right before the last " bits)" and divides them by 32: "..., 256 bits)" gives 8
// and "..., 128 bits)" gives 4. A missing tag or no digits gives 0.
unsigned lanes_of(const std::string& device_name)
{
    size_t end = device_name.rfind(" bits)");
    if (end == std::string::npos)
        return 0;
    size_t begin = end;
    while (begin > 0 && is_digit(device_name[begin - 1]))
        --begin;
    if (begin == end)
        return 0;
    return static_cast<unsigned>(std::stoul(device_name.substr(begin, end - begin)) / 32);
}

// Checks the whole of stdout. The minimum of 6 characters after the tag fits "0.000\n". "bench
// 12.345\n" and "bench 0.500\n" pass, while "bench 012.345\n" and "bench 12.34\n" fail.
bool is_bench_line(const std::string& out)
{
    const std::string tag = "bench ";
    if (out.compare(0, tag.size(), tag) != 0 || out.size() < tag.size() + 6 || out.back() != '\n')
        return false;
    const std::string num = out.substr(tag.size(), out.size() - tag.size() - 1);
    const size_t dot = num.find('.');
    if (dot == std::string::npos || dot == 0 || num.size() - dot - 1 != 3)
        return false;
    if (num[0] == '0' && dot != 1)
        return false;  // no leading zeros
    for (size_t i = 0; i < num.size(); ++i)
        if (i != dot && !is_digit(num[i]))
            return false;
    return true;
}

std::optional<StatsLine> parse_stats_line(const std::string& text)
{
    // Compiled once on the first call; regex_match must cover the whole text, final newline
    // included.
    static const std::regex shape(
        "stats passes ([1-9][0-9]*) min ((?:0|[1-9][0-9]*)\\.[0-9]{3}) median "
        "((?:0|[1-9][0-9]*)\\.[0-9]{3}) "
        "max ((?:0|[1-9][0-9]*)\\.[0-9]{3}) noise ((?:0|[1-9][0-9]*)\\.[0-9])%\n");
    std::smatch m;
    if (!std::regex_match(text, m, shape))
        return std::nullopt;
    // The times and the noise stay as printed so that cases can compare them as text; only the
    // pass count becomes a number.
    return StatsLine{std::stoul(m[1]), m[2], m[3], m[4], m[5]};
}

std::optional<TimeLine> parse_time_line(const std::string& text)
{
    // Every share may be negative, which the regex allows, but expect_time_line bounds only four
    // of them.
    static const std::string pct = "(-?(?:0|[1-9][0-9]*)\\.[0-9]) %";
    static const std::regex shape("time: ((?:0|[1-9][0-9]*)\\.[0-9]{3}) s, GPU timed " + pct +
                                  ", warm-up " + pct + ", pipelines " + pct + ", initialisation " +
                                  pct + ", other " + pct + "\n");
    std::smatch m;
    if (!std::regex_match(text, m, shape))
        return std::nullopt;
    return TimeLine{std::stod(m[1]), std::stod(m[2]), std::stod(m[3]),
                    std::stod(m[4]), std::stod(m[5]), std::stod(m[6])};
}

std::optional<TimeLine> expect_time_line(const Result& r, const std::string& before)
{
    expect_device_line(r);
    const std::string rest = split_device_line(r.err).rest;
    // An empty `before` always matches, so the time line must then be all that follows the device
    // line.
    const bool starts = rest.compare(0, before.size(), before) == 0;
    EXPECT_TRUE(starts) << show(r);
    const std::optional<TimeLine> t =
        starts ? parse_time_line(rest.substr(before.size())) : std::nullopt;
    EXPECT_TRUE(t) << show(r);
    if (!t)
        return t;
    EXPECT_GT(t->total, 0.0) << show(r);
    // `other` is left out because it is a remainder; only the total check below bounds it.
    for (double share : {t->gpu, t->warmup, t->pipelines, t->initialisation})
        EXPECT_TRUE(share >= 0.0 && share <= 100.0) << show(r);
    // Each of the five shares is rounded to 0.1, so each can be off by up to 0.05 and the sum by
    // up to 0.25; 0.3 leaves a small margin.
    EXPECT_NEAR(t->gpu + t->warmup + t->pipelines + t->initialisation + t->other, 100.0, 0.3)
        << show(r);
    return t;
}

// Dispatches three workgroups and dumps buffer o twice.
const char* const kCountConfig =
    "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 3 1 1\ndump o\ndump o\n";

// `how` is not checked, but status 0 can only come from an exit, since status stays -1 after a
// signal or timeout.
void expect_bench_line(const Result& r)
{
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_TRUE(is_bench_line(r.out)) << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest, "") << show(r);
}

const char* const kSpinConfig = "buffer o 16 zero\nbuffer s 1024 zero\nstage @SHADERS@/spin.spv 0 "
                                "0\npush 100\nbind o s\ndispatch 1 1 1\n";

// getline drops the newlines and this adds one back to every line, so a final line that had none
// gains one.
std::vector<std::string> out_lines(const std::string& out)
{
    std::vector<std::string> v;
    std::istringstream in(out);
    std::string l;
    while (std::getline(in, l))
        v.push_back(l + "\n");
    return v;
}

// Builds the first five words with line(), drops its newline and pads with zero words up to
// `words`: the default 8 adds three zeros, and any `words` of 5 or fewer gives just the five.
std::string sweep_dump(uint32_t wg, uint32_t e, uint32_t c1, uint32_t push, size_t words)
{
    std::string s = line("out", {wg, e, c1, push, 1});
    s.pop_back();
    for (size_t i = 5; i < words; ++i)
        s += " 00000000";
    return s + "\n";
}

// Min, max and size are all n, so the line describes a device with exactly one subgroup size.
std::string caps_line(unsigned n)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "subgroups min %u max %u size %u control 1 full 1\n", n, n, n);
    return buf;
}

// Queries the device from within the runner's own process, so the runner's environment applies,
// including the simulated layer that main sets up. Only the first device whose name contains
// "llvmpipe" is read; with no such device, or if vkCreateInstance fails, every field stays 0.
Limits llvmpipe_limits()
{
    Limits l;
    VkApplicationInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    ai.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &ai;
    VkInstance inst = VK_NULL_HANDLE;
    if (vkCreateInstance(&ici, nullptr, &inst) != VK_SUCCESS)
        return l;
    uint32_t n = 0;
    vkEnumeratePhysicalDevices(inst, &n, nullptr);
    std::vector<VkPhysicalDevice> pds(n);
    vkEnumeratePhysicalDevices(inst, &n, pds.data());
    for (VkPhysicalDevice pd : pds) {
        VkPhysicalDeviceProperties p;
        vkGetPhysicalDeviceProperties(pd, &p);
        if (std::strstr(p.deviceName, "llvmpipe") == nullptr)
            continue;
        l.push_bytes = p.limits.maxPushConstantsSize;
        // A config can bind no more storage buffers than the smaller of the per-stage and per-set
        // limits.
        l.binds = std::min(p.limits.maxPerStageDescriptorStorageBuffers,
                           p.limits.maxDescriptorSetStorageBuffers);
        l.storage_range = p.limits.maxStorageBufferRange;
        std::copy(p.limits.maxComputeWorkGroupCount, p.limits.maxComputeWorkGroupCount + 3,
                  l.groups);
        std::copy(p.limits.maxComputeWorkGroupSize, p.limits.maxComputeWorkGroupSize + 3,
                  l.wg_size);
        l.wg_invocations = p.limits.maxComputeWorkGroupInvocations;
        l.shared_bytes = p.limits.maxComputeSharedMemorySize;
        // The subgroup size control properties come through a pNext chain on
        // vkGetPhysicalDeviceProperties2, which Vulkan 1.1 and later provide.
        VkPhysicalDeviceSubgroupSizeControlProperties sgc{};
        sgc.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES;
        VkPhysicalDeviceProperties2 p2{};
        p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        p2.pNext = &sgc;
        vkGetPhysicalDeviceProperties2(pd, &p2);
        l.max_subgroup = sgc.maxSubgroupSize;
        l.wg_subgroups = sgc.maxComputeWorkgroupSubgroups;
        VkPhysicalDeviceMemoryProperties mp;
        vkGetPhysicalDeviceMemoryProperties(pd, &mp);
        // `heap` is the largest heap backing any memory type that is both host-visible and
        // host-coherent, regardless of how many such types there are.
        const VkMemoryPropertyFlags want =
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        for (uint32_t i = 0; i < mp.memoryTypeCount; ++i)
            if ((mp.memoryTypes[i].propertyFlags & want) == want)
                l.heap =
                    std::max<uint64_t>(l.heap, mp.memoryHeaps[mp.memoryTypes[i].heapIndex].size);
        for (uint32_t h = 0; h < mp.memoryHeapCount; ++h)
            if (mp.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
                l.device_heap = std::max<uint64_t>(l.device_heap, mp.memoryHeaps[h].size);
        // Stops at the first llvmpipe device, so a second one is never read.
        break;
    }
    // The instance stays: destroying it unloads llvmpipe, whose one-time
    // state LeakSanitizer would then report as a leak of this runner.
    return l;
}

}  // namespace cb

// InitGoogleTest removes the gtest flags from argv first, so only the runner's own flags are left
// for this loop; an unknown one ends the process with 2 before any case runs.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--validation-layer") == 0) {
            cb::g_validation = true;
        } else if (std::strcmp(argv[i], "--staged") == 0) {
            cb::g_staged = true;
        } else if (std::strncmp(argv[i], "--sim-gpu=", 10) == 0) {
            // The profile is whatever follows the 10-character "--sim-gpu=" prefix.
            cb::g_sim_profile = argv[i] + 10;
            // The runner's own look at the device (llvmpipe_limits) sees the
            // simulated one too.
            for (auto& [name, value] : cb::sim_gpu_env(cb::g_sim_profile))
                setenv(name.c_str(), value->c_str(), 1);
            setenv("VK_INSTANCE_LAYERS", cb::kSimLayer, 1);
        } else {
            std::fprintf(stderr, "unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
