// compute_bench compare: --json results point by point, each with a verdict
// a CI job can act on. Runs per side (the run is the unit), or the points of
// one run along one axis (--by); --markdown writes the table again. Exit
// status 1 when any point is slower, 2 when a file cannot be read or
// written, or no point could be compared.
#include "commands.h"

#include "base/text.h"
#include "report/compare.h"
#include "report/exports.h"
#include "report/results_reader.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace base;
using namespace report;

static std::string usage(const char* argv0)
{
    const std::string p = argv0;
    return "usage: " + p +
           " compare <base.json> <new.json> [--min-effect <percent>] [--floor <percent>] "
           "[--markdown <file>]\n" +
           "       " + p +
           " compare <base.json>... -- <new.json>... [--min-effect <percent>] [--floor "
           "<percent>] [--markdown <file>]\n" +
           "       " + p +
           " compare <run.json> --by NAME [--base VALUE] [--min-effect <percent>] [--markdown "
           "<file>]";
}

struct CompareArgs {
    std::vector<std::string> base;  // or the one document of --by
    std::vector<std::string> now;
    bool split = false;           // "--" seen
    double min_effect = 2.0;      // percent
    std::optional<double> floor;  // percent
    std::optional<std::string> by;
    std::optional<std::string> base_value;
    std::string markdown;  // the table again, as Markdown
};

// The value of option `name` at argv[i] (--name v or --name=v), advancing i.
static std::optional<std::string> option_value(int argc, char** argv, int& i,
                                               const std::string& name)
{
    const std::string a = argv[i];
    if (a == name && i + 1 < argc)
        return std::string(argv[++i]);
    if (a.rfind(name + "=", 0) == 0)
        return a.substr(name.size() + 1);
    return std::nullopt;
}

// A percentage option's value, or the line that refuses it.
static std::optional<std::string> percent_option(const std::string& name, const std::string& v,
                                                 std::optional<double>& out)
{
    out = name == "--floor" ? floor_value(v.c_str()) : min_effect_value(v.c_str());
    if (out)
        return std::nullopt;
    return "compare: " + name +
           (name == "--floor" ? " takes a positive percentage, not "
                              : " takes a percentage below 100, not ") +
           printable(v);
}

// Nothing when the arguments are good, otherwise how compare ends: after
// --help, or with the usage line or a bad value as its error.
static std::optional<Outcome> compare_args(int argc, char** argv, const char* argv0,
                                           CompareArgs& args)
{
    bool bad = false;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("%s\nThe verdicts, the table and the exit status: see compute_bench(1).\n",
                        usage(argv0).c_str());
            return Outcome{};
        }
        if (a == "--") {
            bad = bad || args.split;
            args.split = true;
            continue;
        }
        std::optional<std::string> v;
        for (const char* name : {"--min-effect", "--floor"}) {
            if (!(v = option_value(argc, argv, i, name)))
                continue;
            std::optional<double> pct;
            if (std::optional<std::string> refusal = percent_option(name, *v, pct))
                return failed({*refusal}, 2);
            if (std::string(name) == "--floor")
                args.floor = *pct;
            else
                args.min_effect = *pct;
            break;
        }
        if (v)
            continue;
        if ((v = option_value(argc, argv, i, "--markdown"))) {
            bad = bad || v->empty();
            args.markdown = *v;
        } else if ((v = option_value(argc, argv, i, "--by"))) {
            args.by = v;
        } else if ((v = option_value(argc, argv, i, "--base")))
            args.base_value = v;
        else if (a.size() > 1 && a[0] == '-')
            bad = true;
        else
            (args.split ? args.now : args.base).push_back(a);
    }
    if (args.by)
        bad = bad || args.split || args.floor || args.base.size() != 1;
    else
        bad = bad || args.base_value || args.base.empty() || args.split != !args.now.empty() ||
              (!args.split && args.base.size() != 2);
    if (bad)
        return failed({usage(argv0).substr(0, usage(argv0).find('\n'))}, 2);
    if (!args.by && !args.split) {
        args.now.push_back(args.base.back());
        args.base.pop_back();
    }
    return std::nullopt;
}

// Every document of one side; false with `error` set at the first fault.
static bool read_side(const std::vector<std::string>& files,
                      std::vector<std::vector<ResultPoint>>& runs, std::string& error)
{
    for (const std::string& f : files) {
        runs.push_back(read_results(f, error));
        if (!error.empty())
            return false;
    }
    return true;
}

// The comparison the arguments ask for, or the error that ends compare.
static std::optional<Comparison> comparison(const CompareArgs& args, std::string& error)
{
    const double effect = args.min_effect / 100.0;
    if (args.by) {
        const ResultDoc doc = read_document(args.base[0], error);
        if (!error.empty())
            return std::nullopt;
        Comparison cmp = compare_along(doc, *args.by, args.base_value, effect, error);
        if (!error.empty())
            return std::nullopt;
        return cmp;
    }
    std::vector<std::vector<ResultPoint>> base, now;
    if (!read_side(args.base, base, error) || !read_side(args.now, now, error))
        return std::nullopt;
    std::optional<double> floor;
    if (args.floor)
        floor = *args.floor / 100.0;
    return compare_runs(base, now, effect, floor);
}

Outcome compare_command(int argc, char** argv, const char* argv0)
{
    CompareArgs args;
    if (std::optional<Outcome> end = compare_args(argc, argv, argv0, args))
        return *end;
    std::string error;
    const std::optional<Comparison> cmp = comparison(args, error);
    if (!cmp)
        return failed({"compare: " + error}, 2);
    if (cmp->rows.empty()) {
        for (const std::string& s : cmp->notes)
            std::printf("%s\n", s.c_str());
        return failed({"compare: no point is ok and timed on both sides"}, 2);
    }
    print_comparison(*cmp);
    if (!args.markdown.empty()) {
        const base::Status st = write_text(args.markdown, compare_markdown(*cmp));
        if (!st)
            return failed({"compare: " + st.error->message}, 2);
    }
    for (const CompareRow& r : cmp->rows)
        if (r.v.word == "slower")
            return {1, {}};
    return {};
}
