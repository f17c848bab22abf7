// Unit tests of backend_check's library: the judging of output bytes, the
// byte views and formatting, the case table, the command line, the report
// loops, and the graph runner on real ggml back ends.
#include "backend_check/args.h"
#include "backend_check/backends.h"
#include "backend_check/case_families.h"
#include "backend_check/cases.h"
#include "backend_check/checks.h"
#include "backend_check/ggml_faults.h"
#include "backend_check/ggml_release.h"
#include "backend_check/graph.h"
#include "backend_check/judges.h"
#include "backend_check/op_runs.h"
#include "backend_check/report.h"
#include "base/cli.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml-vulkan.h>
#include <ggml.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace base;

namespace {

using namespace bcheck;

// Copies the raw bytes of the vector's elements into a Bytes buffer of size() * sizeof(T) bytes,
// so four ints become 16 bytes in host byte order; the judges get exactly what a back end would
// have written.
template <typename T>
Bytes bytes_of(const std::vector<T>& v)
{
    Bytes b(v.size() * sizeof(T));
    // An empty vector's data() may be null, and memcpy with a null pointer is undefined even for
    // zero bytes, so the copy is skipped and an empty Bytes is returned.
    if (!b.empty())
        std::memcpy(b.data(), v.data(), b.size());
    return b;
}

// What a judge produced for one output: the detail text it wrote and its verdict. Tables compare
// both fields, so a right verdict with a wrong detail still fails.
struct Expect {
    std::string detail;
    bool ok;
};

// Runs a judge on bytes and returns its detail and verdict together.
Expect judged(Judge judge, const Bytes& bytes)
{
    // The detail starts with text no judge writes, so a judge that leaves the detail untouched on
    // some path shows up as a mismatch instead of passing on an empty string.
    std::string detail = "stale text from an earlier call";
    const bool ok = judge(bytes, detail);
    return {detail, ok};
}

// Compares one judged result with the table row's expectation; the label is streamed on failure to
// name the row that broke.
void expect_judged(Judge judge, const Bytes& bytes, const Expect& want, const std::string& label)
{
    const Expect got = judged(judge, bytes);
    EXPECT_EQ(got.detail, want.detail) << label;
    EXPECT_EQ(got.ok, want.ok) << label;
}

// ---- f16 triangle and diagonal -------------------------------------------

const unsigned short one = 0x3c00;

// A 4x4 row-major f16 matrix with ones where column <= row: 10 ones and 6 exact zeros, and row 0
// prints as 3c00 0000 0000 0000, as the expected detail shows.
std::vector<unsigned short> lower_with_diag()
{
    std::vector<unsigned short> m(16);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            m[4 * r + c] = c <= r ? one : 0x0000;
    return m;
}

// The mirror image, ones where column >= row: also 6 zeros, but row 0 is four ones. That it passes
// too shows the triangle judge counts zeros rather than checking where they are.
std::vector<unsigned short> upper_with_diag()
{
    std::vector<unsigned short> m(16);
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            m[4 * r + c] = c >= r ? one : 0x0000;
    return m;
}

// In a row-major 4x4 matrix the element (i, i) sits at 4*i + i = 5*i, so this gives 4 ones on the
// diagonal and 12 zeros elsewhere.
std::vector<unsigned short> identity()
{
    std::vector<unsigned short> m(16, 0x0000);
    for (int i = 0; i < 4; i++)
        m[5 * i] = one;
    return m;
}

// Replaces every exact +0 by the given pattern.
std::vector<unsigned short> zeros_to(std::vector<unsigned short> m, unsigned short pattern)
{
    // Only the bit pattern 0x0000 is replaced, so ones survive. For example zeros_to(identity(),
    // 0x7c00) yields 4 ones and 12 +inf, the last row of the diagonal table.
    for (auto& h : m)
        if (h == 0x0000)
            h = pattern;
    return m;
}

// One table row for the f16 judges: a label, the 16 halves to judge and the detail and verdict
// expected.
struct F16Row {
    const char* label;
    std::vector<unsigned short> out;
    Expect want;
};

// Read together, the rows require exactly six +0 patterns and no +inf (0x7c00) for a pass.
// Negative zero and -inf are counted as neither, and other values, NaN included, are ignored. The
// detail always ends with row 0 as four hex halves.
TEST(JudgeTriF16, CountsExactZerosAndPlusInfOnly)
{
    std::vector<unsigned short> one_inf = lower_with_diag();
    // Index 1 is row 0, column 1, a zero of the lower triangle, so the zero count falls to 5 and
    // +inf rises to 1.
    one_inf[1] = 0x7c00;
    std::vector<unsigned short> one_minus_inf = lower_with_diag();
    // 0xfc00 is -inf: it removes a zero without adding to the +inf count, so the row shows 5 zeros
    // and 0 +inf and still fails.
    one_minus_inf[1] = 0xfc00;
    // six zeros somewhere, NaNs elsewhere: placement and other values are not judged
    std::vector<unsigned short> scattered(16, 0x7e00);
    // Six indices give the six zeros a pass needs. Indices 0 and 3 lie in row 0, which is why the
    // detail shows 0000 7e00 7e00 0000.
    for (int i : {0, 3, 5, 9, 12, 15})
        scattered[i] = 0x0000;

    const std::vector<F16Row> rows = {
        {"lower triangle with diagonal",
         lower_with_diag(),
         {"6 zeros, 0 +inf (0x7c00); row 0 = 3c00 0000 0000 0000", true}},
        {"upper triangle with diagonal also has six zeros",
         upper_with_diag(),
         {"6 zeros, 0 +inf (0x7c00); row 0 = 3c00 3c00 3c00 3c00", true}},
        {"one +inf in place of a zero",
         one_inf,
         {"5 zeros, 1 +inf (0x7c00); row 0 = 3c00 7c00 0000 0000", false}},
        {"-inf is not +inf",
         one_minus_inf,
         {"5 zeros, 0 +inf (0x7c00); row 0 = 3c00 fc00 0000 0000", false}},
        {"negative zeros count as neither",
         zeros_to(lower_with_diag(), 0x8000),
         {"0 zeros, 0 +inf (0x7c00); row 0 = 3c00 8000 8000 8000", false}},
        {"input passed through unchanged",
         std::vector<unsigned short>(16, one),
         {"0 zeros, 0 +inf (0x7c00); row 0 = 3c00 3c00 3c00 3c00", false}},
        {"all zeros",
         std::vector<unsigned short>(16, 0x0000),
         {"16 zeros, 0 +inf (0x7c00); row 0 = 0000 0000 0000 0000", false}},
        {"six zeros scattered among NaNs",
         scattered,
         {"6 zeros, 0 +inf (0x7c00); row 0 = 0000 7e00 7e00 0000", true}},
    };
    // Every row goes through the same helper, so each also checks that the judge overwrote the
    // stale detail.
    for (const F16Row& row : rows)
        expect_judged(judge_tri_f16, bytes_of(row.out), row.want, row.label);
}

// The diagonal judge passes only with exactly 12 zeros and no +inf, and its detail has no row
// dump. Losing the diagonal (16 zeros) fails just as surely as too few zeros does.
TEST(JudgeDiagF16, CountsExactZerosAndPlusInfOnly)
{
    std::vector<unsigned short> one_inf = identity();
    one_inf[1] = 0x7c00;
    const std::vector<F16Row> rows = {
        {"diagonal of ones", identity(), {"12 zeros, 0 +inf (0x7c00)", true}},
        {"one +inf in place of a zero", one_inf, {"11 zeros, 1 +inf (0x7c00)", false}},
        {"negative zeros count as neither",
         zeros_to(identity(), 0x8000),
         {"0 zeros, 0 +inf (0x7c00)", false}},
        {"diagonal lost too",
         std::vector<unsigned short>(16, 0x0000),
         {"16 zeros, 0 +inf (0x7c00)", false}},
        {"+inf everywhere off the diagonal",
         zeros_to(identity(), 0x7c00),
         {"0 zeros, 12 +inf (0x7c00)", false}},
    };
    for (const F16Row& row : rows)
        expect_judged(judge_diag_f16, bytes_of(row.out), row.want, row.label);
}

// ---- row gather ------------------------------------------------------------

std::vector<int> gathered()
{
    // The expected gather: output row j holds source row rows[j], and each value encodes the
    // source row and column as 10000*row + column. For example out[0][0] = 70000 and out[2][1] =
    // 30001, with 1000 columns per row and 4000 elements in all.
    const int rows[4] = {7, 0, 3, 5};
    std::vector<int> out(4000);
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 1000; k++)
            out[j * 1000 + k] = 10000 * rows[j] + k;
    return out;
}

