// End-to-end tests of compute_bench. Every case writes its run config (and
// any files it needs) into a fresh directory, starts the real program there
// on the llvmpipe device and compares standard output, standard error and
// the exit status with what the run config implies.
//
// With --validation-layer every run loads the Khronos validation layer,
// which writes its messages to a file of the case; any message fails the
// case unless the case feeds invalid input to the driver on purpose.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "stats/bench_stats.h"
#include "vulkan/vk_timeout.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kProgram = CB_PROGRAM;
// The same program built without its shader checks.
const char* const kUnchecked = CB_UNCHECKED;
const char* const kShaderDir = CB_SHADER_DIR;
const char* const kFixtureDir = CB_FIXTURE_DIR;
const char* const kLayerSettings = CB_LAYER_SETTINGS;
const char* const kSourceDir = CB_SOURCE_DIR;      // the test shaders' GLSL
const char* const kCompilerModule = CB_COMPILER_MODULE;

bool g_validation = false;  // --validation-layer

// ---------------------------------------------------------------------------
// Running the program

// Environment changes for one run: a value sets the variable, nullopt
// removes it.
using Env = std::map<std::string, std::optional<std::string>>;

struct Result {
  std::string out;
  std::string err;
  int status = -1;                 // exit status, -1 when it did not exit
  std::string how;                 // "exit", "signal N" or "timeout"
  std::optional<std::string> device_filter;  // RMS_DEVICE as passed
  std::string validation;          // the layer's log, under --validation-layer
};

std::string show(const Result& r) {
  std::ostringstream s;
  s << "ended by " << r.how << ", status " << r.status << "\n--- stdout ---\n"
    << r.out << "--- stderr ---\n" << r.err << "--------------";
  return s.str();
}

// Variables the runner always decides itself, so that the caller's shell
// cannot change what a case sees.
const char* const kControlled[] = {
    "RMS_DEVICE",         "RMS_BENCH",          "RMS_WARMUP",
    "RMS_BENCH_STATS",    "RMS_VALIDATE",       "RMS_TIMEOUT",
    "RMS_BENCH_NOISE",    "RMS_BENCH_TIME",     "RMS_BENCH_COLD",
    "RMS_FLUSH_BYTES",    "RMS_PEAK_BYTES",
    "VK_INSTANCE_LAYERS", "VK_LOADER_LAYERS_ENABLE", "VK_LAYER_SETTINGS_PATH",
    "VK_LOADER_DEBUG",    "ASAN_OPTIONS",       "RMS_SEED",
    "RMS_NO_CACHE",       "XDG_CACHE_HOME"};

std::vector<std::string> child_environment(const Env& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  std::string asan;
  if (auto it = vars.find("ASAN_OPTIONS"); it != vars.end() && !it->second.empty())
    asan = it->second + ":";
  for (const char* name : kControlled) vars.erase(name);
  // The program leaves every Vulkan object to process exit by design.
  vars["ASAN_OPTIONS"] = asan + "detect_leaks=0";
  for (const auto& [name, value] : env) {
    if (value) vars[name] = *value;
    else vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> p;
  for (auto& s : v) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Runs `path` with `argv` (argv[0] included) in `cwd`; collects both output
// streams separately. A run longer than a minute is killed.
Result spawn(const std::string& path, std::vector<std::string> argv, const Env& env,
             const fs::path& cwd) {
  Result r;
  if (auto it = env.find("RMS_DEVICE"); it != env.end()) r.device_filter = it->second;
  std::vector<std::string> envs = child_environment(env);
  std::vector<char*> cargv = c_strings(argv), cenv = c_strings(envs);
  std::string dir = cwd.string();

  int out_pipe[2], err_pipe[2];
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
    if (devnull >= 0) dup2(devnull, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(path.c_str(), cargv.data(), cenv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_fds = 2;
  bool timed_out = false;
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    int n = poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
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
    if (f.fd >= 0) close(f.fd);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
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
bool has_validation_message(const std::string& err) {
  for (const char* marker : {"Validation Error", "Validation Warning", "Validation Performance Warning",
                             "VUID-", "SYNC-HAZARD", "UNASSIGNED-"})
    if (err.find(marker) != std::string::npos) return true;
  return false;
}

std::string read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
}

// One case's working directory, removed afterwards unless the case failed.
class CaseDir {
 public:
  CaseDir() {
    std::string tmpl = (fs::temp_directory_path() / "compute_bench_test.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
  }
  ~CaseDir() {
    if (::testing::Test::HasFailure()) {
      std::fprintf(stderr, "kept case directory %s\n", dir_.c_str());
      return;
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  CaseDir(const CaseDir&) = delete;
  CaseDir& operator=(const CaseDir&) = delete;

  const fs::path& dir() const { return dir_; }

  // Placeholders usable in configs, files and expected messages.
  std::string subst(std::string text) const {
    replace_all(text, "@SHADERS@", kShaderDir);
    replace_all(text, "@FIXTURES@", kFixtureDir);
    replace_all(text, "@SOURCES@", kSourceDir);
    replace_all(text, "@DIR@", dir_.string());
    return text;
  }

  // The layer's settings for this case: the shared ones, with the log sent
  // to a file here so that it never mixes with the program's own output.
  Env validation_env() const {
    std::ifstream in(kLayerSettings);
    if (!in) throw std::runtime_error(std::string("cannot read ") + kLayerSettings);
    std::string settings, l;
    while (std::getline(in, l))
      if (l.find(".log_filename") == std::string::npos) settings += l + "\n";
    settings += "khronos_validation.log_filename = " + log_path().string() + "\n";
    fs::create_directories(dir_ / ".layer");
    write(".layer/vk_layer_settings.txt", settings);
    return {{"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
            {"VK_LAYER_SETTINGS_PATH", (dir_ / ".layer/vk_layer_settings.txt").string()}};
  }

  fs::path log_path() const { return dir_ / ".layer/validation.log"; }

  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream f(dir_ / name, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + name);
  }

  void copy_in(const fs::path& from, const std::string& name) const {
    fs::copy_file(from, dir_ / name, fs::copy_options::overwrite_existing);
  }

  // Runs the program with `args` in this directory. RMS_DEVICE selects the
  // software device unless the case says otherwise.
  Result run(const std::vector<std::string>& args, Env env = {},
             const std::string& argv0 = kProgram) const {
    env.emplace("RMS_DEVICE", "llvmpipe");
    // Compiled modules are cached per case, so no case sees another's.
    env.emplace("XDG_CACHE_HOME", (dir_ / ".cache").string());
    std::vector<std::string> argv{argv0};
    argv.insert(argv.end(), args.begin(), args.end());
    if (g_validation) {
      for (auto& [name, value] : validation_env()) env.emplace(name, value);
      std::error_code ec;
      fs::remove(log_path(), ec);
    }
    Result r = spawn(program, argv, env, dir_);
    if (g_validation) {
      r.validation = read_bytes(log_path().string());
      if (!layer_may_report) {
        EXPECT_EQ(r.validation, "") << "validation layer reported:\n" << r.validation;
      }
    }
    return r;
  }

  // Set by cases that hand the driver invalid input on purpose, where the
  // layer's report is about the input rather than the program.
  bool layer_may_report = false;

  // The executable that run() starts.
  std::string program = kProgram;

  // Writes the config (placeholders substituted) as run.txt and runs it.
  Result run_config(const std::string& config, Env env = {}) const {
    write("run.txt", subst(config));
    return run({"run.txt"}, std::move(env));
  }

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

DeviceSplit split_device_line(const std::string& err) {
  const std::string tag = "device: ";
  auto nl = err.find('\n');
  if (err.compare(0, tag.size(), tag) != 0 || nl == std::string::npos) return {std::nullopt, err};
  return {err.substr(tag.size(), nl - tag.size()), err.substr(nl + 1)};
}

// The device line is there and names a device RMS_DEVICE allows; returns the
// name ("" when missing, after recording the failure).
std::string expect_device_line(const Result& r) {
  DeviceSplit s = split_device_line(r.err);
  EXPECT_TRUE(s.name.has_value()) << "no device line first on stderr\n" << show(r);
  if (!s.name) return "";
  EXPECT_FALSE(s.name->empty()) << show(r);
  if (r.device_filter && !r.device_filter->empty()) {
    EXPECT_NE(s.name->find(*r.device_filter), std::string::npos)
        << "device does not match RMS_DEVICE=" << *r.device_filter << "\n" << show(r);
  }
  return *s.name;
}

// A successful run: status 0, exactly `out` on stdout, only the device line
// on stderr.
void expect_ok(const Result& r, const std::string& out) {
  EXPECT_EQ(r.how, "exit") << show(r);
  EXPECT_EQ(r.status, 0) << show(r);
  EXPECT_EQ(r.out, out) << show(r);
  expect_device_line(r);
  EXPECT_EQ(split_device_line(r.err).rest, "") << show(r);
}

// A failure after the device was opened: the device line, then `msg`.
void expect_run_error(const Result& r, const std::string& msg) {
  EXPECT_EQ(r.how, "exit") << show(r);
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_EQ(r.out, "") << show(r);
  expect_device_line(r);
  EXPECT_EQ(split_device_line(r.err).rest, msg) << show(r);
}

// A failure before any device was opened: exactly `msg` on stderr.
void expect_early_error(const Result& r, const std::string& msg) {
  EXPECT_EQ(r.how, "exit") << show(r);
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_EQ(r.out, "") << show(r);
  EXPECT_EQ(r.err, msg) << show(r);
}

// A dump line: the name and " %08x" per word.
std::string line(const std::string& name, std::initializer_list<uint32_t> words) {
  std::string s = name;
  char buf[16];
  for (uint32_t w : words) {
    std::snprintf(buf, sizeof buf, " %08x", w);
    s += buf;
  }
  return s + "\n";
}

std::string repeat_line(const std::string& name, size_t count, uint32_t word) {
  std::string s = name;
  char buf[16];
  std::snprintf(buf, sizeof buf, " %08x", word);
  for (size_t i = 0; i < count; ++i) s += buf;
  return s + "\n";
}

std::string shader(const std::string& name) { return std::string(kShaderDir) + "/" + name + ".spv"; }

bool is_digit(char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; }

// llvmpipe's subgroup size is its vector width in 32-bit lanes; the device
// name says "(LLVM x.y.z, 256 bits)". 0 when the name has no width.
unsigned lanes_of(const std::string& device_name) {
  size_t end = device_name.rfind(" bits)");
  if (end == std::string::npos) return 0;
  size_t begin = end;
  while (begin > 0 && is_digit(device_name[begin - 1])) --begin;
  if (begin == end) return 0;
  return static_cast<unsigned>(std::stoul(device_name.substr(begin, end - begin)) / 32);
}

// "bench " + a non-negative decimal with exactly three decimals + "\n".
bool is_bench_line(const std::string& out) {
  const std::string tag = "bench ";
  if (out.compare(0, tag.size(), tag) != 0 || out.size() < tag.size() + 6 || out.back() != '\n') return false;
  const std::string num = out.substr(tag.size(), out.size() - tag.size() - 1);
  const size_t dot = num.find('.');
  if (dot == std::string::npos || dot == 0 || num.size() - dot - 1 != 3) return false;
  if (num[0] == '0' && dot != 1) return false;  // no leading zeros
  for (size_t i = 0; i < num.size(); ++i)
    if (i != dot && !is_digit(num[i])) return false;
  return true;
}

// The numbers of a line "stats passes <n> min <µs> median <µs> max <µs>
// noise <pct>%\n": times with exactly three decimals, the noise with one.
struct StatsLine {
  unsigned long passes = 0;
  std::string min, median, max, noise;  // as printed
};

std::optional<StatsLine> parse_stats_line(const std::string& text) {
  static const std::regex shape(
      "stats passes ([1-9][0-9]*) min ((?:0|[1-9][0-9]*)\\.[0-9]{3}) median ((?:0|[1-9][0-9]*)\\.[0-9]{3}) "
      "max ((?:0|[1-9][0-9]*)\\.[0-9]{3}) noise ((?:0|[1-9][0-9]*)\\.[0-9])%\n");
  std::smatch m;
  if (!std::regex_match(text, m, shape)) return std::nullopt;
  return StatsLine{std::stoul(m[1]), m[2], m[3], m[4], m[5]};
}

// The caps report of an llvmpipe device with n lanes: one fixed size, both
// features supported.
std::string caps_line(unsigned n) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "subgroups min %u max %u size %u control 1 full 1\n", n, n, n);
  return buf;
}

// Names for parameterised cases.
template <class T>
std::string case_name(const ::testing::TestParamInfo<T>& info) {
  return info.param.name;
}

// The shape checks themselves, so that they can be trusted to fail.
TEST(Helpers, BenchLineShape) {
  for (const char* good : {"bench 0.000\n", "bench 12.345\n", "bench 1234567.890\n"})
    EXPECT_TRUE(is_bench_line(good)) << good;
  for (const char* bad : {"bench 1.23\n", "bench 1.2345\n", "bench -1.000\n", "bench 01.000\n", "bench 1.000",
                          "bench 1.000\nbench 1.000\n", "bench .123\n", "bench 1e3.000\n", "o 00000000\n", ""})
    EXPECT_FALSE(is_bench_line(bad)) << bad;
}

TEST(Helpers, StatsLineShape) {
  const std::optional<StatsLine> good =
      parse_stats_line("stats passes 30 min 4812.001 median 5003.250 max 12000.000 noise 12.5%\n");
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->passes, 30u);
  EXPECT_EQ(good->min, "4812.001");
  EXPECT_EQ(good->median, "5003.250");
  EXPECT_EQ(good->max, "12000.000");
  EXPECT_EQ(good->noise, "12.5");
  EXPECT_TRUE(parse_stats_line("stats passes 1 min 0.000 median 0.000 max 0.000 noise 0.0%\n"));
  for (const char* bad : {"stats passes 1 min 0.00 median 0.000 max 0.000 noise 0.0%\n",
                          "stats passes 1 min 0.000 median 0.000 max 0.000 noise 0.00%\n",
                          "stats passes 1 min 0.000 median 0.000 max 0.000 noise 0.0\n",
                          "stats passes 0 min 0.000 median 0.000 max 0.000 noise 0.0%\n",
                          "stats passes 1 min 0.000 median 0.000 max 0.000 noise 0.0%",
                          "stats passes 1 min -1.000 median 0.000 max 0.000 noise 0.0%\n",
                          "stats passes 1 median 0.000 min 0.000 max 0.000 noise 0.0%\n",
                          "bench 0.000\n", ""})
    EXPECT_FALSE(parse_stats_line(bad)) << bad;
}

TEST(Helpers, LanesFromDeviceName) {
  EXPECT_EQ(lanes_of("llvmpipe (LLVM 15.0.6, 256 bits)"), 8u);
  EXPECT_EQ(lanes_of("llvmpipe (LLVM 15.0.6, 128 bits)"), 4u);
  EXPECT_EQ(lanes_of("Some GPU"), 0u);
}

// ---------------------------------------------------------------------------
// The statistics of RMS_BENCH_STATS as a function: per-pass times in µs ->
// the line. Medians of an even count are the mean of the middle two; noise
// is the sample standard deviation (n - 1) over the mean.

struct StatsCase {
  std::string name;
  std::vector<double> us;
  std::string line;
};

TEST(StatsFunction, LineFromTimes) {
  const std::vector<StatsCase> cases = {
      {"OnePass", {5.0}, "stats passes 1 min 5.000 median 5.000 max 5.000 noise 0.0%\n"},
      // mean 2, deviations -1 0 1: sd sqrt(2 / 2) = 1, 50 %; order does not matter
      {"ThreeUnsorted", {3.0, 1.0, 2.0}, "stats passes 3 min 1.000 median 2.000 max 3.000 noise 50.0%\n"},
      // mean 2.5, squares 2.25 0.25 0.25 2.25: sd sqrt(5 / 3) = 1.29099, 51.64 %
      {"FourEven", {4.0, 1.0, 3.0, 2.0}, "stats passes 4 min 1.000 median 2.500 max 4.000 noise 51.6%\n"},
      // mean 50.5, sd 49.5 * sqrt(2) = 70.0036, 138.62 %
      {"TwoFarApart", {1.0, 100.0}, "stats passes 2 min 1.000 median 50.500 max 100.000 noise 138.6%\n"},
      // one slow pass moves the mean (15) but not the median; sd sqrt(750 / 5) = 12.2474, 81.65 %
      {"OneOutlier", {10.0, 10.0, 40.0, 10.0, 10.0, 10.0},
       "stats passes 6 min 10.000 median 10.000 max 40.000 noise 81.6%\n"},
      {"AllEqual", {7.25, 7.25, 7.25, 7.25}, "stats passes 4 min 7.250 median 7.250 max 7.250 noise 0.0%\n"},
      // no time at all: no spread rather than 0 / 0
      {"AllZero", {0.0, 0.0, 0.0}, "stats passes 3 min 0.000 median 0.000 max 0.000 noise 0.0%\n"},
      // mean 0.25417, sd 0.24378, 95.91 %; 0.0125 is stored a hair above, so it rounds up
      {"SubMicrosecond", {0.0125, 0.5, 0.25}, "stats passes 3 min 0.013 median 0.250 max 0.500 noise 95.9%\n"},
  };
  for (const StatsCase& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(stats_line(bench_stats(k.us)), k.line);
  }
}

// n + 1 timestamps -> n pass times: tick differences times the period (ns
// per tick), in µs.
TEST(StatsFunction, PassTimesFromTimestamps) {
  EXPECT_EQ(pass_times({1000, 3000, 6000}, 1.0), (std::vector<double>{2.0, 3.0}));
  EXPECT_EQ(pass_times({100, 300, 700, 700}, 2.5), (std::vector<double>{0.5, 1.0, 0.0}));
  EXPECT_EQ(pass_times({42}, 1.0), std::vector<double>{});
  // Counters that start high still give differences.
  EXPECT_EQ(pass_times({0xfffffffffffff000ull, 0xfffffffffffff800ull}, 1.0), std::vector<double>{2.048});
}

// The limit RMS_TIMEOUT gives, in ns; 0 is no limit.
TEST(TimeoutValue, PlainDecimalSeconds) {
  const std::vector<std::pair<const char*, uint64_t>> cases = {
      {"0.5", 500000000ull},  {"2", 2000000000ull},  {".25", 250000000ull}, {"1.", 1000000000ull},
      {"0.3", 300000000ull},  {"007", 7000000000ull}, {"0.000000001", 1ull},
      // below half a nanosecond, but positive: still a limit
      {"0.0000000001", 1ull},
      // past 2^64 ns: the longest limit there is
      {"99999999999999999999999", UINT64_MAX},
      // no limit: empty, zero, not a plain decimal number
      {"", 0}, {"0", 0}, {"0.0", 0}, {"000", 0}, {".", 0}, {"abc", 0}, {"-1", 0}, {"+1", 0}, {"1e3", 0},
      {"0x10", 0}, {" 1", 0}, {"1 ", 0}, {"1s", 0}, {"1.2.3", 0}, {"inf", 0}, {"nan", 0},
  };
  for (const auto& [value, ns] : cases) {
    SCOPED_TRACE(std::string("RMS_TIMEOUT=") + value);
    EXPECT_EQ(timeout_ns(value), ns);
  }
  EXPECT_EQ(timeout_ns(nullptr), 0u);
}

// ---------------------------------------------------------------------------
// Command line

TEST(CommandLine, NoArgumentPrintsUsageWithArgv0) {
  CaseDir c;
  expect_early_error(c.run({}), std::string("usage: ") + kProgram + " [-a NAME=v1,v2,...]... [--json <file>] <config.txt|caps>\n");
  // argv[0] is printed as given, not a fixed program name.
  expect_early_error(c.run({}, {}, "renamed-bench"), "usage: renamed-bench [-a NAME=v1,v2,...]... [--json <file>] <config.txt|caps>\n");
}

TEST(CommandLine, TwoArgumentsPrintUsage) {
  CaseDir c;
  c.write("a.txt", "buffer a 16 zero\ndump a\n");
  const std::string usage = std::string("usage: ") + kProgram + " [-a NAME=v1,v2,...]... [--json <file>] <config.txt|caps>\n";
  expect_early_error(c.run({"a.txt", "a.txt"}), usage);
  expect_early_error(c.run({"caps", "extra"}), usage);
  expect_early_error(c.run({"caps", "caps"}), usage);
}

TEST(CommandLine, MissingConfigCannotBeOpened) {
  CaseDir c;
  expect_early_error(c.run({"nope.txt"}), "cannot open nope.txt\n");
  expect_early_error(c.run({c.subst("@DIR@/nope.txt")}), c.subst("cannot open @DIR@/nope.txt\n"));
  expect_early_error(c.run({""}), "cannot open \n");
  // Only the exact word is the capability report; other spellings are paths.
  expect_early_error(c.run({"CAPS"}), "cannot open CAPS\n");
  expect_early_error(c.run({"Caps"}), "cannot open Caps\n");
  expect_early_error(c.run({"caps "}), "cannot open caps \n");
}

TEST(CommandLine, ConfigNamedCapsNeedsAnotherPathForm) {
  CaseDir c;
  c.write("caps", "buffer a 16 ff\ndump a\n");
  Result report = c.run({"caps"});
  expect_ok(report, caps_line(lanes_of(expect_device_line(report))));
  expect_ok(c.run({"./caps"}), line("a", {~0u, ~0u, ~0u, ~0u}));
}

// ---------------------------------------------------------------------------
// Options: --help (-h) and --version answer on stdout without opening a
// device; any other option is refused with the usage line.

enum class Answer { help, version, refused };

struct OptionCase {
  std::string name;
  std::vector<std::string> args;
  Answer answer;
};

class Options : public ::testing::TestWithParam<OptionCase> {};

TEST_P(Options, AnsweredWithoutOpeningDevice) {
  CaseDir c;
  // Files of those names exist, so that no case passes by "cannot open".
  for (const std::string& a : GetParam().args)
    if (a.find('/') == std::string::npos) c.write(a, "buffer a 16 ff\ndump a\n");
  const Result r = c.run(GetParam().args, {}, "renamed-bench");
  const std::string usage = "usage: renamed-bench [-a NAME=v1,v2,...]... [--json <file>] <config.txt|caps>\n";
  switch (GetParam().answer) {
    case Answer::help:
      EXPECT_EQ(r.how, "exit") << show(r);
      EXPECT_EQ(r.status, 0) << show(r);
      EXPECT_EQ(r.out.compare(0, usage.size(), usage), 0) << show(r);
      EXPECT_GT(r.out.size(), usage.size()) << show(r);
      EXPECT_EQ(r.err, "") << show(r);
      break;
    case Answer::version:
      EXPECT_EQ(r.how, "exit") << show(r);
      EXPECT_EQ(r.status, 0) << show(r);
      EXPECT_EQ(r.out, std::string("compute_bench ") + CB_VERSION + "\n") << show(r);
      EXPECT_EQ(r.err, "") << show(r);
      break;
    case Answer::refused:
      expect_early_error(r, usage);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Options,
    ::testing::Values(
        OptionCase{"Help", {"--help"}, Answer::help},
        OptionCase{"ShortHelp", {"-h"}, Answer::help},
        OptionCase{"HelpAfterConfig", {"a.txt", "--help"}, Answer::help},
        OptionCase{"HelpAfterCaps", {"caps", "-h"}, Answer::help},
        OptionCase{"Version", {"--version"}, Answer::version},
        OptionCase{"VersionBeforeUnknown", {"--version", "-x"}, Answer::version},
        // the first option decides
        OptionCase{"UnknownBeforeHelp", {"-x", "--help"}, Answer::refused},
        OptionCase{"UnknownShort", {"-x"}, Answer::refused},
        OptionCase{"UnknownLong", {"--foo"}, Answer::refused},
        OptionCase{"DoubleDashAlone", {"--"}, Answer::refused},
        OptionCase{"HelpWithOneDash", {"-help"}, Answer::refused},
        OptionCase{"HelpInCapitals", {"--HELP"}, Answer::refused},
        OptionCase{"HelpWithValue", {"--help=1"}, Answer::refused},
        OptionCase{"ShortVersionIsNotOne", {"-v"}, Answer::refused},
        OptionCase{"AbbreviatedVersion", {"--vers"}, Answer::refused},
        OptionCase{"NegativeNumber", {"-1"}, Answer::refused},
        OptionCase{"UnknownAfterCaps", {"caps", "-x"}, Answer::refused},
        OptionCase{"UnknownAfterConfig", {"a.txt", "--foo"}, Answer::refused}),
    case_name<OptionCase>);

// ---------------------------------------------------------------------------
// The manual page is the reference; --help is its synopsis.

// The text of one top-level section of the page, "# TITLE" to the next.
std::string manual_section(const std::string& title) {
  const std::string page = read_bytes(CB_MANUAL);
  const size_t at = page.find("\n# " + title + "\n");
  if (at == std::string::npos) return "";
  const size_t from = at + title.size() + 4;
  const size_t to = page.find("\n# ", from);
  return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// The terms a section defines: its lines that start with bold text.
std::vector<std::string> manual_terms(const std::string& section) {
  std::vector<std::string> terms;
  std::istringstream in(section);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("**", 0) == 0) terms.push_back(l);
  return terms;
}

bool defines(const std::vector<std::string>& terms, const std::string& name) {
  return std::any_of(terms.begin(), terms.end(),
                     [&](const std::string& t) { return t.find("**" + name + "**") != std::string::npos; });
}

// Text without Markdown's emphasis and go-md2man's escapes, and without the
// angle brackets --help puts around operands where the page sets them in italics.
std::string plain(std::string s, const char* drop) {
  s.erase(std::remove_if(s.begin(), s.end(), [&](char ch) { return std::strchr(drop, ch) != nullptr; }), s.end());
  return s;
}

// The variables of the settings record, as its source reads them: one the
// program starts to read cannot go without an entry in the page.
std::vector<std::string> settings_variables() {
  const std::string src = read_bytes(CB_SETTINGS_SOURCE);
  std::vector<std::string> vars;
  const std::regex read_call(R"re(read\("([A-Z_]+)"\))re");
  for (auto m = std::sregex_iterator(src.begin(), src.end(), read_call); m != std::sregex_iterator(); ++m)
    vars.push_back((*m)[1]);
  return vars;
}

TEST(Manual, DefinesEveryKeywordAndVariable) {
  const std::vector<std::string> keywords = manual_terms(manual_section("RUN CONFIG"));
  for (const char* kw : {"buffer", "stage", "define", "spec", "push", "bind", "dispatch", "dump", "expect", "bytes",
                         "flops", "elements", "axis", "require"})
    EXPECT_TRUE(defines(keywords, kw)) << "keyword " << kw;
  const std::vector<std::string> vars = settings_variables();
  ASSERT_NE(std::find(vars.begin(), vars.end(), "RMS_BENCH"), vars.end()) << "settings.cpp no longer reads as expected";
  const std::vector<std::string> environment = manual_terms(manual_section("ENVIRONMENT"));
  for (const std::string& var : vars) EXPECT_TRUE(defines(environment, var)) << "variable " << var;
}

// The usage lines of --help and of compare --help are the SYNOPSIS, in order.
TEST(Manual, HelpPrintsTheSynopsis) {
  std::vector<std::string> synopsis;
  std::istringstream page(manual_section("SYNOPSIS"));
  for (std::string l; std::getline(page, l);)
    if (!l.empty()) synopsis.push_back(plain(l, "*\\"));
  ASSERT_EQ(synopsis.size(), 4u) << manual_section("SYNOPSIS");

  CaseDir c;
  const Result r = c.run({"--help"}, {}, "renamed-bench");
  ASSERT_EQ(r.status, 0) << show(r);
  std::vector<std::string> usage;
  std::istringstream out(r.out);
  std::string l;
  for (std::getline(out, l); l.rfind("usage: renamed-bench ", 0) == 0 || l.rfind("       ", 0) == 0;
       std::getline(out, l)) {
    const size_t name = l.find_first_not_of(' ', l.rfind("usage: ", 0) == 0 ? 7 : 0);
    std::string line = l.substr(name);
    if (line.rfind("renamed-bench", 0) == 0) line.replace(0, 13, "compute_bench");
    usage.push_back(plain(line, "<>"));
  }
  EXPECT_EQ(usage, synopsis) << r.out;
  EXPECT_NE(l.find("compute_bench(1)"), std::string::npos) << "the line after the synopsis points to the page\n" << r.out;

  const Result cmp = c.run({"compare", "--help"}, {}, "renamed-bench");
  ASSERT_EQ(cmp.status, 0) << show(cmp);
  const std::string first = cmp.out.substr(0, cmp.out.find('\n'));
  EXPECT_EQ(plain("compute_bench" + first.substr(std::string("usage: renamed-bench").size()), "<>"), synopsis[2])
      << cmp.out;
  EXPECT_NE(cmp.out.find("compute_bench(1)"), std::string::npos) << cmp.out;
}

// A lone dash is an operand, as before: a file of that name.
TEST(CommandLine, LoneDashIsAPath) {
  CaseDir c;
  expect_early_error(c.run({"-"}), "cannot open -\n");
  c.write("-", "buffer a 16 ff\ndump a\n");
  expect_ok(c.run({"-"}), line("a", {~0u, ~0u, ~0u, ~0u}));
}

// ---------------------------------------------------------------------------
// Config errors: reported before any device is opened.

struct ConfigErrorCase {
  std::string name;
  std::string config;
  std::string err;
};

class ConfigError : public ::testing::TestWithParam<ConfigErrorCase> {};

TEST_P(ConfigError, ReportedWithoutOpeningDevice) {
  CaseDir c;
  SCOPED_TRACE("config:\n" + GetParam().config);
  expect_early_error(c.run_config(GetParam().config), GetParam().err);
}

// The shader paths here never need to exist: nothing runs after a config error.
INSTANTIATE_TEST_SUITE_P(
    BadLine, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"BufferWithoutInit", "buffer a 64\n", "bad line: buffer a 64\n"},
        ConfigErrorCase{"BufferInitCommentedOut", "buffer a 64 # zero\n", "bad line: buffer a 64 \n"},
        ConfigErrorCase{"BufferAlone", "buffer\n", "bad line: buffer\n"},
        ConfigErrorCase{"LineKeptVerbatim", "  buffer\ta   64  \n", "bad line:   buffer\ta   64  \n"},
        // Control bytes are shown escaped, so the message stays one line.
        ConfigErrorCase{"LineWithCarriageReturn", "buffer a 64\r\n", "bad line: buffer a 64\\x0d\n"},
        ConfigErrorCase{"HashInsideToken", "buffer a#b 16 zero\n", "bad line: buffer a\n"},
        ConfigErrorCase{"LastLineWithoutNewline", "buffer a 16 zero\nbuffer b 16", "bad line: buffer b 16\n"},
        ConfigErrorCase{"StageTwoArgs", "stage k.spv 0\n", "bad line: stage k.spv 0\n"},
        ConfigErrorCase{"StageAlone", "stage\n", "bad line: stage\n"},
        ConfigErrorCase{"DumpAlone", "dump\n", "bad line: dump\n"},
        ConfigErrorCase{"DumpNameCommentedOut", "dump #a\n", "bad line: dump \n"},
        ConfigErrorCase{"DispatchTwoArgs", "stage k.spv 0 0\ndispatch 4 1\n", "bad line: dispatch 4 1\n"},
        ConfigErrorCase{"DispatchAlone", "stage k.spv 0 0\ndispatch\n", "bad line: dispatch\n"},
        ConfigErrorCase{"AfterValidLines", "buffer a 16 zero\nstage k.spv 0 0\nbind a\ndump a\nbuffer b\n",
                        "bad line: buffer b\n"}),
    case_name<ConfigErrorCase>);

INSTANTIATE_TEST_SUITE_P(
    BeforeAnyStage, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"Spec", "spec 1\n", "'spec' before any stage\n"},
        ConfigErrorCase{"SpecAlone", "spec\n", "'spec' before any stage\n"},
        ConfigErrorCase{"Push", "push 1\n", "'push' before any stage\n"},
        ConfigErrorCase{"Bind", "bind a\n", "'bind' before any stage\n"},
        ConfigErrorCase{"Dispatch", "dispatch 1 1 1\n", "'dispatch' before any stage\n"},
        // The stage check comes before the argument count.
        ConfigErrorCase{"DispatchTwoArgs", "dispatch 4 1\n", "'dispatch' before any stage\n"},
        ConfigErrorCase{"UnknownWord", "frobnicate\n", "'frobnicate' before any stage\n"},
        ConfigErrorCase{"CapitalStage", "Stage k.spv 0 0\n", "'Stage' before any stage\n"},
        ConfigErrorCase{"CapitalBuffer", "BUFFER a 16 zero\n", "'BUFFER' before any stage\n"},
        ConfigErrorCase{"AfterBufferAndDump", "# header\n\nbuffer a 16 zero\ndump a\nspec 1\n",
                        "'spec' before any stage\n"}),
    case_name<ConfigErrorCase>);

INSTANTIATE_TEST_SUITE_P(
    UnknownKeyword, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"Word", "stage k.spv 0 0\nfrobnicate 1 2\n", "unknown keyword frobnicate\n"},
        ConfigErrorCase{"CapitalStage", "stage k.spv 0 0\nStage k.spv 0 0\n", "unknown keyword Stage\n"},
        ConfigErrorCase{"CapitalDump", "stage k.spv 0 0\nDump a\n", "unknown keyword Dump\n"},
        ConfigErrorCase{"Plural", "stage k.spv 0 0\nspecs 1\n", "unknown keyword specs\n"},
        ConfigErrorCase{"AfterOtherLines", "buffer a 16 zero\nstage k.spv 0 0\nbind a\ndump a\nbinds a\n",
                        "unknown keyword binds\n"}),
    case_name<ConfigErrorCase>);

