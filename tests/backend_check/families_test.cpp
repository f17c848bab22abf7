// Unit tests of the case families' generators, judges and rules, on small
// examples worked out by hand. No device: case_families.h is pure.
#include "backend_check/case_families.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace bcheck;

// ---- tally -------------------------------------------------------------------

TEST(Tally, CountsFirstFaultAndOneExamplePerKind)
{
    // Five members m0 to m4, with right verdicts at m0 and m2 only, so n counts all five and ok
    // counts two.
    Tally t;
    tally(t, "m0", right());
    tally(t, "m1", wrong("kind A", "got 1"));
    tally(t, "m2", right());
    tally(t, "m3", wrong("kind A", "got 3"));
    tally(t, "m4", wrong("kind B", "got 4"));
    EXPECT_EQ(t.n, 5);
    EXPECT_EQ(t.ok, 2);
    // The CPU flag only inserts " (CPU)" after the family name; the counts read ok of n.
    EXPECT_EQ(summary_line("argmax_ties", false, t), "family argmax_ties: 2 of 5 ok");
    EXPECT_EQ(summary_line("argmax_ties", true, t), "family argmax_ties (CPU): 2 of 5 ok");
    // The first finding counts the ok members after the first fault: m2 is the only ok one among
    // m2, m3 and m4. Each kind line gives its count and the shown text of its first member, so
    // kind A shows m1's "got 1", not m3's.
    const std::vector<std::string> want = {
        "faults start at m1; 1 of the 3 later members are ok",
        "kind A: 2, e.g. m1: got 1",
        "kind B: 1, e.g. m4: got 4",
    };
    EXPECT_EQ(tally_findings(t), want);
}

TEST(Tally, WhereFaultsStart)
{
    // Each row's oks are tallied as members m0, m1, ... in order, and line is the first finding
    // expected from them.
    const struct {
        const char* label;
        std::vector<bool> oks;
        std::string line;  // the first finding; empty: none
    } rows[] = {
        {"all ok", {true, true, true}, ""},
        {"from the second on",
         {true, false, false},
         "faults start at m1; every later member differs too"},
        {"only the last", {true, true, false}, "faults start at m2, the last member"},
        {"one in the middle",
         {true, false, true},
         "faults start at m1; 1 of the 1 later members are ok"},
    };
    for (const auto& row : rows) {
        Tally t;
        for (size_t i = 0; i < row.oks.size(); i++)
            tally(t, "m" + std::to_string(i), row.oks[i] ? right() : wrong("w", "x"));
        const std::vector<std::string> lines = tally_findings(t);
        // Only the first finding is checked; an empty list compares as the empty string, so the
        // all-ok row expects no findings at all.
        EXPECT_EQ(lines.empty() ? "" : lines[0], row.line) << row.label;
    }
}

// Not supported counts as ok, as in the plain run, and says so; a failed
// graph fails every member it held, with the error as the kind.
TEST(Tally, UnsupportedAndFailedShapes)
{
    // Three unsupported members count as ok and two failed ones as faults under the label "size
    // 4", so the summary reads 3 of 5.
    Tally t;
    tally_unsupported(t, 3);
    tally_failed(t, "size 4", 2, "graph allocation failed");
    EXPECT_EQ(summary_line("tri_f16", false, t), "family tri_f16: 3 of 5 ok");
    // Expected order: the not-supported line, then where faults start, then one line per error
    // kind; a failed member's shown text is "no result".
    const std::vector<std::string> want = {
        "not supported: 3 of 5 (counted as ok, as in the plain run)",
        "faults start at size 4; every later member differs too",
        "graph allocation failed: 2, e.g. size 4: no result",
    };
    EXPECT_EQ(tally_findings(t), want);
}

TEST(Ranges, RunsOfConsecutiveNumbers)
{
    // Runs of consecutive numbers print as "first-last" and are separated by ", "; a lone number
    // prints alone, and no numbers give "".
    EXPECT_EQ(ranges({}), "");
    EXPECT_EQ(ranges({5}), "5");
    EXPECT_EQ(ranges({2, 4, 5, 6, 8}), "2, 4-6, 8");
    EXPECT_EQ(ranges({0, 1, 2}), "0-2");
}

// ---- argmax_ties ---------------------------------------------------------------

TEST(ArgmaxTies, SetsInLexicographicOrder)
{
    // Subsets come in lexicographic order of their sorted members: the 6 pairs and 4 triples of
    // columns 0 to 3.
    const std::vector<Ties> four_two = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    EXPECT_EQ(tie_sets(4, 2), four_two);
    const std::vector<Ties> four_three = {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}};
    EXPECT_EQ(tie_sets(4, 3), four_three);
    // More tied columns than the row has gives no sets.
    EXPECT_TRUE(tie_sets(2, 3).empty());
    // 64 choose 2 and 64 choose 3
    EXPECT_EQ(tie_sets(64, 2).size(), 2016u);
    EXPECT_EQ(tie_sets(64, 3).size(), 41664u);
}