// The expected details show how the judge reports: the count of wrong elements out of 4000, then a
// column range for row 0 and the value found at the first column of that range, with the value it
// should be.
TEST(JudgeGetRowsI32, ReportsWrongElementsOfRowZero)
{
    std::vector<int> row0_wrong = gathered();
    for (int k = 0; k < 1000; k++)
        row0_wrong[k] = -1;

    // Rows 1 to 3 hold 3000 elements, all set to 0. The one element meant to be 0 is out[1][0]
    // (10000*0 + 0), so 2999 are wrong.
    std::vector<int> later_rows_wrong = gathered();
    for (int k = 1000; k < 4000; k++)
        later_rows_wrong[k] = 0;  // row 1 column 0 happens to be right

    // Three wrong elements. The row 0 range in the detail runs from the first wrong column (3) to
    // the last (500), while the row 3 error is only counted.
    std::vector<int> mixed = gathered();
    mixed[3] = 5;             // row 0, column 3
    mixed[500] = 6;           // row 0, column 500
    mixed[3 * 1000 + 1] = 7;  // row 3, column 1

    // Taking table rows 0..3 in order puts a value other than the expected one in every position
    // (for example out[1][0] = 10000 against 0), so all 4000 differ.
    std::vector<int> table_order = gathered();  // indices ignored: table rows 0..3
    for (int j = 0; j < 4; j++)
        for (int k = 0; k < 1000; k++)
            table_order[j * 1000 + k] = 10000 * j + k;

    const struct {
        const char* label;
        std::vector<int> out;
        Expect want;
    } rows[] = {
        {"rows 7, 0, 3, 5 gathered", gathered(), {"all 4000 elements right", true}},
        {"every element of row 0 wrong",
         row0_wrong,
         {"1000 of 4000 elements wrong; in row 0, columns 0..999 (out[0][0] = -1, expected 70000)",
          false}},
        {"only rows 1 to 3 wrong",
         later_rows_wrong,
         {"2999 of 4000 elements wrong; in row 0, columns 1..-1 (out[0][1] = 70001, expected "
          "70001)",
          false}},
        {"two in row 0, one in row 3",
         mixed,
         {"3 of 4000 elements wrong; in row 0, columns 3..500 (out[0][3] = 5, expected 70003)",
          false}},
        {"table rows taken in order",
         table_order,
         {"4000 of 4000 elements wrong; in row 0, columns 0..999 (out[0][0] = 0, expected 70000)",
          false}},
    };
    for (const auto& row : rows)
        expect_judged(judge_get_rows_i32, bytes_of(row.out), row.want, row.label);
}

// ---- soft-max --------------------------------------------------------------

// The right answer: 1 at the peak, e^(x - 100) elsewhere, a subnormal.
std::vector<float> soft_max_right()
{
    // 20000 floats with 1 at index 1100 and 3.7e-44 elsewhere. The 19999 tail values add up to
    // about 7.4e-40, far too small to change 1 in single precision, so the expected sum prints as
    // 1.
    std::vector<float> out(20000, 3.7e-44f);
    out[1100] = 1.0f;
    return out;
}

// Returns the correct output with one element replaced, for the single-fault rows.
std::vector<float> soft_max_with(int i, float v)
{
    std::vector<float> out = soft_max_right();
    out[i] = v;
    return out;
}

// Across the rows, the verdict depends only on out[1100] being near 1 and on no NaN appearing. The
// sum is printed but never decides: 1.5 and inf both pass. An error of 1e-4 at the peak fails and
// 5e-5 passes, so the tolerance lies between them.
TEST(JudgeSoftMaxLarge, PeakMustBeOneWithoutNaN)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A tail flushed to zero passes with the same detail, so back ends that flush subnormals count
    // as right.
    std::vector<float> flushed(20000, 0.0f);
    flushed[1100] = 1.0f;
    std::vector<float> flushed_with_nan_peak = flushed;
    flushed_with_nan_peak[1100] = nan;
    // 1/20000 = 5e-05 at the peak. The row sums to 1 yet fails, since only the peak value is
    // judged.
    const std::vector<float> uniform(20000, 1.0f / 20000);

    const struct {
        const char* label;
        std::vector<float> out;
        Expect want;
    } rows[] = {
        {"subnormal tail",
         soft_max_right(),
         {"out[1100] = 1, 0 NaN, sum of the non-NaN outputs = 1", true}},
        {"tail flushed to zero",
         flushed,
         {"out[1100] = 1, 0 NaN, sum of the non-NaN outputs = 1", true}},
        {"one NaN elsewhere, left out of the sum",
         soft_max_with(5, nan),
         {"out[1100] = 1, 1 NaN, sum of the non-NaN outputs = 1", false}},
        {"NaN at the peak, tail flushed",
         flushed_with_nan_peak,
         {"out[1100] = nan, 1 NaN, sum of the non-NaN outputs = 0", false}},
        {"peak low by 1e-4",
         soft_max_with(1100, 0.9999f),
         {"out[1100] = 0.9999, 0 NaN, sum of the non-NaN outputs = 0.9999", false}},
        {"peak high by 1e-4",
         soft_max_with(1100, 1.0001f),
         {"out[1100] = 1.0001, 0 NaN, sum of the non-NaN outputs = 1.0001", false}},
        {"peak off by half of 1e-4",
         soft_max_with(1100, 0.99995f),
         {"out[1100] = 0.99995, 0 NaN, sum of the non-NaN outputs = 0.99995", true}},
        {"wrong value elsewhere does not count",
         soft_max_with(0, 0.5f),
         {"out[1100] = 1, 0 NaN, sum of the non-NaN outputs = 1.5", true}},
        {"+inf elsewhere makes the sum inf",
         soft_max_with(19999, inf),
         {"out[1100] = 1, 0 NaN, sum of the non-NaN outputs = inf", true}},
        {"peak lost: uniform row",
         uniform,
         {"out[1100] = 5e-05, 0 NaN, sum of the non-NaN outputs = 1", false}},
    };
    for (const auto& row : rows)
        expect_judged(judge_soft_max_large, bytes_of(row.out), row.want, row.label);
}

// ---- selection and quantisation -------------------------------------------

TEST(JudgeIndexCases, ArgmaxWantsTheLaterMaximumTopKTheIndexOfTheLargest)
{
    // Bytes of 33 followed by 3 bytes of a second int. The judge still reads argmax = 33, so a
    // partial trailing element is ignored rather than judged.
    Bytes seven = bytes_of(std::vector<int>{33, 0});
    seven.resize(7);  // the partial second element is dropped
    const struct {
        const char* label;
        Judge judge;
        Bytes bytes;
        Expect want;
    } rows[] = {
        {"argmax last maximum",
         judge_argmax_ties,
         bytes_of(std::vector<int>{33}),
         {"argmax = 33 (ggml leaves ties open)", true}},
        {"argmax first maximum",
         judge_argmax_ties,
         bytes_of(std::vector<int>{0}),
         {"argmax = 0 (ggml leaves ties open)", false}},
        {"argmax with trailing bytes",
         judge_argmax_ties,
         seven,
         {"argmax = 33 (ggml leaves ties open)", true}},
        {"top_k maximum",
         judge_top_k1_negative,
         bytes_of(std::vector<int>{2}),
         {"index = 2", true}},
        {"top_k minimum",
         judge_top_k1_negative,
         bytes_of(std::vector<int>{7}),
         {"index = 7", false}},
        {"top_k fixed 0",
         judge_top_k1_negative,
         bytes_of(std::vector<int>{0}),
         {"index = 0", false}},
        {"top_k negative index",
         judge_top_k1_negative,
         bytes_of(std::vector<int>{-1}),
         {"index = -1", false}},
    };
    for (const auto& row : rows)
        expect_judged(row.judge, row.bytes, row.want, row.label);
}

