/*
 * Builds and prints the text table of a timed sweep. print_table first works out which optional
 * columns any point needs (the auto-mode interval, the declared rates, and, on request, the
 * pipeline statistics). It then builds a header row and one row per point, and print_rows pads
 * every column to its widest cell before print_fastest names the point with the lowest median. A
 * point that gave no figures carries its reason instead, so its row is shorter than the header.
 * pipeline_cells names a point's statistics the same way for the table and for the single pipeline
 * line.
 */
#include "report/table.h"

#include "base/text.h"
#include "config/throughput.h"
#include "stats/bench_stats.h"
#include "stats/median_ci.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>

namespace report {

using namespace base;
using namespace stats;
using namespace config;

namespace {

using Row = std::vector<std::string>;

// The columns past the fixed ones: auto mode's interval and the declared
// rates, when any point has them.
struct Extras {
    // True when any result ran in auto mode; that adds the ci_low_us and ci_high_us columns to
    // every row.
    bool autom = false;
    // The union of every point's has_* flags: a rate column appears when at least one point
    // declares that kind of work.
    Work declared;
    std::vector<std::string> stats;  // pipeline statistics' columns
};

}  // namespace

// Three decimals, so 12.34567 prints as "12.346".
static std::string fixed3(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    return buf;
}

// A statistic's column: its name in lower case with `_` for blanks, after
// the stage (`s1_`) when the config has several, and the executable
// (`e1_`) when a pipeline has several.
static std::string stat_column(size_t stage, size_t stages, size_t exe, size_t exes,
                               const std::string& name)
{
    // Indices come from pipeline_cells and start at 0, so with two stages and one executable,
    // stage 0's "Shader Invocations" becomes "s0_shader_invocations".
    std::string col;
    if (stages > 1)
        col += "s" + std::to_string(stage) + "_";
    if (exes > 1)
        col += "e" + std::to_string(exe) + "_";
    for (char ch : name)
        col += ch == ' ' || ch == '\t'
                   ? '_'
                   : static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return col;
}

// `kind` picks which value field is shown: 'b' gives yes/no, 'i' signed, 'f' %g, and any other
// kind unsigned.
static std::string stat_cell(const gpu::Statistic& s)
{
    char buf[64];
    switch (s.kind) {
    case 'b': return s.b ? "yes" : "no";
    case 'i': std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(s.i)); return buf;
    case 'f': std::snprintf(buf, sizeof buf, "%g", s.f); return buf;
    default:
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(s.u));
        return buf;
    }
}

// Walks stages, then executables, then statistics, in the order the result holds them. The
// prefixes use this point's own counts, so a point with one stage gets no "s" prefix even when
// another point has several.
std::vector<std::pair<std::string, std::string>> pipeline_cells(const PointResult& r)
{
    std::vector<std::pair<std::string, std::string>> cells;
    for (size_t i = 0; i < r.pipelines.size(); i++)
        for (size_t e = 0; e < r.pipelines[i].size(); e++)
            for (const gpu::Statistic& s : r.pipelines[i][e].statistics)
                cells.emplace_back(
                    stat_column(i, r.pipelines.size(), e, r.pipelines[i].size(), s.name),
                    stat_cell(s));
    return cells;
}

// A point's statistics by column.
static std::map<std::string, std::string> stat_cells(const PointResult& r)
{
    // A column that comes twice keeps its last cell.
    std::map<std::string, std::string> cells;
    for (const auto& [col, cell] : pipeline_cells(r))
        cells[col] = cell;
    return cells;
}

// Every point's statistics' columns, in the order they first come.
static std::vector<std::string> stat_columns(const std::vector<PointResult>& res)
{
    // The linear search keeps first-seen order across points, so the header follows the order in
    // which the statistics first appear.
    std::vector<std::string> cols;
    for (const PointResult& r : res)
        for (const auto& cell : pipeline_cells(r))
            if (std::find(cols.begin(), cols.end(), cell.first) == cols.end())
                cols.push_back(cell.first);
    return cols;
}

// Prints nothing at all for a point without statistics, rather than a bare "pipeline".
void print_pipeline_line(const PointResult& r)
{
    const std::vector<std::pair<std::string, std::string>> cells = pipeline_cells(r);
    if (cells.empty())
        return;
    std::string line = "pipeline";
    for (const auto& [col, cell] : cells)
        line += " " + col + " " + cell;
    std::printf("%s\n", line.c_str());
}

// `res` is indexed in step with `points`, so it needs at least as many entries.
static Extras extras_of(const std::vector<Point>& points, const std::vector<PointResult>& res)
{
    Extras x;
    for (size_t i = 0; i < points.size(); i++) {
        x.autom = x.autom || res[i].autom;
        const Work& w = points[i].cfg.work;
        x.declared.has_bytes = x.declared.has_bytes || w.has_bytes;
        x.declared.has_flops = x.declared.has_flops || w.has_flops;
        x.declared.has_elements = x.declared.has_elements || w.has_elements;
    }
    return x;
}

// The order here must match what point_row and add_figures push: axes, status, the five fixed
// figures, interval, rates, statistics.
static Row head_row(const Sweep& sw, const Extras& x)
{
    Row head;
    for (const Axis& a : sw.axes)
        head.push_back(a.name);
    for (const char* h : {"status", "median_us", "min_us", "max_us", "noise"})
        head.push_back(h);
    if (x.autom)
        for (const char* h : {"ci_low_us", "ci_high_us"})
            head.push_back(h);
    if (x.declared.has_bytes)
        head.push_back("GB/s");
    if (x.declared.has_flops)
        head.push_back("GFLOP/s");
    if (x.declared.has_elements)
        head.push_back("Gelem/s");
    for (const std::string& c : x.stats)
        head.push_back(c);
    return head;
}