TEST(ArgmaxTies, RowsAndLabels)
{
    // The sets are laid out as consecutive rows of the given width, 1 at each tied column and 0
    // elsewhere: {0, 3} gives 1 0 0 1 and {1, 2, 3} gives 0 1 1 1.
    const std::vector<float> want = {1, 0, 0, 1, 0, 1, 1, 1};
    EXPECT_EQ(tie_rows({{0, 3}, {1, 2, 3}}, 4), want);
    // Columns are joined by commas, with "and" before the last one.
    EXPECT_EQ(ties_label({0, 33}), "1.0 at columns 0 and 33");
    EXPECT_EQ(ties_label({1, 2, 3}), "1.0 at columns 1, 2 and 3");
}

TEST(ArgmaxTies, JudgedByTheLastMaximum)
{
    // Each row gives the tied columns, the index a back end returned, and the expected verdict and
    // kind.
    const struct {
        Ties ties;
        int got;
        bool ok;
        const char* kind;
    } rows[] = {
        {{0, 33}, 33, true, ""},
        {{0, 33}, 0, false, "the first of the tied columns"},
        {{1, 2, 3}, 3, true, ""},
        {{1, 2, 3}, 2, false, "a middle one of the tied columns"},
        {{1, 2, 3}, 1, false, "the first of the tied columns"},
        {{0, 33}, 5, false, "a column without the maximum"},
        {{0, 33}, -1, false, "a column without the maximum"},
    };
    // Only the last tied column is ok; a wrong answer is classed as the first tied column, a
    // middle one, or a column without the maximum, which includes -1.
    for (const auto& row : rows) {
        const Verdict v = judge_argmax(row.ties, row.got);
        EXPECT_EQ(v.ok, row.ok) << ties_label(row.ties) << " -> " << row.got;
        EXPECT_EQ(v.kind, row.kind) << ties_label(row.ties) << " -> " << row.got;
        if (!row.ok) {
            // A wrong verdict shows the returned index as "argmax = N".
            EXPECT_EQ(v.shown, "argmax = " + std::to_string(row.got));
        }
    }
}

// Builds a 64-column row of zeros with 1.0 at columns a and b and asks the slot model with block
// threads which column it picks; a and b must lie in 0 to 63.
int slots_on_pair(int a, int b, int block)
{
    std::vector<float> row(64, 0.0f);
    row[a] = row[b] = 1.0f;
    return argmax_by_slots(row.data(), 64, block);
}

// Worked through the shader by hand: with 8 threads, slot = column mod 8;
// halving steps s = 4, 2, 1 move slot c + s into slot c only for a larger
// value, so on a tie the slot that is lower at that step stays.
TEST(ArgmaxTies, ModelOfTheShader)
{
    const struct {
        int a, b, block, want;
        const char* why;
    } rows[] = {
        {0, 33, 8, 0, "slots 0 and 1 meet at s = 1; slot 0 stays"},
        {1, 4, 8, 4, "slot 4 moves to slot 0 at s = 4, then beats slot 1 at s = 1"},
        {0, 8, 8, 0, "one slot: its first maximum"},
        {3, 5, 8, 5, "slot 5 moves to slot 1 and stays against slot 3 at s = 2"},
        {2, 7, 8, 2, "slot 2 reaches slot 0, slot 7 only slot 1"},
        {0, 33, 1, 0, "one thread scans the row and keeps the first"},
        {1, 32, 64, 32, "every column its own slot: 32 reaches slot 0 at s = 32"},
        {0, 63, 64, 0, "slot 0 never moves"},
    };
    // A failing row prints the pair, the thread count and the hand-worked reason.
    for (const auto& row : rows)
        EXPECT_EQ(slots_on_pair(row.a, row.b, row.block), row.want)
            << row.a << ", " << row.b << " / " << row.block << ": " << row.why;
    // a strictly larger value wins wherever it lies
    std::vector<float> row(64, 1.0f);
    row[17] = 2.0f;
    for (int block : {1, 8, 64})
        EXPECT_EQ(argmax_by_slots(row.data(), 64, block), 17) << block;
}

// With 8 slots of 8 columns: the 8 x 28 pairs within one slot give the first
// column; of two different slots x and y, the one whose bit-reversed number
// is lower wins. Each unordered slot pair has 28 column pairs with the
// larger-slot column last, plus 8 more (i = j) when it is the larger slot;
// the larger slot wins for the 8 inversions of 0 4 2 6 1 5 3 7. So
// 28 x 28 + 8 x 8 = 848 pairs give the last column.
TEST(ArgmaxTies, EightSlotsGive848OfTheLastMaximum)
{
    int last = 0;
    for (const Ties& t : tie_sets(64, 2))
        last += slots_on_pair(t[0], t[1], 8) == t[1];
    EXPECT_EQ(last, 848);
}

// The rule as the notes word it for a pair: b exactly when a and b differ
// in their low 3 bits and a holds the 1 at the lowest bit where they differ.
TEST(ArgmaxTies, TheWordedPairRuleIsTheModels)
{
    for (const Ties& t : tie_sets(64, 2)) {
        // differ keeps only the low 3 bits where a and b disagree, that is, the slots of the two
        // columns under 8 threads.
        const int a = t[0], b = t[1], differ = (a ^ b) & 7;
        // differ & -differ isolates the lowest set bit of differ. Example: a = 1, b = 4 gives
        // differ = 5 and lowest bit 1, which a holds, so b wins; a = 0, b = 33 gives differ = 1,
        // which a lacks, so a wins; a = 0, b = 8 gives differ = 0, so a wins.
        const bool gives_b = differ != 0 && (a & differ & -differ) != 0;
        EXPECT_EQ(slots_on_pair(a, b, 8) == b, gives_b) << a << ", " << b;
    }
}

