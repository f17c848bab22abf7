/*
 * Writes what a run prints as it goes: point headings, dump lines, timing lines and peak figures
 * on standard output, and expectation text and noise warnings on standard error. Each function
 * formats the Point, PointResult, Config or statistics it is handed and keeps no state between
 * calls. print_timing is the one function that changes its input: unless asked to keep the order,
 * it sorts the result's times in place. time_line returns its summary instead of printing it.
 */
#include "report/console.h"

#include "base/text.h"
#include "config/typed_data.h"
#include "stats/bench_stats.h"
#include "vulkan/buffers.h"

#include <algorithm>
#include <cstdio>

namespace report {

using namespace base;
using namespace stats;
using namespace config;
using namespace gpu;

void print_point_heading(const Point& pt, const PointResult& r)
{
    std::printf("# %s%s\n", point_label(pt.axes).c_str(),
                r.status == PointStatus::refused ? (" refused: " + printable(r.reason)).c_str()
                                                 : "");
}

void print_dumps(const Config& cfg, const std::map<std::string, HostBytes>& buffers)
{
    // dumps and dump_types are indexed together. A dump is printed typed only when its buffer
    // exists and it has a type; otherwise it falls back to hex words.
    for (size_t d = 0; d < cfg.dumps.size(); d++) {
        const std::string& name = cfg.dumps[d];
        auto it = buffers.find(name);
        if (it != buffers.end() && cfg.dump_types[d]) {
            std::fputs(
                typed_dump_line(name, *cfg.dump_types[d], it->second.data, it->second.size).c_str(),
                stdout);
            continue;
        }
        std::printf("%s", name.c_str());
        // An undeclared name has no buffer; it prints alone.
        if (it != buffers.end()) {
            const uint32_t* words = reinterpret_cast<const uint32_t*>(it->second.data);
            // Only whole 4-byte words are printed. A size of 10 prints 2 words and drops the last
            // 2 bytes.
            for (uint64_t i = 0; i < it->second.size / 4; i++)
                std::printf(" %08x", words[i]);
        }
        std::printf("\n");
    }
}

// Text with a buffer name from the config, each line made printable.
static std::string printable_lines(const std::string& text)
{
    std::string out;
    // Each line goes through printable and ends with a newline. A trailing newline in the text
    // adds no empty line, and "a\nb" becomes "a\nb\n".
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        out += printable(text.substr(start, nl - start)) + "\n";
        start = nl + 1;
    }
    return out;
}

void print_expectations(const Point& pt, const PointResult& r, bool sweep)
{
    if (pt.cfg.expects.empty())
        return;
    // The heading goes to standard error with the expectations, so it stays next to them.
    if (sweep)
        std::fprintf(stderr, "# %s\n", point_label(pt.axes).c_str());
    for (const ExpectResult& e : r.expectations)
        std::fputs(printable_lines(e.text).c_str(), stderr);
}

void note_noise(const PointAxes& axes, const MedianCi& ci)
{
    const std::string where = axes.empty() ? "" : " (" + point_label(axes) + ")";
    std::fprintf(stderr, "noise target not reached: median ±%.2f%% after %zu passes%s\n",
                 ci_half_width_pct(ci), ci.passes, where.c_str());
}

void note_sweep_noise(const std::vector<Point>& points, const std::vector<PointResult>& res)
{
    for (size_t i = 0; i < points.size(); i++)
        if (res[i].autom && !res[i].reached && !res[i].dropped)
            note_noise(points[i].axes, res[i].ci);
}

void print_timing(const Work& work, PointResult& r, double mean, bool stats, const Peak& peak,
                  bool keep_order)
{
    std::printf("bench %.3f\n", mean);
    std::vector<double> copy;
    if (keep_order)
        copy = r.times;
    // With keep_order, the copy is sorted and r.times keeps pass order. Otherwise r.times itself
    // is left sorted for later readers.
    std::vector<double>& sorted = keep_order ? copy : r.times;
    std::sort(sorted.begin(), sorted.end());
    if (stats)
        std::fputs(stats_line(bench_stats_sorted(sorted)).c_str(), stdout);
    // median_ci_sorted relies on the sort just done.
    const MedianCi ci = median_ci_sorted(sorted);
    if (r.autom) {
        std::printf("ci %.3f %.3f\n", ci.low, ci.high);
        if (!r.reached)
            note_noise({}, ci);
    }
    // Throughput uses the median, while the bench line shows the mean.
    if (work.any())
        std::fputs(throughput_line(work, ci.median, peak).c_str(), stdout);
}

void note_kernel_noise(const char* what, const MedianCi& ci)
{
    std::fprintf(stderr, "noise target not reached: median ±%.2f%% after %zu passes (%s)\n",
                 ci_half_width_pct(ci), ci.passes, what);
}

void print_peak(const Peak& p)
{
    std::printf("peak read %.3f GB/s write %.3f GB/s copy %.3f GB/s fma %.3f GFLOP/s\n", p.read,
                p.write, p.copy, p.fma);
    std::fflush(stdout);
}

std::string time_line(const PhaseSeconds& phases, const std::vector<PointResult>& res)
{
    const double total = total_of(phases);
    double gpu = 0.0;
    for (const PointResult& r : res)
        gpu += r.phases.gpu_timed;
    // A zero total gives every share 0, so other reads 100 %. For example, a total of 10 s with
    // GPU 6, warm-up 1, pipelines 0.5 and initialisation 0.5 gives 60, 10, 5, 5 and an other share
    // of 20.
    auto pct = [total](double s) { return total > 0.0 ? 100.0 * s / total : 0.0; };
    const double shares[4] = {pct(gpu), pct(phases[size_t(Phase::warmup)]),
                              pct(phases[size_t(Phase::pipelines)]),
                              pct(phases[size_t(Phase::initialisation)])};
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "time: %.3f s, GPU timed %.1f %%, warm-up %.1f %%, pipelines %.1f %%, "
                  "initialisation %.1f %%, other %.1f %%\n",
                  total, shares[0], shares[1], shares[2], shares[3],
                  100.0 - shares[0] - shares[1] - shares[2] - shares[3]);
    return buf;
}

}  // namespace report
