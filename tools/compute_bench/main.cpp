// compute_bench: run compute shaders (SPIR-V, or GLSL and HLSL compiled in
// the process) from a small run config and print the buffers they write,
// time them (RMS_BENCH), or report the device's subgroup capabilities (`caps`).
// main reads the arguments and picks the subcommand; it alone prints the
// final error and picks the exit status.
#include "commands.h"
#include "help.h"

#include "base/cli.h"
#include "base/settings.h"
#include "base/text.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace base;

// The file options: each takes a file name, as the next argument or after
// "=", never empty.
static std::string* file_option(const std::string& name, RunOptions& opt)
{
    if (name == "--json")
        return &opt.json;
    if (name == "--csv")
        return &opt.csv;
    if (name == "--markdown")
        return &opt.markdown;
    return nullptr;
}

// A word that is one of the run options (with its value or not).
static bool is_run_option(const std::string& a)
{
    RunOptions none;
    return a == "-a" || file_option(a.substr(0, a.find('=')), none) != nullptr;
}

// The options before the operand: -a NAME=v1,v2,... (any number), --json,
// --csv and --markdown <file>. Returns the index of the first other
// argument, or -1 after a usage error.
static int run_options(int argc, char** argv, RunOptions& opt)
{
    int i = 1;
    while (i < argc) {
        const std::string a = argv[i];
        const size_t eq = a.find('=');
        std::string* file = file_option(a.substr(0, eq), opt);
        if (a == "-a" || (file && eq == std::string::npos)) {
            if (i + 1 >= argc || (file && argv[i + 1][0] == '\0'))
                return -1;
            (file ? *file : opt.axes.emplace_back()) = argv[i + 1];
            i += 2;
        } else if (file) {
            *file = a.substr(eq + 1);
            if (file->empty())
                return -1;
            i++;
        } else {
            break;
        }
    }
    return i;
}

// A run option after the config (rest: argv[0], the operand and what
// follows, then null): the order, not the option, is wrong. "" for none.
static std::string late_option(const std::vector<char*>& rest)
{
    if (rest.size() < 4 || rest[1][0] == '-' || std::strcmp(rest[1], "caps") == 0 ||
        std::strcmp(rest[1], "peak") == 0 || std::strcmp(rest[1], "devices") == 0)
        return "";
    for (size_t i = 2; i + 1 < rest.size(); i++)
        if (is_run_option(rest[i]))
            return "options go before the config: " + printable(rest[i]) + " after " +
                   printable(rest[1]);
    return "";
}

// compute_bench plot ...: the figures are drawn by a Python program that is
// installed beside this one; it gets the arguments after the word.
static Outcome plot_command(char** args)
{
    std::string exe(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    exe.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const std::string plot = exe.substr(0, exe.rfind('/') + 1) + "compute_bench_plot";
    std::vector<char*> argv{const_cast<char*>(plot.c_str())};
    for (char** a = args; *a; ++a)
        argv.push_back(*a);
    argv.push_back(nullptr);
    execv(plot.c_str(), argv.data());
    const int err = errno;
    return failed({"plot: cannot run " + printable(plot) + ": " + std::strerror(err)});
}

// The subcommand the arguments name, or the usage error.
static Outcome dispatch(int argc, char** argv)
{
    // compare reads files, not a device, and has options of its own.
    if (argc >= 2 && std::strcmp(argv[1], "compare") == 0)
        return compare_command(argc - 2, argv + 2, argv[0]);
    if (argc >= 2 && std::strcmp(argv[1], "plot") == 0)
        return plot_command(argv + 2);
    const Cli cli{"compute_bench",
                  COMPUTE_TOOLS_VERSION,
                  "[-a NAME=v1,v2,...]... [--json <file>] [--csv <file>] [--markdown <file>] "
                  "<config.txt|caps>",
                  compute_bench_help,
                  1,
                  false};
    const char* argv0 = argc > 0 ? argv[0] : "compute_bench";
    RunOptions opt;
    const int first = run_options(argc, argv, opt);
    // What follows the run options is the operand, or --help and the like.
    std::vector<char*> rest{argc > 0 ? argv[0] : nullptr};
    for (int i = first < 0 ? argc : first; i < argc; i++)
        rest.push_back(argv[i]);
    rest.push_back(nullptr);
    if (first >= 0) {
        const std::string late = late_option(rest);
        if (!late.empty()) {
            print_usage(stderr, argv0, cli);
            return failed({late});
        }
    }
    const int option = handle_options(static_cast<int>(rest.size() - 1), rest.data(), cli);
    if (option >= 0)
        return {option, {}};
    if (first < 0 || rest.size() != 3) {
        print_usage(stderr, argv0, cli);
        return {1, {}};
    }
    const std::string word = rest[1];
    if (word == "caps" || word == "peak" || word == "devices") {
        // caps, peak and devices take no run options.
        if (first > 1) {
            print_usage(stderr, argv0, cli);
            return {1, {}};
        }
        if (word == "caps")
            return caps_command();
        if (word == "devices")
            return devices_command();
    }
    // A variable's malformed value is found before any device work.
    const SettingsCheck env = check_settings(settings());
    if (!env.error.empty())
        return failed({env.error});
    if (std::strcmp(rest[1], "peak") == 0)
        return peak_command();
    for (const std::string& note : env.notes)
        std::fprintf(stderr, "%s\n", note.c_str());
    return run_config_file(rest[1], opt);
}

int main(int argc, char** argv)
{
    const Outcome end = dispatch(argc, argv);
    if (end.error)
        std::fprintf(stderr, "%s\n", end.error->message.c_str());
    return end.status;
}