// For each set, builds a 64-column row with 1.0 at the tied columns and runs the slot model with
// block threads; block 0 instead picks the last tied column.
std::vector<int> model_results(const std::vector<Ties>& sets, int block)
{
    std::vector<int> got;
    for (const Ties& t : sets) {
        std::vector<float> row(64, 0.0f);
        for (int c : t)
            row[c] = 1.0f;
        got.push_back(block ? argmax_by_slots(row.data(), 64, block) : t.back());
    }
    return got;
}

// fitting_block is expected to name the thread count whose model reproduces the results: 8, 1 and
// 32 come back unchanged.
TEST(ArgmaxTies, RuleFitsTheBlockSizeThatMadeTheResults)
{
    const std::vector<Ties> pairs = tie_sets(64, 2);
    EXPECT_EQ(fitting_block(pairs, model_results(pairs, 8), 64), 8);
    EXPECT_EQ(fitting_block(pairs, model_results(pairs, 1), 64), 1);
    EXPECT_EQ(fitting_block(pairs, model_results(pairs, 32), 64), 32);
    EXPECT_EQ(fitting_block(pairs, model_results(pairs, 0), 64),
              0);  // the last maximum: no block gives it
}

TEST(ArgmaxTies, NotesCountAgreementAndStateTheRule)
{
    const std::vector<Ties> pairs = tie_sets(64, 2), triples = tie_sets(64, 3);
    // Results from the 8-thread model should give five notes: counts for pairs and for triples,
    // the convention line, and two rule lines.
    const std::vector<std::string> faulty =
        argmax_notes(pairs, model_results(pairs, 8), triples, model_results(triples, 8), 64);
    ASSERT_EQ(faulty.size(), 5u);
    // with two tied columns the answer is one or the other
    EXPECT_EQ(faulty[0], "pairs: 848 of 2016 agree with the last-maximum convention, 1168 with the "
                         "first-maximum one");
    // rfind with position 0 succeeds only at index 0, so this checks a prefix; the same idiom
    // recurs below.
    EXPECT_EQ(faulty[1].rfind("three-way ties: ", 0), 0u) << faulty[1];
    // ggml does not say which tied column argmax gives: a convention, told before the rule
    EXPECT_EQ(faulty[2].rfind("convention: ggml leaves the choice among equal maxima open", 0), 0u)
        << faulty[2];
    // The rule lines must name the thread count and the low 3 bits that choose the slot.
    EXPECT_NE(faulty[3].find("8 threads"), std::string::npos) << faulty[3];
    EXPECT_NE(faulty[4].find("low 3 bits"), std::string::npos) << faulty[4];

    // Results that follow the last-maximum convention give only the two count lines, with no
    // convention or rule line.
    const std::vector<std::string> right_ones =
        argmax_notes(pairs, model_results(pairs, 0), triples, model_results(triples, 0), 64);
    const std::vector<std::string> want = {
        "pairs: 2016 of 2016 agree with the last-maximum convention, 0 with the first-maximum one",
        "three-way ties: 41664 of 41664 agree with the last-maximum convention, 0 with the "
        "first-maximum one",
    };
    EXPECT_EQ(right_ones, want);
    // a group that did not run is left out
    EXPECT_EQ(argmax_notes(pairs, model_results(pairs, 0), triples, {}, 64).size(), 1u);
}

// ---- get_rows_i32 ----------------------------------------------------------------

TEST(GetRows, ShapesAndTable)
{
    // 2048 column counts at 8 rows plus 1 to 7 rows at five counts make 2083 shapes, the first
    // with 1 column and 8 rows.
    const std::vector<Gather> shapes = gather_shapes();
    // 2048 column counts with 8 rows, and 1 to 7 rows at five of them
    EXPECT_EQ(shapes.size(), 2048u + 5 * 7);
    EXPECT_EQ(shapes.front().cols, 1);
    EXPECT_EQ(shapes.front().rows, 8);
    // 513 columns appear once with 8 rows and once for each of 1 to 7 rows, so 8 times.
    int at_513 = 0;
    for (const Gather& g : shapes)
        at_513 += g.cols == 513;
    EXPECT_EQ(at_513, 8);
    // The table has 8 rows of 3 columns holding 10000 x row + column, 24 values in all, so the
    // last one is row 7, column 2: 70002.
    const std::vector<int32_t> want = {0, 1, 2, 10000, 10001, 10002};
    const std::vector<int32_t> table = gather_table(3);
    ASSERT_EQ(table.size(), 24u);
    EXPECT_EQ(std::vector<int32_t>(table.begin(), table.begin() + 6), want);
    EXPECT_EQ(table.back(), 70002);
    // The label uses the singular for a count of 1.
    EXPECT_EQ(gather_label({1, 1}), "1 column, 1 row");
    EXPECT_EQ(gather_label({513, 8}), "513 columns, 8 rows");
}