// A number that does not fit its field (32 bits; a buffer size 64 bits) is
// a malformed line, not its low bits: 2^32 + 1 workgroups are not one.
INSTANTIATE_TEST_SUITE_P(
    PastTheirWidth, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"SpecHex", "stage k.spv 0 0\nspec 0x100000002\n", "bad line: spec 0x100000002\n"},
        ConfigErrorCase{"SpecDecimal", "stage k.spv 0 0\nspec 1 4294967296 3\n", "bad line: spec 1 4294967296 3\n"},
        ConfigErrorCase{"SpecBareHex", "stage k.spv 0 0\nspec 1ffffffff\n", "bad line: spec 1ffffffff\n"},
        ConfigErrorCase{"SpecPast64Bits", "stage k.spv 0 0\nspec ffffffffffffffffffff\n",
                        "bad line: spec ffffffffffffffffffff\n"},
        ConfigErrorCase{"SpecNegativePast32Bits", "stage k.spv 0 0\nspec -4294967296\n",
                        "bad line: spec -4294967296\n"},
        ConfigErrorCase{"PushWord", "stage k.spv 0 0\npush 100000001\n", "bad line: push 100000001\n"},
        ConfigErrorCase{"DispatchX", "stage k.spv 0 0\ndispatch 4294967297 1 1\n",
                        "bad line: dispatch 4294967297 1 1\n"},
        ConfigErrorCase{"DispatchZ", "stage k.spv 0 0\ndispatch 1 1 0x100000000\n",
                        "bad line: dispatch 1 1 0x100000000\n"},
        ConfigErrorCase{"SubgroupSize", "stage k.spv 1 4294967304\n", "bad line: stage k.spv 1 4294967304\n"},
        ConfigErrorCase{"BufferPast64Bits", "buffer a 99999999999999999999 zero\n",
                        "bad line: buffer a 99999999999999999999 zero\n"},
        ConfigErrorCase{"BufferHexPast64Bits", "buffer a 0x10000000000000000 zero\n",
                        "bad line: buffer a 0x10000000000000000 zero\n"}),
    case_name<ConfigErrorCase>);

// Reading stops at the first error, and nothing of the config is run: a
// missing initialiser file or shader before the error is never touched.
INSTANTIATE_TEST_SUITE_P(
    FirstErrorWins, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"UnknownThenBadLine", "stage k.spv 0 0\nfrobnicate\nbuffer a 64\n",
                        "unknown keyword frobnicate\n"},
        ConfigErrorCase{"BadLineThenBeforeStage", "buffer a 64\nspec 1\n", "bad line: buffer a 64\n"},
        ConfigErrorCase{"BeforeStageThenUnknown", "spec 1\nstage k.spv 0 0\nfrobnicate\n",
                        "'spec' before any stage\n"},
        ConfigErrorCase{"MissingFilesNotOpened",
                        "buffer a 16 file:missing.hex\nbuffer b 16 Zero\nstage missing.spv 0 0\nbind ghost\n"
                        "dispatch 1 1 1\ndump a\nbuffer c 8\n",
                        "bad line: buffer c 8\n"}),
    case_name<ConfigErrorCase>);

// A config error wins even when no device would match: parsing comes first.
TEST(ConfigErrorOrder, ParsedBeforeDeviceChoice) {
  CaseDir c;
  expect_early_error(c.run_config("frobnicate\n", {{"RMS_DEVICE", "no such device"}}),
                     "'frobnicate' before any stage\n");
  expect_early_error(c.run_config("buffer a 64\n", {{"RMS_DEVICE", std::nullopt}}), "bad line: buffer a 64\n");
}

// ---------------------------------------------------------------------------
// Successful runs: config -> dump lines.

struct RunCase {
  std::string name;
  std::string config;
  std::string out;
};

class Run : public ::testing::TestWithParam<RunCase> {};

TEST_P(Run, PrintsDump) {
  CaseDir c;
  SCOPED_TRACE("config:\n" + GetParam().config);
  expect_ok(c.run_config(GetParam().config), GetParam().out);
}

// Specialisation values go through spec7, which copies constants 0..6 into
// words 0..6 (defaults 0xd0..0xd6).
INSTANTIATE_TEST_SUITE_P(
    SpecNumbers, Run,
    ::testing::Values(
        RunCase{"MixedBases",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\n"
                "spec 10 010 0x10 1f 40000000 1e -1\ndispatch 1 1 1\ndump o\n",
                line("o", {10, 8, 0x10, 0x1f, 40000000, 0x1e, 0xffffffff, 0})},
        // Letters make a token hexadecimal; digits only follow the prefix.
        RunCase{"LettersAndOddTokens",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\n"
                "spec 3f800000 abc 1e3 0X10 +7 3.5 0x\ndispatch 1 1 1\ndump o\n",
                line("o", {0x3f800000, 0xabc, 0x1e3, 0x10, 7, 3, 0, 0})},
        // The largest value of 32 bits in each base; a minus negates a
        // magnitude of at most 32 bits, as strtoul on 32 bits does.
        RunCase{"AtTheirWidth",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\n"
                "spec 4294967295 0xffffffff 037777777777 -4294967295 -0 ffffffff\ndispatch 1 1 1\ndump o\n",
                line("o", {0xffffffff, 0xffffffff, 0xffffffff, 1, 0, 0xffffffff, 0xd6, 0})},
        RunCase{"NoSpecKeepsShaderDefaults",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
                line("o", {0xd0, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0})},
        RunCase{"LinesAppend",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\nspec 1 2\nspec\nspec 3\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {1, 2, 3, 0xd3, 0xd4, 0xd5, 0xd6, 0})},
        RunCase{"MoreValuesThanConstants",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nbind o\nspec 1 2 3 4 5 6 7 8 9\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {1, 2, 3, 4, 5, 6, 7, 0})}),
    case_name<RunCase>);

// Push words go through push3, which copies three push words into words 0..2.
INSTANTIATE_TEST_SUITE_P(
    PushNumbers, Run,
    ::testing::Values(
        RunCase{"Hexadecimal",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush 10 ffffffff 0x7\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0x10, 0xffffffff, 7, 0})},
        RunCase{"OddTokens",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush 0X1F zz 12g\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0x1f, 0, 0x12, 0})},
        RunCase{"SignAndWidth",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush -1 0ffffffff +a\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0xffffffff, 0xffffffff, 0xa, 0})},
        RunCase{"LinesAppend",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush 1\npush\npush 2 3\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {1, 2, 3, 0})}),
    case_name<RunCase>);

// Dispatch counts go through count: word 0 counts workgroups, words 1..3
// hold gl_NumWorkGroups.
INSTANTIATE_TEST_SUITE_P(
    DispatchNumbers, Run,
    ::testing::Values(
        RunCase{"MixedBases",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 0x10 010 1\ndump o\n",
                line("o", {128, 16, 8, 1})},
        RunCase{"ExtraArgumentIgnored",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 2 3 4 9\ndump o\n",
                line("o", {24, 2, 3, 4})},
        RunCase{"DigitPrefix",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 3x 1 0x1z\ndump o\n",
                line("o", {3, 3, 1, 1})},
        RunCase{"ZeroWorkgroups",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 0 1 1\ndump o\n",
                line("o", {0, 0, 0, 0})}),
    case_name<RunCase>);

// Buffer sizes seen through the dump: size/4 words, at least 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    BufferSizes, Run,
    ::testing::Values(
        RunCase{"ZeroRaisedTo16", "buffer a 0 ff\ndump a\n", repeat_line("a", 4, ~0u)},
        RunCase{"ThreeRaisedTo16", "buffer a 3 zero\ndump a\n", repeat_line("a", 4, 0)},
        RunCase{"EightRaisedTo16", "buffer m 8 ff\ndump m\n", repeat_line("m", 4, ~0u)},
        RunCase{"Hex", "buffer a 0x100 ff\ndump a\n", repeat_line("a", 64, ~0u)},
        RunCase{"Octal", "buffer a 0100 ff\ndump a\n", repeat_line("a", 16, ~0u)},
        RunCase{"EighteenBytesDumpFourWords", "buffer a 18 ff\ndump a\n", repeat_line("a", 4, ~0u)},
        RunCase{"TwentyBytes", "buffer a 20 ff\ndump a\n", repeat_line("a", 5, ~0u)},
        RunCase{"DigitPrefix", "buffer a 24words ff\ndump a\n", repeat_line("a", 6, ~0u)},
        RunCase{"NoDigits", "buffer a many ff\ndump a\n", repeat_line("a", 4, ~0u)},
        RunCase{"ExtraArgumentIgnored", "buffer a 16 ff zero\ndump a\n", repeat_line("a", 4, ~0u)}),
    case_name<RunCase>);

// Initialisers, seen through dumps of configs without stages.
INSTANTIATE_TEST_SUITE_P(
    Initialisers, Run,
    ::testing::Values(
        RunCase{"Zero", "buffer out 16 zero\ndump out\n", line("out", {0, 0, 0, 0})},
        RunCase{"Ff", "buffer a 20 ff\ndump a\n", repeat_line("a", 5, ~0u)},
        RunCase{"FileShorterThanBuffer", "buffer s 24 file:@FIXTURES@/short.hex\ndump s\n",
                line("s", {0xcafe0001, 0xcafe0002, 0, 0, 0, 0})},
        RunCase{"FileLongerThanBuffer", "buffer l 16 file:@FIXTURES@/long.hex\ndump l\n",
                line("l", {0x11111111, 0x22222222, 0x33333333, 0x44444444})},
        RunCase{"FileFillsEighteenBytes", "buffer o 18 file:@FIXTURES@/five.hex\ndump o\n",
                line("o", {0x11111111, 0x22222222, 0x33333333, 0x44444444})},
        // zz -> 0, 0x10 and 10 -> 0x10, case-free hex digits, optional 0X,
        // no digits -> 0, digit prefix, low 32 bits, -1 and overflow -> all ones.
        RunCase{"FileTokens", "buffer t 48 file:@FIXTURES@/tokens.hex\ndump t\n",
                line("t", {0, 0x10, 0x10, 0xdeadbeef, 0x1f, 0, 7, 5, 0xffffffff, 0xffffffff, 0, 0})},
        RunCase{"SameNameTwiceLastWins", "buffer a 16 ff\nbuffer a 32 zero\ndump a\n",
                repeat_line("a", 8, 0)},
        RunCase{"FileLoadedTwiceForSameName",
                "buffer a 16 file:@FIXTURES@/short.hex\nbuffer a 16 file:@FIXTURES@/short.hex\ndump a\n",
                line("a", {0xcafe0001, 0xcafe0002, 0, 0})}),
    case_name<RunCase>);

INSTANTIATE_TEST_SUITE_P(
    Dumps, Run,
    ::testing::Values(
        RunCase{"EmptyConfig", "", ""},
        RunCase{"OnlyCommentsAndBlankLines", "# nothing\n\n   \t\n# more # here\n", ""},
        RunCase{"BuffersWithoutDump", "buffer a 16 ff\nbuffer b 16 zero\n", ""},
        RunCase{"DumpOrderNotDeclarationOrder", "buffer a 16 zero\nbuffer b 16 ff\ndump b\ndump a\ndump b\n",
                repeat_line("b", 4, ~0u) + repeat_line("a", 4, 0) + repeat_line("b", 4, ~0u)},
        RunCase{"UndeclaredNamePrintsAlone", "buffer a 16 zero\ndump ghost\ndump a\n",
                "ghost\n" + repeat_line("a", 4, 0)},
        // A second word is the element type; words after it are ignored.
        RunCase{"OnlyFirstBuffer", "buffer a 16 zero\nbuffer b 16 ff\ndump a u32 b\n", "a 0 0 0 0\n"},
        RunCase{"DumpBeforeBufferLine", "dump a\nbuffer a 16 ff\n", repeat_line("a", 4, ~0u)},
        RunCase{"CommentAfterName", "buffer a 16 ff\ndump a#b\n", repeat_line("a", 4, ~0u)},
        RunCase{"CrLfAndTabs", "buffer\ta  16\tff\r\n\r\n  dump   a \r\n", repeat_line("a", 4, ~0u)},
        RunCase{"LastLineWithoutNewline", "buffer a 16 ff\ndump a", repeat_line("a", 4, ~0u)}),
    case_name<RunCase>);

// mark3 writes 0xb0 + i into word i of binding i; lengths writes the word
// count each binding sees.
INSTANTIATE_TEST_SUITE_P(
    Bindings, Run,
    ::testing::Values(
        RunCase{"InBindOrder",
                "buffer A 16 zero\nbuffer B 16 zero\nbuffer C 16 zero\nstage @SHADERS@/mark3.spv 0 0\n"
                "bind A B C\ndispatch 1 1 1\ndump A\ndump B\ndump C\n",
                line("A", {0xb0, 0, 0, 0}) + line("B", {0, 0xb1, 0, 0}) + line("C", {0, 0, 0xb2, 0})},
        RunCase{"Reversed",
                "buffer A 16 zero\nbuffer B 16 zero\nbuffer C 16 zero\nstage @SHADERS@/mark3.spv 0 0\n"
                "bind C B A\ndispatch 1 1 1\ndump A\ndump B\ndump C\n",
                line("A", {0, 0, 0xb2, 0}) + line("B", {0, 0xb1, 0, 0}) + line("C", {0xb0, 0, 0, 0})},
        RunCase{"SameBufferTwice",
                "buffer A 16 zero\nbuffer B 16 zero\nstage @SHADERS@/mark3.spv 0 0\n"
                "bind A B A\ndispatch 1 1 1\ndump A\ndump B\n",
                line("A", {0xb0, 0, 0xb2, 0}) + line("B", {0, 0xb1, 0, 0})},
        RunCase{"LaterBindReplaces",
                "buffer a 16 zero\nbuffer b 16 zero\nbuffer c 16 zero\nstage @SHADERS@/mark1.spv 0 0\n"
                "bind a b\nbind c\ndispatch 1 1 1\ndump a\ndump b\ndump c\n",
                repeat_line("a", 4, 0) + repeat_line("b", 4, 0) + line("c", {0xb0, 0, 0, 0})},
        // The emptied list no longer names the undeclared buffer.
        RunCase{"EmptyBindClears",
                "buffer a 16 zero\nstage @SHADERS@/empty.spv 0 0\nbind ghost\nbind\ndispatch 1 1 1\ndump a\n",
                repeat_line("a", 4, 0)},
        // The second buffer of a repeated name is the one bound and dumped.
        RunCase{"RepeatedNameBindsLast",
                "buffer a 32 ff\nbuffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind a\ndispatch 1 1 1\ndump a\n",
                line("a", {0xb0, 0, 0, 0})},
        RunCase{"BufferDeclaredAfterBind",
                "stage @SHADERS@/mark1.spv 0 0\nbind late\ndispatch 1 1 1\nbuffer late 16 zero\ndump late\n",
                line("late", {0xb0, 0, 0, 0})},
        RunCase{"WholeBuffers",
                "buffer o 16 zero\nbuffer x 0x100 zero\nbuffer y 18 zero\nstage @SHADERS@/lengths.spv 0 0\n"
                "bind o x y\ndispatch 1 1 1\ndump o\n",
                line("o", {4, 64, 4, 0})}),
    case_name<RunCase>);