// A timed point's figures: the statistics, the interval and the rates.
static void add_figures(Row& row, const Work& w, const PointResult& r, const Extras& x)
{
    // Median, min, max and noise come from bench_stats; a noise of 2.34 prints as "2.3%".
    BenchStats st = bench_stats(r.times);
    char noise[32];
    std::snprintf(noise, sizeof noise, "%.1f%%", st.noise);
    for (const std::string& cell :
         {fixed3(st.median), fixed3(st.min), fixed3(st.max), std::string(noise)})
        row.push_back(cell);
    // The interval is computed even without its columns, because its median drives the rates.
    const MedianCi ci = median_ci(r.times);
    if (x.autom) {
        row.push_back(fixed3(ci.low));
        row.push_back(fixed3(ci.high));
    }
    const Rates rt = rates(w, ci.median);
    // A point that lacks this kind of work gets "-" so that later cells stay under their headings.
    if (x.declared.has_bytes)
        row.push_back(w.has_bytes ? fixed3(rt.gb_s) : "-");
    if (x.declared.has_flops)
        row.push_back(w.has_flops ? fixed3(rt.gflop_s) : "-");
    if (x.declared.has_elements)
        row.push_back(w.has_elements ? fixed3(rt.gelem_s) : "-");
    // A statistic this point's device did not report shows as "-".
    const std::map<std::string, std::string> cells = stat_cells(r);
    for (const std::string& c : x.stats) {
        auto it = cells.find(c);
        row.push_back(it == cells.end() ? "-" : it->second);
    }
}

// A refused or wrong row gives its reason in place of the figures.
static Row point_row(const Point& pt, const PointResult& r, const Extras& x)
{
    // Figures appear only for a point that is ok and timed. An interrupted point stops after its
    // status, and every other point gets its reason as the single cell after the status.
    Row row;
    for (const auto& av : pt.axes)
        row.push_back(av.second.text());
    row.push_back(r.dropped ? "dropped" : status_text(r.status));
    if (r.status == PointStatus::ok && r.timed)
        add_figures(row, pt.cfg.work, r, x);
    else if (r.status != PointStatus::interrupted)
        row.push_back(printable(r.reason));
    return row;
}

// Axis values and figures line up on the right, the status on the left; a
// row's reason (shorter than the head) runs on unpadded.
static void print_rows(const std::vector<Row>& rows, size_t status_col)
{
    // The header is rows.front(); print_table always puts it first, so rows is never empty and its
    // width defines the column count.
    const size_t columns = rows.front().size();
    // A row whose length differs from the header's has a reason past the status; such cells are
    // neither measured nor padded.
    auto spans = [&](const Row& row, size_t c) { return row.size() != columns && c > status_col; };
    std::vector<size_t> width(columns, 0);
    for (const Row& row : rows)
        for (size_t c = 0; c < row.size(); c++)
            if (!spans(row, c))
                width[c] = std::max(width[c], row[c].size());
    for (const Row& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); c++) {
            std::string cell = row[c];
            // Width is at least the cell's size for every measured cell, so this subtraction does
            // not go below zero.
            const size_t pad = spans(row, c) ? 0 : width[c] - cell.size();
            // Cells are right-aligned, except the status, which is left-aligned and padded only
            // when a cell follows it, so no line ends in blanks.
            if (c != status_col)
                cell = std::string(pad, ' ') + cell;
            else if (c + 1 < row.size())
                cell += std::string(pad, ' ');
            // Two spaces separate cells; the first cell has none before it.
            line += (c ? "  " : "") + cell;
        }
        std::printf("%s\n", line.c_str());
    }
}

static void print_fastest(const std::vector<Point>& points, const std::vector<PointResult>& res)
{
    // points.size() marks "no candidate yet", so the first qualifying median is always taken.
    size_t best = points.size();
    double best_median = 0.0;
    for (size_t i = 0; i < points.size(); i++) {
        // Only points with real, kept timings can be fastest.
        if (res[i].status != PointStatus::ok || !res[i].timed || res[i].times.empty() ||
            res[i].dropped)
            continue;
        const double m = bench_stats(res[i].times).median;
        // Strict less-than keeps the earlier point on a tie.
        if (best == points.size() || m < best_median) {
            best = i;
            best_median = m;
        }
    }
    if (best < points.size())
        std::printf("fastest: %s (median %.3f us)\n", point_label(points[best].axes).c_str(),
                    best_median);
    else
        std::printf("fastest: none (no point ran)\n");
}

void print_table(const Sweep& sw, const std::vector<Point>& points,
                 const std::vector<PointResult>& res, bool stats)
{
    Extras x = extras_of(points, res);
    if (stats)
        x.stats = stat_columns(res);
    std::vector<Row> rows{head_row(sw, x)};
    for (size_t i = 0; i < points.size(); i++)
        rows.push_back(point_row(points[i], res[i], x));
    // Axes come first in every row, so the status sits at the index equal to the number of axes.
    print_rows(rows, sw.axes.size());
    print_fastest(points, res);
}

}  // namespace report