// Rows gathered: 7 then 0 (gather_order).
std::vector<int> gathered(int cols, int rows)
{
    // For 4 columns and 2 rows this gives 70000 to 70003 followed by 0 to 3.
    std::vector<int> out;
    for (int j = 0; j < rows; j++)
        for (int k = 0; k < cols; k++)
            out.push_back(10000 * gather_order[j] + k);
    return out;
}

TEST(GetRows, JudgedElementByElement)
{
    // Columns 2 and 3 are unwritten in both rows, so every row goes wrong from column 2 to its end
    // and the tail is 2.
    std::vector<int> tail = gathered(4, 2);
    tail[2] = tail[3] = tail[6] = tail[7] = gather_unwritten;
    // Only out[1][2] is unwritten; with no common tail, gather_tail is expected to give -2.
    std::vector<int> one_row = gathered(4, 2);
    one_row[6] = gather_unwritten;
    // One wrong value followed by right ones is not a tail either, so -2.
    std::vector<int> gap = gathered(4, 2);
    gap[1] = 5;
    // Both rows go wrong at column 3 and stay wrong to the end, so the tail is 3.
    std::vector<int> swapped = gathered(4, 2);
    swapped[3] = 3;  // row 0 of the table instead of row 7, from column 3 on
    swapped[7] = 70003;
    const struct {
        const char* label;
        std::vector<int> out;
        int tail;
        const char* kind;
        const char* shown;
    } rows[] = {
        {"right", gathered(4, 2), -1, "", ""},
        {"tail unwritten in both rows", tail, 2, "left unwritten from column 2 on in every row",
         "4 of 8 elements wrong (out[0][2] = -1, expected 70002)"},
        {"only row 1", one_row, -2, "left unwritten elsewhere",
         "1 of 8 elements wrong (out[1][2] = -1, expected 2)"},
        {"a wrong value with right ones after it", gap, -2, "wrong elsewhere",
         "1 of 8 elements wrong (out[0][1] = 5, expected 70001)"},
        {"rows swapped from column 3 on", swapped, 3, "wrong from column 3 on in every row",
         "2 of 8 elements wrong (out[0][3] = 3, expected 70003)"},
    };
    for (const auto& row : rows) {
        // gather_tail is expected to give -1 when every element is right, the column from which
        // every row is wrong to its end, and -2 for any other pattern.
        EXPECT_EQ(gather_tail({4, 2}, row.out), row.tail) << row.label;
        const Verdict v = judge_gather({4, 2}, row.out);
        // The verdict is ok exactly when the tail is -1; the shown text counts the wrong elements
        // and names the first one in row-major order with its expected value.
        EXPECT_EQ(v.ok, row.tail == -1) << row.label;
        EXPECT_EQ(v.kind, row.kind) << row.label;
        EXPECT_EQ(v.shown, row.shown) << row.label;
    }
}

TEST(GetRows, WrittenColumnsOfTheDispatch)
{
    // The expected counts fit 512 x ceil(columns / 1024), capped at the column count. Example:
    // 2049 columns give ceil(2049 / 1024) = 3 and 3 x 512 = 1536, while 1 column gives 1.
    const int rows[][2] = {{1, 1},       {512, 512},   {513, 512},  {1024, 512},
                           {1025, 1024}, {2048, 1024}, {2049, 1536}};
    for (const auto& row : rows)
        EXPECT_EQ(gather_written(row[0]), row[1]) << row[0];
}

TEST(GetRows, NotesFindTheEdgeAndTheRule)
{
    const std::vector<Gather> shapes = gather_shapes();
    std::vector<int> by_rule, all_right, off_rule;
    for (const Gather& g : shapes) {
        const int w = gather_written(g.cols);
        // Each member gets the tail the rule predicts: -1 when every column is written, otherwise
        // the first unwritten column.
        by_rule.push_back(w == g.cols ? -1 : w);
        all_right.push_back(-1);
    }
    off_rule = by_rule;
    // Marking the last member as wrong elsewhere breaks the rule, so the rule line must change.
    off_rule.back() = -2;
    const std::vector<std::string> lines = gather_notes(shapes, by_rule);
    ASSERT_EQ(lines.size(), 3u);
    // 512 columns are all written and 513 leave column 512 unwritten, so 513 is the smallest
    // failing count.
    EXPECT_EQ(lines[0],
              "columns (8 rows): the smallest failing count is 513; every larger one fails too");
    EXPECT_EQ(lines[1], "rows: 1 to 8 gathered rows give the same verdict at 512, 513, 1024, 1025 "
                        "and 2048 columns");
    EXPECT_EQ(
        lines[2].rfind(
            "rule: in every member exactly the columns from 512 x ceil(columns / 1024) on", 0),
        0u);
    // With every member right there is nothing to note.
    EXPECT_TRUE(gather_notes(shapes, all_right).empty());
    EXPECT_EQ(gather_notes(shapes, off_rule).back(),
              "rule: none found; the faults do not follow 512 written columns per 1024");

    // one row count differing at 513 columns
    std::vector<int> one_row_differs = by_rule;
    // Flipping only the 1-row shape at 513 columns to ok makes the verdict depend on the row count
    // there.
    for (size_t i = 0; i < shapes.size(); i++)
        if (shapes[i].cols == 513 && shapes[i].rows == 1)
            one_row_differs[i] = -1;
    EXPECT_EQ(gather_notes(shapes, one_row_differs)[1],
              "rows: the verdict at some column count depends on the number of gathered rows");
}