// Builds one 34-byte q8_0 block: a 2-byte f16 scale followed by 32 signed quants, here all zero
// except the leading ones given.
Bytes q8_0_block(std::vector<unsigned char> first_quants)
{
    // The buffer is zero-filled, so every quant not given stays 0.
    Bytes b(34, 0);
    b[0] = 0x00;  // scale 1.0 as f16 (0x3c00, little-endian)
    b[1] = 0x3c;
    for (size_t i = 0; i < first_quants.size(); i++)
        b[2 + i] = first_quants[i];
    return b;
}

// The judge reads qs[0..3] as signed bytes, prints all four and passes only when qs[1..3] are
// exactly 3, 1, -2. The half-to-even row differs in qs[1] and qs[2] only, and qs[0] never changes
// the verdict.
TEST(JudgeCpyQ80Ties, HalvesRoundAwayFromZero)
{
    // The scale bytes and quants 4 to 31 are overwritten with other values. The row still passes
    // with the same detail, which shows that only bytes 2 to 5 are read.
    Bytes scale_garbage = q8_0_block({127, 3, 1, 0xFE});
    scale_garbage[0] = 0xff;
    scale_garbage[1] = 0x7f;
    for (size_t i = 6; i < 34; i++)
        scale_garbage[i] = 0x55;
    const struct {
        const char* label;
        Bytes bytes;
        Expect want;
    } rows[] = {
        {"away from zero", q8_0_block({127, 3, 1, 0xFE}), {"qs = 127, 3, 1, -2", true}},
        {"half to even", q8_0_block({127, 2, 0, 0xFE}), {"qs = 127, 2, 0, -2", false}},
        {"qs[0] is printed, not judged",
         q8_0_block({126, 3, 1, 0xFE}),
         {"qs = 126, 3, 1, -2", true}},
        {"bytes read as signed",
         q8_0_block({0x81, 0xFE, 0xFF, 0x80}),
         {"qs = -127, -2, -1, -128", false}},
        {"-1.5 rounded toward zero", q8_0_block({127, 3, 1, 0xFF}), {"qs = 127, 3, 1, -1", false}},
        {"scale and later quants are not read", scale_garbage, {"qs = 127, 3, 1, -2", true}},
    };
    for (const auto& row : rows)
        expect_judged(judge_cpy_q8_0_ties, row.bytes, row.want, row.label);
}

// ---- no data: not supported, counted as ok ---------------------------------

TEST(JudgeNoData, EmptyOrTooShortIsNotSupported)
{
    const struct {
        const char* label;
        Judge judge;
        size_t size;
    } rows[] = {
        {"tri empty", judge_tri_f16, 0},
        {"tri less than one row", judge_tri_f16, 7},
        {"diag empty", judge_diag_f16, 0},
        {"diag one byte", judge_diag_f16, 1},
        {"get_rows empty", judge_get_rows_i32, 0},
        {"get_rows one element short", judge_get_rows_i32, 15996},
        {"soft_max empty", judge_soft_max_large, 0},
        {"soft_max ends before the peak", judge_soft_max_large, 4400},
        {"argmax empty", judge_argmax_ties, 0},
        {"argmax three bytes", judge_argmax_ties, 3},
        {"q8_0 empty", judge_cpy_q8_0_ties, 0},
        {"q8_0 without qs[3]", judge_cpy_q8_0_ties, 5},
        {"top_k empty", judge_top_k1_negative, 0},
        {"top_k three bytes", judge_top_k1_negative, 3},
    };
    // The buffers are all zeros, so only their length can make the judge refuse.
    for (const auto& row : rows)
        expect_judged(row.judge, Bytes(row.size, 0), {"not supported", true}, row.label);
}

// finish turns an Outcome into a verdict. A non-empty error fails and becomes the detail verbatim.
// Empty bytes with no error passes as "not supported". Otherwise the judge decides.
TEST(Finish, FailedRunDiffersWithItsErrorNotNotSupported)
{
    // Aggregate order {bytes, error}, matching the done case below where bytes come first.
    const Outcome failed = {{}, "graph allocation failed"};
    std::string detail = "stale";
    EXPECT_FALSE(finish(failed, judge_argmax_ties, detail));
    EXPECT_EQ(detail, "graph allocation failed");

    const Outcome unsupported = {{}, ""};
    EXPECT_TRUE(finish(unsupported, judge_argmax_ties, detail));
    EXPECT_EQ(detail, "not supported");

    const Outcome done = {bytes_of(std::vector<int>{0}), ""};
    EXPECT_FALSE(finish(done, judge_argmax_ties, detail));
    EXPECT_EQ(detail, "argmax = 0 (ggml leaves ties open)");
}

// ---- byte views and formatting ---------------------------------------------

TEST(As, CopiesWholeElementsOnly)
{
    const Bytes seven = {1, 0, 0, 0, 9, 9, 9};
    const std::vector<int> ints = as<int>(seven);
    ASSERT_EQ(ints.size(), 1u);
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(seven.size(), 7u);  // source untouched

    EXPECT_TRUE(as<int>(Bytes{1, 2, 3}).empty());
    EXPECT_TRUE(as<int>(Bytes{}).empty());

    const std::vector<unsigned short> halves =
        as<unsigned short>(Bytes{0x00, 0x3c, 0x00, 0x7c, 0xff});
    ASSERT_EQ(halves.size(), 2u);
    EXPECT_EQ(halves[0], 0x3c00);
    EXPECT_EQ(halves[1], 0x7c00);

    const std::vector<float> floats = as<float>(bytes_of(std::vector<float>{1.5f, -0.25f}));
    ASSERT_EQ(floats.size(), 2u);
    EXPECT_EQ(floats[0], 1.5f);
    EXPECT_EQ(floats[1], -0.25f);
}

// Formatting is printf-like. Text of 511 characters comes through whole, and anything beyond is
// cut: the 600-character string keeps 511, and the '!' after exactly 511 characters is dropped.
TEST(Fmt, FormatsAndCutsAt511Characters)
{
    EXPECT_EQ(fmt("%d zeros, %s", 12, "ok"), "12 zeros, ok");
    EXPECT_EQ(fmt("%04x", 0x3c00u), "3c00");
    const std::string long_text(600, 'x');
    EXPECT_EQ(fmt("%s", long_text.c_str()), long_text.substr(0, 511));
    const std::string exact(511, 'y');
    EXPECT_EQ(fmt("%s", exact.c_str()), exact);
    EXPECT_EQ(fmt("%s!", exact.c_str()), exact);
}

// ---- case table -----------------------------------------------------------

// Every row is whole: a name that reads as one word on a command line and in
// a report heading, a one-line description, a check and a family. Each name
// once, or the second could never be run alone.
TEST(CaseTable, EveryRowIsWholeAndNamedOnce)
{
    const std::vector<Case>& cases = case_table();
    ASSERT_FALSE(cases.empty());
    std::set<std::string> names;
    for (const Case& c : cases) {
        // A null name becomes empty so the expectation below fails instead of the string
        // constructor crashing.
        const std::string name = c.name ? c.name : "";
        EXPECT_FALSE(name.empty());
        for (char ch : name)
            EXPECT_TRUE(std::islower((unsigned char)ch) || std::isdigit((unsigned char)ch) ||
                        ch == '_')
                << name;
        // "all" is reserved because --family all selects every family, so a case of that name
        // could not be picked alone.
        EXPECT_NE(name, "all") << "--family all means every family";
        // set::insert returns false in .second when the name is already present, so the second
        // occurrence is reported.
        EXPECT_TRUE(names.insert(name).second) << name << " is in the table twice";
        ASSERT_NE(c.description, nullptr) << name;
        EXPECT_NE(std::string(c.description), "") << name;
        // A description with a newline would break the one-line heading "name: description" of the
        // report.
        EXPECT_EQ(std::strchr(c.description, '\n'), nullptr) << name;
        EXPECT_TRUE(static_cast<bool>(c.check)) << name;
        EXPECT_NE(c.family, nullptr) << name;
    }
}

