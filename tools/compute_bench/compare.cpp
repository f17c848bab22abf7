// compute_bench compare <base.json> <new.json> [--min-effect <percent>]
// [--markdown <file>]: two --json results point by point, each with a
// verdict a CI job can act on. Exit status 1 when any point is slower, 2
// when a file cannot be read or written.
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
    return std::string("usage: ") + argv0 +
           " compare <base.json> <new.json> [--min-effect <percent>] [--markdown <file>]";
}

struct CompareArgs {
    std::vector<std::string> files;
    double min_effect = 2.0;  // percent
    std::string markdown;     // the table again, as Markdown
};

// Nothing when the arguments are good, otherwise how compare ends: after
// --help, or with the usage line or a bad value as its error.
static std::optional<Outcome> compare_args(int argc, char** argv, const char* argv0,
                                           CompareArgs& args)
{
    bool unknown_option = false;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        std::optional<std::string> value;
        if (a == "--help" || a == "-h") {
            std::printf("%s\nThe verdicts, the table and the exit status: see compute_bench(1).\n",
                        usage(argv0).c_str());
            return Outcome{};
        }
        if (a == "--min-effect" && i + 1 < argc)
            value = argv[++i];
        else if (a.rfind("--min-effect=", 0) == 0)
            value = a.substr(13);
        else if (a == "--markdown" && i + 1 < argc && argv[i + 1][0] != '\0')
            args.markdown = argv[++i];
        else if (a.rfind("--markdown=", 0) == 0 && a.size() > 11)
            args.markdown = a.substr(11);
        else if (a.size() > 1 && a[0] == '-')
            unknown_option = true;
        else
            args.files.push_back(a);
        if (value) {
            std::optional<double> pct = min_effect_value(value->c_str());
            if (!pct)
                return failed({"compare: --min-effect takes a percentage below 100, not " +
                               printable(*value)},
                              2);
            args.min_effect = *pct;
        }
    }
    if (unknown_option || args.files.size() != 2)
        return failed({usage(argv0)}, 2);
    return std::nullopt;
}

Outcome compare_command(int argc, char** argv, const char* argv0)
{
    CompareArgs args;
    if (std::optional<Outcome> end = compare_args(argc, argv, argv0, args))
        return *end;
    std::string error;
    const std::vector<ResultPoint> base = read_results(args.files[0], error);
    std::vector<ResultPoint> now;
    if (error.empty())
        now = read_results(args.files[1], error);
    if (!error.empty())
        return failed({"compare: " + error}, 2);
    const Comparison cmp = compare_points(base, now, args.min_effect / 100.0);
    print_comparison(cmp);
    if (!args.markdown.empty()) {
        const base::Status st = write_text(args.markdown, compare_markdown(cmp));
        if (!st)
            return failed({"compare: " + st.error->message}, 2);
    }
    for (const CompareRow& r : cmp.rows)
        if (r.v.word == "slower")
            return {1, {}};
    return {};
}