// ---- soft_max_large --------------------------------------------------------------

TEST(SoftMaxLarge, PeakPlacements)
{
    // Blocks are 512 columns wide, rounded up: 20000 / 512 is about 39.06, so 40 blocks; 16384
    // fills exactly 32, and 16385 needs a 33rd.
    EXPECT_EQ(peak_blocks(20000), 40);
    EXPECT_EQ(peak_blocks(16384), 32);
    EXPECT_EQ(peak_blocks(16385), 33);
    // The expected columns fit 512 x block + 76, held to the last column: block 2 gives 1100,
    // while block 39 starts at 19968, has only 32 columns and ends at 19999.
    EXPECT_EQ(peak_column(20000, 2), 1100);    // the case's own peak
    EXPECT_EQ(peak_column(20000, 39), 19999);  // the last block holds 32 columns
    // Block 32 of 16385 columns holds a single column, 16384.
    EXPECT_EQ(peak_column(16385, 32), 16384);
    EXPECT_EQ(peak_label(20000, 2), "20000 columns, peak in block 2 (column 1100)");

    // Two rows of 600: row 0 is 0 except a peak of 100 at column 76, and row 1 peaks at column 588
    // with 0.25 sin(column) elsewhere; the count below checks that no other element equals 100.
    const std::vector<float> x = peak_rows(600);
    ASSERT_EQ(x.size(), 1200u);
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_EQ(x[76], 100.0f);
    EXPECT_EQ(x[600 + 588], 100.0f);
    EXPECT_EQ(x[600 + 76], 0.25f * std::sin(76.0f));
    int peaks = 0;
    for (float v : x)
        peaks += v == 100.0f;
    EXPECT_EQ(peaks, 2);
}

TEST(SoftMaxLarge, JudgedAsTheCase)
{
    // A peak of exactly 1.0 with tiny subnormal values elsewhere is ok; NaN at the peak is kind
    // "NaN", and 0.9998 is "the peak is not 1", whose shown text also counts NaNs.
    std::vector<float> good(8, 3e-44f), nan_row(8, 0.0f), low(8, 0.0f);
    good[3] = 1.0f;
    nan_row[3] = std::numeric_limits<float>::quiet_NaN();
    low[3] = 0.9998f;
    EXPECT_TRUE(judge_peak_row(good.data(), 8, 3).ok);
    const Verdict n = judge_peak_row(nan_row.data(), 8, 3);
    EXPECT_FALSE(n.ok);
    EXPECT_EQ(n.kind, "NaN");
    const Verdict l = judge_peak_row(low.data(), 8, 3);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.kind, "the peak is not 1");
    EXPECT_EQ(l.shown, "out[3] = 0.9998, 0 NaN");
}

// Pass 2's reduction: vals[t] = max(own, vals[t + s]) for s = 64, ..., 1, so
// vals[0] chains threads 0, 1, 3, 7, 15, 31, 63 and 127; thread t holds
// workgroups t, t + 128, ...
TEST(SoftMaxLarge, PassTwoKeepsThreadsTwoToTheKMinusOne)
{
    // The kept indices are those whose remainder mod 128 is one less than a power of two, so 128,
    // 129 and 131 behave as 0, 1 and 3, and 130 as 2.
    for (int b : {0, 1, 3, 7, 15, 31, 63, 127, 128, 129, 131})
        EXPECT_TRUE(pass2_keeps(b)) << b;
    for (int b : {2, 4, 5, 6, 8, 30, 32, 62, 64, 126, 130})
        EXPECT_FALSE(pass2_keeps(b)) << b;
}

TEST(SoftMaxLarge, NotesNameTheBlocksAndTheRule)
{
    // 16384 columns are all ok; at 20000 columns block b is ok exactly when pass2_keeps(b), which
    // keeps blocks 0, 1, 3, 7, 15 and 31, so 34 of 40 are wrong.
    const std::vector<int> widths = {16384, 20000};
    std::vector<std::vector<bool>> ok(2);
    for (int b = 0; b < 32; b++)
        ok[0].push_back(true);
    for (int b = 0; b < 40; b++)
        ok[1].push_back(pass2_keeps(b));
    const std::vector<std::string> lines = peak_notes(widths, ok);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "16384 columns: every placement of the peak is ok");
    EXPECT_EQ(
        lines[1],
        "20000 columns: wrong with the peak in 34 of 40 blocks of 512: 2, 4-6, 8-14, 16-30, 32-39");
    EXPECT_EQ(lines[2].rfind("rule: up to 16384 columns every placement is ok", 0), 0u) << lines[2];

    // Block 2 is one the rule says fails, so marking it ok must make the rule line report none
    // found.
    ok[1][2] = true;  // one placement the rule says fails
    EXPECT_EQ(peak_notes(widths, ok).back(),
              "rule: none found; the faults do not follow pass 2's reduction");
    // With every placement ok at both widths the notes are empty.
    ok[1] = std::vector<bool>(40, true);
    EXPECT_TRUE(peak_notes(widths, ok).empty());
}