INSTANTIATE_TEST_SUITE_P(
    Stages, Run,
    ::testing::Values(
        // in + 0x10 on the first four words only (N = 4).
        RunCase{"TypicalRun",
                "buffer in 64 file:@FIXTURES@/in16.hex\nbuffer out 64 zero\nstage @SHADERS@/add.spv 0 0\n"
                "spec 4\npush 10\nbind in out\ndispatch 1 1 1\ndump out\n",
                line("out", {0x11, 0x12, 0x13, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        // Stage 2 reads what stage 1 wrote.
        RunCase{"SecondStageReadsFirst",
                "buffer a 16 file:@FIXTURES@/in16.hex\nbuffer b 16 zero\nbuffer c 16 zero\n"
                "stage @SHADERS@/add.spv 0 0\npush 1\nbind a b\ndispatch 1 1 1\n"
                "stage @SHADERS@/add.spv 0 0\npush 0x10\nbind b c\ndispatch 1 1 1\n"
                "dump c\ndump b\ndump a\n",
                line("c", {0x12, 0x13, 0x14, 0x15}) + line("b", {2, 3, 4, 5}) + line("a", {1, 2, 3, 4})},
        RunCase{"RepeatedDispatchAccumulates",
                "buffer a 16 file:@FIXTURES@/in16.hex\nstage @SHADERS@/add.spv 0 0\npush 1\nbind a a\n"
                "dispatch 1 1 1\ndispatch 1 1 1\ndispatch 1 1 1\ndump a\n",
                line("a", {4, 5, 6, 7})},
        // The later dispatch's gl_NumWorkGroups lands last.
        RunCase{"DispatchesInOrder",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 2 1 1\ndispatch 3 1 1\ndump o\n",
                line("o", {5, 3, 1, 1})},
        RunCase{"StagesInOrder",
                "buffer o 32 zero\nstage @SHADERS@/spec7.spv 0 0\nspec 1\nbind o\ndispatch 1 1 1\n"
                "stage @SHADERS@/spec7.spv 0 0\nspec 2\nbind o\ndispatch 1 1 1\ndump o\n",
                line("o", {2, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0})},
        RunCase{"LinesBelongToLatestStage",
                "stage @SHADERS@/spec7.spv 0 0\nbuffer o 32 zero\nbind o\ndump o\nspec 5\ndispatch 1 1 1\n"
                "stage @SHADERS@/push3.spv 0 0\nbuffer p 16 zero\ndump p\npush 1 2 3\nbind p\ndispatch 1 1 1\n",
                line("o", {5, 0xd1, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0}) + line("p", {1, 2, 3, 0})},
        // Without push words the shader's one push word reads 0.
        RunCase{"NoPushWords",
                "buffer a 16 file:@FIXTURES@/in16.hex\nbuffer b 16 ff\nstage @SHADERS@/add.spv 0 0\n"
                "bind a b\ndispatch 1 1 1\ndump b\n",
                line("b", {1, 2, 3, 4})},
        RunCase{"NoBoundBuffers",
                "buffer a 16 ff\nstage @SHADERS@/empty.spv 0 0\ndispatch 1 1 1\ndispatch 2 2 2\ndump a\n",
                repeat_line("a", 4, ~0u)},
        RunCase{"StageWithoutDispatches",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndump o\n", line("o", {0, 0, 0, 0})},
        RunCase{"UnusedStageBetweenOthers",
                "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 1 1 1\n"
                "stage @SHADERS@/empty.spv 0 0\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 2 1 1\ndump o\n",
                line("o", {3, 2, 1, 1})},
        // 64-, 16- and 8-bit integers, half floats and 16-bit storage.
        RunCase{"OptionalFeatures",
                "buffer h 16 file:@FIXTURES@/half.hex\nbuffer o 32 zero\nstage @SHADERS@/features.spv 0 0\n"
                "push 3\nbind h o\ndispatch 1 1 1\ndump o\ndump h\n",
                line("o", {0x30, 0xffff, 0x2c, 0x3fc00000, 0x1234, 0, 0, 0}) + line("h", {0xabcd1234, 0, 0, 0})},
        // Bytes 16 and 17 of an 18-byte buffer come from the low half of the
        // file's fifth word, and the binding covers exactly 18 bytes.
        RunCase{"EighteenByteFileBuffer",
                "buffer f 18 file:@FIXTURES@/five.hex\nbuffer o 16 zero\nstage @SHADERS@/bytes.spv 0 0\n"
                "bind f o\ndispatch 1 1 1\ndump o\n",
                line("o", {0xd4, 0xc3, 18, 0})}),
    case_name<RunCase>);

// Relative shader and initialiser paths resolve against the working directory.
TEST(RelativePaths, ResolvedAgainstWorkingDirectory) {
  CaseDir c;
  c.copy_in(shader("count"), "count.spv");
  c.copy_in(std::string(kFixtureDir) + "/short.hex", "words.hex");
  expect_ok(c.run_config("buffer o 16 file:words.hex\nstage count.spv 0 0\nbind o\ndispatch 2 1 1\ndump o\n"),
            line("o", {0xcafe0001 + 2, 2, 1, 1}));
}

TEST(RelativePaths, EmptyInitialiserFileGivesZeros) {
  CaseDir c;
  c.write("empty.hex", "");
  expect_ok(c.run_config("buffer e 16 file:empty.hex\ndump e\n"), repeat_line("e", 4, 0));
}

// ---------------------------------------------------------------------------
// Sweeps: axes, expressions and require expand one config into points, run
// in one process on one device.

// The sweep shader's dump: workgroup size, E, constant 1, push word, and 1
// for "this point's buffer was fresh", then zeros up to `words`.
std::string sweep_dump(uint32_t wg, uint32_t e, uint32_t c1, uint32_t push, size_t words = 8) {
  std::string s = line("out", {wg, e, c1, push, 1});
  s.pop_back();
  for (size_t i = 5; i < words; ++i) s += " 00000000";
  return s + "\n";
}

const std::string kSweepStage = "stage @SOURCES@/sweep.comp 0 0\n";

struct SweepCase {
  std::string name;
  std::vector<std::string> args;  // before run.txt
  std::string config;
  std::string out;
  int status;
};

class Sweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, PrintsEachPoint) {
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
        SweepCase{"AxesEverywhere", {},
                  "axis WG 64 2048 128\naxis E 1 0x10\nbuffer out {8 * 4} zero\n" + kSweepStage +
                      "define E=$E\nspec $WG {$WG / 2}\npush {$WG + $E}\nbind out\ndispatch 1 1 1\ndump out\n",
                  "# WG=64 E=1\n" + sweep_dump(64, 1, 32, 65) + "# WG=64 E=16\n" + sweep_dump(64, 16, 32, 80) +
                      "# WG=2048 E=1 " + kRefused2048 + "# WG=2048 E=16 " + kRefused2048 +
                      "# WG=128 E=1\n" + sweep_dump(128, 1, 64, 129) + "# WG=128 E=16\n" +
                      sweep_dump(128, 16, 64, 144),
                  0},
        // -a replaces the values: one point; the buffer's size follows.
        SweepCase{"OverrideOnePoint", {"-a", "WG=128", "-a", "E=3"},
                  "axis WG 64 2048 128\naxis E 1 0x10\nbuffer out {$E * 4 + 8} zero\n" + kSweepStage +
                      "define E=$E\nspec $WG\npush $E\nbind out\ndispatch 1 1 1\ndump out\n",
                  "# WG=128 E=3\n" + sweep_dump(128, 3, 0, 3, 5), 0},
        // require keeps A*B <= 4 except A = 3: (1,1) (1,2) (2,1) (2,2) (4,1).
        SweepCase{"Require", {},
                  "axis A 1 2 3 4\naxis B 1 2\nrequire $A * $B <= 4 && $A != 3\nbuffer out 32 zero\n" +
                      kSweepStage + "spec 1 $A\npush $B\nbind out\ndispatch 1 1 1\ndump out\n",
                  "# A=1 B=1\n" + sweep_dump(1, 0, 1, 1) + "# A=1 B=2\n" + sweep_dump(1, 0, 1, 2) +
                      "# A=2 B=1\n" + sweep_dump(1, 0, 2, 1) + "# A=2 B=2\n" + sweep_dump(1, 0, 2, 2) +
                      "# A=4 B=1\n" + sweep_dump(1, 0, 4, 1),
                  0},
        // Division rounds down, % goes with it; min, max, cdiv; hex values.
        // -7/2 = -4, so 10 + -4 = 6; -7 % 3 = 2; cdiv(7, 2) = 4.
        SweepCase{"Arithmetic", {},
                  "axis N -7\nbuffer out 32 zero\n" + kSweepStage +
                      "spec {max(min($N, 3), 2)} {10 + $N / 2}\ndefine E={$N % 3}\n"
                      "push {cdiv(0 - $N, 2) * 0x10}\nbind out\ndispatch 1 1 1\ndump out\n",
                  "# N=-7\n" + sweep_dump(2, 2, 6, 0x40), 0},
        // Out of range or no value: that point is refused with the
        // expression and the values, the others run.
        SweepCase{"ValuesOutOfRange", {},
                  "axis A 1 3 0\nbuffer out 32 zero\n" + kSweepStage +
                      "spec 1 {2 - $A}\npush {4 / $A}\nbind out\ndispatch 1 1 1\ndump out\n",
                  "# A=1\n" + sweep_dump(1, 0, 1, 4) +
                      "# A=3 refused: spec {2 - $A}: -1 is outside 0..4294967295 (A=3)\n"
                      "# A=0 refused: push {4 / $A}: division by zero (A=0)\n",
                  0},
        SweepCase{"BufferPast64Bits", {},
                  "axis S 1\nbuffer out {$S * 0x10000000000 * 0x1000000} zero\n" + kSweepStage +
                      "bind out\ndispatch 1 1 1\n",
                  "# S=1 refused: buffer {$S * 0x10000000000 * 0x1000000}: 18446744073709551616 is outside "
                  "0..18446744073709551615 (S=1)\n",
                  1},
        // Every point refused: nothing ran, which fails the run.
        SweepCase{"AllRefused", {},
                  "axis WG 2048\nbuffer out 32 zero\n" + kSweepStage +
                      "spec $WG\nbind out\ndispatch 1 1 1\ndump out\n",
                  "# WG=2048 " + kRefused2048, 1}),
    case_name<SweepCase>);

// A braced expression without axes is a value like any other; out of range
// it is the run's error, before any device work.
TEST(Sweep, ExpressionWithoutAxes) {
  CaseDir c;
  expect_ok(c.run_config("buffer out {2 * 16} zero\n" + kSweepStage +
                         "spec {3 * 4}\npush {0x10 + 1}\nbind out\ndispatch 1 1 1\ndump out\n"),
            sweep_dump(12, 0, 0, 0x11));
  expect_early_error(c.run_config("buffer out 16 zero\n" + kSweepStage + "dispatch {0 - 1} 1 1\n"),
                     "dispatch {0 - 1}: -1 is outside 0..4294967295\n");
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"AxisWithoutValues", "axis A\n", "bad line: axis A (axis NAME value...)\n"},
        ConfigErrorCase{"AxisBadValue", "axis A 1 x2\n", "bad line: axis A 1 x2 ('x2' is not an integer)\n"},
        ConfigErrorCase{"AxisBadName", "axis 2A 1\n",
                        "bad line: axis 2A 1 (an axis name is an identifier other than min, max and cdiv)\n"},
        ConfigErrorCase{"AxisTwice", "axis A 1\naxis A 2\n", "bad line: axis A 2 (axis A is declared twice)\n"},
        ConfigErrorCase{"UseBeforeAxis", "stage k.spv 0 0\nspec $A\naxis A 1\n",
                        "bad line: spec $A (no axis A declared before this line)\n"},
        ConfigErrorCase{"UndeclaredInBraces", "axis A 1\nbuffer a {$A * $B} zero\n",
                        "bad line: buffer a {$A * $B} zero (no axis B declared before this line)\n"},
        ConfigErrorCase{"DollarExpression", "axis A 1\nstage k.spv 0 0\npush $A+1\n",
                        "bad line: push $A+1 ('$A+1' is not an axis name; an expression goes in braces)\n"},
        ConfigErrorCase{"DanglingOperator", "axis A 1\nstage k.spv 0 0\ndispatch {$A *} 1 1\n",
                        "bad line: dispatch {$A *} 1 1 (a number, name or '(' expected at the end)\n"},
        ConfigErrorCase{"UnclosedBrace", "axis A 1\nstage k.spv 0 0\ndispatch {$A 1 1\n",
                        "bad line: dispatch {$A 1 1 (an expression runs from '{' to '}' at the end of its word)\n"},
        ConfigErrorCase{"RequireEmpty", "require\n", "bad line: require (require <expression>)\n"},
        ConfigErrorCase{"RequireUnknownName", "axis A 1\nrequire $A < $Q\n",
                        "bad line: require $A < $Q (no axis Q declared before this line)\n"},
        ConfigErrorCase{"NothingMeetsRequire", "axis A 1 2\nrequire $A > 2\n",
                        "no point of the sweep meets its require lines\n"}),
    case_name<ConfigErrorCase>);

TEST(Sweep, UnknownAxisOnCommandLine) {
  CaseDir c;
  c.write("run.txt", "axis WG 64\naxis E 1\nbuffer o 16 zero\n");
  expect_early_error(c.run({"-a", "EPT=4", "run.txt"}), "-a EPT=4: no axis EPT in the config (its axes: WG E)\n");
  expect_early_error(c.run({"-a", "WG=4,x", "run.txt"}), "-a WG=4,x: values are integers separated by commas\n");
  c.write("plain.txt", "buffer o 16 zero\n");
  expect_early_error(c.run({"-a", "WG=4", "plain.txt"}), "-a WG=4: no axis WG in the config (its axes: none)\n");
}

// Timed sweeps: a table, and the JSON document with every pass.
nlohmann::json read_json(const fs::path& p) {
  std::ifstream f(p);
  return nlohmann::json::parse(f);
}

TEST(Sweep, TimedTableAndJson) {
  CaseDir c;
  c.write("run.txt", c.subst("axis WG 64 2048 128\naxis E 1 2\nbuffer out 32 zero\n" + kSweepStage +
                             "define E=$E\nspec $WG\nbind out\ndispatch 1 1 1\n"));
  Result r = c.run({"--json", "r.json", "run.txt"}, {{"RMS_BENCH", "3"}, {"RMS_WARMUP", "1"}});
  ASSERT_EQ(r.status, 0) << show(r);
  // Header, six rows, the fastest point.
  std::vector<std::string> rows;
  std::istringstream out(r.out);
  for (std::string l; std::getline(out, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), 8u) << show(r);
  EXPECT_TRUE(std::regex_match(rows[0], std::regex(" *WG +E +status +median_us +min_us +max_us +noise"))) << rows[0];
  const std::regex ok_row(" *(64|128) +[12] +ok +[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3} +[0-9]+\\.[0-9]{3} +[0-9.]+%");
  for (size_t i : {1, 2, 5, 6}) EXPECT_TRUE(std::regex_match(rows[i], ok_row)) << rows[i];
  EXPECT_EQ(rows[3].find("2048  1  refused  stage 1 ("), 0u) << rows[3];
  // Columns line up: every ok row is as long as the header.
  EXPECT_EQ(rows[1].size(), rows[0].size());
  EXPECT_TRUE(std::regex_match(rows[7], std::regex("fastest: WG=(64|128) E=[12] \\(median [0-9]+\\.[0-9]{3} us\\)")))
      << rows[7];

  nlohmann::json doc = read_json(c.dir() / "r.json");
  EXPECT_EQ(doc["schema"], 1);
  EXPECT_EQ(doc["tool"], "compute_bench");
  EXPECT_EQ(doc["version"], CB_VERSION);
  EXPECT_TRUE(doc["date"].is_string());
  EXPECT_EQ(doc["config"], "run.txt");
  EXPECT_TRUE(doc["device"]["name"].get<std::string>().find("llvmpipe") != std::string::npos);
  for (const char* k : {"vendor_id", "device_id", "driver_version"}) EXPECT_TRUE(doc["device"][k].is_number_unsigned()) << k;
  EXPECT_TRUE(doc["device"]["api_version"].is_string());
  EXPECT_EQ(doc["environment"]["RMS_BENCH"], "3");
  EXPECT_EQ(doc["environment"]["RMS_WARMUP"], "1");
  EXPECT_EQ(doc["axes"], nlohmann::json::parse(R"([{"name":"WG","values":[64,2048,128]},{"name":"E","values":[1,2]}])"));
  ASSERT_EQ(doc["points"].size(), 6u);
  const int wg[] = {64, 64, 2048, 2048, 128, 128};
  for (size_t i = 0; i < 6; ++i) {
    const nlohmann::json& p = doc["points"][i];
    EXPECT_EQ(p["axes"]["WG"], wg[i]);
    EXPECT_EQ(p["axes"]["E"], 1 + int(i % 2));
    if (i == 2 || i == 3) {
      EXPECT_EQ(p["status"], "refused");
      EXPECT_TRUE(p["reason"].get<std::string>().find("maxComputeWorkGroupSize") != std::string::npos);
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

// The order of the points changes from round to round, and a seed gives
// the same order again.
TEST(Sweep, RoundsShuffledBySeed) {
  CaseDir c;
  c.write("run.txt", c.subst("axis A 1 2 3 4 5 6\nbuffer out 32 zero\n" + kSweepStage + "spec 1 $A\nbind out\ndispatch 1 1 1\n"));
  auto rounds = [&](const std::string& seed, const std::string& file) {
    Result r = c.run({"--json", file, "run.txt"}, {{"RMS_BENCH", "10"}, {"RMS_WARMUP", "0"}, {"RMS_SEED", seed}});
    EXPECT_EQ(r.status, 0) << show(r);
    return read_json(c.dir() / file)["rounds"];
  };
  const nlohmann::json a = rounds("7", "a.json"), b = rounds("7", "b.json"), other = rounds("8", "c.json");
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, other);
  std::set<nlohmann::json> distinct(a.begin(), a.end());
  EXPECT_GT(distinct.size(), 1u);
}

// --json without axes: one point with no axes, timed or not.
TEST(Sweep, JsonOfPlainRun) {
  CaseDir c;
  c.write("run.txt", c.subst("buffer o 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n"));
  Result r = c.run({"--json", "r.json", "run.txt"});
  expect_ok(r, line("o", {0xb0, 0, 0, 0}));
  nlohmann::json doc = read_json(c.dir() / "r.json");
  EXPECT_EQ(doc["axes"], nlohmann::json::array());
  ASSERT_EQ(doc["points"].size(), 1u);
  EXPECT_EQ(doc["points"][0], nlohmann::json::parse(R"({"axes":{},"status":"ok"})"));
  r = c.run({"--json", "t.json", "run.txt"}, {{"RMS_BENCH", "5"}});
  EXPECT_TRUE(is_bench_line(r.out)) << show(r);
  EXPECT_EQ(read_json(c.dir() / "t.json")["points"][0]["timing"]["times"].size(), 5u);
  expect_early_error(c.run({"--json", "", "run.txt"}),
                     std::string("usage: ") + kProgram + " [-a NAME=v1,v2,...]... [--json <file>] <config.txt|caps>\n");
}

// Compiled modules are cached on disk: an entry is used as it is, still
// checked, and one that does not read back whole is ignored and rewritten.
struct CacheEntry {
  fs::path path;
  std::string bytes;
  size_t words_at = 0;  // offset of the word count
};

CacheEntry only_entry(const fs::path& dir) {
  CacheEntry e;
  for (const auto& f : fs::directory_iterator(dir)) e.path = f.path();
  e.bytes = read_bytes(e.path.string());
  // magic, include count, (length, path, hash) per include
  size_t at = std::string("compute_bench module 1\n").size();
  uint64_t n = 0, len = 0;
  std::memcpy(&n, e.bytes.data() + at, 8);
  at += 8;
  for (uint64_t i = 0; i < n; ++i) {
    std::memcpy(&len, e.bytes.data() + at, 8);
    at += 8 + len + 8;
  }
  e.words_at = at;
  return e;
}

// The entry with other words in it and its checksum made right again.
void plant_words(const CacheEntry& e, const std::string& spv) {
  std::string words = read_bytes(spv);
  std::string b = e.bytes.substr(0, e.words_at);
  uint64_t count = words.size() / 4;
  b.append(reinterpret_cast<const char*>(&count), 8);
  b += words;
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char ch : b) h = (h ^ ch) * 0x100000001b3ull;
  b.append(reinterpret_cast<const char*>(&h), 8);
  std::ofstream(e.path, std::ios::binary | std::ios::trunc) << b;
}

TEST(ModuleCache, UsedCheckedAndRenewed) {
  CaseDir c;
  fs::create_directories(c.dir() / "inc");
  c.write("inc/e.h", "#define E 5\n");
  std::string source = read_bytes(std::string(kSourceDir) + "/sweep.comp");
  c.write("k.comp", source.insert(source.find('\n') + 1, "#include \"inc/e.h\"\n"));
  const std::string config = "buffer out 32 zero\nstage k.comp 0 0\nspec 1\nbind out\ndispatch 1 1 1\ndump out\n";
  expect_ok(c.run_config(config), sweep_dump(1, 5, 0, 0));
  const fs::path dir = c.dir() / ".cache/compute_bench";
  CacheEntry e = only_entry(dir);
  ASSERT_NE(e.words_at, 0u);

  // The cached words run: mark1 writes 0xb0 into word 0.
  plant_words(e, shader("mark1"));
  expect_ok(c.run_config(config), line("out", {0xb0, 0, 0, 0, 0, 0, 0, 0}));
  // ... and are checked like any module: array2 needs two bindings.
  plant_words(e, shader("array2"));
  Result r = c.run_config(config);
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_NE(r.err.find("stage 1 (k.comp): uses "), std::string::npos) << show(r);

  // A damaged entry is ignored and written anew.
  std::string damaged = e.bytes;
  damaged[damaged.size() / 2] ^= 0x5a;
  std::ofstream(e.path, std::ios::binary | std::ios::trunc) << damaged;
  expect_ok(c.run_config(config), sweep_dump(1, 5, 0, 0));
  EXPECT_EQ(read_bytes(e.path.string()), e.bytes);

  // A changed include is a different module.
  c.write("inc/e.h", "#define E 6\n");
  expect_ok(c.run_config(config), sweep_dump(1, 6, 0, 0));
  // RMS_NO_CACHE=1 neither reads nor writes: the planted words stay unused
  // and the entry stays as it is.
  plant_words(only_entry(dir), shader("mark1"));
  const std::string planted = read_bytes(only_entry(dir).path.string());
  expect_ok(c.run_config(config, {{"RMS_NO_CACHE", "1"}}), sweep_dump(1, 6, 0, 0));
  EXPECT_EQ(read_bytes(only_entry(dir).path.string()), planted);
}

// ---------------------------------------------------------------------------
// Errors found while running: always after the device line.

struct RunErrorCase {
  std::string name;
  std::string config;
  std::string err;  // after the device line; placeholders allowed
};

class RunError : public ::testing::TestWithParam<RunErrorCase> {};

TEST_P(RunError, ReportedAfterDeviceLine) {
  CaseDir c;
  SCOPED_TRACE("config:\n" + GetParam().config);
  expect_run_error(c.run_config(GetParam().config), c.subst(GetParam().err));
}

INSTANTIATE_TEST_SUITE_P(
    Initialisers, RunError,
    ::testing::Values(
        RunErrorCase{"CapitalZero", "buffer a 16 Zero\ndump a\n", "bad init Zero\n"},
        RunErrorCase{"CapitalFf", "buffer a 16 FF\ndump a\n", "bad init FF\n"},
        RunErrorCase{"FileWithoutColon", "buffer a 16 file\n", "bad init file\n"},
        RunErrorCase{"Plural", "buffer a 16 zeros\n", "bad init zeros\n"},
        RunErrorCase{"EmptyPath", "buffer a 16 file:\ndump a\n", "cannot open \n"},
        RunErrorCase{"MissingFile", "buffer a 16 file:@DIR@/missing.hex\n", "cannot open @DIR@/missing.hex\n"},
        RunErrorCase{"MissingRelativeFile", "buffer a 16 file:missing.hex\n", "cannot open missing.hex\n"},
        // Buffers are made in file order; the first bad one stops the run.
        RunErrorCase{"FirstInFileOrder", "buffer a 16 zero\nbuffer b 16 bad\nbuffer c 16 file:missing.hex\ndump a\n",
                     "bad init bad\n"},
        RunErrorCase{"MissingFileBeforeBadInit", "buffer c 16 file:missing.hex\nbuffer b 16 bad\n",
                     "cannot open missing.hex\n"},
        // Stages are read and checked before any buffer is made.
        RunErrorCase{"AfterStageErrors",
                     "stage @DIR@/missing.spv 0 0\nbind ghost\ndispatch 1 1 1\nbuffer a 16 Zero\n",
                     "unknown buffer ghost\n"},
        RunErrorCase{"AfterMissingShader", "buffer a 16 Zero\nstage @DIR@/missing.spv 0 0\n",
                     "cannot open @DIR@/missing.spv\n"},
        RunErrorCase{"AfterRefusedShader",
                     "buffer a 16 Zero\nstage @SHADERS@/mark1.spv 0 0\ndispatch 1 1 1\n",
                     "stage 1 (@SHADERS@/mark1.spv): uses set 0 binding 0 but the stage binds 0 buffers\n"}),
    case_name<RunErrorCase>);

INSTANTIATE_TEST_SUITE_P(
    UnknownBuffer, RunError,
    ::testing::Values(
        RunErrorCase{"Bound", "buffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind ghost\ndispatch 1 1 1\ndump a\n",
                     "unknown buffer ghost\n"},
        RunErrorCase{"StageWithoutDispatches", "buffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind ghost\n",
                     "unknown buffer ghost\n"},
        RunErrorCase{"SecondName", "buffer a 16 zero\nstage @SHADERS@/mark3.spv 0 0\nbind a ghost a\n",
                     "unknown buffer ghost\n"},
        RunErrorCase{"NamesAreCaseSensitive", "buffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind A\n",
                     "unknown buffer A\n"},
        RunErrorCase{"LaterStage",
                     "buffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind a\ndispatch 1 1 1\n"
                     "stage @SHADERS@/mark1.spv 0 0\nbind ghost\ndispatch 1 1 1\ndump a\n",
                     "unknown buffer ghost\n"},
        // Names are looked up before the stage's shader is read.
        RunErrorCase{"BeforeShaderFile", "stage @DIR@/missing.spv 0 0\nbind ghost\n", "unknown buffer ghost\n"},
        RunErrorCase{"EarlierStageShaderFirst",
                     "buffer a 16 zero\nstage @DIR@/missing.spv 0 0\nbind a\nstage @SHADERS@/mark1.spv 0 0\nbind ghost\n",
                     "cannot open @DIR@/missing.spv\n"}),
    case_name<RunErrorCase>);

// ---------------------------------------------------------------------------
// Typed data: initialisers, typed dumps and push words, and expectations
// checked after the run.

// Initialisers seen through hex dumps, element by element as stored.
INSTANTIATE_TEST_SUITE_P(
    TypedInitialisers, Run,
    ::testing::Values(
        RunCase{"FillF32", "buffer a 16 fill:f32:1.5\ndump a\n", repeat_line("a", 4, 0x3fc00000)},
        RunCase{"FillU8", "buffer a 16 fill:u8:0xab\ndump a\n", repeat_line("a", 4, 0xabababab)},
        // 20 bytes hold two f64; the last word stays zero
        RunCase{"FillF64RestZero", "buffer a 20 fill:f64:-2\ndump a\n", line("a", {0, 0xc0000000, 0, 0xc0000000, 0})},
        RunCase{"SeriesI16", "buffer a 16 series:i16:-2:1\ndump a\n",
                line("a", {0xfffffffe, 0x00010000, 0x00030002, 0x00050004})},
        RunCase{"SeriesU32Down", "buffer a 16 series:u32:5:-1\ndump a\n", line("a", {5, 4, 3, 2})},
        RunCase{"SeriesF32", "buffer a 16 series:f32:0:0.5\ndump a\n", line("a", {0, 0x3f000000, 0x3f800000, 0x3fc00000})},
        // splitmix64 from seed 0 (e220a8397b1dcdaf 6e789e6aa1b965f4 ...):
        // the full u32 range takes the high word of each output
        RunCase{"RandomU32", "buffer a 16 random:u32:0:0xffffffff:0\ndump a\n",
                line("a", {0xe220a839, 0x6e789e6a, 0x06c45d18, 0xf88bb8a8})},
        // u = 0.883 0.432 0.026 0.971 in [0, 1)
        RunCase{"RandomF32", "buffer a 16 random:f32:0:1:0\ndump a\n",
                line("a", {0x3f6220a8, 0x3edcf13d, 0x3cd88ba3, 0x3f788bb9})},
        // a later declaration of the name replaces the initialiser too
        RunCase{"RedeclaredTyped", "buffer a 16 fill:u32:7\nbuffer a 16 series:u32:1:1\ndump a\n",
                line("a", {1, 2, 3, 4})}),
    case_name<RunCase>);

INSTANTIATE_TEST_SUITE_P(
    TypedDumps, Run,
    ::testing::Values(
        RunCase{"Signed", "buffer s 16 series:i16:-2:1\ndump s i16\n", "s -2 -1 0 1 2 3 4 5\n"},
        RunCase{"SameBytesUnsigned", "buffer s 16 series:i16:-2:1\ndump s u16\n", "s 65534 65535 0 1 2 3 4 5\n"},
        RunCase{"Bytes", "buffer s 16 series:i16:-2:1\ndump s u8\n",
                "s 254 255 255 255 0 0 1 0 2 0 3 0 4 0 5 0\n"},
        RunCase{"Wide", "buffer u 16 series:u64:18446744073709551614:1\ndump u u64\ndump u i64\n",
                "u 18446744073709551614 18446744073709551615\nu -2 -1\n"},
        RunCase{"Half", "buffer h 16 fill:f16:1.5\ndump h f16\n", "h 1.5 1.5 1.5 1.5 1.5 1.5 1.5 1.5\n"},
        RunCase{"Double", "buffer d 16 fill:f64:0.1\ndump d f64\n", "d 0.1 0.1\n"},
        // floats with %.9g: 0.1 as a float is 0.100000001490116; the
        // series starts from 0.1 as written, so 0.1 - 0.1 is 0
        RunCase{"Float", "buffer f 16 series:f32:0.1:-0.1\ndump f f32\n", "f 0.100000001 0 -0.100000001 -0.200000003\n"},
        RunCase{"SpecialFloats", "buffer n 16 fill:f32:nan\nbuffer i 16 fill:f32:-inf\nbuffer z 16 fill:f32:-0\n"
                "dump n f32\ndump i f32\ndump z f32\n",
                "n nan nan nan nan\ni -inf -inf -inf -inf\nz -0 -0 -0 -0\n"},
        // whole elements only: 18 bytes are two u64
        RunCase{"WholeElements", "buffer a 18 ff\ndump a u64\n", "a 18446744073709551615 18446744073709551615\n"},
        RunCase{"MixedWithHex", "buffer a 16 fill:i32:-1\ndump a\ndump a i32\n",
                repeat_line("a", 4, ~0u) + "a -1 -1 -1 -1\n"},
        RunCase{"UndeclaredAlone", "dump ghost f32\n", "ghost\n"}),
    case_name<RunCase>);

// push3 copies three push words into words 0..2.
INSTANTIATE_TEST_SUITE_P(
    TypedPush, Run,
    ::testing::Values(
        // decimal at last: 4194304 = 0x400000; i64 -2 is two words, low first
        RunCase{"DecimalAndWide",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush u32:4194304 i64:-2\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0x400000, 0xfffffffe, 0xffffffff, 0})},
        RunCase{"FloatsAndBareHex",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush f32:-0.5 10 i32:-3\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0xbf000000, 0x10, 0xfffffffd, 0})},
        RunCase{"Double",
                "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\npush f64:1.5 u64:0x100000002\n"
                "dispatch 1 1 1\ndump o\n",
                line("o", {0, 0x3ff80000, 2, 0})}),
    case_name<RunCase>);

