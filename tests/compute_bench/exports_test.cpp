// The exports as functions: a run's points as CSV and Markdown rows, and
// compare's result as Markdown, on records whose figures are worked out by
// hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/exports.h"

namespace {

using namespace report;

Point point(int64_t n, bool bytes = false)
{
    Point p;
    p.axes = {{"N", n}};
    p.cfg.work.has_bytes = bytes;
    p.cfg.work.bytes = bytes ? 1000 : 0;
    return p;
}

PointResult timed(std::vector<double> times)
{
    PointResult r;
    r.timed = true;
    r.times = std::move(times);
    return r;
}

PointResult with_status(PointStatus s)
{
    PointResult r;
    r.status = s;
    r.reason = "why";
    return r;
}

// N=1: ten passes of 1..10 µs in any order: median 5.5, and for ten passes
// the interval's ranks are 2 and 9 (P(B <= 1) = 11/1024 <= 2.5 % <
// P(B <= 2) = 56/1024), 1000 bytes in 5.5 µs is 0.182 GB/s. N=4: five
// passes of 11 µs, whose interval is the whole range (below six passes), no
// work declared, twice the fastest median.
struct WorkedRun {
    Sweep sw;
    std::vector<Point> points;
    std::vector<PointResult> res;
};

WorkedRun worked_run()
{
    WorkedRun r;
    r.sw.axes = {{"N", {1, 2, 3, 4}}};
    r.points = {point(1, true), point(2), point(3), point(4)};
    r.res = {timed({10, 1, 9, 2, 8, 3, 7, 4, 6, 5}), with_status(PointStatus::refused),
             with_status(PointStatus::wrong), timed({11, 11, 11, 11, 11})};
    return r;
}

TEST(Exports, CsvRows)
{
    const WorkedRun r = worked_run();
    EXPECT_EQ(csv_text(export_table(r.sw, r.points, r.res)),
              "parameter_N,status,median_us,ci_low_us,ci_high_us,min_us,max_us,passes,gb_per_s\n"
              "1,ok,5.500,2.000,9.000,1.000,10.000,10,0.182\n"
              "2,refused,,,,,,,\n"
              "3,wrong,,,,,,,\n"
              "4,ok,11.000,11.000,11.000,11.000,11.000,5,\n");
}

TEST(Exports, MarkdownRows)
{
    const WorkedRun r = worked_run();
    EXPECT_EQ(markdown_text(export_table(r.sw, r.points, r.res)),
              "| N | Status | Median [µs] | 95 % CI [µs] | Min [µs] | Max [µs] | Passes | "
              "Relative | GB/s |\n"
              "|---:|:---|---:|---:|---:|---:|---:|---:|---:|\n"
              "| 1 | ok | 5.500 | 2.000 … 9.000 | 1.000 | 10.000 | 10 | 1.00 | 0.182 |\n"
              "| 2 | refused |  |  |  |  |  |  |  |\n"
              "| 3 | wrong |  |  |  |  |  |  |  |\n"
              "| 4 | ok | 11.000 | 11.000 … 11.000 | 11.000 | 11.000 | 5 | 2.00 |  |\n");
}

// Without axes and untimed: only the status, no rate columns.
TEST(Exports, UntimedPointWithoutAxes)
{
    Point p;
    const ExportTable t = export_table(Sweep{}, {p}, {PointResult{}});
    EXPECT_EQ(csv_text(t), "status,median_us,ci_low_us,ci_high_us,min_us,max_us,passes\n"
                           "ok,,,,,,\n");
    EXPECT_EQ(markdown_text(t),
              "| Status | Median [µs] | 95 % CI [µs] | Min [µs] | Max [µs] | Passes | Relative |\n"
              "|:---|---:|---:|---:|---:|---:|---:|\n"
              "| ok |  |  |  |  |  |  |\n");
}

// An axis of names gives its words as cells: quoted in CSV where a quote
// would end the field, a pipe escaped in Markdown.
TEST(Exports, AxisOfNames)
{
    Sweep sw;
    sw.axes = {{"K", {}, true}};
    std::vector<Point> points(2);
    for (const char* k : {"a\"b.comp", "x|y"}) {
        AxisValue v;
        v.name = k;
        v.is_name = true;
        sw.axes[0].values.push_back(v);
    }
    for (size_t i = 0; i < 2; i++)
        points[i].axes = {{"K", sw.axes[0].values[i]}};
    const std::vector<PointResult> res(2, with_status(PointStatus::refused));
    const ExportTable t = export_table(sw, points, res);
    EXPECT_EQ(csv_text(t),
              "parameter_K,status,median_us,ci_low_us,ci_high_us,min_us,max_us,passes\n"
              "\"a\"\"b.comp\",refused,,,,,,\n"
              "x|y,refused,,,,,,\n");
    const std::string md = markdown_text(t);
    EXPECT_NE(md.find("\n| a\"b.comp | refused |"), std::string::npos) << md;
    EXPECT_NE(md.find("\n| x\\|y | refused |"), std::string::npos) << md;
}

Verdict verdict(const char* word, const char* reason, double base, double now)
{
    Verdict v;
    v.word = word;
    v.reason = reason;
    v.base_median = base;
    v.new_median = now;
    v.ratio = now / base;
    return v;
}

// Ratios 0.5 and 2: their geometric mean is 1.
TEST(Exports, CompareMarkdown)
{
    Comparison cmp;
    cmp.rows = {{"N=1", verdict("faster", "", 10, 5)},
                {"N=2", verdict("unsure", "too few passes", 4, 8)},
                {"N=|", verdict("same", "", 2, 2)}};
    cmp.notes = {"only in base: N=3"};
    EXPECT_EQ(compare_markdown(cmp),
              "| Point | Base median [µs] | New median [µs] | Ratio | Verdict |\n"
              "|:---|---:|---:|---:|:---|\n"
              "| N=1 | 10.000 | 5.000 | 0.500 | faster |\n"
              "| N=2 | 4.000 | 8.000 | 2.000 | unsure (too few passes) |\n"
              "| N=\\| | 2.000 | 2.000 | 1.000 | same |\n"
              "\n"
              "- only in base: N=3\n"
              "\n"
              "Geometric mean of the ratios: 1.000 over 3 points\n");
    EXPECT_EQ(compare_markdown(Comparison{}),
              "| Point | Base median [µs] | New median [µs] | Ratio | Verdict |\n"
              "|:---|---:|---:|---:|:---|\n"
              "\n"
              "Geometric mean of the ratios: - over 0 points\n");
}

}  // namespace