// ---- cpy_q8_0_ties ----------------------------------------------------------------

TEST(CpyQ80Ties, HalvesAndTheirPlaces)
{
    // Halves run from -126.5 to 126.5 in steps of 1, 254 values.
    const std::vector<float> h = q8_halves();
    ASSERT_EQ(h.size(), 254u);
    EXPECT_EQ(h.front(), -126.5f);
    EXPECT_EQ(h.back(), 126.5f);
    // 254 halves at 31 a block need ceil(254 / 31) = 9 blocks.
    EXPECT_EQ(q8_blocks_for(254), 9);  // 31 halves a block
    EXPECT_EQ(q8_place(0), 1);
    EXPECT_EQ(q8_place(30), 31);
    // Half i goes to place 32 x (i / 31) + 1 + i mod 31: half 30 to place 31, half 31 to place 33
    // of the next block.
    EXPECT_EQ(q8_place(31), 33);
    // Each block's place 0 holds 127 and places after the last half hold 0; x[33] is half 31,
    // -126.5 + 31 = -95.5.
    const std::vector<float> x = q8_input(h);
    ASSERT_EQ(x.size(), 9u * 32);
    EXPECT_EQ(x[0], 127.0f);
    EXPECT_EQ(x[32], 127.0f);
    EXPECT_EQ(x[1], -126.5f);
    EXPECT_EQ(x[33], -95.5f);
    EXPECT_EQ(x[8 * 32 + 1 + 5], 126.5f);  // 254 = 8 x 31 + 6
    EXPECT_EQ(x[8 * 32 + 1 + 6], 0.0f);
    EXPECT_EQ(half_label(-0.5f), "-0.5");
}

TEST(CpyQ80Ties, QuantsReadFromBlocks)
{
    // Two blocks of 34 bytes, with 32 signed quants starting at byte 2 of each; 0xfe read as a
    // signed byte is -2.
    std::vector<unsigned char> bytes(2 * 34, 0);
    bytes[2 + 1] = 0xfe;   // block 0, place 1: -2
    bytes[34 + 2] = 0x7f;  // block 1, place 0: 127
    EXPECT_EQ(q8_quant(bytes, 1), -2);
    EXPECT_EQ(q8_quant(bytes, 32), 127);
    // Quant 33 is block 1, place 1, left 0.
    EXPECT_EQ(q8_quant(bytes, 33), 0);
}

TEST(CpyQ80Ties, RoundfIsTheConvention)
{
    // A quant is ok only when it equals roundf of the half; one that matches round-half-to-even
    // instead is kind "to even", anything else is "neither".
    const struct {
        float h;
        int q;
        const char* kind;  // empty: ok
    } rows[] = {
        {2.5f, 3, ""},
        {2.5f, 2, "to even"},
        {1.5f, 2, ""},
        {-0.5f, -1, ""},
        {-0.5f, 0, "to even"},
        {-126.5f, -126, "to even"},
        {2.5f, 4, "neither away from zero nor to even"},
    };
    for (const auto& row : rows) {
        const Verdict v = judge_half(row.h, row.q);
        EXPECT_EQ(v.ok, row.kind[0] == '\0') << row.h << " -> " << row.q;
        EXPECT_EQ(v.kind, row.kind) << row.h << " -> " << row.q;
    }
    EXPECT_EQ(judge_half(2.5f, 2).shown, "2 (roundf gives 3)");
}

// The roundings differ where rounding away from zero gives an odd number:
// 0.5, 2.5, ..., 126.5 (64) and -0.5, -2.5, ..., -126.5 (64).
TEST(CpyQ80Ties, NotesCountTheHalvesWhereRoundingsDiffer)
{
    const std::vector<float> h = q8_halves();
    std::vector<int> even, away;
    for (float v : h) {
        // nearbyint under the default rounding mode rounds halves to even, while roundf rounds
        // them away from zero.
        even.push_back((int)std::nearbyint(v));
        away.push_back((int)std::roundf(v));
    }
    const std::vector<std::string> to_even = {
        "of the 128 halves where the two roundings differ: 0 round as roundf does (away from "
        "zero), 128 to even, 0 neither"};
    EXPECT_EQ(half_notes(h, even), to_even);
    const std::vector<std::string> to_away = {
        "of the 128 halves where the two roundings differ: 128 round as roundf does (away from "
        "zero), 0 to even, 0 neither"};
    EXPECT_EQ(half_notes(h, away), to_away);
    // Without results there is nothing to count, so no notes.
    EXPECT_TRUE(half_notes(h, {}).empty());
}