// ---- report loop, with stand-in checks --------------------------------------

int vk_tag, cpu_tag;
// Addresses of two distinct ints serve as back-end handles. The checks in this section only
// compare them with ==, to tell which back end a call was given.
ggml_backend* const fake_vk = reinterpret_cast<ggml_backend*>(&vk_tag);
ggml_backend* const fake_cpu = reinterpret_cast<ggml_backend*>(&cpu_tag);

// One recorded check call: which case, which back end, whether the detail arrived empty, and the
// report text visible at that moment.
struct Call {
    std::string case_name;
    bool on_vk;
    bool detail_was_empty;
    // open_memstream updates buf and size only at a flush or close, so this snapshot shows exactly
    // what report had flushed before calling the check.
    std::string output_so_far;  // what the report had flushed when the check ran
};

// Everything one report run yields: its full text, its failure count and the check calls in order.
struct Report {
    std::string text;
    int failures;
    std::vector<Call> calls;
};

// Stand-in check: a fixed verdict and detail per back end, recording calls.
struct Verdicts {
    bool vk_ok;
    bool cpu_ok;
};

// Builds one case per name, with run_cpu taken from the pair's bool and a check that records the
// call and answers with the fixed verdict for the back end. It then runs report into an in-memory
// stream and returns the text, the count and the calls.
Report run_report(const std::vector<std::pair<const char*, bool>>& names_cpu,
                  const std::vector<Verdicts>& verdicts, const char* filter)
{
    Report r;
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    std::vector<Case> cases;
    for (size_t i = 0; i < names_cpu.size(); i++) {
        const char* name = names_cpu[i].first;
        const Verdicts v = verdicts[i];
        // The fields go in the order name, description, run_cpu, check, family, with no family
        // here. The lambda captures r, buf and size by reference, so it must only run while
        // run_report is on the stack.
        cases.push_back({name, "what it probes", names_cpu[i].second,
                         [&r, &buf, &size, name, v](ggml_backend* b, std::string& detail) {
                             r.calls.push_back({name, b == fake_vk, detail.empty(),
                                                std::string(buf ? buf : "", size)});
                             // The detail names the back end and the case, so each report line
                             // shows which call produced it.
                             detail = std::string(b == fake_vk ? "vk " : "cpu ") + name;
                             return b == fake_vk ? v.vk_ok : v.cpu_ok;
                         },
                         nullptr});
    }
    r.failures = report(cases, filter, fake_vk, fake_cpu, out);
    // The memstream buffer is complete only after fclose, and the caller owns it and must free it.
    std::fclose(out);
    r.text.assign(buf, size);
    std::free(buf);
    return r;
}

// Cases a and b also run on the CPU; c runs on Vulkan only.
const std::vector<std::pair<const char*, bool>> three = {{"a", true}, {"b", true}, {"c", false}};

// Each block is a "name: description" heading, then one line per back end with padded back-end and
// verdict columns and the detail, then an empty line. Only a Vulkan DIFFERS counts toward the
// failures (a and c); b's CPU DIFFERS is printed but not counted, giving 2.
TEST(Report, BlocksVerdictsAndFailureCount)
{
    // a: Vulkan wrong, CPU right (counts); b: the reverse (does not); c: Vulkan only, wrong.
    const Report r = run_report(three, {{false, true}, {true, false}, {false, true}}, nullptr);
    EXPECT_EQ(r.text, "a: what it probes\n"
                      "  Vulkan  DIFFERS  vk a\n"
                      "  CPU     ok       cpu a\n"
                      "\n"
                      "b: what it probes\n"
                      "  Vulkan  ok       vk b\n"
                      "  CPU     DIFFERS  cpu b\n"
                      "\n"
                      "c: what it probes\n"
                      "  Vulkan  DIFFERS  vk c\n"
                      "\n");
    EXPECT_EQ(r.failures, 2);
}

TEST(Report, VulkanRunsFirstWithFreshDetailAndIsPrintedBeforeTheCpuRun)
{
    // With every verdict ok, the calls show Vulkan before CPU within each case, cases in table
    // order, and a fresh empty detail for every call.
    const Report r = run_report(three, {{true, true}, {true, true}, {true, true}}, nullptr);
    // c's run_cpu is false, so 3 Vulkan calls and 2 CPU calls make 5.
    ASSERT_EQ(r.calls.size(), 5u);  // c has no CPU run
    const char* order[] = {"a", "a", "b", "b", "c"};
    const bool on_vk[] = {true, false, true, false, true};
    for (size_t i = 0; i < r.calls.size(); i++) {
        EXPECT_EQ(r.calls[i].case_name, order[i]) << i;
        EXPECT_EQ(r.calls[i].on_vk, on_vk[i]) << i;
        EXPECT_TRUE(r.calls[i].detail_was_empty) << i;
    }
    const std::string& before_cpu_a = r.calls[1].output_so_far;
    // The Vulkan line was already flushed when the CPU check of a began, so an abort during the
    // CPU run still leaves the Vulkan verdict printed.
    EXPECT_EQ(before_cpu_a, "a: what it probes\n  Vulkan  ok       vk a\n");
    EXPECT_EQ(r.failures, 0);
}

// Every verdict is wrong here, so the failure count equals the number of cases that ran. The
// filter must equal a whole name: case differs ("B"), trailing spaces ("a ") and the empty string
// match nothing. With no match, report prints nothing at all.
TEST(Report, FilterMatchesWholeNamesExactly)
{
    const struct {
        const char* filter;
        std::vector<const char*> ran;
    } rows[] = {
        {"b", {"b"}}, {"c", {"c"}}, {"B", {}}, {"", {}}, {"a ", {}},
    };
    for (const auto& row : rows) {
        const Report r =
            run_report(three, {{false, false}, {false, false}, {false, false}}, row.filter);
        std::vector<std::string> ran;
        for (const Call& c : r.calls)
            if (c.on_vk)
                ran.push_back(c.case_name);
        EXPECT_EQ(ran, std::vector<std::string>(row.ran.begin(), row.ran.end()))
            << '"' << row.filter << '"';
        EXPECT_EQ(r.failures, (int)row.ran.size()) << '"' << row.filter << '"';
        if (row.ran.empty()) {
            EXPECT_EQ(r.text, "") << '"' << row.filter << '"';
        }
    }
}

// ---- ggml's failures ----------------------------------------------------------

struct Seen {
    std::string case_name, backend;
};

// A check that throws (a std::exception, or anything else) after writing
// part of its detail; records where the program said it was.
TEST(Report, AnExceptionMakesOnlyThatLineDiffer)
{
    std::vector<Seen> seen;
    // Copies running at the moment of the call, which shows the case and back end report had
    // published.
    auto note = [&seen] {
        seen.push_back(
            {running.case_name ? running.case_name : "", running.backend ? running.backend : ""});
    };
    const std::vector<Case> cases = {
        {"a", "what it probes", true,
         [&](ggml_backend* b, std::string& detail) -> bool {
             note();
             // This text never reaches the report, which proves a throw replaces whatever detail
             // the check had written.
             detail = "half written";
             if (b == fake_vk)
                 throw std::runtime_error("device lost\nfor good");
             detail = "cpu a";
             return true;
         },
         nullptr},
        {"b", "what it probes", true,
         [&](ggml_backend* b, std::string& detail) -> bool {
             note();
             if (b == fake_cpu)
                 throw 42;
             detail = "vk b";
             return true;
         },
         nullptr},
        {"c", "what it probes", false,
         [&](ggml_backend*, std::string& detail) {
             note();
             detail = "vk c";
             return false;
         },
         nullptr},
    };
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    const int failures = report(cases, nullptr, fake_vk, fake_cpu, out);
    std::fclose(out);
    const std::string text(buf, size);
    std::free(buf);

    EXPECT_EQ(text, "a: what it probes\n"
                    "  Vulkan  DIFFERS  ggml threw: device lost\\x0afor good\n"
                    "  CPU     ok       cpu a\n"
                    "\n"
                    "b: what it probes\n"
                    "  Vulkan  ok       vk b\n"
                    "  CPU     DIFFERS  ggml threw: an exception that is no std::exception\n"
                    "\n"
                    "c: what it probes\n"
                    "  Vulkan  DIFFERS  vk c\n"
                    "\n");
    // a's Vulkan exception and c count; b's CPU one does not
    EXPECT_EQ(failures, 2);
    // Vulkan then CPU for a and b, Vulkan only for c: running names the call in progress even for
    // the calls that throw.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"a", "Vulkan"}, {"a", "CPU"}, {"b", "Vulkan"}, {"b", "CPU"}, {"c", "Vulkan"}};
    ASSERT_EQ(seen.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(seen[i].case_name, want[i].first) << i;
        EXPECT_EQ(seen[i].backend, want[i].second) << i;
    }
    // between cases and after the last, an abort names no case
    EXPECT_EQ(running.case_name, nullptr);
    EXPECT_EQ(running.backend, nullptr);
}