INSTANTIATE_TEST_SUITE_P(
    TypedData, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"UnknownTypeInExpect", "buffer a 16 zero\nexpect a f33 1\n", "unknown type f33: expect a f33 1\n"},
        ConfigErrorCase{"UnknownTypeInInit", "buffer a 16 fill:F32:1\n", "unknown type F32: buffer a 16 fill:F32:1\n"},
        ConfigErrorCase{"UnknownTypeInDump", "buffer a 16 zero\ndump a f33\n", "unknown type f33: dump a f33\n"},
        ConfigErrorCase{"DumpSecondWordIsAType", "buffer a 16 zero\nbuffer b 16 ff\ndump a b\n",
                        "unknown type b: dump a b\n"},
        ConfigErrorCase{"UnknownTypeInPush", "stage k.spv 0 0\npush 1 f33:1\n", "unknown type f33: push 1 f33:1\n"},
        ConfigErrorCase{"PushOfHalf", "stage k.spv 0 0\npush u16:1\n",
                        "push takes u32, i32, f32, u64, i64 or f64 values, not u16: push u16:1\n"},
        ConfigErrorCase{"InitValueTooBig", "buffer a 16 fill:u8:256\n", "256 does not fit u8: buffer a 16 fill:u8:256\n"},
        ConfigErrorCase{"ExpectValueTooSmall", "buffer a 16 zero\nexpect a i8 -129\n",
                        "-129 does not fit i8: expect a i8 -129\n"},
        ConfigErrorCase{"PushValueTooBig", "stage k.spv 0 0\npush u32:4294967296\n",
                        "4294967296 does not fit u32: push u32:4294967296\n"},
        ConfigErrorCase{"FloatPastHalf", "buffer a 16 zero\nexpect a f16 65520\n", "65520 does not fit f16: expect a f16 65520\n"},
        ConfigErrorCase{"NotANumber", "buffer a 16 zero\nexpect a f32 1,5\n", "1,5 is not a valid f32: expect a f32 1,5\n"},
        ConfigErrorCase{"InitShape", "buffer a 16 series:u32:1\n",
                        "series:u32:1 is not series:<type>:<start>:<step>: buffer a 16 series:u32:1\n"},
        ConfigErrorCase{"RandomEmptyRange", "buffer a 16 random:f32:1:0:5\n",
                        "random needs finite lo below hi: 1 0: buffer a 16 random:f32:1:0:5\n"},
        ConfigErrorCase{"ExpectUndeclared", "buffer a 16 zero\nexpect ghost u32 1\n",
                        "unknown buffer ghost: expect ghost u32 1\n"},
        ConfigErrorCase{"ExpectUndeclaredReference", "buffer a 16 zero\nexpect a f32 buffer:ghost\n",
                        "unknown buffer ghost: expect a f32 buffer:ghost\n"},
        ConfigErrorCase{"ToleranceOnInteger", "buffer a 16 zero\nexpect a u32 1 abs=1\n",
                        "tolerance abs=1 on integer type u32: expect a u32 1 abs=1\n"},
        ConfigErrorCase{"UnknownTolerance", "buffer a 16 zero\nexpect a f32 1 tol=1\n",
                        "unknown tolerance tol=: expect a f32 1 tol=1\n"},
        // the shorter buffer is 20 bytes: two and a half f64
        ConfigErrorCase{"ReferenceNotWholeElements", "buffer a 20 zero\nbuffer b 24 zero\nexpect a f64 buffer:b\n",
                        "buffer:b compares 20 bytes, not a whole number of f64 elements: expect a f64 buffer:b\n"},
        ConfigErrorCase{"MoreValuesThanBuffer", "buffer a 16 zero\nexpect a u32 1 2 3 4 5\n",
                        "5 u32 values but buffer a holds 4: expect a u32 1 2 3 4 5\n"},
        ConfigErrorCase{"ExpectWithoutValues", "buffer a 16 zero\nexpect a u32\n", "bad line: expect a u32\n"},
        // the names are checked once the whole file is read: the first
        // line's error is still found first
        ConfigErrorCase{"CheckedAfterTheFile", "expect ghost u32 1\nbuffer a 64\n", "bad line: buffer a 64\n"},
        ConfigErrorCase{"MissingFilesNotOpened",
                        "buffer a 16 bin:missing.bin\nexpect a u32 file:missing.hex\nexpect a f33 1\n",
                        "unknown type f33: expect a f33 1\n"}),
    case_name<ConfigErrorCase>);

INSTANTIATE_TEST_SUITE_P(
    BinaryInitialiser, RunError,
    ::testing::Values(
        RunErrorCase{"Missing", "buffer a 16 bin:@DIR@/missing.bin\ndump a\n", "cannot open @DIR@/missing.bin\n"},
        RunErrorCase{"EmptyPath", "buffer a 16 bin:\n", "cannot open \n"},
        RunErrorCase{"Directory", "buffer a 16 bin:@DIR@\n", "cannot open @DIR@\n"},
        RunErrorCase{"LongerThanBuffer", "buffer a 16 bin:@FIXTURES@/five.hex\ndump a\n",
                     "bin:@FIXTURES@/five.hex is longer than its buffer of 16 bytes\n"},
        // read no further than one byte past the buffer
        RunErrorCase{"EndlessDeviceFile", "buffer a 16 bin:/dev/zero\n",
                     "bin:/dev/zero is longer than its buffer of 16 bytes\n"}),
    case_name<RunErrorCase>);

// Raw bytes: a shorter file leaves the rest zero, one of exactly the
// buffer's length fills it.
TEST(BinaryInitialiser, RawLittleEndianBytes) {
  CaseDir c;
  c.write("six.bin", std::string("\x01\x02\x03\x04\x05\x06", 6));
  c.write("sixteen.bin", std::string("\xff\xee\xdd\xcc\xbb\xaa\x99\x88\x77\x66\x55\x44\x33\x22\x11\x00", 16));
  c.write("empty.bin", "");
  expect_ok(c.run_config("buffer s 16 bin:six.bin\nbuffer x 16 bin:sixteen.bin\nbuffer e 16 bin:empty.bin\n"
                         "dump s\ndump x\ndump e\n"),
            line("s", {0x04030201, 0x0605, 0, 0}) + line("x", {0xccddeeff, 0x8899aabb, 0x44556677, 0x00112233}) +
                line("e", {0, 0, 0, 0}));
}

// axpy on x = 0 1 2 ... 7 and y = 0.5 everywhere, a = 2 over the first
// four: y = 0.5 2.5 4.5 6.5 0.5 0.5 0.5 0.5, exact in any rounding.
const std::string kAxpy =
    "buffer x 32 series:f32:0:1\nbuffer y 32 fill:f32:0.5\n"
    "stage @SHADERS@/axpy.spv 0 0\npush f32:2 u32:4\nbind x y\ndispatch 1 1 1\n";
const std::string kAxpyDump = "y 0.5 2.5 4.5 6.5 0.5 0.5 0.5 0.5\n";

struct ExpectCase {
  std::string name;
  std::string config;
  std::string out;
  std::string err;  // after the device line
  int status;
};

class Expectation : public ::testing::TestWithParam<ExpectCase> {};

TEST_P(Expectation, CheckedAfterTheRun) {
  CaseDir c;
  SCOPED_TRACE("config:\n" + GetParam().config);
  Result r = c.run_config(GetParam().config);
  EXPECT_EQ(r.how, "exit") << show(r);
  EXPECT_EQ(r.status, GetParam().status) << show(r);
  EXPECT_EQ(r.out, GetParam().out) << show(r);
  expect_device_line(r);
  EXPECT_EQ(split_device_line(r.err).rest, GetParam().err) << show(r);
}

INSTANTIATE_TEST_SUITE_P(
    Floats, Expectation,
    ::testing::Values(
        ExpectCase{"Pass", kAxpy + "dump y f32\nexpect y f32 0.5 2.5 4.5 6.5 0.5\n", kAxpyDump,
                   "expect y: 5 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        // 6.5 against 6: 0.5 off, 1/12 relative
        ExpectCase{"OneDiffers", kAxpy + "dump y f32\nexpect y f32 0.5 2.5 4.5 6\n", kAxpyDump,
                   "expect y: 1 of 4 f32 elements differ (max abs err 0.5 at [3], max rel err 0.0833333333 at [3])\n"
                   "  [3] 6.5 expected 6\n",
                   1},
        ExpectCase{"WithinAbs", kAxpy + "expect y f32 0.5 2.5 4.5 6 abs=0.5\n", "",
                   "expect y: 4 f32 elements ok (max abs err 0.5, max rel err 0.0833333333)\n", 0},
        ExpectCase{"WithinRel", kAxpy + "expect y f32 0.5 2.5 4.5 6 rel=0.1\n", "",
                   "expect y: 4 f32 elements ok (max abs err 0.5, max rel err 0.0833333333)\n", 0},
        // 6.50000048 reads as the float one ulp (2^-21) above 6.5
        ExpectCase{"WithinOneUlp", kAxpy + "expect y f32 0.5 2.5 4.5 6.50000048 ulp=1\n", "",
                   "expect y: 4 f32 elements ok (max abs err 4.76837158e-07, max rel err 7.33595574e-08)\n", 0},
        ExpectCase{"NotWithinNoUlp", kAxpy + "expect y f32 0.5 2.5 4.5 6.50000048 ulp=0\n", "",
                   "expect y: 1 of 4 f32 elements differ (max abs err 4.76837158e-07 at [3], max rel err "
                   "7.33595574e-08 at [3])\n"
                   "  [3] 6.5 expected 6.50000048\n",
                   1},
        // errors 0 0 0 0.5: rmse sqrt(0.25 / 4) = 0.25
        ExpectCase{"RmseMet", kAxpy + "expect y f32 0.5 2.5 4.5 6 rmse=0.25\n", "",
                   "expect y: 4 f32 elements ok (max abs err 0.5, max rel err 0.0833333333, rmse 0.25)\n", 0},
        ExpectCase{"RmseMissed", kAxpy + "expect y f32 0.5 2.5 4.5 6 rmse=0.2\n", "",
                   "expect y: rmse 0.25 of 4 f32 elements exceeds rmse=0.2 (max abs err 0.5 at [3], max rel err "
                   "0.0833333333 at [3])\n",
                   1},
        // every dump is printed and every expectation checked, in config
        // order, before the status says one failed
        ExpectCase{"AllCheckedAfterAFailure",
                   kAxpy + "expect y f32 0 2.5 4.5 6.5\nexpect x f32 0 1 2 3 4 5 6 7\ndump y f32\ndump x f32\n",
                   kAxpyDump + "x 0 1 2 3 4 5 6 7\n",
                   "expect y: 1 of 4 f32 elements differ (max abs err 0.5 at [0], max rel err inf at [0])\n"
                   "  [0] 0.5 expected 0\n"
                   "expect x: 8 f32 elements ok (max abs err 0, max rel err 0)\n",
                   1},
        // an expect line may come before its buffer's declaration
        ExpectCase{"BeforeTheBufferLine", "expect n f32 nan nan nan nan\nbuffer n 16 fill:f32:nan\n", "",
                   "expect n: 4 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        ExpectCase{"SignedZerosEqual", "buffer z 16 fill:f32:-0\nexpect z f32 0 0 0 0\n", "",
                   "expect z: 4 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        ExpectCase{"InfinityMatches", "buffer i 16 fill:f32:-inf\nexpect i f32 -inf\n", "",
                   "expect i: 1 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        ExpectCase{"InfinitySignDiffers", "buffer i 16 fill:f32:-inf\nexpect i f32 inf abs=1\n", "",
                   "expect i: 1 of 1 f32 elements differ (max abs err inf at [0], max rel err inf at [0])\n"
                   "  [0] -inf expected inf\n",
                   1},
        ExpectCase{"NanWhereANumberIsExpected", "buffer n 16 fill:f32:nan\nexpect n f32 1 nan abs=10\n", "",
                   "expect n: 1 of 2 f32 elements differ (max abs err inf at [0], max rel err inf at [0])\n"
                   "  [0] nan expected 1\n",
                   1},
        // 1 + 2^-10 in f16, within 0.001 of 1
        ExpectCase{"Half", "buffer h 16 fill:f16:1.0009765625\nexpect h f16 1 1 abs=0.001\n", "",
                   "expect h: 2 f16 elements ok (max abs err 0.0009765625, max rel err 0.0009765625)\n", 0}),
    case_name<ExpectCase>);

INSTANTIATE_TEST_SUITE_P(
    Integers, Expectation,
    ::testing::Values(
        // add: in (1 2 3 4 ...) + 0x10 over the first four words
        ExpectCase{"Pass",
                   "buffer in 16 file:@FIXTURES@/in16.hex\nbuffer out 16 zero\nstage @SHADERS@/add.spv 0 0\n"
                   "spec 4\npush 10\nbind in out\ndispatch 1 1 1\nexpect out u32 17 18 0x13 20\n",
                   "", "expect out: 4 u32 elements ok\n", 0},
        ExpectCase{"Differs",
                   "buffer in 16 file:@FIXTURES@/in16.hex\nbuffer out 16 zero\nstage @SHADERS@/add.spv 0 0\n"
                   "spec 4\npush 10\nbind in out\ndispatch 1 1 1\nexpect out u32 17 18 19 21\n",
                   "",
                   "expect out: 1 of 4 u32 elements differ (max abs err 1 at [3], max rel err 0.0476190476 at [3])\n"
                   "  [3] 20 expected 21\n",
                   1},
        // the same bytes read as signed and as narrower elements
        // a file that is not a regular one is read, as far as the buffer
        ExpectCase{"FromADeviceFile", "buffer a 16 zero\nexpect a u32 bin:/dev/zero\n", "",
                   "expect a: 4 u32 elements ok\n", 0},
        ExpectCase{"SignedView", "buffer a 16 fill:i32:-1\nexpect a i32 -1 -1 -1 -1\nexpect a i8 -1 -1\n", "",
                   "expect a: 4 i32 elements ok\nexpect a: 2 i8 elements ok\n", 0},
        ExpectCase{"UnsignedViewOfNegative", "buffer a 16 fill:i16:-1\nexpect a u16 65535 65534\n", "",
                   "expect a: 1 of 2 u16 elements differ (max abs err 1 at [1], max rel err 1.52592547e-05 at [1])\n"
                   "  [1] 65535 expected 65534\n",
                   1}),
    case_name<ExpectCase>);

// A reference stage computes the same thing into its own buffer; buffer:
// compares the shorter buffer's length.
INSTANTIATE_TEST_SUITE_P(
    AgainstABuffer, Expectation,
    ::testing::Values(
        ExpectCase{"ReferenceStageAgrees",
                   kAxpy + "buffer r 32 fill:f32:0.5\nstage @SHADERS@/axpy.spv 0 0\npush f32:2 u32:4\nbind x r\n"
                   "dispatch 1 1 1\nexpect y f32 buffer:r\n",
                   "", "expect y: 8 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        // the kernel stops one short: y[3] keeps 0.5 where r has 6.5
        ExpectCase{"KernelOneShort",
                   "buffer x 32 series:f32:0:1\nbuffer y 32 fill:f32:0.5\nbuffer r 32 fill:f32:0.5\n"
                   "stage @SHADERS@/axpy.spv 0 0\npush f32:2 u32:3\nbind x y\ndispatch 1 1 1\n"
                   "stage @SHADERS@/axpy.spv 0 0\npush f32:2 u32:4\nbind x r\ndispatch 1 1 1\n"
                   "expect y f32 buffer:r\n",
                   "",
                   "expect y: 1 of 8 f32 elements differ (max abs err 6 at [3], max rel err 0.923076923 at [3])\n"
                   "  [3] 0.5 expected 6.5\n",
                   1},
        ExpectCase{"ShorterReference", kAxpy + "buffer r 16 series:f32:0.5:2\nexpect y f32 buffer:r\n", "",
                   "expect y: 4 f32 elements ok (max abs err 0, max rel err 0)\n", 0},
        ExpectCase{"ShorterChecked", kAxpy + "buffer r 64 series:f32:0.5:2\nexpect y f32 buffer:r\n", "",
                   "expect y: 4 of 8 f32 elements differ (max abs err 14 at [7], max rel err 0.965517241 at [7])\n"
                   "  [4] 0.5 expected 8.5\n  [5] 0.5 expected 10.5\n  [6] 0.5 expected 12.5\n"
                   "  [7] 0.5 expected 14.5\n",
                   1}),
    case_name<ExpectCase>);

// file: (hex words) and bin: (raw bytes) references; a shorter file is
// compared over its own length.
TEST(Expectation, AgainstFiles) {
  CaseDir c;
  c.write("y.hex", "3f000000 40200000 40900000 40d00000\n");  // 0.5 2.5 4.5 6.5
  std::string y_bin;
  for (float f : {0.5f, 2.5f, 4.5f, 6.5f, 0.5f, 0.5f, 0.5f, 0.5f})
    y_bin.append(reinterpret_cast<const char*>(&f), 4);
  c.write("y.bin", y_bin);
  c.write("wrong.bin", y_bin.substr(0, 12) + std::string("\x00\x00\xd0\xc0", 4));  // -6.5
  Result r = c.run_config(kAxpy + "expect y f32 file:y.hex\nexpect y f32 bin:y.bin\nexpect y f32 bin:wrong.bin\n");
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_EQ(r.out, "") << show(r);
  expect_device_line(r);
  EXPECT_EQ(split_device_line(r.err).rest,
            "expect y: 4 f32 elements ok (max abs err 0, max rel err 0)\n"
            "expect y: 8 f32 elements ok (max abs err 0, max rel err 0)\n"
            "expect y: 1 of 4 f32 elements differ (max abs err 13 at [3], max rel err 2 at [3])\n"
            "  [3] 6.5 expected -6.5\n")
      << show(r);
}

// Expectation files are read before any device is opened.
TEST(Expectation, FileErrorsBeforeTheDevice) {
  CaseDir c;
  c.write("empty.bin", "");
  c.write("six.bin", std::string(6, '\0'));
  expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 file:missing.hex\n"), "cannot open missing.hex\n");
  expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 bin:empty.bin\n"),
                     "bin:empty.bin is empty: expect a u32 bin:empty.bin\n");
  expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 bin:six.bin\n"),
                     "bin:six.bin compares 6 bytes, not a whole number of u32 elements: expect a u32 bin:six.bin\n");
  expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 bin:.\n"), "cannot open .\n");
  expect_early_error(c.run_config("buffer a 16 zero\nexpect a u32 bin:/dev/null\n"),
                     "bin:/dev/null is empty: expect a u32 bin:/dev/null\n");
}

// RMS_BENCH: one untimed pass on fresh buffers is checked first; a wrong
// kernel is not timed. axpy adds to y on every pass, so the check sees the
// first pass only if it runs before any warm-up.
TEST(Expectation, BenchRefusesToTimeAWrongKernel) {
  CaseDir c;
  Result wrong = c.run_config(kAxpy + "expect y f32 0.5 2.5 4.5 6\n", {{"RMS_BENCH", "5"}, {"RMS_WARMUP", "2"}});
  EXPECT_EQ(wrong.status, 1) << show(wrong);
  EXPECT_EQ(wrong.out, "") << show(wrong);
  expect_device_line(wrong);
  EXPECT_EQ(split_device_line(wrong.err).rest,
            "expect y: 1 of 4 f32 elements differ (max abs err 0.5 at [3], max rel err 0.0833333333 at [3])\n"
            "  [3] 6.5 expected 6\n")
      << show(wrong);

  Result right = c.run_config(kAxpy + "dump y f32\nexpect y f32 0.5 2.5 4.5 6.5\n",
                              {{"RMS_BENCH", "5"}, {"RMS_WARMUP", "2"}});
  EXPECT_EQ(right.status, 0) << show(right);
  EXPECT_TRUE(is_bench_line(right.out)) << show(right);
  expect_device_line(right);
  EXPECT_EQ(split_device_line(right.err).rest, "expect y: 4 f32 elements ok (max abs err 0, max rel err 0)\n")
      << show(right);
}

// Relative files that do not open from the working directory are found
// beside the config; one that opens here is used as it always was.
TEST(RelativePaths, FoundBesideTheConfig) {
  CaseDir c;
  fs::create_directories(c.dir() / "sub");
  c.copy_in(shader("push3"), "sub/k.spv");
  c.write("sub/in.bin", std::string("\x07\x00\x00\x00", 4));
  c.write("sub/in.hex", "9\n");
  c.write("sub/ref.hex", "11 22 33\n");
  c.write("sub/run.txt",
          "buffer a 16 bin:in.bin\nbuffer b 16 file:in.hex\nbuffer o 16 zero\nstage k.spv 0 0\npush 11 22 33\n"
          "bind o\ndispatch 1 1 1\ndump a\ndump b\nexpect o u32 file:ref.hex\n");
  Result r = c.run({"sub/run.txt"});
  expect_device_line(r);
  EXPECT_EQ(r.status, 0) << show(r);
  EXPECT_EQ(r.out, line("a", {7, 0, 0, 0}) + line("b", {9, 0, 0, 0})) << show(r);
  // the file holds three words: three elements compared
  EXPECT_EQ(split_device_line(r.err).rest, "expect o: 3 u32 elements ok\n") << show(r);

  // The working directory's own in.hex wins.
  c.write("in.hex", "5\n");
  Result here = c.run({"sub/run.txt"});
  EXPECT_EQ(here.out, line("a", {7, 0, 0, 0}) + line("b", {5, 0, 0, 0})) << show(here);

  // Found nowhere: the message names the path as written.
  c.write("sub/lost.txt", "buffer a 16 bin:lost.bin\n");
  expect_run_error(c.run({"sub/lost.txt"}), "cannot open lost.bin\n");
  // An absolute config path works the same.
  Result abs = c.run({(c.dir() / "sub/run.txt").string()});
  EXPECT_EQ(abs.status, 0) << show(abs);
}

// A sweep over axpy's n: with n = 3 the kernel stops one short and the
// point is wrong; n = 4 is right. push 40000000 is a = 2.0.
const std::string kAxpySweep =
    "axis N 3 4\nbuffer x 32 series:f32:0:1\nbuffer y 32 fill:f32:0.5\n"
    "stage @SHADERS@/axpy.spv 0 0\npush 40000000 $N\nbind x y\ndispatch 1 1 1\n"
    "expect y f32 0.5 2.5 4.5 6.5\n";
const std::string kShortByOne =
    "expect y: 1 of 4 f32 elements differ (max abs err 6 at [3], max rel err 0.923076923 at [3])";

TEST(ExpectationSweep, WrongPointFailsTheRun) {
  CaseDir c;
  Result r = c.run_config(kAxpySweep);
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_EQ(r.out, "# N=3\n# N=4\n") << show(r);
  expect_device_line(r);
  EXPECT_EQ(split_device_line(r.err).rest,
            "# N=3\n" + kShortByOne + "\n  [3] 0.5 expected 6.5\n"
            "# N=4\nexpect y: 4 f32 elements ok (max abs err 0, max rel err 0)\n")
      << show(r);
}

// Timed: the wrong point is checked, not timed, and named in the table and
// the JSON document with the expectation that failed.
TEST(ExpectationSweep, WrongPointNotTimed) {
  CaseDir c;
  c.write("run.txt", c.subst(kAxpySweep));
  Result r = c.run({"--json", "out.json", "run.txt"}, {{"RMS_BENCH", "4"}, {"RMS_WARMUP", "1"}});
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_NE(r.out.find("\n3  wrong   " + kShortByOne + "\n"), std::string::npos) << show(r);
  EXPECT_TRUE(std::regex_search(r.out, std::regex("\n4  ok +[0-9]+\\.[0-9]{3} "))) << show(r);
  EXPECT_NE(r.out.find("fastest: N=4 "), std::string::npos) << show(r);

  const nlohmann::json doc = nlohmann::json::parse(read_bytes((c.dir() / "out.json").string()));
  const nlohmann::json& wrong = doc["points"][0];
  EXPECT_EQ(wrong["axes"]["N"], 3);
  EXPECT_EQ(wrong["status"], "wrong");
  EXPECT_EQ(wrong["reason"], kShortByOne);
  EXPECT_FALSE(wrong.contains("timing"));
  EXPECT_EQ(wrong["expectations"],
            nlohmann::json::parse(R"([{"line": "expect y f32 0.5 2.5 4.5 6.5", "ok": false, "result": ")" +
                                  kShortByOne + R"("}])"));
  const nlohmann::json& right = doc["points"][1];
  EXPECT_EQ(right["status"], "ok");
  EXPECT_EQ(right["timing"]["passes"], 4);
  EXPECT_EQ(right["expectations"][0]["ok"], true);
  EXPECT_EQ(right["expectations"][0]["result"], "expect y: 4 f32 elements ok (max abs err 0, max rel err 0)");
}

// Expected values may follow the axes; sizes that make an expectation
// impossible refuse that point only.
TEST(ExpectationSweep, ValuesAndSizesFromAxes) {
  CaseDir c;
  // count: word 0 counts workgroups, words 1..3 hold gl_NumWorkGroups
  Result r = c.run_config(
      "axis N 1 2\nbuffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch $N 1 1\n"
      "expect o u32 $N {N} {N - N + 1}\nbuffer w {4 * N + 12} zero\nexpect w u32 0 0 0 0 0\n");
  EXPECT_EQ(r.status, 0) << show(r);
  EXPECT_EQ(r.out, "# N=1 refused: 5 u32 values but buffer w holds 4: expect w u32 0 0 0 0 0 (N=1)\n# N=2\n")
      << show(r);
  expect_device_line(r);
  EXPECT_EQ(split_device_line(r.err).rest, "# N=2\nexpect o: 3 u32 elements ok\nexpect w: 5 u32 elements ok\n")
      << show(r);
}

// Shader files: a missing one cannot be opened; empty files, sizes that are
// not a multiple of 4 and files without the SPIR-V magic word are refused.
TEST(ShaderFile, MissingCannotBeOpened) {
  CaseDir c;
  expect_run_error(c.run_config("buffer a 16 zero\nstage @DIR@/missing.spv 0 0\nbind a\ndispatch 1 1 1\n"),
                   c.subst("cannot open @DIR@/missing.spv\n"));
  expect_run_error(c.run_config("stage missing.spv 0 0\n"), "cannot open missing.spv\n");
  // A directory opens as a stream but has no bytes to read.
  fs::create_directory(c.subst("@DIR@/k.spv"));
  expect_run_error(c.run_config("stage k.spv 0 0\n"), "cannot open k.spv\n");
}

TEST(ShaderFile, NotSpirvRefused) {
  const std::string good = read_bytes(shader("mark1"));
  ASSERT_GE(good.size(), 20u);
  ASSERT_EQ(good.substr(0, 4), std::string("\x03\x02\x23\x07", 4)) << "built shader lacks the magic word";
  std::string swapped = good;  // every word byte-swapped: big-endian SPIR-V
  for (size_t i = 0; i + 4 <= swapped.size(); i += 4) std::reverse(swapped.begin() + i, swapped.begin() + i + 4);

  const std::vector<std::pair<std::string, std::string>> files = {
      {"Empty", ""},
      {"FiveBytes", "abcde"},
      {"TextTwelveBytes", "not spirv!!\n"},
      {"MagicCutShort", std::string("\x03\x02\x23", 3)},
      // The driver reads past a module shorter than the 5-word header.
      {"MagicWordAlone", good.substr(0, 4)},
      {"HeaderCutToFourWords", good.substr(0, 16)},
      {"ValidPlusTwoBytes", good + std::string("\0\0", 2)},
      {"ValidMinusOneByte", good.substr(0, good.size() - 1)},
      {"ByteSwapped", swapped},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    CaseDir c;
    c.write("k.spv", bytes);
    // Relative and absolute forms: the path is printed as written.
    expect_run_error(c.run_config("buffer a 16 zero\nstage k.spv 0 0\nbind a\ndispatch 1 1 1\ndump a\n"),
                     "not a SPIR-V file: k.spv\n");
    expect_run_error(c.run_config("stage @DIR@/k.spv 0 0\n"), c.subst("not a SPIR-V file: @DIR@/k.spv\n"));
  }
}

void expect_huge_buffer_refused(const std::string& size) {
  CaseDir c;
  Result r = c.run_config("buffer a " + size + " zero\ndump a\n");
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_EQ(r.out, "") << show(r);
  expect_device_line(r);
  const std::string msg = split_device_line(r.err).rest;
  bool matched = false;
  for (const std::string call : {"vkCreateBuffer(c.dev, &bi, nullptr, &b.buf)",
                                 "vkAllocateMemory(c.dev, &ai, nullptr, &b.mem)"}) {
    const std::string mid = ": " + call + " failed: -";
    const size_t at = msg.find(mid);
    if (at == std::string::npos) continue;
    matched = true;
    // <path of the header>:<line>
    const std::string where = msg.substr(0, at);
    const size_t colon = where.rfind(':');
    ASSERT_NE(colon, std::string::npos) << show(r);
    // Relative to the source tree, whatever the build machine's paths.
    EXPECT_EQ(where.substr(0, colon).rfind("src/vulkan/", 0), 0u) << show(r);
    const std::string lineno = where.substr(colon + 1);
    EXPECT_FALSE(lineno.empty()) << show(r);
    EXPECT_TRUE(std::all_of(lineno.begin(), lineno.end(), is_digit)) << show(r);
    // a negative result code, then the end of the line and of stderr
    const std::string code = msg.substr(at + mid.size());
    ASSERT_GE(code.size(), 2u) << show(r);
    EXPECT_EQ(code.back(), '\n') << show(r);
    EXPECT_TRUE(std::all_of(code.begin(), code.end() - 1, is_digit)) << show(r);
  }
  EXPECT_TRUE(matched) << show(r);
}