TEST(CpyQ80Ties, TheCpuFeaturesNameTheRoundingPath)
{
    // x86/quants.c's quantize_row_q8_0 takes _mm256_round_ps under AVX or AVX2,
    // arm/quants.c's vcvtnq_s32_f32 under NEON; both round halves to even
    const struct {
        // AVX, AVX2 or NEON among the reported features gives rounding to even; without them the
        // expected path rounds away from zero.
        std::vector<std::string> features;
        const char* rounding;
    } rows[] = {
        {{"SSE3", "SSSE3", "AVX", "AVX2", "F16C", "FMA", "BMI2"}, "to even"},
        {{"SSE3", "AVX"}, "to even"},
        {{"NEON", "ARM_FMA", "DOTPROD"}, "to even"},
        {{"SSE3", "SSSE3"}, "away from zero"},
        {{}, "away from zero"},
    };
    for (const auto& row : rows) {
        const std::string line = q8_cpu_path(row.features);
        EXPECT_NE(line.find(std::string("rounds halves ") + row.rounding), std::string::npos)
            << line;
    }
    // The line starts by listing the features separated by spaces, or "none reported" when the
    // list is empty.
    EXPECT_EQ(q8_cpu_path({"SSE3", "AVX2"}).rfind("CPU back end features: SSE3 AVX2; ", 0), 0u);
    EXPECT_EQ(q8_cpu_path({}).rfind("CPU back end features: none reported; ", 0), 0u);
}

// ---- top_k1_negative -----------------------------------------------------------------

TEST(TopK, RowsAreRotationsOfSixKinds)
{
    // Six kinds times 8 rotations give 48 rows, starting with the case's own row; each next row of
    // a kind is the previous one rotated left by one place.
    const std::vector<TopKRow> rows = top_k_rows();
    ASSERT_EQ(rows.size(), 48u);
    const std::vector<float> case_row = {-1, -5, -0.5f, -3, -2, -4, -6, -7};
    EXPECT_EQ(rows[0].x, case_row);
    const std::vector<float> rotated = {-5, -0.5f, -3, -2, -4, -6, -7, -1};
    EXPECT_EQ(rows[1].x, rotated);
    EXPECT_STREQ(rows[0].kind, "all negative, no ties");
    EXPECT_STREQ(rows[47].kind, "mixed signs, ties");
    EXPECT_EQ(top_k_label(2, rows[0]), "k = 2, row {-1, -5, -0.5, -3, -2, -4, -6, -7}");
}

TEST(TopK, TheKLargestInAnyOrder)
{
    // In neg the largest value is -0.5 at index 2 and the next is -1 at index 0; in tied, -1 sits
    // at indices 2, 4 and 6, so any of them is a right answer at k = 1.
    const TopKRow neg{"all negative, no ties", {-1, -5, -0.5f, -3, -2, -4, -6, -7}};
    const TopKRow tied{"all negative, ties", {-2, -5, -1, -3, -1, -4, -1, -7}};
    const struct {
        const TopKRow& row;
        std::vector<int> idx;
        const char* kind;  // empty: ok
    } rows[] = {
        {neg, {2}, ""},
        {neg, {7}, "not the k largest values"},
        {neg, {0}, "not the k largest values"},
        {neg, {2, 0}, ""},
        {neg, {0, 2}, ""},
        {neg, {2, 2}, "an index twice"},
        {neg, {8}, "an index out of range"},
        {neg, {-1}, "an index out of range"},
        {tied, {4}, ""},
        {tied, {6}, ""},
        {tied, {0}, "not the k largest values"},
        {tied, {2, 6, 4}, ""},
        {tied, {2, 6, 0}, "not the k largest values"},
        {neg, {0, 1, 2, 3, 4, 5, 6, 7}, ""},
    };
    for (const auto& row : rows) {
        // Any order of the k largest indices is accepted; a repeated index or one outside 0 to 7
        // gets its own kind before the values are compared.
        const Verdict v = judge_top_k(row.row, (int)row.idx.size(), row.idx.data());
        EXPECT_EQ(v.ok, row.kind[0] == '\0')
            << top_k_label((int)row.idx.size(), row.row) << " " << v.shown;
        EXPECT_EQ(v.kind, row.kind) << top_k_label((int)row.idx.size(), row.row) << " " << v.shown;
    }
    // The shown text lists the indices in the order returned.
    EXPECT_EQ(judge_top_k(neg, 2, std::vector<int>{7, 2}.data()).shown, "indices {7, 2}");
}

TEST(TopK, NotesNameOnlyTheKindsWithFaults)
{
    const std::vector<TopKRow> rows = top_k_rows();
    // ok[k - 1][i] holds the verdict for k = 1 to 8 on row i, all true to start.
    std::vector<std::vector<bool>> ok(8, std::vector<bool>(rows.size(), true));
    EXPECT_TRUE(top_k_notes(rows, ok).empty());
    // every all-negative row without ties fails at k = 1 and k = 3
    for (int k : {0, 2})
        for (size_t i = 0; i < 8; i++)
            ok[k][i] = false;
    const std::vector<std::string> want = {
        "all negative, no ties: 48 of 64 ok; faults at k = 1, 3"};
    EXPECT_EQ(top_k_notes(rows, ok), want);
}