// An empty check is the program's fault, not ggml's: it is not turned into
// a verdict.
TEST(Report, AnEmptyCheckIsNotTakenForGgmlThrowing)
{
    const std::vector<Case> cases = {{"a", "what it probes", false, nullptr, nullptr}};
    // A temporary file serves as the output, since nothing written is inspected.
    FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_THROW(report(cases, nullptr, fake_vk, fake_cpu, out), std::bad_function_call);
    std::fclose(out);
}

// The note is empty for an exact name. Otherwise it quotes the filter with control bytes escaped
// as one_line does ("a\n" becomes a\x0a) and lists the names in table order, joined by ", ".
TEST(UnknownFilter, ListsEveryCaseUnlessOneIsNamed)
{
    const std::vector<Case> cases = {{"a", "", true, nullptr, nullptr},
                                     {"bb", "", false, nullptr, nullptr},
                                     {"c_1", "", true, nullptr, nullptr}};
    const struct {
        const char* filter;
        std::string note;
    } rows[] = {
        {"a", ""},
        {"c_1", ""},
        {"bb", ""},
        {"b", "no case is named \"b\"; the cases: a, bb, c_1"},
        {"", "no case is named \"\"; the cases: a, bb, c_1"},
        {"A", "no case is named \"A\"; the cases: a, bb, c_1"},
        {"a\n", "no case is named \"a\\x0a\"; the cases: a, bb, c_1"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(unknown_filter_note(cases, row.filter), row.note) << '"' << row.filter << '"';
}

// ---- command line ------------------------------------------------------------

struct Parsed {
    // The fields of Args the tests compare. status is -1 when parsing lets the program go on, and
    // otherwise the exit status.
    int status;  // -1: go on
    int device;
    const char* filter;
    bool families;
    std::string note;
};

// Builds a null-terminated argv as main would get it, with the program name first, from mutable
// string buffers. The note is preset to "stale" so a row can tell whether parse_args left it
// alone.
Parsed parsed(std::vector<std::string> args)
{
    args.insert(args.begin(), "backend_check");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    Args a;
    a.note = "stale";
    const int status = parse_args((int)args.size(), argv.data(), case_table(), a);
    // the filter points into args, which goes with this call
    static std::string filter;
    filter = a.filter ? a.filter : "";
    return {status, a.device, a.filter ? filter.c_str() : nullptr, a.families, a.note};
}

// In the plain form a device number and a filter are taken as given, with extra words ignored and
// the name not checked ("argmax" passes). --family takes nothing or all for every family, or an
// exact case name, which clears the note. An unknown name, "ALL", two numbers or a repeated
// --family give status 100.
TEST(Args, PlainAndFamilyForms)
{
    std::string names;
    // The list the refusal note should carry: every case name in table order, joined by ", ".
    for (const Case& c : case_table())
        names += (names.empty() ? "" : ", ") + std::string(c.name);
    const struct {
        std::vector<std::string> args;
        Parsed want;
    } rows[] = {
        {{}, {-1, 0, nullptr, false, "stale"}},
        {{"2", "argmax_ties", "x"}, {-1, 2, "argmax_ties", false, "stale"}},
        {{"1", "argmax"}, {-1, 1, "argmax", false, "stale"}},  // the plain run notes it later
        {{"--family"}, {-1, 0, nullptr, true, "stale"}},
        {{"--family", "all"}, {-1, 0, nullptr, true, "stale"}},
        {{"--family", "all", "3"}, {-1, 3, nullptr, true, "stale"}},
        {{"--family", "soft_max_large"}, {-1, 0, "soft_max_large", true, ""}},
        {{"1", "--family", "argmax_ties"}, {-1, 1, "argmax_ties", true, ""}},
        {{"--family", "argmax_ties", "abc"}, {-1, 0, "argmax_ties", true, ""}},
        {{"--family", "argmax"},
         {100, 0, nullptr, true,
          "--family: no case is named \"argmax\"; the cases: " + names + " (or all)"}},
        {{"--family", "ALL"},
         {100, 0, nullptr, true,
          "--family: no case is named \"ALL\"; the cases: " + names + " (or all)"}},
        {{"--family", "all", "0", "1"}, {100, 0, nullptr, true, "stale"}},
        {{"--family", "argmax_ties", "--family"}, {100, 0, nullptr, false, "stale"}},
    };
    for (const auto& row : rows) {
        std::string shown;
        for (const std::string& a : row.args)
            shown += " " + a;
        const Parsed got = parsed(row.args);
        EXPECT_EQ(got.status, row.want.status) << shown;
        EXPECT_EQ(got.note, row.want.note) << shown;
        // On refusal only the status and the note matter; the other fields are not compared.
        if (got.status != -1)
            continue;
        EXPECT_EQ(got.device, row.want.device) << shown;
        EXPECT_EQ(got.families, row.want.families) << shown;
        EXPECT_EQ(std::string(got.filter ? got.filter : "(null)"),
                  std::string(row.want.filter ? row.want.filter : "(null)"))
            << shown;
    }
}

// --op takes an operation's name in any case, or all (or none) for every
// one, and after a colon the first type of the lines to run; an unknown
// name is refused with the table's names, a type with all is refused, and
// --op with --family is the usage line.
TEST(Args, OpForm)
{
    // Same argv building as parsed. It returns the status and the operation, shown as "(all)" when
    // empty.
    const auto parse = [](std::vector<std::string> args, Args& a) {
        args.insert(args.begin(), "backend_check");
        std::vector<char*> argv;
        for (std::string& s : args)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        const int status = parse_args((int)args.size(), argv.data(), case_table(), a);
        return std::make_pair(status, a.op.empty() ? std::string("(all)") : a.op);
    };
    const struct {
        std::vector<std::string> args;
        int status;
        std::string op;
        int device;
        // The default empty type is for rows without a colon.
        std::string type = "";
    } rows[] = {
        {{"--op"}, -1, "(all)", 0},
        {{"--op", "all", "2"}, -1, "(all)", 2},
        {{"--op", "ALL"}, -1, "(all)", 0},
        {{"1", "--op", "soft_max"}, -1, "soft_max", 1},
        {{"--op", "mul_mat:q8_0", "1"}, -1, "mul_mat", 1, "q8_0"},
        {{"--op", "CPY:f16"}, -1, "CPY", 0, "f16"},
        {{"--op", "all:f32"}, 100, "(all)", 0},
        {{"--op", "nosuch:f32"}, 100, "(all)", 0},
        {{"--op", "MUL_MAT", "0", "1"}, 100, "(all)", 0},
        {{"--op", "ADD", "--family"}, 100, "(all)", 0},
    };
    for (const auto& r : rows) {
        Args a;
        const auto got = parse(r.args, a);
        EXPECT_EQ(got.first, r.status) << r.args[0] << " " << r.args.size();
        if (r.status != -1)
            continue;
        EXPECT_TRUE(a.ops);
        EXPECT_FALSE(a.families);
        EXPECT_EQ(got.second, r.op);
        EXPECT_EQ(a.device, r.device);
        EXPECT_EQ(a.op_type, r.type);
    }
    Args a;
    // argmax_ties is a case name, not an operation, so --op refuses it; the note starts with the
    // operation list.
    EXPECT_EQ(parse({"--op", "argmax_ties"}, a).first, 100);
    EXPECT_EQ(a.note.rfind("--op: no operation is named \"argmax_ties\"; the operations: ABS, ", 0),
              0u)
        << a.note;
    // rms_norm is accepted in lowercase, so its note is empty.
    EXPECT_EQ(unknown_op_note("rms_norm"), "");
}

// --op NAME:TYPE picks lines by the first word of their types.
TEST(Args, OpFirstType)
{
    // The first type ends at the first space or comma, so "f32, mask f16" gives "f32".
    const std::pair<const char*, const char*> rows[] = {
        {"q8_0 f32 -> f32", "q8_0"}, {"f32, mask f16", "f32"}, {"f16", "f16"},
        {"i32 i32 -> i32", "i32"},   {"f32 -> q4_0", "f32"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(first_type(r.first), r.second) << r.first;
    // An empty type wants every line. Otherwise the whole first word must match: the prefix "q8"
    // and the later word "f32" both fail.
    OpLine q8;
    q8.types = "q8_0 f32 -> f32";
    EXPECT_TRUE(wanted_type(q8, "q8_0"));
    EXPECT_TRUE(wanted_type(q8, ""));
    EXPECT_FALSE(wanted_type(q8, "q8"));
    EXPECT_FALSE(wanted_type(q8, "f32"));
}

// handle_options leaves --family and --op to the program, and only to backend_check.
TEST(Args, OnlyTheProgramsOwnOptionsPass)
{
    // The own-option list is null-terminated. The refusal statuses seen, 100 and 1, match the
    // fifth value of each Cli.
    const char* const own[] = {"--family", "--op", nullptr};
    const Cli with{"backend_check", "v", "ops", "", 100, true, own};
    const Cli without{"compute_bench", "v", "ops", "", 1, false};
    std::string a0 = "p", fam = "--family", name = "argmax_ties", other = "--families";
    std::string op = "--op", all = "all";
    char* args[] = {a0.data(), fam.data(), name.data(), nullptr};
    char* ops[] = {a0.data(), op.data(), all.data(), nullptr};
    char* near[] = {a0.data(), other.data(), nullptr};
    // the refusals print the usage line on standard error
    EXPECT_EQ(handle_options(3, args, with), -1);
    EXPECT_EQ(handle_options(3, ops, with), -1);
    EXPECT_EQ(handle_options(3, args, without), 1);
    EXPECT_EQ(handle_options(3, ops, without), 1);
    // The near miss --families is not taken for --family and is refused with 100.
    EXPECT_EQ(handle_options(2, near, with), 100);
}

// --list answers when it is the first option, as --help does; --family and
// operands before it do not count, a negative number and a lone "-" being
// operands.
TEST(Args, ListWhenItIsTheFirstOption)
{
    const struct {
        std::vector<std::string> args;
        bool list;
    } rows[] = {
        {{"--list"}, true},
        {{"0", "argmax_ties", "--list"}, true},
        {{"-1", "-", "--list"}, true},
        {{"--family", "--list"}, true},
        {{"--family", "all", "--list", "--help"}, true},
        {{"--list", "--foo"}, true},
        {{"--help", "--list"}, false},
        {{"--version", "--list"}, false},
        {{"--foo", "--list"}, false},
        {{"-x", "--list"}, false},
        {{"--lis"}, false},
        {{"--list=1"}, false},
        {{"-list"}, false},
        {{"list"}, false},
        {{}, false},
    };
    // The strings are copied so argv can point at mutable buffers, as a real argv does.
    for (const auto& row : rows) {
        std::vector<std::string> copies = row.args;
        copies.insert(copies.begin(), "backend_check");
        std::vector<char*> argv;
        std::string shown;
        for (std::string& a : copies) {
            argv.push_back(a.data());
            shown += " " + a;
        }
        argv.push_back(nullptr);
        EXPECT_EQ(wants_list((int)copies.size(), argv.data()), row.list) << shown;
    }
}

// Bytes below 0x20 and 0x7f become \x with two lowercase hex digits. Bytes from 0x80 up pass
// through, so UTF-8 text stays readable.
TEST(OneLine, ControlBytesBecomeEscapes)
{
    const struct {
        std::string in, out;
    } rows[] = {
        {"plain text: 1, 2", "plain text: 1, 2"},
        {"two\nlines", "two\\x0alines"},
        {"tab\there", "tab\\x09here"},
        {"cr\r", "cr\\x0d"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"del\x7f", "del\\x7f"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // UTF-8 stays as it is
        {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(one_line(row.in), row.out) << row.out;
}

// The wording depends on which fields of running are set: case and back end, back end only
// (opening it), or neither. The message goes through one_line, and a newline ends the printed
// line.
TEST(AbortCallback, OneLineNamesWhereGgmlAborted)
{
    const struct {
        Running where;
        const char* message;
        const char* line;
    } rows[] = {
        {{"argmax_ties", "Vulkan"},
         "ggml.c:12: GGML_ASSERT(x) failed",
         "ggml aborted in case argmax_ties on the Vulkan back end: ggml.c:12: GGML_ASSERT(x) "
         "failed\n"},
        {{"soft_max_large", "CPU"},
         "a.c:1: two\nlines",
         "ggml aborted in case soft_max_large on the CPU back end: a.c:1: two\\x0alines\n"},
        {{nullptr, "Vulkan"},
         "v.cpp:9: no device",
         "ggml aborted while opening the Vulkan back end: v.cpp:9: no device\n"},
        {{nullptr, nullptr}, "x.c:3: late", "ggml aborted: x.c:3: late\n"},
    };
    for (const auto& row : rows) {
        // running is a global that on_ggml_abort reads.
        running = row.where;
        ::testing::internal::CaptureStderr();
        on_ggml_abort(row.message);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.line);
    }
    // Cleared afterwards, since other tests expect running to be empty between cases.
    running = {};
}

// While an AbortsThrow of this thread lives, the abort is an exception that
// names ggml's file without the build machine's directory, and nothing is
// printed; on another thread, or once the guard is gone, the process would
// end as before (the callback returns, having printed its line).
TEST(AbortCallback, ThrowsOnTheGuardedThreadOnly)
{
    // While a guard constructed with true lives on this thread, an abort throws GgmlAborted and
    // prints nothing. The message keeps only the part after the last '/' of its path. On another
    // thread, or with a guard constructed with false, the line is printed and the callback
    // returns.
    running = {"ROPE", "Vulkan"};
    {
        const AbortsThrow guard(true);
        ::testing::internal::CaptureStderr();
        try {
            on_ggml_abort(
                "/home/ci/llama.cpp/ggml/src/ggml-vulkan/ggml-vulkan.cpp:9584: fatal error");
            ADD_FAILURE() << "no exception";
        } catch (const GgmlAborted& e) {
            EXPECT_STREQ(e.what(), "ggml aborted: ggml-vulkan.cpp:9584: fatal error");
        }
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        bool thrown_elsewhere = false;
        // The worker runs while this thread's guard is alive, yet gets no exception, so the
        // guard's effect is per thread.
        std::thread other([&] {
            ::testing::internal::CaptureStderr();
            try {
                on_ggml_abort("b.c:2: on a worker");
            } catch (...) {
                thrown_elsewhere = true;
            }
            EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                      "ggml aborted in case ROPE on the Vulkan back end: b.c:2: on a worker\n");
        });
        other.join();
        EXPECT_FALSE(thrown_elsewhere);
    }
    {
        const AbortsThrow off(false);
        ::testing::internal::CaptureStderr();
        EXPECT_NO_THROW(on_ggml_abort("c.c:3: unguarded"));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  "ggml aborted in case ROPE on the Vulkan back end: c.c:3: unguarded\n");
    }
    running = {};
}

// guard_ggml_failures sets GGML_NO_BACKTRACE to "1" only when it is unset, and keeps any value the
// user gave.
TEST(Guard, SetsNoBacktraceButKeepsTheUsersValue)
{
    const char* before = std::getenv("GGML_NO_BACKTRACE");
    // The value is copied because setenv and unsetenv may invalidate the pointer getenv returned.
    const std::string saved = before ? before : "";
    unsetenv("GGML_NO_BACKTRACE");
    guard_ggml_failures();
    ASSERT_NE(std::getenv("GGML_NO_BACKTRACE"), nullptr);
    EXPECT_STREQ(std::getenv("GGML_NO_BACKTRACE"), "1");
    setenv("GGML_NO_BACKTRACE", "mine", 1);
    guard_ggml_failures();
    EXPECT_STREQ(std::getenv("GGML_NO_BACKTRACE"), "mine");
    // Restores the variable to what it was before the test, so later tests see the caller's
    // environment.
    if (before) {
        setenv("GGML_NO_BACKTRACE", saved.c_str(), 1);
    } else {
        unsetenv("GGML_NO_BACKTRACE");
    }
}

// The build's feature definitions must say what the headers define, or a
// case would report "not supported" for an operation ggml has. An unscoped
// enumerator is reachable as ggml_op::NAME, which lets a template ask.
template <typename E>
constexpr auto defines_op_tri(int) -> decltype((void)E::GGML_OP_TRI, true)
{
    return true;
}
template <typename E>
constexpr bool defines_op_tri(...)
{
    return false;
}
// The same detection for GGML_OP_TOP_K.
template <typename E>
constexpr auto defines_op_top_k(int) -> decltype((void)E::GGML_OP_TOP_K, true)
{
    return true;
}
template <typename E>
constexpr bool defines_op_top_k(...)
{
    return false;
}

TEST(Features, BuildDefinitionsFollowTheHeaders)
{
    // The build's feature answers must match what the ggml headers actually declare.
    EXPECT_EQ(has_op_tri(), defines_op_tri<ggml_op>(0));
    EXPECT_EQ(has_op_top_k(), defines_op_top_k<ggml_op>(0));
}

// ---- the graph runner on real back ends -------------------------------------

struct Backends : ::testing::Test {
    static ggml_backend* cpu;
    static ggml_backend* vk;
    static void SetUpTestSuite()
    {
        cpu = ggml_backend_cpu_init();
        if (ggml_backend_vk_get_device_count() > 0)
            vk = ggml_backend_vk_init(0);
    }
    // Frees whichever back ends opened and nulls both pointers, so a later suite starts with none.
    static void TearDownTestSuite()
    {
        if (vk)
            ggml_backend_free(vk);
        if (cpu)
            ggml_backend_free(cpu);
        vk = cpu = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(cpu, nullptr) << "the CPU back end did not open";
        ASSERT_NE(vk, nullptr)
            << "no Vulkan device 0 (GGML_VK_VISIBLE_DEVICES=0 exposes a software device)";
    }
    // The order sets the order of the labelled runs: CPU first.
    std::vector<std::pair<const char*, ggml_backend*>> both() const
    {
        return {{"CPU", cpu}, {"Vulkan", vk}};
    }
};
ggml_backend* Backends::cpu = nullptr;
ggml_backend* Backends::vk = nullptr;

// An F32 input of the given shape, zero-filled; counts the filler's calls.
struct Input {
    ggml_tensor* tensor = nullptr;
    int fills = 0;
    Filler filler()
    {
        return [this] {
            // Writes ggml_nbytes(tensor) zero bytes through the back end, which needs the tensor's
            // memory to be allocated. Comparing fills after rejected or failed runs shows when
            // compute calls the filler.
            std::vector<unsigned char> zeros(ggml_nbytes(tensor), 0);
            ggml_backend_tensor_set(tensor, zeros.data(), 0, zeros.size());
            fills++;
        };
    }
    ggml_tensor* make(ggml_context* ctx, int64_t n0, int64_t n1)
    {
        tensor = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, n0, n1);
        // Marks the tensor as a graph input.
        ggml_set_input(tensor);
        return tensor;
    }
};

// Argmax gives one i32, 4 bytes. Copying 32 floats to q8_0 gives one 34-byte block. A new Input
// per back end sees two fills, one for each compute.
TEST_F(Backends, OutputBytesFollowTheOutputType)
{
    for (const auto& [label, backend] : both()) {
        Input in;
        const Outcome argmax = compute(
            backend, [&](ggml_context* ctx) { return ggml_argmax(ctx, in.make(ctx, 64, 1)); },
            in.filler());
        EXPECT_EQ(argmax.error, "") << label;
        EXPECT_EQ(argmax.bytes.size(), 4u) << label;
        EXPECT_EQ(as<int>(argmax.bytes).size(), 1u) << label;

        const Outcome q8 = compute(
            backend,
            [&](ggml_context* ctx) {
                ggml_tensor* src = in.make(ctx, 32, 1);
                return ggml_cpy(ctx, src, ggml_new_tensor_2d(ctx, GGML_TYPE_Q8_0, 32, 1));
            },
            in.filler());
        EXPECT_EQ(q8.error, "") << label;
        EXPECT_EQ(q8.bytes.size(), 34u) << label;
        EXPECT_EQ(in.fills, 2) << label;
    }
}

// When the back end rejects the graph, compute returns neither bytes nor an error and never writes
// inputs, which finish turns into "not supported".
TEST_F(Backends, RejectedOperationGivesNoBytesAndNeverFills)
{
    // The CPU back end has no quantiser into IQ2_XXS.
    Input in;
    const Outcome run = compute(
        cpu,
        [&](ggml_context* ctx) {
            ggml_tensor* src = in.make(ctx, 256, 1);
            return ggml_cpy(ctx, src, ggml_new_tensor_2d(ctx, GGML_TYPE_IQ2_XXS, 256, 1));
        },
        in.filler());
    EXPECT_TRUE(run.bytes.empty());
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(in.fills, 0);
    std::string detail;
    EXPECT_TRUE(finish(run, judge_argmax_ties, detail));
    EXPECT_EQ(detail, "not supported");
}

// 2^48 floats are 2^50 bytes, so allocation fails. The error is reported, there are no bytes, and
// the inputs are never written.
TEST_F(Backends, FailedAllocationIsReportedAndNothingIsWritten)
{
    // 2^48 floats cannot be allocated on any machine.
    Input in;
    const Outcome run = compute(
        cpu,
        [&](ggml_context* ctx) { return ggml_scale(ctx, in.make(ctx, int64_t(1) << 48, 1), 2.0f); },
        in.filler());
    EXPECT_EQ(run.error, "graph allocation failed");
    EXPECT_TRUE(run.bytes.empty());
    EXPECT_EQ(in.fills, 0);
}

// Returning true from the CPU abort callback stops the computation, which then ends with
// GGML_STATUS_ABORTED.
bool abort_now(void*)
{
    return true;
}

// One fill shows the inputs are written before the failed computation. Then every case run on the
// CPU is checked on this back end: each must fail with the error text as its detail.
TEST_F(Backends, FailedComputationMakesEveryCaseDiffer)
{
    ggml_backend* aborting = ggml_backend_cpu_init();
    ASSERT_NE(aborting, nullptr);
    ggml_backend_cpu_set_abort_callback(aborting, abort_now, nullptr);
    const std::string want =
        "graph computation failed: status " + std::to_string((int)GGML_STATUS_ABORTED);

    Input in;
    const Outcome run = compute(
        aborting, [&](ggml_context* ctx) { return ggml_argmax(ctx, in.make(ctx, 64, 1)); },
        in.filler());
    EXPECT_EQ(run.error, want);
    EXPECT_TRUE(run.bytes.empty());
    EXPECT_EQ(in.fills, 1);

    // Every case the program runs on the CPU back end; the others (its f16
    // triangle and diagonal) the CPU back end does not compute.
    for (const Case& c : case_table()) {
        if (!c.run_cpu)
            continue;
        std::string detail;
        EXPECT_FALSE(c.check(aborting, detail)) << c.name;
        EXPECT_EQ(detail, want) << c.name;
    }
    ggml_backend_free(aborting);
}

// compute calls the builder once per run, each time with a context holding no tensor yet, and
// calls the filler once per run. The same builder and filler serve both back ends.
TEST_F(Backends, EachCallStartsFromAFreshContext)
{
    int builds = 0, empty_contexts = 0;
    Input in;
    const Builder build = [&](ggml_context* ctx) {
        builds++;
        if (ggml_get_first_tensor(ctx) == nullptr)
            empty_contexts++;
        return ggml_argmax(ctx, in.make(ctx, 64, 1));
    };
    const Filler fill = in.filler();
    const Outcome on_cpu = compute(cpu, build, fill);
    const Outcome on_vk = compute(vk, build, fill);
    EXPECT_EQ(builds, 2);
    EXPECT_EQ(empty_contexts, 2);
    EXPECT_EQ(in.fills, 2);
    ASSERT_EQ(on_cpu.bytes.size(), 4u);
    ASSERT_EQ(on_vk.bytes.size(), 4u);
    // all zeros: every column is a maximum, and both back ends answer some column
    for (const Outcome* r : {&on_cpu, &on_vk}) {
        // With all inputs zero, every column is a maximum, so only the index range 0..63 is
        // checked.
        const int index = as<int>(r->bytes)[0];
        EXPECT_GE(index, 0);
        EXPECT_LT(index, 64);
    }
}

// The CPU back end implements these operations exactly as the expectations
// assume (last maximum, sorted top-k, plain copies, a soft-max whose tail is
// far below single-precision resolution next to 1).
TEST_F(Backends, CpuBackEndMeetsTheExpectations)
{
    const struct {
        const char* name;
        bool (*check)(ggml_backend*, std::string&);
        const char* detail;
    } rows[] = {
        {"get_rows_i32", check_get_rows_i32, "all 4000 elements right"},
        {"soft_max_large", check_soft_max_large,
         "out[1100] = 1, 0 NaN, sum of the non-NaN outputs = 1"},
        {"argmax_ties", check_argmax_ties, "argmax = 33 (ggml leaves ties open)"},
        {"top_k1_negative", check_top_k1_negative, "index = 2"},
    };
    for (const auto& row : rows) {
        std::string detail;
        EXPECT_TRUE(row.check(cpu, detail)) << row.name;
        EXPECT_EQ(detail, row.detail) << row.name;
    }
}

// Whether halves round away from zero depends on the CPU variant's quantiser
// (the SIMD ones round half to even), but one of the two roundings it is,
// and the one the features of the loaded CPU back end predict.
TEST_F(Backends, CpuQuantisationRoundsHalvesOneWayOrTheOther)
{
    std::string detail;
    const bool ok = check_cpy_q8_0_ties(cpu, detail);
    const std::string path = q8_cpu_path(cpu_features());
    if (ok) {
        EXPECT_EQ(detail, "qs = 127, 3, 1, -2; " + path);
        EXPECT_NE(path.find("rounds halves away from zero"), std::string::npos) << path;
    } else {
        EXPECT_EQ(detail, "qs = 127, 2, 0, -2; " + path);
        EXPECT_NE(path.find("rounds halves to even"), std::string::npos) << path;
    }
}

// ---- case families on real back ends -----------------------------------------

const Case& case_named(const char* name)
{
    for (const Case& c : case_table())
        if (std::strcmp(c.name, name) == 0)
            return c;
    throw std::runtime_error(std::string("no case ") + name);
}

// ggml's CPU code gathers, soft-maxes, keeps the last maximum and sorts for
// top-k as the conventions say, so every member is ok. (Its f16 triangle
// and diagonal abort, which is why those cases never run on it.)
TEST_F(Backends, CpuFamiliesFollowTheConventions)
{
    const struct {
        const char* name;
        int n;
    } rows[] = {
        {"get_rows_i32", 2083},
        {"soft_max_large", 32 + 32 + 33 + 40 + 129},
        {"argmax_ties", 2016 + 41664},
        {"top_k1_negative", 8 * 48},
    };
    for (const auto& row : rows) {
        const FamilyRun r = case_named(row.name).family(cpu);
        EXPECT_EQ(r.tally.n, row.n) << row.name;
        EXPECT_EQ(r.tally.ok, row.n) << row.name;
        EXPECT_EQ(r.tally.unsupported, 0) << row.name;
        EXPECT_EQ(r.tally.first_fault, "") << row.name;
    }
}

// The CPU variant's quantiser rounds halves away from zero or, in the SIMD
// variants, to even: then the 128 halves whose away-from-zero neighbour is
// odd differ and the other 126 agree.
TEST_F(Backends, CpuHalvesRoundOneWayOrTheOther)
{
    const FamilyRun r = case_named("cpy_q8_0_ties").family(cpu);
    EXPECT_EQ(r.tally.n, 254);
    EXPECT_TRUE(r.tally.ok == 254 || r.tally.ok == 126) << r.tally.ok;
    ASSERT_EQ(r.notes.size(), 2u);
    if (r.tally.ok == 126) {
        EXPECT_EQ(r.notes[0], "of the 128 halves where the two roundings differ: 0 round as roundf "
                              "does (away from zero), 128 to even, 0 neither");
    }
    // the path named is the one whose rounding the members show
    EXPECT_EQ(r.notes[1], q8_cpu_path(cpu_features()));
    EXPECT_NE(r.notes[1].find(r.tally.ok == 126 ? "to even" : "away from zero"), std::string::npos)
        << r.notes[1];
}

// A back end whose computation fails fails every member of every shape, with
// the error as the one kind of wrong result; the block and count show it.
TEST_F(Backends, FailedComputationFailsEveryMember)
{
    ggml_backend* aborting = ggml_backend_cpu_init();
    ASSERT_NE(aborting, nullptr);
    ggml_backend_cpu_set_abort_callback(aborting, abort_now, nullptr);
    const std::string error =
        "graph computation failed: status " + std::to_string((int)GGML_STATUS_ABORTED);

    const FamilyRun r = case_named("top_k1_negative").family(aborting);
    EXPECT_EQ(r.tally.n, 384);
    EXPECT_EQ(r.tally.ok, 0);
    ASSERT_EQ(r.tally.kinds.size(), 1u);
    EXPECT_EQ(r.tally.kinds[0].name, error);
    EXPECT_EQ(r.tally.first_fault, "k = 1");
    // The streamed r.notes[0] is evaluated only when the expectation fails, that is, when notes is
    // not empty.
    EXPECT_TRUE(r.notes.empty()) << "notes from members that never ran: " << r.notes[0];

    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    // The aborting back end stands first and the real CPU second. Only the first one's failure
    // counts, giving 1.
    const int failures = report_families(case_table(), "argmax_ties", aborting, cpu, out);
    std::fclose(out);
    const std::string text(buf, size);
    std::free(buf);
    EXPECT_EQ(failures, 1);
    // 43680 is the argmax_ties count of the earlier table row (2016 + 41664). The block gives the
    // summary, where faults start, one line per kind of wrong result, then the CPU's summary.
    const std::string want_start = "family argmax_ties: 0 of 43680 ok\n"
                                   "  faults start at the pairs; every later member differs too\n"
                                   "  " +
                                   error +
                                   ": 43680, e.g. the pairs: no result\n"
                                   "family argmax_ties (CPU): 43680 of 43680 ok\n";
    EXPECT_EQ(text.substr(0, want_start.size()), want_start) << text;
    // The block ends with a line break followed by the empty line that closes it.
    EXPECT_EQ(text.substr(text.size() - 2), "\n\n") << text;
    ggml_backend_free(aborting);
}

// Only the family named runs, in one block closed by an empty line: its
// line, then the CPU's where the case has one.
TEST_F(Backends, ReportRunsTheNamedFamilyOnly)
{
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    // The CPU back end is passed in both places. The text must hold only top_k1_negative's two
    // lines and the closing empty line.
    const int failures = report_families(case_table(), "top_k1_negative", cpu, cpu, out);
    std::fclose(out);
    const std::string text(buf, size);
    std::free(buf);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(
        text,
        "family top_k1_negative: 384 of 384 ok\nfamily top_k1_negative (CPU): 384 of 384 ok\n\n");
}

}  // namespace

// setenv with overwrite 0 keeps a value the user already set, and sets device 0 otherwise, before
// any test opens Vulkan.
int main(int argc, char** argv)
{
    // A software Vulkan device is only listed when asked for by index.
    setenv("GGML_VK_VISIBLE_DEVICES", "0", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