// A failing Vulkan call is reported as "<file>:<line>: <call text> failed:
// <result>". A 1 TiB buffer, or one near 2^64, is refused by the driver at
// creation or at allocation, whichever it checks.
TEST(VulkanFailure, HugeBufferReportedThroughCheck) {
  for (const char* size : {"0x10000000000", "0xfffffffffffffff0", "18446744073709551615", "-1"}) {
    SCOPED_TRACE(size);
    expect_huge_buffer_refused(size);
  }
}


// ---------------------------------------------------------------------------
// Hostile inputs: each ends with one line on stderr and status 1, before the
// driver sees a call that goes past what the device allows.

// The llvmpipe limits that a config can go past, read the way the program
// reads them.
struct Limits {
  uint32_t push_bytes = 0;
  uint32_t binds = 0;
  uint32_t storage_range = 0;
  uint32_t groups[3] = {0, 0, 0};
  uint64_t heap = 0;  // the largest heap with host-visible coherent memory
  uint32_t wg_size[3] = {0, 0, 0};
  uint32_t wg_invocations = 0;
  uint32_t shared_bytes = 0;
  uint32_t max_subgroup = 0;  // maxSubgroupSize
  uint32_t wg_subgroups = 0;  // maxComputeWorkgroupSubgroups
};

Limits llvmpipe_limits() {
  Limits l;
  VkApplicationInfo ai{};
  ai.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  ai.apiVersion = VK_API_VERSION_1_3;
  VkInstanceCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  ici.pApplicationInfo = &ai;
  VkInstance inst = VK_NULL_HANDLE;
  if (vkCreateInstance(&ici, nullptr, &inst) != VK_SUCCESS) return l;
  uint32_t n = 0;
  vkEnumeratePhysicalDevices(inst, &n, nullptr);
  std::vector<VkPhysicalDevice> pds(n);
  vkEnumeratePhysicalDevices(inst, &n, pds.data());
  for (VkPhysicalDevice pd : pds) {
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(pd, &p);
    if (std::strstr(p.deviceName, "llvmpipe") == nullptr) continue;
    l.push_bytes = p.limits.maxPushConstantsSize;
    l.binds = std::min(p.limits.maxPerStageDescriptorStorageBuffers, p.limits.maxDescriptorSetStorageBuffers);
    l.storage_range = p.limits.maxStorageBufferRange;
    std::copy(p.limits.maxComputeWorkGroupCount, p.limits.maxComputeWorkGroupCount + 3, l.groups);
    std::copy(p.limits.maxComputeWorkGroupSize, p.limits.maxComputeWorkGroupSize + 3, l.wg_size);
    l.wg_invocations = p.limits.maxComputeWorkGroupInvocations;
    l.shared_bytes = p.limits.maxComputeSharedMemorySize;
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
    const VkMemoryPropertyFlags want = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    for (uint32_t i = 0; i < mp.memoryTypeCount; ++i)
      if ((mp.memoryTypes[i].propertyFlags & want) == want)
        l.heap = std::max<uint64_t>(l.heap, mp.memoryHeaps[mp.memoryTypes[i].heapIndex].size);
    break;
  }
  // The instance stays: destroying it unloads llvmpipe, whose one-time
  // state LeakSanitizer would then report as a leak of this runner.
  return l;
}

std::string words(size_t count, const std::string& word) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += " " + word;
  return s;
}

TEST(Hostile, ConfigFileItself) {
  CaseDir c;
  fs::create_directory(c.dir() / "conf.d");
  expect_early_error(c.run({"conf.d"}), "cannot open conf.d\n");
  // Binary bytes: the first token is echoed with its control bytes escaped.
  c.write("bin.txt", std::string("\x01\x1b[31mred\x7f\0x 1 2\n", 15) + "\xff\xfe\n");
  expect_early_error(c.run({"bin.txt"}), "'\\x01\\x1b[31mred\\x7f\\x00x' before any stage\n");
  c.write("nul.txt", std::string("stage k.spv 0 0\nfrob\0nicate\n", 28));
  expect_early_error(c.run({"nul.txt"}), "unknown keyword frob\\x00nicate\n");
  // A megabyte of comment on one line is skipped like any comment.
  expect_ok(c.run_config("#" + std::string(1 << 20, 'x') + "\nbuffer a 16 ff\ndump a\n"), repeat_line("a", 4, ~0u));
}

TEST(Hostile, DeviceLimits) {
  const Limits l = llvmpipe_limits();
  ASSERT_GT(l.push_bytes, 0u) << "no llvmpipe device to read limits from";
  const std::string stage = "stage @SHADERS@/push3.spv 0 0\n";
  const std::string where = "stage 1 (@SHADERS@/push3.spv): ";
  char msg[256];
  struct Case {
    std::string name, config, err;
  };
  std::vector<Case> cases;
  // A megabyte-long push line once crashed the driver.
  const size_t mega = (1u << 20) / 2;
  std::snprintf(msg, sizeof msg, "%zu push words exceed the device's limit of %u bytes\n", mega, l.push_bytes);
  cases.push_back({"MegabytePushLine", "buffer o 16 zero\n" + stage + "push" + words(mega, "1") + "\nbind o\n", where + msg});
  const size_t over = l.push_bytes / 4 + 1;
  std::snprintf(msg, sizeof msg, "%zu push words exceed the device's limit of %u bytes\n", over, l.push_bytes);
  cases.push_back({"OnePushWordTooMany", "buffer o 16 zero\n" + stage + "push" + words(over, "1") + "\nbind o\n", where + msg});
  std::snprintf(msg, sizeof msg, "%u bound buffers exceed the device's limit of %u\n", l.binds + 1, l.binds);
  cases.push_back({"OneBindingTooMany", "buffer o 16 zero\n" + stage + "bind" + words(l.binds + 1, "o") + "\n", where + msg});
  for (int axis = 0; axis < 3; ++axis) {
    uint32_t g[3] = {1, 1, 1};
    g[axis] = l.groups[axis] + 1;
    std::snprintf(msg, sizeof msg, "dispatch %u %u %u exceeds the device's workgroup counts %u %u %u\n", g[0], g[1],
                  g[2], l.groups[0], l.groups[1], l.groups[2]);
    cases.push_back({"GroupCountPastLimit" + std::to_string(axis),
                     "buffer o 16 zero\n" + stage + "bind o\ndispatch 1 1 1\ndispatch " + std::to_string(g[0]) + " " +
                         std::to_string(g[1]) + " " + std::to_string(g[2]) + "\ndump o\n",
                     where + msg});
  }
  const uint64_t range = uint64_t{l.storage_range} + 4;
  std::snprintf(msg, sizeof msg, "buffer big of %llu bytes exceeds the device's storage buffer range of %u bytes\n",
                static_cast<unsigned long long>(range), l.storage_range);
  cases.push_back({"BoundBufferPastStorageRange",
                   "buffer o 16 zero\nbuffer big " + std::to_string(range) + " zero\n" + stage + "bind o big\n",
                   where + msg});
  // Not bound, so only the heap limits it; nothing is allocated.
  const uint64_t huge = l.heap + 0x10000;
  std::snprintf(msg, sizeof msg, "buffer of %llu bytes exceeds the device's memory heap of %llu bytes\n",
                static_cast<unsigned long long>(huge), static_cast<unsigned long long>(l.heap));
  cases.push_back({"BufferPastHeap", "buffer a " + std::to_string(huge) + " zero\ndump a\n", msg});

  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CaseDir c;
    expect_run_error(c.run_config(k.config), c.subst(k.err));
  }
}

// Exactly at the limits the run goes ahead: push3 sums its three words.
TEST(Hostile, AtTheLimitsRuns) {
  const Limits l = llvmpipe_limits();
  ASSERT_GT(l.push_bytes, 0u) << "no llvmpipe device to read limits from";
  CaseDir c;
  expect_ok(c.run_config("buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\npush" + words(l.push_bytes / 4, "2") +
                         "\nbind" + words(l.binds, "o") + "\ndispatch 1 1 1\ndump o\n"),
            line("o", {2, 2, 2, 0}));
}

TEST(Hostile, InitialiserFiles) {
  CaseDir c;
  fs::create_directory(c.dir() / "words.d");
  expect_run_error(c.run_config("buffer a 16 file:words.d\ndump a\n"), "cannot open words.d\n");
  // A file far longer than its buffer: the first four words are used.
  std::string many = "1 2 3 4";
  for (int i = 0; i < 200000; ++i) many += " ffffffff";
  c.write("many.hex", many);
  expect_ok(c.run_config("buffer a 16 file:many.hex\ndump a\n"), line("a", {1, 2, 3, 4}));
}

// Shaders the driver would refuse are refused before it sees them: a module
// whose entry point is not "main", and a valid header followed by noise. The
// validation layer, which spins on the noise and crashes after reporting the
// missing entry point, never gets them either.
TEST(Hostile, ShaderTheDriverRejects) {
  std::string renamed = read_bytes(shader("mark1"));
  const size_t at = renamed.find(std::string("main\0", 5));
  ASSERT_NE(at, std::string::npos);
  renamed.replace(at, 4, "mian");
  std::string noise = read_bytes(shader("mark1")).substr(0, 20);
  uint32_t x = 12345;
  for (int i = 0; i < 64; ++i) {
    x = x * 1103515245u + 12345u;
    noise.append(reinterpret_cast<const char*>(&x), 4);
  }
  const std::string config = "buffer a 16 zero\nstage k.spv 0 0\nbind a\ndispatch 1 1 1\ndump a\n";
  {
    CaseDir c;
    c.write("k.spv", renamed);
    expect_run_error(c.run_config(config), "stage 1 (k.spv): no compute entry point named main; the module has mian\n");
  }
  {
    CaseDir c;
    c.write("k.spv", noise);
    Result r = c.run_config(config);
    expect_device_line(r);
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "") << show(r);
    // The validator's own words follow, on the same line.
    const std::string rest = split_device_line(r.err).rest;
    const std::string head = "stage 1 (k.spv): invalid SPIR-V: ";
    EXPECT_EQ(rest.compare(0, head.size(), head), 0) << show(r);
    EXPECT_GT(rest.size(), head.size() + 1) << show(r);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << show(r);
  }
}

// ---------------------------------------------------------------------------
// Shader checks: a module that does not fit its stage's config or the device
// is refused before any buffer is made, in one line naming the stage. Each
// case is one the validation layer reports as invalid usage: under
// --validation-layer the build without the checks runs it too, and the
// layer's log must name the VUID, while the checked run leaves the log empty.

struct ShaderCheckCase {
  std::string name;
  std::string config;  // placeholders allowed; k.spv is the case's own module when given
  std::string err;     // after the device line
  std::string vuid;    // what the layer reports without the check
  std::string module;  // bytes written as k.spv, when not empty
};

std::string num(uint64_t v) { return std::to_string(v); }

// The words of a module, and back.
std::vector<uint32_t> to_words(const std::string& bytes) {
  std::vector<uint32_t> w(bytes.size() / 4);
  std::memcpy(w.data(), bytes.data(), w.size() * 4);
  return w;
}

std::string to_bytes(const std::vector<uint32_t>& w) {
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 4);
}

// wg_spec with its LocalSize mode given as LocalSizeId 1 1 1, as a vulkan1.3
// compile emits it; "" when the module lacks what the edit needs.
std::string with_local_size_id(const std::string& bytes) {
  std::vector<uint32_t> w = to_words(bytes);
  uint32_t uint_type = 0, one = 0;
  size_t mode_at = 0;
  for (size_t i = 5; i < w.size() && (w[i] >> 16) != 0; i += w[i] >> 16) {
    const uint32_t op = w[i] & 0xffff;
    if (op == 21 && w[i + 2] == 32 && w[i + 3] == 0) uint_type = w[i + 1];             // OpTypeInt 32 0
    if (op == 43 && uint_type != 0 && w[i + 1] == uint_type && w[i + 3] == 1) one = w[i + 2];  // OpConstant 1
    if (op == 16 && w[i + 2] == 17) mode_at = i;                                       // LocalSize
  }
  if (one == 0 || mode_at == 0) return "";
  // OpExecutionModeId %main LocalSizeId %one %one %one: the same six words.
  w[mode_at] = (6u << 16) | 331;
  w[mode_at + 2] = 38;
  w[mode_at + 3] = w[mode_at + 4] = w[mode_at + 5] = one;
  return to_bytes(w);
}

// mark1 with its LocalSize x made `x`, and without the WorkgroupSize
// built-in that the compiler adds (which would win over the mode); "" when
// the module lacks either.
std::string with_local_size_x(const std::string& bytes, uint32_t x) {
  std::vector<uint32_t> w = to_words(bytes);
  bool mode = false, builtin = false;
  for (size_t i = 5; i < w.size() && (w[i] >> 16) != 0;) {
    const uint32_t op = w[i] & 0xffff, count = w[i] >> 16;
    if (op == 16 && w[i + 2] == 17) {  // OpExecutionMode %main LocalSize x y z
      w[i + 3] = x;
      mode = true;
    }
    if (op == 71 && count == 4 && w[i + 2] == 11 && w[i + 3] == 25) {  // OpDecorate %id BuiltIn WorkgroupSize
      w.erase(w.begin() + static_cast<long>(i), w.begin() + static_cast<long>(i) + 4);
      builtin = true;
      continue;
    }
    i += count;
  }
  return mode && builtin ? to_bytes(w) : "";
}

// mark1 with the addressing model of OpMemoryModel made Physical64, which
// needs a capability the module does not declare.
std::string with_physical_addressing(const std::string& bytes) {
  std::vector<uint32_t> w = to_words(bytes);
  for (size_t i = 5; i < w.size() && (w[i] >> 16) != 0; i += w[i] >> 16)
    if ((w[i] & 0xffff) == 14) {  // OpMemoryModel
      w[i + 1] = 2;
      return to_bytes(w);
    }
  return "";
}