// k indices per row: the right ones (the k largest, earliest first among ties)
// except where `wrong` gives the row's indices at k = 1.
std::vector<std::vector<int>> top_k_results(const std::vector<TopKRow>& rows,
                                            const std::vector<std::pair<size_t, int>>& wrong)
{
    // got[k - 1] concatenates, row after row, the first k indices of that row.
    std::vector<std::vector<int>> got(top_k_cols);
    for (int k = 1; k <= top_k_cols; k++) {
        for (const TopKRow& r : rows) {
            std::vector<int> order(top_k_cols);
            for (int c = 0; c < top_k_cols; c++)
                order[c] = c;
            // A stable descending sort keeps equal values in column order, so ties give the
            // earliest column first.
            std::stable_sort(order.begin(), order.end(),
                             [&r](int a, int b) { return r.x[a] > r.x[b]; });
            got[k - 1].insert(got[k - 1].end(), order.begin(), order.begin() + k);
        }
    }
    // At k = 1 each row holds one index, so got[0][row] replaces that row's whole answer.
    for (const auto& w : wrong)
        got[0][w.first] = w.second;
    return got;
}

TEST(TopK, RuleOfTheSignedBitPatterns)
{
    const std::vector<TopKRow> rows = top_k_rows();
    // Right results give no rule line at all.
    EXPECT_TRUE(top_k_rule(rows, top_k_results(rows, {})).empty());
    // rows 0 and 1: {-1, -5, -0.5, -3, -2, -4, -6, -7} and its first rotation.
    // -7 has the largest bit pattern as a signed integer (0xc0e00000), so an
    // integer comparison picks index 7 in row 0 and 6 in row 1
    const std::vector<std::string> ints = top_k_rule(rows, top_k_results(rows, {{0, 7}, {1, 6}}));
    ASSERT_EQ(ints.size(), 1u);
    EXPECT_EQ(ints[0].rfind("rule: every wrong member holds the k largest values when their float "
                            "bit patterns are compared as signed integers",
                            0),
              0u)
        << ints[0];
    EXPECT_NE(ints[0].find("(faults at k = 1)"), std::string::npos) << ints[0];
    // -5 is neither the float nor the integer maximum
    const std::vector<std::string> none = {"rule: none found; the faults do not follow a "
                                           "comparison of the bit patterns as signed integers"};
    EXPECT_EQ(top_k_rule(rows, top_k_results(rows, {{0, 7}, {1, 0}})), none);
    // a k whose run gave nothing is left out
    std::vector<std::vector<int>> partial = top_k_results(rows, {{0, 7}});
    partial[0].clear();
    EXPECT_TRUE(top_k_rule(rows, partial).empty());
}

// ---- tri_f16, diag_f16 -------------------------------------------------------------------

TEST(F16Matrices, Expected)
{
    // 0x3c00 is 1.0 in IEEE half precision; the lower triangle with its diagonal is 1.0 and the
    // rest 0, in row-major order.
    const std::vector<uint16_t> tri = {0x3c00, 0, 0, 0x3c00, 0x3c00, 0, 0x3c00, 0x3c00, 0x3c00};
    EXPECT_EQ(tri_expected(3), tri);
    const std::vector<uint16_t> diag = {0x3c00, 0, 0, 0, 0x3c00, 0, 0, 0, 0x3c00};
    EXPECT_EQ(diag_expected(3), diag);
    EXPECT_EQ(tri_expected(1), std::vector<uint16_t>{0x3c00});
}

TEST(F16Matrices, BitForBit)
{
    const std::vector<uint16_t> want = tri_expected(3);
    // 0x7c00 is half-precision +infinity and 0x8000 is -0, which differs bit for bit from 0x0000.
    std::vector<uint16_t> inf = want, minus_zero = want, lost = want;
    inf[1] = 0x7c00;
    minus_zero[2] = minus_zero[5] = 0x8000;
    lost[4] = 0x0000;
    const struct {
        const char* label;
        std::vector<uint16_t> got;
        const char* kind;
        const char* shown;
    } rows[] = {
        {"right", want, "", ""},
        {"+inf above", inf, "7c00 where 0000 belongs, above the diagonal",
         "out[0][1] = 7c00, 1 of 9 elements wrong"},
        {"-0 above", minus_zero, "8000 where 0000 belongs, above the diagonal",
         "out[0][2] = 8000, 2 of 9 elements wrong"},
        {"diagonal lost", lost, "0000 where 3c00 belongs, on the diagonal",
         "out[1][1] = 0000, 1 of 9 elements wrong"},
    };
    for (const auto& row : rows) {
        // The kind names the bits found, the bits expected and where the first wrong element lies
        // relative to the diagonal; the shown text gives that element and counts every wrong one,
        // so -0 reports 2 of 9.
        const Verdict v = judge_f16_matrix(3, want, row.got.data());
        EXPECT_EQ(v.ok, row.kind[0] == '\0') << row.label;
        EXPECT_EQ(v.kind, row.kind) << row.label;
        EXPECT_EQ(v.shown, row.shown) << row.label;
    }
    std::vector<uint16_t> below = diag_expected(2);
    // Element 2 of a 2 x 2 row-major matrix is out[1][0], below the diagonal.
    below[2] = 0x3c00;
    EXPECT_EQ(judge_f16_matrix(2, diag_expected(2), below.data()).kind,
              "3c00 where 0000 belongs, below the diagonal");
    EXPECT_EQ(size_label(7), "size 7");
}

}  // namespace
