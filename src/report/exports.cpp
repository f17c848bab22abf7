/*
 * Builds an ExportTable from a sweep's points and results, then renders it as CSV or Markdown. It
 * also renders a Comparison as Markdown and writes text to a file. export_table computes each
 * timed row's statistics and rates once and records which kinds of work any point declares. The
 * renderers add a rate column only for those kinds and give every row a cell for each, so all rows
 * line up with the header. Untimed rows keep their axes and status, with empty numeric cells.
 */
#include "report/exports.h"

#include "base/text.h"
#include "stats/bench_stats.h"
#include "stats/median_ci.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace report {

using namespace base;
using namespace stats;

static std::string fixed(double v, int decimals)
{
    char buf[64];
    // For example, fixed(1.23456, 3) gives "1.235".
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

ExportTable export_table(const Sweep& sw, const std::vector<Point>& points,
                         const std::vector<PointResult>& res)
{
    ExportTable t;
    for (const Axis& a : sw.axes)
        t.axes.push_back(a.name);
    // points and res are parallel, index for index.
    for (size_t i = 0; i < points.size(); i++) {
        const PointResult& r = res[i];
        ExportRow row;
        row.axes = points[i].axes;
        // Dropped overrides the point's own status.
        row.status = r.dropped ? "dropped" : status_text(r.status);
        row.work = points[i].cfg.work;
        // The declared flags are ORed across all points, so one point declaring bytes adds a GB/s
        // column for every row.
        t.declared.has_bytes = t.declared.has_bytes || row.work.has_bytes;
        t.declared.has_flops = t.declared.has_flops || row.work.has_flops;
        t.declared.has_elements = t.declared.has_elements || row.work.has_elements;
        // A row counts as timed only if it is ok and has pass times; all its statistics and rates
        // come from those times.
        row.timed = r.timed && r.status == PointStatus::ok && !r.times.empty();
        if (row.timed) {
            const BenchStats st = bench_stats(r.times);
            const MedianCi ci = median_ci(r.times);
            row.median = st.median;
            row.ci_low = ci.low;
            row.ci_high = ci.high;
            row.min = st.min;
            row.max = st.max;
            row.passes = st.passes;
            row.rates = rates(row.work, st.median);
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its
// quotes doubled.
static std::string csv_field(const std::string& s)
{
    // For example, a,"b" becomes "a,""b""", and a field with none of these characters is returned
    // unchanged.
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char ch : s)
        q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

// The cells between `open` and `close`, `sep` between them, and a newline.
static std::string joined(const std::vector<std::string>& cells, const char* sep,
                          const char* open = "", const char* close = "")
{
    std::string line = open;
    for (size_t i = 0; i < cells.size(); i++)
        line += (i ? sep : "") + cells[i];
    return line + close + "\n";
}

static std::string md_row(const std::vector<std::string>& cells)
{
    return joined(cells, " | ", "| ", " |");
}

// The declared rates' cells, "" where the point declares no such work.
static std::vector<std::string> rate_cells(const ExportTable& t, const ExportRow& r)
{
    std::vector<std::string> cells;
    const bool show = r.timed;
    // A cell is emitted for each declared kind even when it stays empty, so the columns match the
    // header.
    if (t.declared.has_bytes)
        cells.push_back(show && r.work.has_bytes ? fixed(r.rates.gb_s, 3) : "");
    if (t.declared.has_flops)
        cells.push_back(show && r.work.has_flops ? fixed(r.rates.gflop_s, 3) : "");
    if (t.declared.has_elements)
        cells.push_back(show && r.work.has_elements ? fixed(r.rates.gelem_s, 3) : "");
    return cells;
}

std::string csv_text(const ExportTable& t)
{
    std::vector<std::string> head;
    for (const std::string& a : t.axes)
        head.push_back(csv_field("parameter_" + a));
    for (const char* h :
         {"status", "median_us", "ci_low_us", "ci_high_us", "min_us", "max_us", "passes"})
        head.push_back(h);
    if (t.declared.has_bytes)
        head.push_back("gb_per_s");
    if (t.declared.has_flops)
        head.push_back("gflop_per_s");
    if (t.declared.has_elements)
        head.push_back("gelem_per_s");
    std::string text = joined(head, ",");
    for (const ExportRow& r : t.rows) {
        std::vector<std::string> cells;
        for (const auto& av : r.axes)
            cells.push_back(csv_field(av.second.text()));
        cells.push_back(r.status);
        for (double v : {r.median, r.ci_low, r.ci_high, r.min, r.max})
            cells.push_back(r.timed ? fixed(v, 3) : "");
        cells.push_back(r.timed ? std::to_string(r.passes) : "");
        for (const std::string& c : rate_cells(t, r))
            cells.push_back(c);
        text += joined(cells, ",");
    }
    return text;
}

// Text in a Markdown cell: a pipe would end the cell.
static std::string md_cell(const std::string& s)
{
    std::string out;
    // printable runs first, then pipes are escaped, so "a|b" becomes "a\|b".
    for (char ch : printable(s))
        out += ch == '|' ? std::string("\\|") : std::string(1, ch);
    return out;
}

// The fastest timed point's median, 0 when none was timed.
static double fastest_median(const ExportTable& t)
{
    double best = 0.0;
    for (const ExportRow& r : t.rows)
        if (r.timed && r.status != "dropped" && r.median > 0.0 && (best == 0.0 || r.median < best))
            best = r.median;
    return best;
}

std::string markdown_text(const ExportTable& t)
{
    std::vector<std::string> head, rule;
    for (const std::string& a : t.axes) {
        head.push_back(md_cell(a));
        rule.push_back("---:");
    }
    head.push_back("Status");
    rule.push_back(":---");
    for (const char* h :
         {"Median [µs]", "95 % CI [µs]", "Min [µs]", "Max [µs]", "Passes", "Relative"}) {
        head.push_back(h);
        rule.push_back("---:");
    }
    const std::pair<bool, const char*> rates[] = {{t.declared.has_bytes, "GB/s"},
                                                  {t.declared.has_flops, "GFLOP/s"},
                                                  {t.declared.has_elements, "Gelem/s"}};
    for (const auto& [declared, h] : rates) {
        if (!declared)
            continue;
        head.push_back(h);
        rule.push_back("---:");
    }
    // The alignment row uses bare pipes without spaces.
    std::string text = md_row(head) + joined(rule, "|", "|", "|");
    const double best = fastest_median(t);
    for (const ExportRow& r : t.rows) {
        std::vector<std::string> cells;
        for (const auto& av : r.axes)
            cells.push_back(md_cell(av.second.text()));
        cells.push_back(r.status);
        const bool f = r.timed;
        cells.push_back(f ? fixed(r.median, 3) : "");
        cells.push_back(f ? fixed(r.ci_low, 3) + " … " + fixed(r.ci_high, 3) : "");
        cells.push_back(f ? fixed(r.min, 3) : "");
        cells.push_back(f ? fixed(r.max, 3) : "");
        cells.push_back(f ? std::to_string(r.passes) : "");
        // The fastest row reads 1.00. A median of 150 against a best of 100 reads 1.50, and no row
        // gets a value when nothing was timed.
        cells.push_back(f && best > 0.0 ? fixed(r.median / best, 2) : "");
        for (const std::string& c : rate_cells(t, r))
            cells.push_back(c);
        text += md_row(cells);
    }
    return text;
}

std::string compare_markdown(const Comparison& cmp)
{
    std::string text = "| Point | Base median [µs] | New median [µs] | Ratio | Verdict |\n"
                       "|:---|---:|---:|---:|:---|\n";
    for (const CompareRow& r : cmp.rows)
        text += md_row({md_cell(r.label), fixed(r.v.base_median, 3), fixed(r.v.new_median, 3),
                        fixed(r.v.ratio, 3), md_cell(verdict_text(r.v))});
    // A blank line separates the notes from the table only when notes exist.
    if (!cmp.notes.empty())
        text += "\n";
    for (const std::string& n : cmp.notes)
        text += "- " + md_cell(n) + "\n";
    text += "\n";
    const Geomean g = ratio_geomean(cmp);
    if (g.count == 0)
        text += "Geometric mean of the ratios: - over 0 points\n";
    else
        text += "Geometric mean of the ratios: " + fixed(g.value, 3) + " over " +
                std::to_string(g.count) + (g.count == 1 ? " point\n" : " points\n");
    if (!cmp.test.empty())
        text += "\n" + md_cell(cmp.test) + "\n";
    return text;
}

base::Status write_text(const std::string& path, const std::string& text)
{
    // Binary mode writes newlines untranslated, and trunc replaces any existing file.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << text;
    f.close();
    // The stream is checked after close, so a failure while flushing also reports an error.
    if (!f)
        return base::Error{"cannot write " + printable(path)};
    return {};
}

}  // namespace report