std::vector<ShaderCheckCase> shader_check_cases(const Limits& l) {
  std::vector<ShaderCheckCase> cases;
  const std::string mark1 = read_bytes(shader("mark1"));
  std::string renamed = mark1;
  renamed.replace(renamed.find(std::string("main\0", 5)), 4, "mian");
  const std::string one_buffer = "buffer o 16 zero\nstage k.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n";
  const std::string at = "stage 1 (@SHADERS@/";

  // 1. The validator's verdict for the Vulkan environment.
  cases.push_back({"InvalidModule", one_buffer,
                   "stage 1 (k.spv): invalid SPIR-V: Operand 1 of MemoryModel requires one of these capabilities: "
                   "Addresses OpMemoryModel Physical64 GLSL450\n",
                   "UNASSIGNED-CoreValidation-Shader-InconsistentSpirv", with_physical_addressing(mark1)});
  // 2. No compute entry point named main.
  cases.push_back({"NoMainEntryPoint", one_buffer,
                   "stage 1 (k.spv): no compute entry point named main; the module has mian\n",
                   "VUID-VkPipelineShaderStageCreateInfo-pName-00707", renamed});
  // 3. Descriptors: a binding past the bound buffers, a set other than 0,
  // a kind other than a storage buffer.
  cases.push_back({"BindingWithoutBuffer",
                   "buffer a 16 zero\nbuffer b 16 zero\nstage @SHADERS@/mark3.spv 0 0\nbind a b\ndispatch 1 1 1\n",
                   at + "mark3.spv): uses set 0 binding 2 but the stage binds 2 buffers\n",
                   "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
  cases.push_back({"NoBindLine", "buffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\ndispatch 1 1 1\ndump a\n",
                   at + "mark1.spv): uses set 0 binding 0 but the stage binds 0 buffers\n",
                   "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
  cases.push_back({"DescriptorInSet1", "buffer a 16 zero\nstage @SHADERS@/set1.spv 0 0\nbind a\ndispatch 1 1 1\n",
                   at + "set1.spv): uses a descriptor at set 1 binding 0; bound buffers are in set 0\n",
                   "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
  cases.push_back({"UniformBuffer", "buffer a 16 zero\nstage @SHADERS@/uniform.spv 0 0\nbind a a\ndispatch 1 1 1\n",
                   at + "uniform.spv): uses a uniform buffer at set 0 binding 0; only storage buffers can be bound\n",
                   "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
  cases.push_back({"ArrayOfBuffers",
                   "buffer a 16 zero\nbuffer b 16 zero\nstage @SHADERS@/array2.spv 0 0\nbind a b\ndispatch 1 1 1\n",
                   at + "array2.spv): uses an array of 2 storage buffers at set 0 binding 0; one buffer is bound per "
                        "binding\n",
                   "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
  // 4. Push constants read past the pushed words.
  cases.push_back({"PushBlockPastPushedWords",
                   "buffer o 16 zero\nstage @SHADERS@/push_overrun.spv 0 0\npush 1\nbind o\ndispatch 1 1 1\n",
                   at + "push_overrun.spv): the push-constant block is read up to byte 8 but the stage pushes 4 bytes\n",
                   "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
  cases.push_back({"PushBlockWithoutPushLine",
                   "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\ndispatch 1 1 1\n",
                   at + "push3.spv): the push-constant block is read up to byte 12 but the stage pushes 4 bytes\n",
                   "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
  // 5. The specialised workgroup size against the device.
  auto wg = [&](const std::string& flags, uint64_t x, uint64_t y, uint64_t z) {
    return "buffer o 16 zero\nstage @SHADERS@/wg_spec.spv " + flags + "\nspec " + num(x) + " " + num(y) + " " +
           num(z) + "\nbind o\ndispatch 1 1 1\n";
  };
  const char* vuid_axis[3] = {"VUID-RuntimeSpirv-x-06429", "VUID-RuntimeSpirv-y-06430", "VUID-RuntimeSpirv-z-06431"};
  for (int d = 0; d < 3; ++d) {
    uint64_t s[3] = {1, 1, 1};
    s[d] = uint64_t{l.wg_size[d]} + 1;
    cases.push_back({std::string("WorkgroupSize") + "XYZ"[d], wg("0 0", s[0], s[1], s[2]),
                     at + "wg_spec.spv): workgroup size " + num(s[0]) + " " + num(s[1]) + " " + num(s[2]) + ": " +
                         "xyz"[d] + " exceeds the device's maxComputeWorkGroupSize of " + num(l.wg_size[d]) + "\n",
                     vuid_axis[d], ""});
  }
  {
    const uint64_t x = std::min(l.wg_size[0], l.wg_invocations), y = l.wg_invocations / x + 1;
    cases.push_back({"WorkgroupInvocations", wg("0 0", x, y, 1),
                     at + "wg_spec.spv): workgroup size " + num(x) + " " + num(y) + " 1 makes " + num(x * y) +
                         " invocations, past the device's maxComputeWorkGroupInvocations of " +
                         num(l.wg_invocations) + "\n",
                     "VUID-RuntimeSpirv-x-06432", ""});
  }
  const uint64_t sg = l.max_subgroup, odd = sg + sg / 2;
  cases.push_back({"FullSubgroupsPartial", wg("1 0", odd, 1, 1),
                   at + "wg_spec.spv): workgroup size " + num(odd) + " 1 1: x is not a multiple of the device's " +
                       "maxSubgroupSize " + num(sg) + ", as full subgroups require\n",
                   "VUID-VkPipelineShaderStageCreateInfo-flags-02759", ""});
  cases.push_back({"FullSubgroupsPartialRequiredSize", wg("1 " + num(sg), odd, 1, 1),
                   at + "wg_spec.spv): workgroup size " + num(odd) + " 1 1: x is not a multiple of the required " +
                       "subgroup size " + num(sg) + ", as full subgroups require\n",
                   "VUID-VkPipelineShaderStageCreateInfo-pNext-02757", ""});
  {
    const uint64_t most = sg * l.wg_subgroups, x = most + sg;
    cases.push_back({"TooManyRequiredSubgroups", wg("0 " + num(sg), x, 1, 1),
                     at + "wg_spec.spv): workgroup size " + num(x) + " 1 1 makes " + num(x) + " invocations, past " +
                         num(most) + " (required subgroup size " + num(sg) + " times the device's " +
                         "maxComputeWorkgroupSubgroups of " + num(l.wg_subgroups) + ")\n",
                     "VUID-VkPipelineShaderStageCreateInfo-pNext-02756", ""});
  }
  // A workgroup of no invocations, through a specialisation constant or
  // as written. The layer has no rule for it (vuid empty); llvmpipe runs
  // some invocations anyway.
  cases.push_back({"WorkgroupSizeZeroSpec", wg("0 0", 4, 0, 1),
                   at + "wg_spec.spv): workgroup size 4 0 1: y is 0\n", "", ""});
  cases.push_back({"WorkgroupSizeZeroLiteral", one_buffer, "stage 1 (k.spv): workgroup size 0 1 1: x is 0\n", "",
                   with_local_size_x(mark1, 0)});
  // 6. Capabilities and modes the device does not support, or that need
  // what compute_bench does not enable: named, never numbered.
  cases.push_back({"ClusteredSubgroupOps", "buffer o 16 zero\nstage @SHADERS@/clustered.spv 0 0\nbind o\ndispatch 1 1 1\n",
                   at + "clustered.spv): capability GroupNonUniformClustered is not supported by the device\n",
                   "VUID-VkShaderModuleCreateInfo-pCode-01091", ""});
  cases.push_back({"FloatAtomics", "buffer o 16 zero\nstage @SHADERS@/atomic_float.spv 0 0\nbind o\ndispatch 1 1 1\n",
                   at + "atomic_float.spv): capability AtomicFloat32AddEXT is not supported on the device as created\n",
                   "VUID-VkShaderModuleCreateInfo-pCode-01091", ""});
  cases.push_back({"LocalSizeId", one_buffer,
                   "stage 1 (k.spv): execution mode LocalSizeId needs the maintenance4 feature, which is not "
                   "enabled (compile for vulkan1.2)\n",
                   "VUID-RuntimeSpirv-LocalSizeId-06434", with_local_size_id(read_bytes(shader("wg_spec")))});
  // 7. Workgroup memory sized by a specialisation constant.
  const uint64_t words = l.shared_bytes / 4 + 1;
  cases.push_back({"WorkgroupMemory",
                   "buffer o 16 zero\nstage @SHADERS@/shared_n.spv 0 0\nspec " + num(words) +
                       "\nbind o\ndispatch 1 1 1\n",
                   at + "shared_n.spv): uses " + num(4 * words) + " bytes of workgroup memory, past the device's " +
                       "maxComputeSharedMemorySize of " + num(l.shared_bytes) + "\n",
                   "VUID-RuntimeSpirv-Workgroup-06530", ""});
  return cases;
}

TEST(ShaderCheck, RefusedBeforeAnyBuffer) {
  const Limits l = llvmpipe_limits();
  ASSERT_GT(l.max_subgroup, 0u) << "no llvmpipe device to read limits from";
  for (const ShaderCheckCase& k : shader_check_cases(l)) {
    SCOPED_TRACE(k.name);
    CaseDir c;
    if (!k.module.empty()) c.write("k.spv", k.module);
    ASSERT_TRUE(k.module.empty() == (k.config.find("k.spv") == std::string::npos)) << "case lacks its module";
    // A buffer with a bad initialiser comes first in the config: refused
    // before buffers are made, the stage's line is the only one.
    expect_run_error(c.run_config("buffer first 16 Zero\n" + k.config), c.subst(k.err));
    if (!g_validation || k.vuid.empty()) continue;
    CaseDir u;
    if (!k.module.empty()) u.write("k.spv", k.module);
    u.program = kUnchecked;
    u.layer_may_report = true;
    Result r = u.run_config(k.config);
    EXPECT_NE(r.validation.find(k.vuid), std::string::npos)
        << "the layer did not report " << k.vuid << " without the check\n" << r.validation << show(r);
  }
}

// At the limits the checks leave, the stages run and do what the device
// was asked.
TEST(ShaderCheck, AtTheLimitsRuns) {
  const Limits l = llvmpipe_limits();
  ASSERT_GT(l.max_subgroup, 0u) << "no llvmpipe device to read limits from";
  const uint32_t sg = l.max_subgroup, full = sg * l.wg_subgroups;
  const uint32_t x = std::min(l.wg_size[0], l.wg_invocations);
  auto wg = [](const std::string& flags, uint32_t wx, uint32_t wy) {
    return "buffer o 16 zero\nstage @SHADERS@/wg_spec.spv " + flags + "\nspec " + num(wx) + " " + num(wy) +
           "\nbind o\ndispatch 1 1 1\ndump o\n";
  };
  struct Case {
    std::string name, config, out;
  };
  const std::vector<Case> cases = {
      // word 0: x size, word 1: invocations that ran
      {"WorkgroupSizeAtLimit", wg("0 0", x, l.wg_invocations / x), line("o", {x, l.wg_invocations, 0, 0})},
      {"FullSubgroups", wg("1 0", 2 * sg, 1), line("o", {2 * sg, 2 * sg, 0, 0})},
      {"RequiredSizeAtMostSubgroups", wg("1 " + num(sg), full, 1), line("o", {full, full, 0, 0})},
      // Spec values past the shader's constants are ignored.
      {"DefaultsWithoutSpec", "buffer o 16 zero\nstage @SHADERS@/wg_spec.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
       line("o", {1, 1, 0, 0})},
      // All of the workgroup memory: word 0 sums N ones.
      {"WorkgroupMemoryAtLimit",
       "buffer o 16 zero\nstage @SHADERS@/shared_n.spv 0 0\nspec " + num(l.shared_bytes / 4) +
           "\nbind o\ndispatch 1 1 1\ndump o\n",
       line("o", {l.shared_bytes / 4, 0, 0, 0})},
      // Both push words pushed: word 0 = a + b.
      {"PushBlockCovered",
       "buffer o 16 zero\nstage @SHADERS@/push_overrun.spv 0 0\npush 1 2\nbind o\ndispatch 1 1 1\ndump o\n",
       line("o", {3, 0, 0, 0})},
      // More buffers bound than the shader uses.
      {"ExtraBoundBuffers",
       "buffer o 16 zero\nbuffer p 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind o p p\ndispatch 1 1 1\ndump o\n",
       line("o", {0xb0, 0, 0, 0})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CaseDir c;
    expect_ok(c.run_config(k.config), k.out);
  }
}

// A module valid as written can be invalid once the config's constants
// are applied: spec_array's array of N / 4 words has no element for N < 4.
// The validator's own words follow the prefix.
TEST(ShaderCheck, InvalidOnceSpecialised) {
  const std::string config = "buffer o 16 zero\nstage @SHADERS@/spec_array.spv 0 0\n%s\nbind o\ndispatch 1 1 1\ndump o\n";
  auto with = [&](const std::string& spec) {
    std::string c = config;
    c.replace(c.find("%s"), 2, spec);
    return c;
  };
  for (const char* spec : {"spec 2", "spec 3", "spec 0"}) {
    SCOPED_TRACE(spec);
    CaseDir c;
    Result r = c.run_config(with(spec));
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "") << show(r);
    expect_device_line(r);
    const std::string rest = split_device_line(r.err).rest;
    const std::string prefix =
        c.subst("stage 1 (@SHADERS@/spec_array.spv): invalid SPIR-V once its specialisation constants are applied: ");
    EXPECT_EQ(rest.compare(0, prefix.size(), prefix), 0) << show(r);
    EXPECT_NE(rest.find("OpTypeArray"), std::string::npos) << show(r);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << show(r);
    if (!g_validation) continue;
    CaseDir u;
    u.program = kUnchecked;
    u.layer_may_report = true;  // llvmpipe may crash on it after the report
    Result ur = u.run_config(with(spec));
    EXPECT_NE(ur.validation.find("VUID-VkPipelineShaderStageCreateInfo-pSpecializationInfo-06719"), std::string::npos)
        << ur.validation << show(ur);
  }
  // word 0 = 5 + N / 4
  const std::vector<std::pair<std::string, uint32_t>> valid = {{"", 7}, {"spec 4", 6}, {"spec 7", 6}, {"spec 400", 105}};
  for (const auto& [spec, word] : valid) {
    SCOPED_TRACE(spec);
    CaseDir c;
    expect_ok(c.run_config(with(spec)), line("o", {word, 0, 0, 0}));
  }
}

// ---------------------------------------------------------------------------
// Push blocks end at the last byte their members cover: a matrix at its
// last column (row when row-major), an array at its last element, a struct
// at its last member, not at a padded size. Exactly that many words run;
// one word fewer is refused. (The layer only checks where each member
// starts, so it says nothing about the shorter push; those bytes are read
// all the same.)

std::string hex_words(const std::vector<uint32_t>& words) {
  std::string s;
  char buf[16];
  for (uint32_t w : words) {
    std::snprintf(buf, sizeof buf, " %x", w);
    s += buf;
  }
  return s;
}

TEST(PushExtent, LastByteRead) {
  struct Case {
    std::string shader;
    std::vector<uint32_t> push;  // exactly up to the last byte read
    std::string out;
  };
  const uint32_t f1 = 0x3f800000, f2 = 0x40000000, f3 = 0x40400000;  // 1.0, 2.0, 3.0
  const uint32_t f4 = 0x40800000, f5 = 0x40a00000, f6 = 0x40c00000;  // 4.0, 5.0, 6.0
  const std::string six = line("o", {1, 2, 3, 4, 5, 6, 0, 0});
  const std::vector<Case> cases = {
      // mat2x3, column-major, columns 16 bytes apart: 16 + 12 = 28 bytes
      {"push_mat", {f1, f2, f3, 0, f4, f5, f6}, six},
      // std140 row-major mat2x3, three rows of two, 16 bytes apart: 32 + 8 = 40
      {"push_mat_rows", {f1, f4, 0, 0, f2, f5, 0, 0, f3, f6}, six},
      // uvec3 a[2], stride 16: 16 + 12 = 28
      {"push_array", {1, 2, 3, 0, 4, 5, 6}, six},
      // S s[2], S = {uint x; uvec3 v at 16}, stride 32: 32 + 16 + 12 = 60
      {"push_struct", {1, 0, 0, 0, 2, 3, 4, 0, 5, 0, 0, 0, 6, 7, 8}, line("o", {1, 2, 3, 4, 5, 6, 7, 8})},
      // a buffer reference is an 8-byte address, not the 4-byte block it
      // points to; null, so never followed
      {"address", {0, 0}, line("o", {0xad, 0, 0, 0, 0, 0, 0, 0})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.shader);
    const std::string head = "buffer o 32 zero\nstage @SHADERS@/" + k.shader + ".spv 0 0\nbind o\n";
    CaseDir c;
    expect_ok(c.run_config(head + "push" + hex_words(k.push) + "\ndispatch 1 1 1\ndump o\n"), k.out);
    std::vector<uint32_t> shorter(k.push.begin(), k.push.end() - 1);
    expect_run_error(c.run_config(head + "push" + hex_words(shorter) + "\ndispatch 1 1 1\ndump o\n"),
                     c.subst("stage 1 (@SHADERS@/" + k.shader + ".spv): the push-constant block is read up to byte " +
                             num(4 * k.push.size()) + " but the stage pushes " + num(4 * shorter.size()) +
                             " bytes\n"));
  }
}

// ---------------------------------------------------------------------------
// Modules that need a feature outside the fixed set run on a device that
// has it: the device is created with it, and the layer stays silent.

TEST(DeviceFeatures, EnabledWhenSupported) {
  struct Case {
    std::string shader, push, out;
  };
  const std::vector<Case> cases = {
      {"float64", "2", line("o", {3, 0, 0, 0})},                   // 2 * 1.5 in double
      {"push8", "04030201", line("o", {10, 0, 0, 0})},             // 1 + 2 + 3 + 4 from bytes
      {"push16", "00070006", line("o", {42, 0, 0, 0})},            // 6 * 7 from halves
      {"memory_model", "2", line("o", {9, 0, 0, 0})},              // 7 + 2, stored at device scope
      {"address", "0 0", line("o", {0xad, 0, 0, 0})},              // a null reference, never followed
      {"atomic64", "", line("o", {3, 1, 0, 0})},                   // 0 + 2^32 + 3 in words 0..1
      {"zero_init", "", line("o", {0x10, 0x10, 0x10, 0x10})},      // zeros + 0x10
      {"subgroup_f16", "", line("o", {10, 0, 0, 0})},              // 1 + 2 + 3 + 4 in float16
  };
  std::string all;  // every stage in one config: the device gets every feature
  std::string dumps;
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(k.shader);
    const std::string stage = "stage @SHADERS@/" + k.shader + ".spv 0 0\n" + (k.push.empty() ? "" : "push " + k.push + "\n");
    CaseDir c;
    expect_ok(c.run_config("buffer o 16 zero\n" + stage + "bind o\ndispatch 1 1 1\ndump o\n"), k.out);
    const std::string b = "o" + num(i);
    all += "buffer " + b + " 16 zero\n" + stage + "bind " + b + "\ndispatch 1 1 1\n";
    dumps += "dump " + b + "\n";
  }
  std::string out;
  for (size_t i = 0; i < cases.size(); ++i) out += "o" + num(i) + cases[i].out.substr(1);
  CaseDir c;
  expect_ok(c.run_config(all + dumps), out);
}

// ---------------------------------------------------------------------------
// A storage block whose fixed size passes its buffer's: one warning line
// after the device line naming stage, binding, both sizes; the run goes on
// and robust access drops the writes past the end.

TEST(UndersizedBuffer, WarnsAndRuns) {
  struct Case {
    std::string name, config, warning, out;
  };
  const std::string at = "stage 1 (@SHADERS@/";
  auto tail = [](const std::string& buffer, uint64_t declared, uint64_t bytes) {
    return "warning: binding 0 declares " + num(declared) + " bytes but its buffer " + buffer + " has " + num(bytes) +
           "; robust access drops what lies past the end\n";
  };
  const std::vector<Case> cases = {
      // uint v[12]: 48 bytes; v[i] = i + 1
      {"LiteralArray", "buffer o 16 zero\nstage @SHADERS@/fixed12.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
       at + "fixed12.spv): " + tail("o", 48, 16), line("o", {1, 2, 3, 4})},
      {"LiteralArrayFits", "buffer o 48 zero\nstage @SHADERS@/fixed12.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n", "",
       line("o", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
      // uint v[N], N = 6: 24 bytes
      {"SpecArray", "buffer b 16 zero\nstage @SHADERS@/fixed_n.spv 0 0\nspec 6\nbind b\ndispatch 1 1 1\ndump b\n",
       at + "fixed_n.spv): " + tail("b", 24, 16), line("b", {1, 2, 3, 4})},
      {"SpecArrayFits", "buffer b 24 zero\nstage @SHADERS@/fixed_n.spv 0 0\nspec 6\nbind b\ndispatch 1 1 1\ndump b\n", "",
       line("b", {1, 2, 3, 4, 5, 6})},
      // N = 4 by default: 16 bytes
      {"SpecDefaultFits", "buffer b 16 zero\nstage @SHADERS@/fixed_n.spv 0 0\nbind b\ndispatch 1 1 1\ndump b\n", "",
       line("b", {1, 2, 3, 4})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CaseDir c;
    Result r = c.run_config(k.config);
    EXPECT_EQ(r.how, "exit") << show(r);
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out, k.out) << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest, c.subst(k.warning)) << show(r);
  }
}

// ---------------------------------------------------------------------------
// Subgroups

// Runs subgroup.spv with the given full-subgroups and size tokens.
Result run_subgroup(CaseDir& c, const std::string& full, const std::string& size) {
  return c.run_config("buffer o 16 zero\nstage @SHADERS@/subgroup.spv " + full + " " + size +
                      "\nbind o\ndispatch 1 1 1\ndump o\n");
}

TEST(Subgroups, RequiredSizesHonoured) {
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
      {"0", "0"}, {"1", "0"}, {"0", std::to_string(n)}, {"1", std::to_string(n)},
      {"1", oct}, {"0", hex}, {"yes", std::to_string(n)},
  };
  for (const auto& [full, size] : cases) {
    SCOPED_TRACE("stage flags " + full + " " + size);
    // gl_SubgroupSize, a full first subgroup, 32/n subgroups.
    expect_ok(run_subgroup(c, full, size), line("o", {n, n, 32 / n, 0}));
  }
}

TEST(Subgroups, UnsupportedSizeRefused) {
  CaseDir c;
  Result probe = c.run_config("");
  const unsigned n = lanes_of(expect_device_line(probe));
  ASSERT_GT(n, 0u) << "device name carries no vector width: " << probe.err;
  char hex4[32], oct4[32];
  std::snprintf(hex4, sizeof hex4, "0x%x", 4 * n);
  std::snprintf(oct4, sizeof oct4, "0%o", 4 * n);
  // {full flag, size token, size printed}
  const std::vector<std::tuple<std::string, std::string, unsigned>> cases = {
      {"0", std::to_string(4 * n), 4 * n}, {"1", std::to_string(4 * n), 4 * n},
      {"1", hex4, 4 * n},                  {"0", oct4, 4 * n},
      {"0", std::to_string(2 * n), 2 * n}, {"0", std::to_string(n / 2), n / 2},
      {"0", "-1", 0xffffffffu},
  };
  for (const auto& [full, size, printed] : cases) {
    SCOPED_TRACE("stage flags " + full + " " + size);
    Result r = run_subgroup(c, full, size);
    const std::string name = split_device_line(r.err).name.value_or("?");
    char msg[512];
    std::snprintf(msg, sizeof msg, "device %s cannot honour requiredSubgroupSize %u (size %u, supported [%u, %u])\n",
                  name.c_str(), printed, n, n, n);
    expect_run_error(r, msg);
  }
}

TEST(Caps, ReportsSubgroupLine) {
  CaseDir c;
  Result r = c.run({"caps"});
  const unsigned n = lanes_of(expect_device_line(r));
  ASSERT_GT(n, 0u) << show(r);
  expect_ok(r, caps_line(n));
  if (n == 8) {
    EXPECT_EQ(r.out, "subgroups min 8 max 8 size 8 control 1 full 1\n");
  }
}

TEST(Caps, IgnoresBenchVariables) {
  CaseDir c;
  Result plain = c.run({"caps"});
  ASSERT_EQ(plain.status, 0) << show(plain);
  expect_ok(c.run({"caps"}, {{"RMS_BENCH", "10"}, {"RMS_WARMUP", "0"}}), plain.out);
}

TEST(Caps, NeedsMatchingDevice) {
  CaseDir c;
  expect_early_error(c.run({"caps"}, {{"RMS_DEVICE", "no such device"}}), "no matching Vulkan device\n");
}

// ---------------------------------------------------------------------------
// Benchmark mode

const char* const kCountConfig =
    "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndispatch 3 1 1\ndump o\ndump o\n";

void expect_bench_line(const Result& r) {
  EXPECT_EQ(r.status, 0) << show(r);
  EXPECT_TRUE(is_bench_line(r.out)) << show(r);
  expect_device_line(r);
  EXPECT_EQ(split_device_line(r.err).rest, "") << show(r);
}

TEST(Bench, PrintsOnlyBenchLine) {
  const std::vector<Env> envs = {
      {{"RMS_BENCH", "10"}},
      {{"RMS_BENCH", "5x"}, {"RMS_WARMUP", "0"}},
      {{"RMS_BENCH", " 3"}, {"RMS_WARMUP", "2"}},
      {{"RMS_BENCH", "2"}, {"RMS_WARMUP", "abc"}},
      {{"RMS_BENCH", "4294967297"}, {"RMS_WARMUP", "1"}},  // low 32 bits: 1 pass
      // statistics only for exactly "1"
      {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", "0"}},
      {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", ""}},
      {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", "yes"}},
      {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", "01"}},
      {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", " 1"}},
      {{"RMS_BENCH", "3"}, {"RMS_BENCH_STATS", "1 "}},
  };
  for (const Env& env : envs) {
    SCOPED_TRACE("RMS_BENCH=" + *env.at("RMS_BENCH") +
                 (env.count("RMS_BENCH_STATS") ? " RMS_BENCH_STATS=" + *env.at("RMS_BENCH_STATS") : ""));
    CaseDir c;
    expect_bench_line(c.run_config(kCountConfig, env));
  }
}

TEST(Bench, ConfigsWithoutWork) {
  CaseDir c;
  expect_bench_line(c.run_config("buffer a 16 ff\ndump a\n", {{"RMS_BENCH", "10"}}));
  expect_bench_line(c.run_config("", {{"RMS_BENCH", "3"}, {"RMS_WARMUP", "0"}}));
  expect_bench_line(c.run_config("buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndump o\n",
                                 {{"RMS_BENCH", "3"}}));
}

TEST(Bench, SourceStage) {
  CaseDir c;
  expect_bench_line(c.run_config("buffer o 16 zero\nstage @SOURCES@/count.comp 0 0\nbind o\ndispatch 3 1 1\n",
                                 {{"RMS_BENCH", "5"}}));
}

TEST(Bench, ErrorsStillReported) {
  CaseDir c;
  expect_run_error(c.run_config("buffer a 16 Zero\ndump a\n", {{"RMS_BENCH", "10"}}), "bad init Zero\n");
  expect_early_error(c.run_config("buffer a 64\n", {{"RMS_BENCH", "10"}}), "bad line: buffer a 64\n");
}

// Values that count as no benchmark: the stages run once and are dumped
// (three workgroups counted once, not once per pass).
TEST(Bench, OrdinaryRunWhenCountIsZero) {
  const std::vector<Env> envs = {
      {},
      {{"RMS_BENCH", ""}},
      {{"RMS_BENCH", "0"}},
      {{"RMS_BENCH", "abc"}},
      {{"RMS_BENCH", "4294967296"}},
      {{"RMS_BENCH", "0"}, {"RMS_WARMUP", "5"}},
      {{"RMS_WARMUP", "7"}},
      // statistics without a benchmark
      {{"RMS_BENCH_STATS", "1"}},
      {{"RMS_BENCH", "0"}, {"RMS_BENCH_STATS", "1"}},
      {{"RMS_BENCH", "abc"}, {"RMS_BENCH_STATS", "1"}},
  };
  const std::string dump = line("o", {3, 3, 1, 1});
  for (const Env& env : envs) {
    std::string label;
    for (const auto& [k, v] : env) label += k + "=" + v.value_or("(unset)") + " ";
    SCOPED_TRACE(label.empty() ? "no bench variables" : label);
    CaseDir c;
    expect_ok(c.run_config(kCountConfig, env), dump + dump);
  }
}

// RMS_BENCH_STATS=1: the bench line as without it, then the statistics of
// the per-pass times. The bench figure is the mean of those times (first to
// last timestamp over n), so it lies within [min, max]; one pass is min,
// median, max and mean at once; the median of two passes is their mean.

struct BenchStatsCase {
  std::string name;
  Env env;
  unsigned long passes;
};

TEST(BenchStats, StatsLineFollowsBenchLine) {
  const std::vector<BenchStatsCase> cases = {
      {"TenPasses", {{"RMS_BENCH", "10"}}, 10},
      {"OnePass", {{"RMS_BENCH", "1"}}, 1},
      {"OnePassNoWarmUp", {{"RMS_BENCH", "1"}, {"RMS_WARMUP", "0"}}, 1},
      {"TwoPasses", {{"RMS_BENCH", "2"}, {"RMS_WARMUP", "3"}}, 2},
      {"CountWithSuffix", {{"RMS_BENCH", "7x"}, {"RMS_WARMUP", "0"}}, 7},
      {"CountCutTo32Bits", {{"RMS_BENCH", "4294967299"}, {"RMS_WARMUP", "1"}}, 3},
  };
  for (const BenchStatsCase& k : cases) {
    SCOPED_TRACE(k.name);
    Env env = k.env;
    env["RMS_BENCH_STATS"] = "1";
    CaseDir c;
    Result r = c.run_config(kCountConfig, env);
    EXPECT_EQ(r.status, 0) << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest, "") << show(r);
    const size_t nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos) << show(r);
    const std::string bench = r.out.substr(0, nl + 1);
    ASSERT_TRUE(is_bench_line(bench)) << show(r);
    const std::string mean = bench.substr(6, bench.size() - 7);
    const std::optional<StatsLine> st = parse_stats_line(r.out.substr(nl + 1));
    ASSERT_TRUE(st.has_value()) << show(r);
    EXPECT_EQ(st->passes, k.passes) << show(r);
    const double lo = std::stod(st->min), mid = std::stod(st->median), hi = std::stod(st->max);
    EXPECT_LE(lo, mid) << show(r);
    EXPECT_LE(mid, hi) << show(r);
    // 0.0005: each figure is rounded to three decimals on its own.
    EXPECT_LE(lo, std::stod(mean) + 0.0005) << show(r);
    EXPECT_GE(hi, std::stod(mean) - 0.0005) << show(r);
    if (k.passes == 1) {
      EXPECT_EQ(r.out.substr(nl + 1), "stats passes 1 min " + mean + " median " + mean + " max " + mean +
                                          " noise 0.0%\n")
          << show(r);
    }
    if (k.passes == 2) {
      EXPECT_NEAR(mid, std::stod(mean), 0.0015) << show(r);
    }
  }
}

// Configs without work still time their (empty) passes.
TEST(BenchStats, ConfigsWithoutWork) {
  for (const char* config : {"", "buffer a 16 ff\ndump a\n",
                             "buffer o 16 zero\nstage @SHADERS@/count.spv 0 0\nbind o\ndump o\n"}) {
    SCOPED_TRACE(config);
    CaseDir c;
    Result r = c.run_config(config, {{"RMS_BENCH", "5"}, {"RMS_BENCH_STATS", "1"}});
    EXPECT_EQ(r.status, 0) << show(r);
    const size_t nl = r.out.find('\n');
    ASSERT_NE(nl, std::string::npos) << show(r);
    EXPECT_TRUE(is_bench_line(r.out.substr(0, nl + 1))) << show(r);
    const std::optional<StatsLine> st = parse_stats_line(r.out.substr(nl + 1));
    ASSERT_TRUE(st.has_value()) << show(r);
    EXPECT_EQ(st->passes, 5u) << show(r);
  }
}

// A query count is 32 bits: 2^32 - 1 passes would need 2^32 timestamps.
TEST(BenchStats, PassCountWithoutRoomForTimestamps) {
  for (const char* count : {"4294967295", "-1"}) {
    SCOPED_TRACE(count);
    CaseDir c;
    expect_run_error(c.run_config(kCountConfig, {{"RMS_BENCH", count}, {"RMS_BENCH_STATS", "1"}}),
                     "RMS_BENCH_STATS takes at most 4294967294 passes\n");
  }
}

// ---------------------------------------------------------------------------
// RMS_VALIDATE=1: the program loads the validation layer itself, prints
// every message as one "validation: " line and fails a run that had any.

// A real fault: the shader declares its workgroup size with LocalSizeId
// (compiled for vulkan1.3), and the device is made without maintenance4.
// llvmpipe runs it anyway: three invocations (spec 3) write 0xa0 + index.
// The shader checks refuse it before the layer could see it, so the layer's
// side is shown on the build without them.
const char* const kLocalSizeIdConfig =
    "buffer o 16 zero\nstage @SHADERS@/local_size_id.spv 0 0\nspec 3\nbind o\ndispatch 1 1 1\ndump o\n";
const std::string kLocalSizeIdDump = line("o", {0xa0, 0xa1, 0xa2, 0});

// Every line after the device line is a validation line, and one names
// `vuid`.
void expect_validation_lines(const Result& r, const std::string& vuid) {
  expect_device_line(r);
  std::istringstream rest(split_device_line(r.err).rest);
  std::string l;
  bool named = false;
  int count = 0;
  while (std::getline(rest, l)) {
    ++count;
    EXPECT_EQ(l.rfind("validation: ", 0), 0u) << "not a validation line: " << l << "\n" << show(r);
    named = named || l.find(vuid) != std::string::npos;
  }
  EXPECT_GT(count, 0) << show(r);
  EXPECT_TRUE(named) << "no line names " << vuid << "\n" << show(r);
}

TEST(Validate, FaultReportedAndRunFails) {
  CaseDir c;
  c.program = kUnchecked;
  c.layer_may_report = true;  // the fault is the point
  Result r = c.run_config(kLocalSizeIdConfig, {{"RMS_VALIDATE", "1"}});
  EXPECT_EQ(r.how, "exit") << show(r);
  EXPECT_EQ(r.status, 1) << show(r);
  // The run goes on to its normal output.
  EXPECT_EQ(r.out, kLocalSizeIdDump) << show(r);
  expect_validation_lines(r, "VUID-RuntimeSpirv-LocalSizeId-06434");
}

TEST(Validate, FaultReportedInBenchmark) {
  CaseDir c;
  c.program = kUnchecked;
  c.layer_may_report = true;
  Result r = c.run_config(kLocalSizeIdConfig, {{"RMS_VALIDATE", "1"}, {"RMS_BENCH", "3"}});
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_TRUE(is_bench_line(r.out)) << show(r);
  expect_validation_lines(r, "VUID-RuntimeSpirv-LocalSizeId-06434");
}

// Without RMS_VALIDATE=1 the same fault goes unnoticed, as it always has.
TEST(Validate, OnlyForExactlyOne) {
  for (const std::optional<std::string>& value :
       std::vector<std::optional<std::string>>{std::nullopt, "0", "", "yes", "true", "01", " 1", "1 "}) {
    SCOPED_TRACE("RMS_VALIDATE=" + value.value_or("(unset)"));
    CaseDir c;
    c.program = kUnchecked;
    c.layer_may_report = true;
    expect_ok(c.run_config(kLocalSizeIdConfig, {{"RMS_VALIDATE", value}}), kLocalSizeIdDump);
  }
}

// With the checks the same fault never reaches the driver: refused, and the
// layer has nothing to say.
TEST(Validate, CheckedProgramRefusesTheFaultFirst) {
  CaseDir c;
  Result r = c.run_config(kLocalSizeIdConfig, {{"RMS_VALIDATE", "1"}});
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_EQ(r.out, "") << show(r);
  expect_device_line(r);
  EXPECT_EQ(split_device_line(r.err).rest,
            c.subst("stage 1 (@SHADERS@/local_size_id.spv): execution mode LocalSizeId needs the maintenance4 "
                    "feature, which is not enabled (compile for vulkan1.2)\n"))
      << show(r);
}

// Valid runs stay silent and succeed, with the synchronisation checks on.
TEST(Validate, ValidRunsPass) {
  const std::vector<RunCase> cases = {
      {"TypicalRun",
       "buffer in 64 file:@FIXTURES@/in16.hex\nbuffer out 64 zero\nstage @SHADERS@/add.spv 0 0\n"
       "spec 4\npush 10\nbind in out\ndispatch 1 1 1\ndump out\n",
       line("out", {0x11, 0x12, 0x13, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
      // read after write across dispatches and stages, ordered by the barriers
      {"SecondStageReadsFirst",
       "buffer a 16 file:@FIXTURES@/in16.hex\nbuffer b 16 zero\n"
       "stage @SHADERS@/add.spv 0 0\npush 1\nbind a a\ndispatch 1 1 1\ndispatch 1 1 1\n"
       "stage @SHADERS@/add.spv 0 0\npush 0x10\nbind a b\ndispatch 1 1 1\ndump b\n",
       line("b", {0x13, 0x14, 0x15, 0x16})},
      {"WithoutWork", "buffer a 16 ff\ndump a\n", repeat_line("a", 4, ~0u)},
      {"EmptyConfig", "", ""},
  };
  for (const RunCase& k : cases) {
    SCOPED_TRACE(k.name);
    CaseDir c;
    expect_ok(c.run_config(k.config, {{"RMS_VALIDATE", "1"}}), k.out);
  }
  CaseDir c;
  expect_bench_line(c.run_config(kCountConfig, {{"RMS_VALIDATE", "1"}, {"RMS_BENCH", "4"}}));
}

TEST(Validate, Caps) {
  CaseDir c;
  Result r = c.run({"caps"}, {{"RMS_VALIDATE", "1"}});
  expect_ok(r, caps_line(lanes_of(expect_device_line(r))));
}

// A loader that finds no validation layer: one line, before any device.
TEST(Validate, LayerNotInstalled) {
  CaseDir c;
  fs::create_directory(c.dir() / "no_layers");
  const Env env = {{"RMS_VALIDATE", "1"}, {"VK_LAYER_PATH", (c.dir() / "no_layers").string()}};
  const std::string msg = "validation layer VK_LAYER_KHRONOS_validation is not installed\n";
  expect_early_error(c.run_config(kCountConfig, env), msg);
  expect_early_error(c.run({"caps"}, env), msg);
  // Config errors still come first, and without RMS_VALIDATE nothing needs the layer.
  expect_early_error(c.run_config("frobnicate\n", env), "'frobnicate' before any stage\n");
  expect_ok(c.run_config(kCountConfig, {{"VK_LAYER_PATH", (c.dir() / "no_layers").string()}}),
            line("o", {3, 3, 1, 1}) + line("o", {3, 3, 1, 1}));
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
const char* const kLongConfig =
    "buffer o 16 zero\nbuffer sink 16384 zero\nstage @SHADERS@/spin.spv 0 0\npush ffff\nbind o sink\n"
    "dispatch 64 1 1\ndump o\n";
const std::string kLongDump = line("o", {4096, 0xffff, 0, 0});

// Past the limit: the message with the value as given, status 1, no output,
// and the process gone at once (the runner kills it after a minute, which
// would show as "timeout" instead of "exit").
TEST(Timeout, EndlessWorkStopped) {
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
    CaseDir c;
    expect_run_error(c.run_config(kEndlessConfig, env), "GPU work did not finish within " + value + " s\n");
  }
}

// The limit runs from the first Vulkan call: a millisecond is over while
// the instance is made (tens of milliseconds on llvmpipe), before the
// device line, and the same for a config with no GPU work at all.
TEST(Timeout, ShortLimitOnLongWork) {
  for (const char* value : {"0.001", ".001", "0.0010", "0.000000001"}) {
    for (const char* config : {kLongConfig, "buffer o 16 zero\ndump o\n"}) {
      SCOPED_TRACE(std::string("RMS_TIMEOUT=") + value + " on " + config);
      CaseDir c;
      expect_early_error(c.run_config(config, {{"RMS_TIMEOUT", value}}),
                         std::string("GPU work did not finish within ") + value + " s\n");
    }
  }
}

// Unset, empty, zero or not a plain decimal number: no limit at all, so the
// long work runs to its end.
TEST(Timeout, NoLimitValues) {
  const std::vector<std::optional<std::string>> values = {std::nullopt, "", "0", "0.0", "abc", "-1",
                                                          "1e-9", "0x1", " 0.001", "0.001s"};
  for (const std::optional<std::string>& value : values) {
    SCOPED_TRACE("RMS_TIMEOUT=" + value.value_or("(unset)"));
    CaseDir c;
    expect_ok(c.run_config(kLongConfig, {{"RMS_TIMEOUT", value}}), kLongDump);
  }
}

// Work that ends within the limit gives the output of a run without one.
TEST(Timeout, WorkWithinLimit) {
  for (const char* value : {"600", "30.5", "99999999999999999999999"}) {
    SCOPED_TRACE(std::string("RMS_TIMEOUT=") + value);
    CaseDir c;
    expect_ok(c.run_config(kCountConfig, {{"RMS_TIMEOUT", value}}), line("o", {3, 3, 1, 1}) + line("o", {3, 3, 1, 1}));
    expect_ok(c.run_config(kLongConfig, {{"RMS_TIMEOUT", value}}), kLongDump);
    expect_bench_line(c.run_config(kCountConfig, {{"RMS_TIMEOUT", value}, {"RMS_BENCH", "5"}}));
  }
}

// ---------------------------------------------------------------------------
// Device choice by RMS_DEVICE

TEST(Device, SubstringSelects) {
  for (const char* filter : {"llvmpipe", "pipe", "llvm", "LLVM", "bits)"}) {
    SCOPED_TRACE(std::string("RMS_DEVICE=") + filter);
    CaseDir c;
    Result r = c.run_config("buffer a 16 ff\ndump a\n", {{"RMS_DEVICE", filter}});
    expect_ok(r, repeat_line("a", 4, ~0u));  // also checks the name contains the filter
  }
}

TEST(Device, NoMatchFails) {
  for (const char* filter : {"LLVMPIPE", "llvmpipex", "no such device", "Llvmpipe"}) {
    SCOPED_TRACE(std::string("RMS_DEVICE=") + filter);
    CaseDir c;
    expect_early_error(c.run_config("buffer a 16 ff\ndump a\n", {{"RMS_DEVICE", filter}}),
                       "no matching Vulkan device\n");
    // The device is chosen before any buffer is made.
    expect_early_error(c.run_config("buffer a 16 Zero\n", {{"RMS_DEVICE", filter}}), "no matching Vulkan device\n");
  }
}

TEST(Device, EmptyValueTakesFirstDevice) {
  CaseDir c;
  Result r = c.run_config("buffer a 16 ff\ndump a\n", {{"RMS_DEVICE", ""}});
  expect_ok(r, repeat_line("a", 4, ~0u));
  const std::string name = split_device_line(r.err).name.value_or("");
  if (name.find("llvmpipe") == std::string::npos)
    GTEST_SKIP() << "this machine lists " << name << " first; the llvmpipe check does not apply";
}

TEST(Device, DefaultRuleSkipsCpuDevice) {
  CaseDir c;
  Result r = c.run_config("buffer a 16 ff\ndump a\n", {{"RMS_DEVICE", std::nullopt}});
  if (r.status == 0) {
    const std::string name = split_device_line(r.err).name.value_or("");
    ASSERT_EQ(name.find("llvmpipe"), std::string::npos) << "the CPU device was chosen by default\n" << show(r);
    GTEST_SKIP() << "this machine has a non-CPU Vulkan device (" << name << "); nothing to refuse";
  }
  expect_early_error(r, "no matching Vulkan device\n");
}

// ---------------------------------------------------------------------------
// Source stages: GLSL (.comp, .glsl) and HLSL (.hlsl) compiled in the process.

// Reads its three words from macros, so that a define shows in the dump:
// A (default 0xa0), B (default 0xb0), and FLAG + 1 when FLAG is defined.
const char* const kMacroShader =
    "#version 450\n"
    "layout(local_size_x = 1) in;\n"
    "layout(std430, binding = 0) buffer O { uint w[]; } o;\n"
    "#ifndef A\n#define A 0xa0\n#endif\n"
    "#ifndef B\n#define B 0xb0\n#endif\n"
    "void main() {\n"
    "  o.w[0] = A;\n"
    "  o.w[1] = B;\n"
    "#ifdef FLAG\n  o.w[2] = FLAG + 1;\n#else\n  o.w[2] = 0xf0;\n#endif\n"
    "}\n";

// out[i] = in[i] * 2 + k for i < N (constant 0), two bindings and a push word.
const char* const kHlslShader =
    "[[vk::binding(0)]] RWStructuredBuffer<uint> src;\n"
    "[[vk::binding(1)]] RWStructuredBuffer<uint> dst;\n"
    "struct P { uint k; };\n"
    "[[vk::push_constant]] ConstantBuffer<P> pc;\n"
    "[[vk::constant_id(0)]] const uint N = 16;\n"
    "[numthreads(8, 1, 1)]\n"
    "void main(uint3 id : SV_DispatchThreadID) {\n"
    "  if (id.x < N) dst[id.x] = src[id.x] * SCALE + pc.k;\n"
    "}\n";

// The include tree: kern/k.comp -> kern/lib/a.glsl -> kern/lib/b.glsl and
// <sub/c.glsl> (kern/lib/sub/c.glsl). Decoy b.glsl files elsewhere would
// give other values if includes resolved against the working directory or
// the main file's directory.
const std::map<std::string, std::string> kIncludeTree = {
    {"kern/k.comp",
     "#version 450\n"
     "#include \"lib/a.glsl\"\n"
     "layout(local_size_x = 1) in;\n"
     "layout(std430, binding = 0) buffer O { uint w[]; } o;\n"
     "void main() { o.w[0] = A; o.w[1] = B; o.w[2] = C; }\n"},
    {"kern/lib/a.glsl", "#include \"b.glsl\"\n#include <sub/c.glsl>\nconst uint A = B + 1u;\n"},
    {"kern/lib/b.glsl", "const uint B = 0x20u;\n"},
    {"kern/lib/sub/c.glsl", "const uint C = 0x30u;\n"},
    {"b.glsl", "const uint B = 0xbad1u;\n"},
    {"kern/b.glsl", "const uint B = 0xbad2u;\n"},
};

struct SourceCase {
  std::string name;
  std::map<std::string, std::string> files;  // written into the case directory
  std::string config;
  std::string out;
};

class SourceRun : public ::testing::TestWithParam<SourceCase> {};

void write_files(const CaseDir& c, const std::map<std::string, std::string>& files) {
  for (const auto& [name, text] : files) {
    fs::create_directories((c.dir() / name).parent_path());
    c.write(name, text);
  }
}

TEST_P(SourceRun, PrintsDump) {
  CaseDir c;
  write_files(c, GetParam().files);
  SCOPED_TRACE("config:\n" + GetParam().config);
  expect_ok(c.run_config(GetParam().config), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Compiled, SourceRun,
    ::testing::Values(
        // add.comp is the source of add.spv: the same words as Stages.TypicalRun.
        SourceCase{"GlslLikeItsSpirv", {},
                   "buffer in 64 file:@FIXTURES@/in16.hex\nbuffer out 64 zero\nstage @SOURCES@/add.comp 0 0\n"
                   "spec 4\npush 10\nbind in out\ndispatch 1 1 1\ndump out\n",
                   line("out", {0x11, 0x12, 0x13, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        // A source stage and a SPIR-V stage in one run, either order.
        SourceCase{"MixedWithSpirvStages", {},
                   "buffer a 16 file:@FIXTURES@/in16.hex\nbuffer b 16 zero\nbuffer c 16 zero\nbuffer d 16 zero\n"
                   "stage @SOURCES@/add.comp 0 0\npush 1\nbind a b\ndispatch 1 1 1\n"
                   "stage @SHADERS@/add.spv 0 0\npush 0x10\nbind b c\ndispatch 1 1 1\n"
                   "stage @SOURCES@/add.comp 0 0\npush 0x100\nbind c d\ndispatch 1 1 1\ndump d\n",
                   line("d", {0x112, 0x113, 0x114, 0x115})},
        SourceCase{"GlslSuffix", {{"k.glsl", kMacroShader}},
                   "buffer o 16 zero\nstage k.glsl 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {0xa0, 0xb0, 0xf0, 0})},
        SourceCase{"DefineWithValue", {{"k.comp", kMacroShader}},
                   "buffer o 16 zero\nstage k.comp 0 0\ndefine A=5\nbind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {5, 0xb0, 0xf0, 0})},
        // A name alone is 1, so FLAG + 1 is 2.
        SourceCase{"DefineWithoutValue", {{"k.comp", kMacroShader}},
                   "buffer o 16 zero\nstage k.comp 0 0\ndefine FLAG\nbind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {0xa0, 0xb0, 2, 0})},
        SourceCase{"SeveralPerLine", {{"k.comp", kMacroShader}},
                   "buffer o 16 zero\nstage k.comp 0 0\ndefine A=1 B=0x22 FLAG=6\nbind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {1, 0x22, 7, 0})},
        SourceCase{"LaterReplacesEarlier", {{"k.comp", kMacroShader}},
                   "buffer o 16 zero\nstage k.comp 0 0\ndefine A=1 FLAG\ndefine A=2 B=3\ndefine FLAG=9\n"
                   "bind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {2, 3, 10, 0})},
        // Macros expand where used, so A may name B before B is defined.
        SourceCase{"ValueNamesLaterMacro", {{"k.comp", kMacroShader}},
                   "buffer o 16 zero\nstage k.comp 0 0\ndefine A=(B*2) # comment\ndefine B=4\n"
                   "bind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {8, 4, 0xf0, 0})},
        // Defines belong to their own stage only.
        SourceCase{"PerStage", {{"k.comp", kMacroShader}},
                   "buffer o 16 zero\nbuffer p 16 zero\nstage k.comp 0 0\ndefine A=1\nbind o\ndispatch 1 1 1\n"
                   "stage k.comp 0 0\nbind p\ndispatch 1 1 1\ndump o\ndump p\n",
                   line("o", {1, 0xb0, 0xf0, 0}) + line("p", {0xa0, 0xb0, 0xf0, 0})},
        SourceCase{"IncludeNestedFromSubdirectory", kIncludeTree,
                   "buffer o 16 zero\nstage kern/k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {0x21, 0x20, 0x30, 0})},
        SourceCase{"IncludeFromAbsolutePath", kIncludeTree,
                   "buffer o 16 zero\nstage @DIR@/kern/k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {0x21, 0x20, 0x30, 0})},
        // in16 holds 1, 2, 3, ...; N = 3 leaves the fourth word alone.
        SourceCase{"Hlsl", {{"k.hlsl", kHlslShader}},
                   "buffer in 16 file:@FIXTURES@/in16.hex\nbuffer out 16 ff\nstage k.hlsl 0 0\ndefine SCALE=2\n"
                   "spec 3\npush 5\nbind in out\ndispatch 1 1 1\ndump out\n",
                   line("out", {7, 9, 11, 0xffffffff})},
        // Without a #version line GLSL is read as version 450.
        SourceCase{"NoVersionLine",
                   {{"k.comp", "layout(local_size_x = 1) in;\nlayout(std430, binding = 0) buffer O { uint w[]; } o;\n"
                               "void main() { o.w[0] = 0x450u; }\n"}},
                   "buffer o 16 zero\nstage k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
                   line("o", {0x450, 0, 0, 0})}),
    case_name<SourceCase>);

// Config errors about defines: before any device is opened.
INSTANTIATE_TEST_SUITE_P(
    Define, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"OnSpirvStage", "stage k.spv 0 0\ndefine N=1\n", "'define' on a SPIR-V stage: define N=1\n"},
        // Only the exact lower-case suffixes make a source stage.
        ConfigErrorCase{"OnUpperCaseSuffix", "stage k.COMP 0 0\ndefine N\n", "'define' on a SPIR-V stage: define N\n"},
        ConfigErrorCase{"OnLaterSpirvStage", "stage k.comp 0 0\ndefine N\nstage k.spv 0 0\ndefine  N=2 # two\n",
                        "'define' on a SPIR-V stage: define  N=2 \n"},
        ConfigErrorCase{"BeforeAnyStage", "define N=1\nstage k.comp 0 0\n", "'define' before any stage\n"},
        ConfigErrorCase{"NameStartsWithDigit", "stage k.comp 0 0\ndefine A=1 9X=2\n", "bad line: define A=1 9X=2\n"},
        ConfigErrorCase{"NoName", "stage k.hlsl 0 0\ndefine =3\n", "bad line: define =3\n"},
        ConfigErrorCase{"NotAnIdentifier", "stage k.glsl 0 0\ndefine A-B\n", "bad line: define A-B\n"}),
    case_name<ConfigErrorCase>);

// Source files that cannot be compiled at all: the same kind of one-line
// error a SPIR-V file gets, before any device is opened.
TEST(SourceFile, UnreadableOrEmpty) {
  CaseDir c;
  expect_early_error(c.run_config("buffer a 16 zero\nstage missing.comp 0 0\nbind a\ndispatch 1 1 1\ndump a\n"),
                     "cannot open missing.comp\n");
  expect_early_error(c.run_config("stage @DIR@/missing.hlsl 0 0\n"), c.subst("cannot open @DIR@/missing.hlsl\n"));
  fs::create_directory(c.dir() / "d.glsl");
  expect_early_error(c.run_config("stage d.glsl 0 0\n"), "cannot open d.glsl\n");
  c.write("e.comp", "");
  expect_early_error(c.run_config("stage e.comp 0 0\n"), "empty source file: e.comp\n");
  // The first source stage that fails is the one reported.
  c.write("ok.comp", kMacroShader);
  expect_early_error(c.run_config("stage ok.comp 0 0\nstage e.comp 0 0\nstage missing.comp 0 0\n"),
                     "empty source file: e.comp\n");
}

// A file whose name does not end in a source suffix is SPIR-V, as before.
TEST(SourceFile, SpvNameStillNeedsSpirv) {
  CaseDir c;
  c.write("k.spv", kMacroShader);
  expect_run_error(c.run_config("buffer o 16 zero\nstage k.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n"),
                   "not a SPIR-V file: k.spv\n");
}

// A failed compile: status 1, no dump, the device line, then the compiler's
// messages, each "<file>:<line>: error: ..." (or warning) or, for a message
// without a place, "<file>: error: ...". The first names `first` (a file and
// line) and mentions `about`.
struct CompileErrorCase {
  std::string name;
  std::map<std::string, std::string> files;
  std::string config;
  std::string first;  // "<path>:<line>: error: "
  std::string about;
};

class CompileError : public ::testing::TestWithParam<CompileErrorCase> {};

bool is_message_line(const std::string& l, const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    if (l.compare(0, p.size() + 1, p + ":") != 0) continue;
    std::string rest = l.substr(p.size() + 1);
    size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[digits])) ++digits;
    if (digits > 0 && rest.compare(digits, 1, ":") == 0) rest = rest.substr(digits + 1);
    if (rest.compare(0, 8, " error: ") == 0 || rest.compare(0, 10, " warning: ") == 0) return true;
  }
  return false;
}

TEST_P(CompileError, NamesFileAndLine) {
  CaseDir c;
  write_files(c, GetParam().files);
  SCOPED_TRACE("config:\n" + GetParam().config);
  Result r = c.run_config(GetParam().config);
  EXPECT_EQ(r.how, "exit") << show(r);
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_EQ(r.out, "") << show(r);
  expect_device_line(r);
  const std::string rest = split_device_line(r.err).rest;
  std::vector<std::string> lines;
  std::istringstream in(rest);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_FALSE(lines.empty()) << show(r);
  EXPECT_EQ(rest.back(), '\n') << show(r);
  EXPECT_EQ(lines[0].substr(0, GetParam().first.size()), GetParam().first) << show(r);
  EXPECT_NE(lines[0].find(GetParam().about), std::string::npos) << show(r);
  std::vector<std::string> paths;
  for (const auto& f : GetParam().files) paths.push_back(f.first);
  for (const std::string& l : lines) {
    EXPECT_TRUE(is_message_line(l, paths)) << "not a message line: " << l << "\n" << show(r);
    // glslang's closing count is no message of its own.
    EXPECT_EQ(l.find("compilation errors"), std::string::npos) << show(r);
  }
}

std::map<std::string, std::string> with(std::map<std::string, std::string> files, const std::string& name,
                                        const std::string& text) {
  files[name] = text;
  return files;
}

const char* const kOneWordConfig = "buffer o 16 zero\nstage kern/k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n";

INSTANTIATE_TEST_SUITE_P(
    Messages, CompileError,
    ::testing::Values(
        CompileErrorCase{"InMainFile",
                         with(kIncludeTree, "kern/k.comp",
                              "#version 450\n#include \"lib/a.glsl\"\nlayout(local_size_x = 1) in;\n"
                              "layout(std430, binding = 0) buffer O { uint w[]; } o;\n"
                              "void main() { o.w[0] = A; o.w[1] = nope; }\n"),
                         kOneWordConfig, "kern/k.comp:5: error: ", "'nope'"},
        CompileErrorCase{"InIncludedFile",
                         with(kIncludeTree, "kern/lib/a.glsl",
                              "#include \"b.glsl\"\n#include <sub/c.glsl>\nconst uint A = B + nope;\n"),
                         kOneWordConfig, "kern/lib/a.glsl:3: error: ", "'nope'"},
        CompileErrorCase{"InNestedInclude", with(kIncludeTree, "kern/lib/sub/c.glsl", "\n\nconst uint C = nope;\n"),
                         kOneWordConfig, "kern/lib/sub/c.glsl:3: error: ", "'nope'"},
        CompileErrorCase{"MissingInclude",
                         with(kIncludeTree, "kern/lib/a.glsl", "#include \"b.glsl\"\n#include \"gone.glsl\"\n"),
                         kOneWordConfig, "kern/lib/a.glsl:2: error: ", "kern/lib/gone.glsl"},
        // A file that includes itself stops at a fixed depth.
        CompileErrorCase{"IncludesItself",
                         with(kIncludeTree, "kern/lib/a.glsl", "#include \"a.glsl\"\n"),
                         kOneWordConfig, "kern/lib/a.glsl:1: error: ", "nested more than"},
        // A define's value goes wrong where the macro is used.
        CompileErrorCase{"BadDefineValue", {{"kern/k.comp", kMacroShader}},
                         "buffer o 16 zero\nstage kern/k.comp 0 0\ndefine B=nope\nbind o\ndispatch 1 1 1\ndump o\n",
                         "kern/k.comp:12: error: ", "'nope'"},
        CompileErrorCase{"Hlsl", {{"k.hlsl", kHlslShader}},
                         "buffer o 16 zero\nstage k.hlsl 0 0\nbind o o\ndispatch 1 1 1\ndump o\n",
                         "k.hlsl:8: error: ", "SCALE"},
        // No entry point: the message has no line; it names the file.
        CompileErrorCase{"NoMain", {{"k.comp", "#version 450\nlayout(local_size_x = 1) in;\n"}},
                         "stage k.comp 0 0\n", "k.comp: error: ", "entry point"},
        // The first stage compiles; the second's messages are reported.
        CompileErrorCase{"SecondStage", {{"k.comp", kMacroShader}, {"bad.comp", "#version 450\nvoid main() { x; }\n"}},
                         "buffer o 16 zero\nstage k.comp 0 0\nbind o\nstage bad.comp 0 0\ndump o\n",
                         "bad.comp:2: error: ", "'x'"}),
    case_name<CompileErrorCase>);

// A failing device choice ends the run while the compiler may still be
// working: one line, status 1, no crash at exit.
TEST(SourceFile, NoDeviceWhileCompiling) {
  CaseDir c;
  c.write("k.comp", kMacroShader);
  expect_early_error(c.run_config("buffer o 16 zero\nstage k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
                                  {{"RMS_DEVICE", "no such device"}}),
                     "no matching Vulkan device\n");
}

// The compiler module is looked for beside the program, then in
// ../lib/compute_tools/; SPIR-V runs never need it.
TEST(CompilerModule, FoundBesideOrInLibOrNeeded) {
  CaseDir c;
  c.write("k.comp", kMacroShader);
  c.copy_in(shader("mark1"), "k.spv");
  const std::string spirv_run = "buffer o 16 zero\nstage k.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n";
  const std::string source_run = "buffer o 16 zero\nstage k.comp 0 0\nbind o\ndispatch 1 1 1\ndump o\n";
  c.write("spirv.txt", spirv_run);
  c.write("source.txt", source_run);
  const Env env = {{"RMS_DEVICE", "llvmpipe"}};

  fs::create_directories(c.dir() / "alone");
  fs::copy_file(kProgram, c.dir() / "alone/compute_bench");
  const std::string alone = (c.dir() / "alone/compute_bench").string();
  expect_ok(spawn(alone, {alone, "spirv.txt"}, env, c.dir()), line("o", {0xb0, 0, 0, 0}));
  expect_early_error(spawn(alone, {alone, "source.txt"}, env, c.dir()),
                     c.subst("cannot load the shader compiler: no compute_bench_glsl.so in @DIR@/alone/ or "
                             "@DIR@/alone/../lib/compute_tools/\n"));

  fs::create_directories(c.dir() / "prefix/bin");
  fs::create_directories(c.dir() / "prefix/lib/compute_tools");
  fs::copy_file(kProgram, c.dir() / "prefix/bin/compute_bench");
  fs::copy_file(kCompilerModule, c.dir() / "prefix/lib/compute_tools/compute_bench_glsl.so");
  const std::string installed = (c.dir() / "prefix/bin/compute_bench").string();
  expect_ok(spawn(installed, {installed, "source.txt"}, env, c.dir()), line("o", {0xa0, 0xb0, 0xf0, 0}));

  // A file that is not a loadable module is reported with the loader's reason.
  fs::copy_file(kProgram, c.dir() / "alone/broken");
  c.write("alone/compute_bench_glsl.so", "not a library");
  const std::string broken = (c.dir() / "alone/broken").string();
  Result r = spawn(broken, {broken, "source.txt"}, env, c.dir());
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_EQ(r.out, "") << show(r);
  EXPECT_EQ(r.err.rfind(c.subst("cannot load the shader compiler: @DIR@/alone/compute_bench_glsl.so: "), 0), 0u)
      << show(r);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << show(r);
}

// ---------------------------------------------------------------------------
// RMS_BENCH=auto: timed in chunks until the median's interval is within
// RMS_BENCH_NOISE percent of it, or RMS_BENCH_TIME seconds are spent; then
// the bench, stats and ci lines.

// "ci <low> <high>\n", three decimals each.
std::optional<std::pair<double, double>> parse_ci_line(const std::string& text) {
  static const std::regex shape("ci ((?:0|[1-9][0-9]*)\\.[0-9]{3}) ((?:0|[1-9][0-9]*)\\.[0-9]{3})\n");
  std::smatch m;
  if (!std::regex_match(text, m, shape)) return std::nullopt;
  return std::make_pair(std::stod(m[1]), std::stod(m[2]));
}

// The output lines of a run, each with its newline.
std::vector<std::string> out_lines(const std::string& out) {
  std::vector<std::string> v;
  std::istringstream in(out);
  std::string l;
  while (std::getline(in, l)) v.push_back(l + "\n");
  return v;
}

// bench, stats, ci; the interval holds the median. Returns the pass count.
unsigned long expect_auto_lines(const Result& r) {
  EXPECT_EQ(r.status, 0) << show(r);
  const std::vector<std::string> l = out_lines(r.out);
  EXPECT_EQ(l.size(), 3u) << show(r);
  if (l.size() != 3) return 0;
  EXPECT_TRUE(is_bench_line(l[0])) << show(r);
  const std::optional<StatsLine> st = parse_stats_line(l[1]);
  const auto ci = parse_ci_line(l[2]);
  EXPECT_TRUE(st && ci) << show(r);
  if (!st || !ci) return 0;
  const double median = std::stod(st->median);
  EXPECT_LE(ci->first, median) << show(r);
  EXPECT_GE(ci->second, median) << show(r);
  EXPECT_GE(ci->first, std::stod(st->min)) << show(r);
  EXPECT_LE(ci->second, std::stod(st->max)) << show(r);
  return st->passes;
}

// A kernel of some tens of µs: 64 invocations step a generator 0x100 times.
const char* const kSpinConfig =
    "buffer o 16 zero\nbuffer s 1024 zero\nstage @SHADERS@/spin.spv 0 0\npush 100\nbind o s\ndispatch 1 1 1\n";

TEST(BenchAuto, StopsWithTheIntervalOrTheBudget) {
  CaseDir c;
  // A generous target: usually met; either way the lines are there, and
  // a budget that ran out says so.
  Result r = c.run_config(kSpinConfig, {{"RMS_BENCH", "auto"}, {"RMS_BENCH_NOISE", "20"}, {"RMS_BENCH_TIME", "5"}});
  const unsigned long passes = expect_auto_lines(r);
  expect_device_line(r);
  const std::string rest = split_device_line(r.err).rest;
  if (rest.empty()) {
    // met: at least ten passes and 0.1 s of GPU time, the interval within
    // 20 % of the median
    EXPECT_GE(passes, 10u) << show(r);
    const std::vector<std::string> l = out_lines(r.out);
    const double median = std::stod(parse_stats_line(l[1])->median);
    const auto ci = parse_ci_line(l[2]);
    EXPECT_LE(median - ci->first, 0.2 * median + 0.001) << show(r);
    EXPECT_LE(ci->second - median, 0.2 * median + 0.001) << show(r);
    // the GPU time is the passes' sum: their count times the bench line's mean
    EXPECT_GE(passes * std::stod(l[0].substr(6)), 100000.0 - 0.0005 * passes) << show(r);
  } else {
    EXPECT_EQ(rest.rfind("noise target not reached: median ±", 0), 0u) << show(r);
  }
}

// Out of time after the first chunks: a note on standard error with the
// interval's reach and the pass count, status 0.
TEST(BenchAuto, TimeRunsOutFirst) {
  CaseDir c;
  Result r = c.run_config(kSpinConfig, {{"RMS_BENCH", "auto"}, {"RMS_BENCH_TIME", "0.000001"},
                                        {"RMS_WARMUP", "0"}});
  // the first chunk is one pass, and the budget is gone after it
  EXPECT_EQ(expect_auto_lines(r), 1u);
  expect_device_line(r);
  // one pass: its own interval, 0 % wide; but the ten passes are missing
  EXPECT_EQ(split_device_line(r.err).rest, "noise target not reached: median ±0.00% after 1 passes\n") << show(r);

  Result few = c.run_config(kSpinConfig, {{"RMS_BENCH", "auto"}, {"RMS_BENCH_TIME", "0.3"},
                                          {"RMS_BENCH_NOISE", "0.000001"}});
  const unsigned long passes = expect_auto_lines(few);
  EXPECT_GE(passes, 2u) << show(few);
  static const std::regex note("noise target not reached: median ±[0-9]+\\.[0-9]{2}% after ([0-9]+) passes\n");
  std::smatch m;
  const std::string rest = split_device_line(few.err).rest;
  ASSERT_TRUE(std::regex_match(rest, m, note)) << show(few);
  EXPECT_EQ(std::stoul(m[1]), passes) << show(few);
}

// Only the exact word: anything else is read as a count, as before.
TEST(BenchAuto, OnlyTheExactWord) {
  const std::string dump = line("o", {3, 3, 1, 1});
  for (const char* v : {"AUTO", "auto ", " auto", "automatic"}) {
    SCOPED_TRACE(v);
    CaseDir c;
    expect_ok(c.run_config(kCountConfig, {{"RMS_BENCH", v}}), dump + dump);
  }
}

TEST(BenchAuto, ConfigsWithoutWork) {
  CaseDir c;
  expect_auto_lines(c.run_config("buffer a 16 ff\ndump a\n", {{"RMS_BENCH", "auto"}, {"RMS_BENCH_TIME", "0.2"}}));
}

// Each point of a sweep timed by the rule; the table gains the interval.
TEST(BenchAuto, Sweep) {
  CaseDir c;
  Result r = c.run_config(
      "axis G 1 2\nbuffer o 16 zero\nbuffer s 1024 zero\nstage @SHADERS@/spin.spv 0 0\npush 100\nbind o s\ndispatch $G 1 1\n",
      {{"RMS_BENCH", "auto"}, {"RMS_BENCH_TIME", "0.000001"}, {"RMS_WARMUP", "0"}});
  EXPECT_EQ(r.status, 0) << show(r);
  const std::vector<std::string> l = out_lines(r.out);
  ASSERT_EQ(l.size(), 4u) << show(r);
  static const std::regex head(" *G  status +median_us +min_us +max_us +noise +ci_low_us +ci_high_us\n");
  EXPECT_TRUE(std::regex_match(l[0], head)) << show(r);
  // one pass each: min = median = max = both ends of the interval
  static const std::regex row(" *([12])  ok +([0-9]+\\.[0-9]{3}) +\\2 +\\2 +0\\.0% +\\2 +\\2\n");
  EXPECT_TRUE(std::regex_match(l[1], row)) << show(r);
  EXPECT_TRUE(std::regex_match(l[2], row)) << show(r);
  EXPECT_EQ(l[3].rfind("fastest: G=", 0), 0u) << show(r);
  expect_device_line(r);
  const std::string rest = split_device_line(r.err).rest;
  for (const char* g : {"1", "2"})
    EXPECT_NE(rest.find(std::string("noise target not reached: median ±0.00% after 1 passes (G=") + g + ")\n"),
              std::string::npos)
        << show(r);
}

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
DeviceId llvmpipe_id() {
  static const DeviceId id = [] {
    DeviceId d;
    CaseDir c;
    c.write("run.txt", "");
    Result r = c.run({"--json", "device.json", "run.txt"}, {});
    if (r.status != 0) return d;
    const nlohmann::json doc = nlohmann::json::parse(read_bytes((c.dir() / "device.json").string()));
    d = {doc["device"]["name"], doc["device"]["vendor_id"], doc["device"]["device_id"],
         doc["device"]["driver_version"]};
    return d;
  }();
  return id;
}

std::string peak_file_name(const DeviceId& id) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "compute_bench/peak-%08x-%08x-%08x.json", id.vendor, id.device, id.driver);
  return buf;
}

// Writes a cached peak for llvmpipe under <case>/cache.
void write_peak(const CaseDir& c, const std::string& device, double copy, double fma) {
  fs::create_directories(c.dir() / "cache/compute_bench");
  std::ostringstream j;
  j << "{\"device\": \"" << device << "\", \"read_gb_per_s\": 1.5, \"write_gb_per_s\": 2.5, \"copy_gb_per_s\": "
    << copy << ", \"fma_gflop_per_s\": " << fma << "}\n";
  c.write("cache/" + peak_file_name(llvmpipe_id()), j.str());
}

const char* const kWorkConfig =
    "buffer o 16 zero\nbuffer s 1024 zero\nstage @SHADERS@/spin.spv 0 0\npush 100\nbind o s\ndispatch 1 1 1\n"
    "bytes 2000000\nflops 0x100000\nelements 1000\n";

struct Rate {
  double value;  // as printed
  std::optional<double> pct;
};

// "throughput <x> GB/s [(<p>% of peak copy)] <y> GFLOP/s [(<q>% of peak fma)] <z> Gelem/s\n"
std::optional<std::vector<Rate>> parse_throughput(const std::string& text) {
  static const std::regex shape(
      "throughput ([0-9]+\\.[0-9]{3}) GB/s(?: \\(([0-9]+\\.[0-9])% of peak copy\\))? ([0-9]+\\.[0-9]{3}) GFLOP/s"
      "(?: \\(([0-9]+\\.[0-9])% of peak fma\\))? ([0-9]+\\.[0-9]{3}) Gelem/s\n");
  std::smatch m;
  if (!std::regex_match(text, m, shape)) return std::nullopt;
  auto pct = [&](int i) { return m[i].matched ? std::optional<double>(std::stod(m[i])) : std::nullopt; };
  return std::vector<Rate>{{std::stod(m[1]), pct(2)}, {std::stod(m[3]), pct(4)}, {std::stod(m[5]), std::nullopt}};
}

// count / median µs / 1000, with the median as printed (± 0.0005) and the
// rate rounded to three decimals.
void expect_rate(double rate, double count, double median, const Result& r) {
  EXPECT_GE(rate, count / (median + 0.0005) / 1000.0 - 0.0005) << show(r);
  EXPECT_LE(rate, count / (median - 0.0005) / 1000.0 + 0.0005) << show(r);
}

TEST(Throughput, LineFromTheMedian) {
  CaseDir c;
  Result r = c.run_config(kWorkConfig, {{"RMS_BENCH", "5"}, {"RMS_BENCH_STATS", "1"},
                                        {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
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
TEST(Throughput, ShareOfCachedPeak) {
  CaseDir c;
  write_peak(c, llvmpipe_id().name, 0.5, 0.25);
  Result r = c.run_config(kWorkConfig, {{"RMS_BENCH", "3"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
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
TEST(Throughput, ForeignOrBrokenPeakIgnored) {
  for (const char* what : {"other", "broken", "zero"}) {
    SCOPED_TRACE(what);
    CaseDir c;
    if (std::string(what) == "other") write_peak(c, "Some GPU", 0.5, 0.25);
    if (std::string(what) == "zero") write_peak(c, llvmpipe_id().name, 0.0, 0.25);
    if (std::string(what) == "broken") {
      fs::create_directories(c.dir() / "cache/compute_bench");
      c.write("cache/" + peak_file_name(llvmpipe_id()), "{\"device\": ");
    }
    Result r = c.run_config(kWorkConfig, {{"RMS_BENCH", "2"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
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

TEST(Throughput, OnlyDeclaredFigures) {
  const std::vector<WorkOnlyCase> cases = {
      {"Bytes", "bytes 1000\n", "throughput [0-9]+\\.[0-9]{3} GB/s\n"},
      {"Flops", "flops 1000\n", "throughput [0-9]+\\.[0-9]{3} GFLOP/s\n"},
      {"ElementsBeforeStage", "", "throughput [0-9]+\\.[0-9]{3} Gelem/s\n"},
      {"Two", "elements 5\nbytes 0\n", "throughput 0\\.000 GB/s [0-9]+\\.[0-9]{3} Gelem/s\n"},
  };
  for (const WorkOnlyCase& k : cases) {
    SCOPED_TRACE(k.name);
    CaseDir c;
    const std::string config = (k.name == "ElementsBeforeStage" ? "elements 77\n" : "") + std::string(kSpinConfig) + k.lines;
    Result r = c.run_config(config, {{"RMS_BENCH", "2"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
    EXPECT_EQ(r.status, 0) << show(r);
    const std::vector<std::string> l = out_lines(r.out);
    ASSERT_EQ(l.size(), 2u) << show(r);
    EXPECT_TRUE(std::regex_match(l[1], std::regex(k.shape))) << show(r);
  }
}

// Without timing the lines mean nothing to the dump; a line without its
// count is a config error.
TEST(Throughput, DumpUnchangedAndErrors) {
  CaseDir c;
  const std::string dump = line("o", {3, 3, 1, 1});
  expect_ok(c.run_config(std::string(kCountConfig) + "bytes 64\nflops 1\nelements 3\n"), dump + dump);
  // no count, or one past 64 bits (2^64)
  for (const char* bad : {"bytes", "flops", "elements", "bytes 18446744073709551616"}) {
    SCOPED_TRACE(bad);
    expect_early_error(c.run_config(std::string(kCountConfig) + bad + "\n", {{"RMS_BENCH", "2"}}),
                       std::string("bad line: ") + bad + "\n");
  }
}

// Counts from axes: 4 bytes per workgroup; the sweep table has the column
// and the JSON the figures.
TEST(Throughput, SweepColumnsAndJson) {
  CaseDir c;
  Result r = c.run_config(
      "axis G 1 4\nbuffer o 16 zero\nbuffer s 1024 zero\nstage @SHADERS@/spin.spv 0 0\npush 100\nbind o s\ndispatch $G 1 1\n"
      "bytes {$G * 4000}\n",
      {{"RMS_BENCH", "3"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
  // the table of the run that wrote no JSON
  EXPECT_EQ(r.status, 0) << show(r);
  std::vector<std::string> l = out_lines(r.out);
  ASSERT_EQ(l.size(), 4u) << show(r);
  EXPECT_TRUE(std::regex_match(l[0], std::regex(" *G  status +median_us +min_us +max_us +noise +GB/s\n"))) << show(r);
  static const std::regex row(" *([14])  ok +([0-9]+\\.[0-9]{3}) +[0-9.]+ +[0-9.]+ +[0-9.]+% +([0-9]+\\.[0-9]{3})\n");
  for (int i = 1; i <= 2; ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l[i], m, row)) << show(r);
    expect_rate(std::stod(m[3]), 4000.0 * std::stod(m[1]), std::stod(m[2]), r);
  }

  Result j = c.run({"--json", "out.json", "run.txt"}, {{"RMS_BENCH", "3"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
  EXPECT_EQ(j.status, 0) << show(j);
  const nlohmann::json doc = nlohmann::json::parse(read_bytes((c.dir() / "out.json").string()));
  ASSERT_EQ(doc["points"].size(), 2u);
  for (const auto& p : doc["points"]) {
    const double g = p["axes"]["G"].get<double>();
    EXPECT_EQ(p["throughput"]["bytes"], 4000 * g);
    EXPECT_NEAR(p["throughput"]["gb_per_s"].get<double>(), 4000 * g / p["timing"]["median"].get<double>() / 1000.0,
                1e-9);
    EXPECT_FALSE(p["throughput"].contains("flops"));
  }
}

// ---------------------------------------------------------------------------
// RMS_BENCH_COLD=1: a flush dispatch before every timed pass, outside its
// timestamps; the scratch buffer capped at the device's limits.

TEST(BenchCold, FlushBeforeEveryPass) {
  const std::vector<Env> envs = {
      {{"RMS_BENCH", "4"}, {"RMS_BENCH_COLD", "1"}, {"RMS_BENCH_STATS", "1"}, {"RMS_FLUSH_BYTES", "65536"}},
      // at least one vec4 of scratch
      {{"RMS_BENCH", "4"}, {"RMS_BENCH_COLD", "1"}, {"RMS_BENCH_STATS", "1"}, {"RMS_FLUSH_BYTES", "1"}},
      // a terabyte: cut to the device's storage buffer range
      {{"RMS_BENCH", "4"}, {"RMS_BENCH_COLD", "1"}, {"RMS_BENCH_STATS", "1"}, {"RMS_FLUSH_BYTES", "0x10000000000"}},
  };
  for (const Env& env : envs) {
    SCOPED_TRACE("RMS_FLUSH_BYTES=" + *env.at("RMS_FLUSH_BYTES"));
    CaseDir c;
    Result r = c.run_config(kCountConfig, env);
    EXPECT_EQ(r.status, 0) << show(r);
    expect_device_line(r);
    EXPECT_EQ(split_device_line(r.err).rest, "") << show(r);
    const std::vector<std::string> l = out_lines(r.out);
    ASSERT_EQ(l.size(), 2u) << show(r);
    EXPECT_TRUE(is_bench_line(l[0])) << show(r);
    const auto st = parse_stats_line(l[1]);
    ASSERT_TRUE(st) << show(r);
    EXPECT_EQ(st->passes, 4u) << show(r);
  }
  // without statistics the bench line alone; with auto its three lines
  CaseDir c;
  expect_bench_line(c.run_config(kCountConfig, {{"RMS_BENCH", "3"}, {"RMS_BENCH_COLD", "1"},
                                                {"RMS_FLUSH_BYTES", "4096"}}));
  expect_auto_lines(c.run_config(kCountConfig, {{"RMS_BENCH", "auto"}, {"RMS_BENCH_COLD", "1"},
                                                {"RMS_FLUSH_BYTES", "4096"}, {"RMS_BENCH_TIME", "0.2"}}));
}

// Cold without a benchmark, or other values than 1: as without it.
TEST(BenchCold, OnlyWithABenchmark) {
  CaseDir c;
  const std::string dump = line("o", {3, 3, 1, 1});
  expect_ok(c.run_config(kCountConfig, {{"RMS_BENCH_COLD", "1"}}), dump + dump);
  expect_bench_line(c.run_config(kCountConfig, {{"RMS_BENCH", "3"}, {"RMS_BENCH_COLD", "yes"}}));
}

// ---------------------------------------------------------------------------
// compute_bench peak: the built-in kernels, a line of four figures, kept
// per device under $XDG_CACHE_HOME/compute_bench/.

TEST(Peak, MeasuresAndKeeps) {
  CaseDir c;
  const Env env = {{"RMS_PEAK_BYTES", "65536"}, {"RMS_BENCH_TIME", "0.2"}, {"RMS_WARMUP", "0"},
                   {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}};
  Result r = c.run({"peak"}, env);
  EXPECT_EQ(r.status, 0) << show(r);
  static const std::regex shape("peak read ([0-9]+\\.[0-9]{3}) GB/s write ([0-9]+\\.[0-9]{3}) GB/s "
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
  Result w = c.run_config(kWorkConfig, {{"RMS_BENCH", "2"}, {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
  const std::vector<std::string> l = out_lines(w.out);
  ASSERT_EQ(l.size(), 2u) << show(w);
  const auto rates = parse_throughput(l[1]);
  ASSERT_TRUE(rates && (*rates)[0].pct && (*rates)[1].pct) << show(w);
}

TEST(Peak, NoCacheDirectory) {
  CaseDir c;
  Result r = c.run({"peak"}, {{"RMS_PEAK_BYTES", "65536"}, {"RMS_BENCH_TIME", "0.05"}, {"RMS_WARMUP", "0"},
                              {"XDG_CACHE_HOME", "relative/dir"}, {"HOME", std::nullopt}});
  EXPECT_EQ(r.status, 1) << show(r);
  EXPECT_EQ(r.out.rfind("peak read ", 0), 0u) << show(r);
  const std::string rest = split_device_line(r.err).rest;
  const std::string msg = "no cache directory: neither XDG_CACHE_HOME nor HOME is an absolute path\n";
  ASSERT_GE(rest.size(), msg.size()) << show(r);
  EXPECT_EQ(rest.substr(rest.size() - msg.size()), msg) << show(r);
}

TEST(Peak, TakesNoRunOptions) {
  CaseDir c;
  expect_early_error(c.run({"-a", "N=1", "peak"}),
                     std::string("usage: ") + kProgram + " [-a NAME=v1,v2,...]... [--json <file>] <config.txt|caps>\n");
}

// ---------------------------------------------------------------------------
// compute_bench compare: two --json documents point by point; no device.

// A --json document with points {axes, status, timing.times}.
struct JPoint {
  std::string axes;   // JSON object text
  std::string status;
  std::vector<double> times;
};

std::string results_json(const std::vector<JPoint>& points) {
  std::ostringstream s;
  s << "{\"schema\": 1, \"tool\": \"compute_bench\", \"version\": \"0.1.0\", \"extra\": [1, 2], \"points\": [";
  for (size_t i = 0; i < points.size(); ++i) {
    const JPoint& p = points[i];
    s << (i ? ", " : "") << "{\"axes\": " << p.axes << ", \"status\": \"" << p.status << "\"";
    if (p.status == "ok") {
      s << ", \"timing\": {\"passes\": " << p.times.size() << ", \"unknown\": true, \"times\": [";
      for (size_t k = 0; k < p.times.size(); ++k) s << (k ? ", " : "") << p.times[k];
      s << "]}";
    } else {
      s << ", \"reason\": \"too big\"";
    }
    s << "}";
  }
  s << "]}\n";
  return s.str();
}

std::vector<double> steps(size_t n, double from, double step) {
  std::vector<double> v;
  for (size_t i = 0; i < n; ++i) v.push_back(from + step * static_cast<double>(i));
  return v;
}

// compare's own runs: no device line, nothing but the table or one line.
Result compare(const CaseDir& c, std::vector<std::string> args) {
  args.insert(args.begin(), "compare");
  return c.run(args);
}

TEST(Compare, TableOfVerdicts) {
  CaseDir c;
  // N=64: 100..119 against 80..99, medians 109.5 and 89.5, no overlap;
  // N=128: the same times; N=256 and N=512 in one file each; N=8 refused
  // in the new file; N=16 only 4 passes.
  c.write("base.json", results_json({{"{\"N\": 64}", "ok", steps(20, 100, 1)},
                                     {"{\"N\": 128}", "ok", steps(20, 200, 0.25)},
                                     {"{\"N\": 256}", "ok", steps(5, 1, 1)},
                                     {"{\"N\": 8}", "ok", steps(5, 1, 1)},
                                     {"{\"N\": 16}", "ok", {4, 5, 6, 7}}}));
  c.write("new.json", results_json({{"{\"N\": 16}", "ok", {2, 2.5, 3, 3.5}},
                                    {"{\"N\": 8}", "refused", {}},
                                    {"{\"N\": 128}", "ok", steps(20, 200, 0.25)},
                                    {"{\"N\": 512}", "ok", steps(5, 1, 1)},
                                    {"{\"N\": 64}", "ok", steps(20, 80, 1)}}));
  Result r = compare(c, {"base.json", "new.json"});
  // 128: median of 200..204.75 is 202.375; 16: medians 5.5 and 2.75.
  // geomean of 0.817352 (89.5 / 109.5), 1 and 0.5: cbrt(0.408676) = 0.742
  EXPECT_EQ(r.out,
            "point  base median   new median   ratio  verdict\n"
            "N=64       109.500       89.500   0.817  faster\n"
            "N=128      202.375      202.375   1.000  same\n"
            "N=16         5.500        2.750   0.500  unsure (too few passes)\n"
            "only in base: N=256\n"
            "not compared: N=8 (new refused)\n"
            "only in new: N=512\n"
            "geomean 0.742 over 3 points\n")
      << show(r);
  EXPECT_EQ(r.err, "") << show(r);
  EXPECT_EQ(r.status, 0) << show(r);

  // the other way round: N=64 is slower, and the status says so
  Result back = compare(c, {"new.json", "base.json"});
  EXPECT_NE(back.out.find("N=64        89.500      109.500   1.223  slower\n"), std::string::npos) << show(back);
  EXPECT_NE(back.out.find("not compared: N=8 (base refused)\n"), std::string::npos) << show(back);
  EXPECT_EQ(back.status, 1) << show(back);
}

// 1 % slower in every pass: significant, but under the default 2 %; a
// smaller minimum effect makes it a regression.
TEST(Compare, MinimumEffect) {
  CaseDir c;
  c.write("a.json", results_json({{"{}", "ok", steps(20, 100, 0.01)}}));
  c.write("b.json", results_json({{"{}", "ok", steps(20, 101, 0.01)}}));
  // medians 100.095 and 101.095: 1.00999
  const std::string same = "point  base median   new median   ratio  verdict\n"
                           "-          100.095      101.095   1.010  same\n"
                           "geomean 1.010 over 1 point\n";
  const std::string slower = "point  base median   new median   ratio  verdict\n"
                             "-          100.095      101.095   1.010  slower\n"
                             "geomean 1.010 over 1 point\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    int status;
  };
  const std::vector<Case> cases = {
      {{"a.json", "b.json"}, same, 0},
      {{"a.json", "b.json", "--min-effect", "1.5"}, same, 0},
      {{"--min-effect", "0.5", "a.json", "b.json"}, slower, 1},
      {{"a.json", "--min-effect=0.5", "b.json"}, slower, 1},
      {{"a.json", "b.json", "--min-effect", "0"}, slower, 1},
  };
  for (const Case& k : cases) {
    std::string label;
    for (const std::string& a : k.args) label += a + " ";
    SCOPED_TRACE(label);
    Result r = compare(c, k.args);
    EXPECT_EQ(r.out, k.out) << show(r);
    EXPECT_EQ(r.err, "") << show(r);
    EXPECT_EQ(r.status, k.status) << show(r);
  }
}

// Points match by their axes, whatever the order of the names.
TEST(Compare, AxesInAnyOrder) {
  CaseDir c;
  c.write("a.json", results_json({{"{\"WG\": 64, \"N\": 1}", "ok", steps(10, 10, 1)}}));
  c.write("b.json", results_json({{"{\"N\": 1, \"WG\": 64}", "ok", steps(10, 10, 1)}}));
  Result r = compare(c, {"a.json", "b.json"});
  // medians 14.5; ranks 2 and 9 (11 and 18) are not within 2 % of 14.5
  EXPECT_EQ(r.out,
            "point      base median   new median   ratio  verdict\n"
            "WG=64,N=1       14.500       14.500   1.000  unsure (overlapping spread)\n"
            "geomean 1.000 over 1 point\n")
      << show(r);
  EXPECT_EQ(r.status, 0) << show(r);
}

// Unreadable input: one line, status 2 (1 means a slower point).
TEST(Compare, Trouble) {
  CaseDir c;
  c.write("ok.json", results_json({{"{}", "ok", {1, 2, 3}}}));
  c.write("text.json", "bench 12.000\n");
  c.write("schema2.json", "{\"schema\": 2, \"points\": []}");
  c.write("noschema.json", "{\"points\": []}");
  c.write("tool.json", "{\"schema\": 1, \"tool\": \"backend_check\", \"points\": []}");
  c.write("nopoints.json", "{\"schema\": 1}");
  c.write("noaxes.json", "{\"schema\": 1, \"points\": [{\"status\": \"ok\"}]}");
  c.write("badtime.json", "{\"schema\": 1, \"points\": [{\"axes\": {}, \"status\": \"ok\", \"timing\": {\"times\": [1, -2]}}]}");
  c.write("array.json", "[1, 2]");
  c.write("huge.json", "{\"schema\": 1, \"points\": [{\"axes\": {}, \"status\": \"ok\", \"timing\": {\"times\": [1e999]}}]}");
  fs::create_directory(c.dir() / "dir.json");
  const std::string usage = std::string("usage: ") + kProgram +
                            " compare <base.json> <new.json> [--min-effect <percent>]\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"missing.json", "ok.json"}, "compare: cannot open missing.json\n"},
      {{"ok.json", "dir.json"}, "compare: cannot open dir.json\n"},
      // "bench 12.000": no JSON value starts with 'b', the first byte
      {{"text.json", "ok.json"}, "compare: text.json: not JSON (byte 1)\n"},
      {{"ok.json", "schema2.json"}, "compare: schema2.json: schema 2 is not the schema 1 this program reads\n"},
      {{"noschema.json", "ok.json"}, "compare: noschema.json: not a compute_bench result (no schema)\n"},
      // past a double's range: nlohmann's own words after ours
      {{"ok.json", "huge.json"},
       "compare: huge.json: not JSON we can read ([json.exception.out_of_range.406] number overflow parsing '1e999')\n"},
      {{"array.json", "ok.json"}, "compare: array.json: not a compute_bench result (no schema)\n"},
      {{"tool.json", "ok.json"}, "compare: tool.json: a result of \"backend_check\", not of compute_bench\n"},
      {{"nopoints.json", "ok.json"}, "compare: nopoints.json: no points array\n"},
      {{"noaxes.json", "ok.json"}, "compare: noaxes.json: point 1: needs an axes object and a status\n"},
      {{"badtime.json", "ok.json"}, "compare: badtime.json: point 1: a pass time that is not a number of µs: -2\n"},
      {{}, usage},
      {{"ok.json"}, usage},
      {{"ok.json", "ok.json", "ok.json"}, usage},
      {{"ok.json", "ok.json", "--min-effect"}, usage},
      {{"ok.json", "ok.json", "--fast"}, usage},
      {{"ok.json", "ok.json", "--min-effect", "abc"}, "compare: --min-effect takes a percentage below 100, not abc\n"},
      {{"ok.json", "ok.json", "--min-effect=-1"}, "compare: --min-effect takes a percentage below 100, not -1\n"},
      {{"ok.json", "ok.json", "--min-effect", "100"}, "compare: --min-effect takes a percentage below 100, not 100\n"},
  };
  for (const Case& k : cases) {
    std::string label;
    for (const std::string& a : k.args) label += a + " ";
    SCOPED_TRACE(label);
    Result r = compare(c, k.args);
    EXPECT_EQ(r.out, "") << show(r);
    EXPECT_EQ(r.err, k.err) << show(r);
    EXPECT_EQ(r.status, 2) << show(r);
  }
}

// --help anywhere among compare's arguments: the usage line, status 0.
TEST(Compare, Help) {
  CaseDir c;
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"},
                                               std::vector<std::string>{"a.json", "-h", "b.json"}}) {
    Result r = compare(c, args);
    EXPECT_EQ(r.out, std::string("usage: ") + kProgram +
                         " compare <base.json> <new.json> [--min-effect <percent>]\n"
                         "The verdicts, the table and the exit status: see compute_bench(1).\n") << show(r);
    EXPECT_EQ(r.err, "") << show(r);
    EXPECT_EQ(r.status, 0) << show(r);
  }
}

// A real run's document against itself: every point compared, none slower.
TEST(Compare, RealRunAgainstItself) {
  CaseDir c;
  c.write("run.txt", c.subst("axis G 1 2\nbuffer o 16 zero\nbuffer s 1024 zero\nstage @SHADERS@/spin.spv 0 0\npush 100\nbind o s\n"
                             "dispatch $G 1 1\n"));
  Result j = c.run({"--json", "a.json", "run.txt"}, {{"RMS_BENCH", "20"}});
  ASSERT_EQ(j.status, 0) << show(j);
  Result r = compare(c, {"a.json", "a.json"});
  EXPECT_EQ(r.status, 0) << show(r);
  const std::vector<std::string> l = out_lines(r.out);
  ASSERT_EQ(l.size(), 4u) << show(r);
  // the same times: ratio 1; same or unsure as the spread allows
  static const std::regex row("G=[12] +([0-9]+\\.[0-9]{3}) +\\1 +1\\.000  (same|unsure \\(overlapping spread\\))\n");
  EXPECT_TRUE(std::regex_match(l[1], row)) << show(r);
  EXPECT_TRUE(std::regex_match(l[2], row)) << show(r);
  EXPECT_EQ(l[3], "geomean 1.000 over 2 points\n") << show(r);
}

// ---------------------------------------------------------------------------
// The validation layer really runs: a stage whose shader reads two push
// words but gets a 4-byte range is reported. Only under --validation-layer.

TEST(ValidationLayer, ReportsPushRangeTooSmall) {
  if (!g_validation) GTEST_SKIP() << "needs --validation-layer";
  CaseDir c;
  c.layer_may_report = true;
  // compute_bench itself refuses this stage; the build without its shader
  // checks hands it to the driver.
  c.program = kUnchecked;
  Result r = c.run_config("buffer o 16 zero\nstage @SHADERS@/push_overrun.spv 0 0\npush 1\nbind o\ndump o\n");
  EXPECT_TRUE(has_validation_message(r.validation))
      << "the validation layer did not report; is VK_LAYER_KHRONOS_validation installed?\n" << show(r);
  // The log file keeps the layer out of the program's own streams.
  expect_ok(r, line("o", {0, 0, 0, 0}));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--validation-layer") == 0) {
      g_validation = true;
    } else {
      std::fprintf(stderr, "unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
