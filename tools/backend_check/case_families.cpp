// The case families' generators, judges and rules (see case_families.h).
#include "backend_check/case_families.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

namespace bcheck {

std::string fmt(const char* format, ...)
{
    // Output longer than 511 characters is cut off; the empty first byte leaves an empty string if
    // vsnprintf writes nothing.
    char buf[512];
    buf[0] = '\0';
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    return std::string(buf);
}

Verdict right()
{
    return {};
}

Verdict wrong(std::string kind, std::string shown)
{
    return {false, std::move(kind), std::move(shown)};
}

void tally(Tally& t, const std::string& label, const Verdict& v)
{
    // A member counts as later only once a fault came before it, so the first faulty member is not
    // among the later ones; e.g. results ok, bad, ok, bad give n = 4, later = 2 and later_ok = 1.
    t.n++;
    if (!t.first_fault.empty()) {
        t.later++;
        t.later_ok += v.ok;
    }
    if (v.ok) {
        t.ok++;
        return;
    }
    if (t.first_fault.empty())
        t.first_fault = label;
    // Faults are grouped by kind name, and each kind keeps the label and shown text of its first
    // member as its example.
    for (Kind& k : t.kinds) {
        if (k.name == v.kind) {
            k.count++;
            return;
        }
    }
    t.kinds.push_back({v.kind, 1, label + ": " + v.shown});
}

void tally_unsupported(Tally& t, int members)
{
    // Unsupported members go through tally as right with an empty label, so they raise n and ok
    // and can never become first_fault.
    for (int i = 0; i < members; i++)
        tally(t, "", right());
    t.unsupported += members;
}

void tally_failed(Tally& t, const std::string& label, int members, const std::string& error)
{
    // Every member is a fault of kind error, so the first one sets first_fault to this label
    // unless an earlier fault already did.
    for (int i = 0; i < members; i++)
        tally(t, label, wrong(error, "no result"));
}

std::string summary_line(const char* name, bool cpu, const Tally& t)
{
    return fmt("family %s%s: %d of %d ok", name, cpu ? " (CPU)" : "", t.ok, t.n);
}

std::vector<std::string> tally_findings(const Tally& t)
{
    std::vector<std::string> lines;
    // Unsupported members were tallied as ok, so this line is the only place where they show
    // apart.
    if (t.unsupported > 0)
        lines.push_back(fmt("not supported: %d of %d (counted as ok, as in the plain run)",
                            t.unsupported, t.n));
    if (t.first_fault.empty())
        return lines;
    std::string start = "faults start at " + t.first_fault;
    // later is 0 only when the first fault came at the last tallied member.
    if (t.later == 0) {
        start += ", the last member";
    } else if (t.later_ok == 0) {
        start += "; every later member differs too";
    } else {
        start += fmt("; %d of the %d later members are ok", t.later_ok, t.later);
    }
    lines.push_back(start);
    for (const Kind& k : t.kinds)
        lines.push_back(fmt("%s: %d, e.g. ", k.name.c_str(), k.count) + k.example);
    return lines;
}

std::string ranges(const std::vector<int>& v)
{
    std::string s;
    // Runs of consecutive values collapse to a-b; e.g. {1, 2, 3, 5, 7, 8} gives "1-3, 5, 7-8". Any
    // step other than +1 starts a new run.
    for (size_t i = 0; i < v.size();) {
        size_t j = i;
        while (j + 1 < v.size() && v[j + 1] == v[j] + 1)
            j++;
        if (!s.empty())
            s += ", ";
        s += j == i ? fmt("%d", v[i]) : fmt("%d-%d", v[i], v[j]);
        i = j + 1;
    }
    return s;
}

// Lists every set of way distinct columns out of cols in lexicographic order, each ascending; e.g.
// cols = 4, way = 2 gives {0,1}, {0,2}, {0,3}, {1,2}, {1,3}, {2,3}. A way of zero, or one above
// cols, yields no sets.
std::vector<Ties> tie_sets(int cols, int way)
{
    std::vector<Ties> sets;
    Ties t(way);
    for (int i = 0; i < way; i++)
        t[i] = i;
    if (way <= 0 || way > cols)
        return sets;
    for (;;) {
        sets.push_back(t);
        int i = way - 1;
        // Finds the rightmost position that can still grow: position i is at its ceiling at cols -
        // way + i, and when no position can grow, every set has been emitted.
        while (i >= 0 && t[i] == cols - way + i)
            i--;
        if (i < 0)
            return sets;
        t[i]++;
        // Positions after the raised one restart right above it, which keeps each set ascending.
        for (int j = i + 1; j < way; j++)
            t[j] = t[j - 1] + 1;
    }
}

std::vector<float> tie_rows(const std::vector<Ties>& sets, int cols)
{
    // One row per set, with 1.0 at its columns and 0.0 elsewhere, so each row's maximum is tied
    // exactly among those columns.
    std::vector<float> x(sets.size() * cols, 0.0f);
    for (size_t r = 0; r < sets.size(); r++)
        for (int c : sets[r])
            x[r * cols + c] = 1.0f;
    return x;
}

std::string ties_label(const Ties& t)
{
    std::string s = "1.0 at columns ";
    for (size_t i = 0; i < t.size(); i++) {
        // The last separator is " and "; e.g. {0, 2, 5} gives "1.0 at columns 0, 2 and 5".
        if (i > 0)
            s += i + 1 == t.size() ? " and " : ", ";
        s += std::to_string(t[i]);
    }
    return s;
}

Verdict judge_argmax(const Ties& t, int got)
{
    // Only the last tied column is right; a wrong pick is sorted into the first tied column, a
    // middle one, or a column outside the set.
    if (got == t.back())
        return right();
    const std::string shown = fmt("argmax = %d", got);
    if (got == t.front())
        return wrong("the first of the tied columns", shown);
    if (std::find(t.begin(), t.end(), got) != t.end())
        return wrong("a middle one of the tied columns", shown);
    return wrong("a column without the maximum", shown);
}

// Simulates a reduction over block slots. Slot c scans columns c, c + block, c + 2 block and so
// on, and strict > keeps the first maximum it meets. The halving loop then folds slot c + s into
// slot c, and strict < keeps the lower slot on a tie; block must be a power of two for every slot
// to be folded in. E.g. cols = 4, block = 2, row {0, 1, 1, 0}: slot 0 ends at column 2, slot 1 at
// column 1, the tie keeps slot 0, and the result is 2.
int argmax_by_slots(const float* row, int cols, int block)
{
    std::vector<float> best(block, -FLT_MAX);
    std::vector<int> at(block);
    for (int c = 0; c < block; c++) {
        at[c] = c;
        // Slots past the last column keep -FLT_MAX, and the c + s < cols test below never folds
        // them in.
        if (c < cols)
            best[c] = row[c];
        for (int i = c + block; i < cols; i += block) {
            if (row[i] > best[c]) {
                best[c] = row[i];
                at[c] = i;
            }
        }
    }
    for (int s = block / 2; s > 0; s >>= 1) {
        for (int c = 0; c < s; c++) {
            if (c + s < cols && best[c] < best[c + s]) {
                best[c] = best[c + s];
                at[c] = at[c + s];
            }
        }
    }
    return at[0];
}

int fitting_block(const std::vector<Ties>& sets, const std::vector<int>& got, int cols)
{
    // Tries 1, 2, 4 and so on up to 1024 slots and returns the first count that reproduces every
    // result, or 0 if none does. With one slot the single scan keeps the first maximum, so block 1
    // fits results that always pick the first tied column.
    for (int block = 1; block <= 1024; block *= 2) {
        bool fits = true;
        std::vector<float> row(cols);
        for (size_t i = 0; i < sets.size() && fits; i++) {
            std::fill(row.begin(), row.end(), 0.0f);
            for (int c : sets[i])
                row[c] = 1.0f;
            fits = argmax_by_slots(row.data(), cols, block) == got[i];
        }
        if (fits)
            return block;
    }
    return 0;
}

std::vector<std::string> argmax_notes(const std::vector<Ties>& pairs,
                                      const std::vector<int>& pair_got,
                                      const std::vector<Ties>& triples,
                                      const std::vector<int>& triple_got, int cols)
{
    std::vector<std::string> lines;
    bool faults = false;
    const struct {
        const char* what;
        const std::vector<Ties>& sets;
        const std::vector<int>& got;
    } groups[] = {{"pairs", pairs, pair_got}, {"three-way ties", triples, triple_got}};
    for (const auto& g : groups) {
        // A group whose results are missing, or whose count does not match its sets, is left out
        // of the counts and of the fault test.
        if (g.got.size() != g.sets.size() || g.sets.empty())
            continue;
        int last = 0, first = 0;
        for (size_t i = 0; i < g.sets.size(); i++) {
            last += g.got[i] == g.sets[i].back();
            first += g.got[i] == g.sets[i].front();
        }
        // Only the last-maximum count decides whether a group has faults.
        faults |= last < (int)g.sets.size();
        lines.push_back(fmt(
            "%s: %d of %zu agree with the last-maximum convention, %d with the first-maximum one",
            g.what, last, g.sets.size(), first));
    }
    // The rule search needs the pairs' results; the triples join it only when their counts match
    // too.
    if (!faults || pair_got.size() != pairs.size())
        return lines;
    lines.push_back(
        "convention: ggml leaves the choice among equal maxima open (the CPU back end keeps "
        "the last, the Vulkan shader the lowest thread slot, other back ends other rules); "
        "these members break the case's convention, the CPU's, not a rule of ggml");
    std::vector<Ties> sets = pairs;
    std::vector<int> got = pair_got;
    if (triple_got.size() == triples.size()) {
        sets.insert(sets.end(), triples.begin(), triples.end());
        got.insert(got.end(), triple_got.begin(), triple_got.end());
    }
    const int block = fitting_block(sets, got, cols);
    if (block == 0) {
        lines.push_back("rule: none found; no block size from 1 to 1024 of ggml's argmax shader "
                        "gives these results");
        return lines;
    }
    // block is a power of two here, so bits is its exact base-2 logarithm: block 8 gives 3, block
    // 1 gives 0.
    int bits = 0;
    while ((1 << bits) < block)
        bits++;
    lines.push_back(
        fmt("rule: every result is that of ggml's argmax shader with %d threads: column c goes to "
            "slot c mod %d, a slot keeps its first maximum, and each halving step keeps the lower "
            "slot on a tie",
            block, block));
    // E.g. block 2 gives bits = 1. The pair (1, 2) differs in bit 0, where 1 holds the 1, so the
    // result is 2. The pair (0, 2) agrees in bit 0, so both columns share slot 0, which keeps
    // column 0.
    lines.push_back(fmt(
        "so a pair (a, b), a < b, gives b exactly when a and b differ in their low %d bits and a "
        "holds the 1 at the lowest bit where they differ",
        bits));
    return lines;
}

std::vector<Gather> gather_shapes()
{
    std::vector<Gather> shapes;
    // Every column count from 1 to 2048 gets one shape with the full gather_table_rows; only the
    // five edge counts also get every smaller row count. Shapes of one column count stay adjacent,
    // in rising row order, which gather_notes relies on.
    for (int cols = 1; cols <= 2048; cols++) {
        const bool edge =
            cols == 512 || cols == 513 || cols == 1024 || cols == 1025 || cols == 2048;
        for (int rows = edge ? 1 : gather_table_rows; rows <= gather_table_rows; rows++)
            shapes.push_back({cols, rows});
    }
    return shapes;
}

std::vector<int32_t> gather_table(int cols)
{
    // Element (r, c) holds 10000 r + c, so a gathered value names its source row and column; e.g.
    // 20005 is row 2, column 5. Column counts stay under 10000, so no two elements share a value.
    std::vector<int32_t> a(gather_table_rows * cols);
    for (int r = 0; r < gather_table_rows; r++)
        for (int c = 0; c < cols; c++)
            a[r * cols + c] = 10000 * r + c;
    return a;
}

std::string gather_label(const Gather& g)
{
    return fmt("%d column%s, %d row%s", g.cols, g.cols == 1 ? "" : "s", g.rows,
               g.rows == 1 ? "" : "s");
}

int gather_tail(const Gather& g, const std::vector<int>& out)
{
    // Returns -1 when every element is right. Returns k when each row is right before column k and
    // wrong from k to its end, with the same k in every row. Returns -2 for any other pattern,
    // including a fully right row next to one that is not.
    int tail = -1;
    for (int j = 0; j < g.rows; j++) {
        int row_first = -1;
        for (int k = 0; k < g.cols; k++) {
            // Output row j must be table row gather_order[j], so its column k must hold 10000
            // gather_order[j] + k.
            const bool bad = out[j * g.cols + k] != 10000 * gather_order[j] + k;
            if (bad && row_first < 0)
                row_first = k;
            if (!bad && row_first >= 0)
                return -2;  // a right element after a wrong one
        }
        if (j > 0 && row_first != tail)
            return -2;
        tail = row_first;
    }
    return tail;
}

Verdict judge_gather(const Gather& g, const std::vector<int>& out)
{
    const int tail = gather_tail(g, out);
    if (tail == -1)
        return right();
    // A wrong element always exists here, since tail differs from -1 only after one was found, so
    // first ends at or above 0.
    int wrong_count = 0, first = -1;
    for (int i = 0; i < g.rows * g.cols; i++) {
        if (out[i] != 10000 * gather_order[i / g.cols] + i % g.cols) {
            wrong_count++;
            if (first < 0)
                first = i;
        }
    }
    const int j = first / g.cols, k = first % g.cols;
    const std::string shown =
        fmt("%d of %d elements wrong (out[%d][%d] = %d, expected %d)", wrong_count, g.rows * g.cols,
            j, k, out[first], 10000 * gather_order[j] + k);
    // The fault is called left unwritten only if every wrong element holds gather_unwritten; a
    // single other wrong value makes it plain wrong.
    bool unwritten = true;
    for (int i = 0; i < g.rows * g.cols; i++)
        if (out[i] != 10000 * gather_order[i / g.cols] + i % g.cols)
            unwritten &= out[i] == gather_unwritten;
    const char* what = unwritten ? "left unwritten" : "wrong";
    if (tail >= 0)
        return wrong(fmt("%s from column %d on in every row", what, tail), shown);
    return wrong(fmt("%s elsewhere", what), shown);
}

int gather_written(int cols)
{
    // Predicts the columns written per row: 512 for each started 1024 columns, capped at cols.
    // E.g. 512 gives all 512; 513 and 1024 give 512; 1025 and 2048 give 1024.
    return std::min(cols, 512 * ((cols + 1023) / 1024));
}

std::vector<std::string> gather_notes(const std::vector<Gather>& shapes,
                                      const std::vector<int>& tails)
{
    std::vector<std::string> lines;
    if (tails.size() != shapes.size())
        return lines;
    std::vector<bool> ok;
    for (int t : tails)
        ok.push_back(t == -1);
    int smallest = 0;
    bool all_larger = true, faults = false;
    // Only full-row shapes count here. smallest is the first failing column count, with 0 meaning
    // none since counts start at 1, and all_larger drops once a later full-row shape passes.
    for (size_t i = 0; i < shapes.size(); i++) {
        if (shapes[i].rows != gather_table_rows)
            continue;
        if (!ok[i] && smallest == 0)
            smallest = shapes[i].cols;
        if (ok[i] && smallest != 0)
            all_larger = false;
    }
    if (smallest != 0) {
        lines.push_back(fmt("columns (8 rows): the smallest failing count is %d; %s", smallest,
                            all_larger ? "every larger one fails too" : "some larger ones pass"));
    }
    // rows: does the verdict at each edge column count depend on the row count?
    bool rows_alike = true;
    // faults is gathered over every shape, not only the full-row ones.
    for (size_t i = 0; i < shapes.size(); i++) {
        faults |= !ok[i];
        // shapes of one column count are neighbours
        if (i > 0 && shapes[i - 1].cols == shapes[i].cols && ok[i - 1] != ok[i])
            rows_alike = false;
    }
    if (!faults)
        return lines;
    lines.push_back(
        rows_alike
            ? "rows: 1 to 8 gathered rows give the same verdict at 512, 513, 1024, 1025 and 2048 "
              "columns"
            : "rows: the verdict at some column count depends on the number of gathered rows");
    bool fits = true;
    for (size_t i = 0; i < shapes.size(); i++) {
        const int written = gather_written(shapes[i].cols);
        // The prediction is a tail at the written count, or no fault when every column is written;
        // a single member off it drops the rule.
        if (tails[i] != (written == shapes[i].cols ? -1 : written))
            fits = false;
    }
    if (fits) {
        lines.push_back("rule: in every member exactly the columns from 512 x ceil(columns / 1024) "
                        "on are wrong, in "
                        "every row: ggml dispatches one workgroup per 1024 columns, the i32 "
                        "shader's workgroup covers 512");
    } else {
        lines.push_back("rule: none found; the faults do not follow 512 written columns per 1024");
    }
    return lines;
}

std::vector<int> peak_widths()
{
    return {16383, 16384, 16385, 20000, 66048};
}

int peak_blocks(int cols)
{
    // Ceiling division: the number of soft_max_block-wide blocks, counting a partial last one.
    return (cols + soft_max_block - 1) / soft_max_block;
}

int peak_column(int cols, int block)
{
    // The peak sits soft_max_offset into its block and is clamped to the last column when a
    // partial last block is too short.
    return std::min(block * soft_max_block + soft_max_offset, cols - 1);
}

std::vector<float> peak_rows(int cols)
{
    const int rows = peak_blocks(cols);
    std::vector<float> x((size_t)rows * cols);
    // One row per block, with row r's peak in block r. Every other value lies within 0.25 of zero,
    // so each weighs about e^-100 of the peak in the softmax. Even at 66048 columns, the peak's
    // exact output is therefore 1 to far better than 1e-4.
    for (int r = 0; r < rows; r++) {
        float* row = &x[(size_t)r * cols];
        row[0] = 0.0f;
        for (int c = 1; c < cols; c++)
            row[c] = 0.25f * std::sin((float)c);
        row[peak_column(cols, r)] = 100.0f;
    }
    return x;
}

std::string peak_label(int cols, int block)
{
    return fmt("%d columns, peak in block %d (column %d)", cols, block, peak_column(cols, block));
}

Verdict judge_peak_row(const float* out, int cols, int peak)
{
    // Any NaN decides the kind, even when the peak itself is close to 1.
    int nan = 0;
    for (int c = 0; c < cols; c++)
        nan += std::isnan(out[c]);
    if (nan == 0 && std::fabs(out[peak] - 1.0f) < 1e-4f)
        return right();
    const std::string shown = fmt("out[%d] = %g, %d NaN", peak, (double)out[peak], nan);
    if (nan > 0)
        return wrong("NaN", shown);
    return wrong("the peak is not 1", shown);
}

bool pass2_keeps(int block)
{
    // True when block mod 128 is one less than a power of two; e.g. 129 gives t = 2 and is kept,
    // while 130 gives t = 3 and is not.
    const int t = block % 128 + 1;
    return (t & (t - 1)) == 0;
}

std::vector<std::string> peak_notes(const std::vector<int>& widths,
                                    const std::vector<std::vector<bool>>& ok)
{
    std::vector<std::string> lines;
    bool fits = true, faults = false;
    for (const std::vector<bool>& w : ok)
        for (bool b : w)
            faults |= !b;
    if (!faults)
        return lines;
    // bad collects the numbers of the blocks whose peak fails, for ranges.
    for (size_t w = 0; w < widths.size() && w < ok.size(); w++) {
        std::vector<int> bad;
        for (size_t b = 0; b < ok[w].size(); b++) {
            if (!ok[w][b])
                bad.push_back((int)b);
            // Up to soft_max_one_pass_cols every block is predicted ok; a single block off the
            // prediction drops the rule.
            const bool predicted = widths[w] <= soft_max_one_pass_cols || pass2_keeps((int)b);
            if (predicted != ok[w][b])
                fits = false;
        }
        // A width with no verdicts adds no line.
        if (ok[w].empty())
            continue;
        if (bad.empty()) {
            lines.push_back(fmt("%d columns: every placement of the peak is ok", widths[w]));
        } else {
            lines.push_back(fmt("%d columns: wrong with the peak in %zu of %zu blocks of 512: ",
                                widths[w], bad.size(), ok[w].size()) +
                            ranges(bad));
        }
    }
    if (fits) {
        lines.push_back(
            fmt("rule: up to %d columns every placement is ok; above, only a peak in a block whose "
                "number mod 128 is 2^k - 1 (0, 1, 3, 7, 15, 31, 63, 127): pass 2 combines the "
                "workgroups' maxima with max(own, other), so only threads 2^k - 1 reach the result",
                soft_max_one_pass_cols));
    } else {
        lines.push_back("rule: none found; the faults do not follow pass 2's reduction");
    }
    return lines;
}

std::vector<float> q8_halves()
{
    std::vector<float> h;
    // 254 halves from -126.5 to 126.5, each exactly on a rounding tie.
    for (int i = -127; i < 127; i++)
        h.push_back((float)i + 0.5f);
    return h;
}

int q8_blocks_for(int halves)
{
    return (halves + q8_halves_per_block - 1) / q8_halves_per_block;
}

int q8_place(int i)
{
    // Half i goes to offset 1 + i mod q8_halves_per_block of its block, leaving offset 0 of each
    // block for the 127 set in q8_input.
    return (i / q8_halves_per_block) * q8_block + 1 + i % q8_halves_per_block;
}

std::vector<float> q8_input(const std::vector<float>& halves)
{
    std::vector<float> x((size_t)q8_blocks_for((int)halves.size()) * q8_block, 0.0f);
    // 127 exceeds every half's magnitude, so it is each block's largest. With q8_0's scale of that
    // maximum over 127, every value is quantized at scale 1 and a half stays an exact tie; unused
    // places stay 0.
    for (size_t b = 0; b < x.size() / q8_block; b++)
        x[b * q8_block] = 127.0f;
    for (size_t i = 0; i < halves.size(); i++)
        x[q8_place((int)i)] = halves[i];
    return x;
}

int q8_quant(const std::vector<unsigned char>& bytes, int place)
{
    // Each quantized block has 2 bytes ahead of its q8_block quants. Place p is therefore at byte
    // (p / q8_block)(2 + q8_block) + 2 + p mod q8_block, and the cast reads it as signed.
    const size_t at = (size_t)(place / q8_block) * (2 + q8_block) + 2 + place % q8_block;
    return (signed char)bytes[at];
}

Verdict judge_half(float h, int q)
{
    // roundf takes ties away from zero, so 2.5 gives 3 against nearbyint's 2, and -0.5 gives -1
    // against 0. Ties with an odd integer part, such as 3.5, give 4 either way.
    const int away = (int)std::roundf(h);
    if (q == away)
        return right();
    const int even = (int)std::nearbyint(h);  // the default mode: to even
    const std::string shown = fmt("%d (roundf gives %d)", q, away);
    if (q == even)
        return wrong("to even", shown);
    return wrong("neither away from zero nor to even", shown);
}

std::string half_label(float h)
{
    return fmt("%.1f", (double)h);
}

std::vector<std::string> half_notes(const std::vector<float>& halves, const std::vector<int>& q)
{
    std::vector<std::string> lines;
    if (q.size() != halves.size())
        return lines;
    int differ = 0, away = 0, even = 0;
    for (size_t i = 0; i < halves.size(); i++) {
        const int a = (int)std::roundf(halves[i]), e = (int)std::nearbyint(halves[i]);
        // Only halves with an even integer part make the two roundings disagree; the others cannot
        // tell the modes apart and are skipped.
        if (a == e)
            continue;
        differ++;
        away += q[i] == a;
        even += q[i] == e;
    }
    lines.push_back(
        fmt("of the %d halves where the two roundings differ: %d round as roundf does (away from "
            "zero), %d to even, %d neither",
            differ, away, even, differ - away - even));
    return lines;
}

std::string q8_cpu_path(const std::vector<std::string>& features)
{
    std::string names;
    bool avx = false, neon = false;
    for (const std::string& f : features) {
        names += (names.empty() ? "" : " ") + f;
        // AVX is tested before NEON, so a list naming both reports the AVX path.
        avx |= f == "AVX" || f == "AVX2";
        neon |= f == "NEON";
    }
    std::string line = "CPU back end features: " + (names.empty() ? "none reported" : names) + "; ";
    if (avx)
        return line +
               "quantize_row_q8_0 takes its AVX path, whose _mm256_round_ps rounds halves to even";
    if (neon)
        return line +
               "quantize_row_q8_0 takes its NEON path, whose vcvtnq_s32_f32 rounds halves to even";
    return line + "without AVX or NEON, quantize_row_q8_0 on x86 and ARM falls back to "
                  "quantize_row_q8_0_ref, whose roundf rounds halves away from zero";
}

std::vector<TopKRow> top_k_rows()
{
    const struct {
        const char* kind;
        std::vector<float> x;
    } base[] = {
        {"all negative, no ties", {-1, -5, -0.5f, -3, -2, -4, -6, -7}},
        {"all negative, ties", {-2, -5, -1, -3, -1, -4, -1, -7}},
        {"all positive, no ties", {1, 5, 0.5f, 3, 2, 4, 6, 7}},
        {"all positive, ties", {7, 5, 1, 7, 2, 5, 7, 3}},
        {"mixed signs, no ties", {-1, 5, -0.5f, 3, -2, 4, -6, 7}},
        {"mixed signs, ties", {-1, 2, -1, 2, 0, -3, 2, -1}},
    };
    std::vector<TopKRow> rows;
    for (const auto& b : base) {
        // Each base row gives top_k_cols rows, with row r shifted left by r columns. Rows of one
        // kind stay adjacent and share one kind pointer, which top_k_notes compares.
        for (int r = 0; r < top_k_cols; r++) {
            TopKRow row{b.kind, std::vector<float>(top_k_cols)};
            for (int c = 0; c < top_k_cols; c++)
                row.x[c] = b.x[(c + r) % top_k_cols];
            rows.push_back(row);
        }
    }
    return rows;
}

std::string top_k_label(int k, const TopKRow& row)
{
    std::string s = fmt("k = %d, row {", k);
    for (int c = 0; c < top_k_cols; c++)
        s += fmt(c ? ", %g" : "%g", (double)row.x[c]);
    return s + "}";
}

Verdict judge_top_k(const TopKRow& row, int k, const int* idx)
{
    std::string shown = "indices {";
    for (int i = 0; i < k; i++)
        shown += fmt(i ? ", %d" : "%d", idx[i]);
    shown += "}";
    // Out-of-range and repeated indices are rejected before any value is read.
    std::vector<bool> seen(top_k_cols, false);
    std::vector<float> got;
    for (int i = 0; i < k; i++) {
        if (idx[i] < 0 || idx[i] >= top_k_cols)
            return wrong("an index out of range", shown);
        if (seen[idx[i]])
            return wrong("an index twice", shown);
        seen[idx[i]] = true;
        got.push_back(row.x[idx[i]]);
    }
    // Only values are compared, so among tied values any index is right; e.g. in the all-positive
    // row with ties and k = 1, any of the three 7s passes.
    std::vector<float> want = row.x;
    std::sort(want.begin(), want.end(), [](float a, float b) { return a > b; });
    want.resize(k);
    std::sort(got.begin(), got.end(), [](float a, float b) { return a > b; });
    if (got != want)
        return wrong("not the k largest values", shown);
    return right();
}

std::vector<std::string> top_k_notes(const std::vector<TopKRow>& rows,
                                     const std::vector<std::vector<bool>>& ok)
{
    std::vector<std::string> lines;
    std::vector<const char*> kinds;
    // Kinds are compared by pointer; rows of one kind are adjacent and carry the same pointer, so
    // each kind is listed once.
    for (const TopKRow& r : rows)
        if (kinds.empty() || kinds.back() != r.kind)
            kinds.push_back(r.kind);
    for (const char* kind : kinds) {
        int n = 0, good = 0;
        std::vector<int> ks;
        // ok[k] holds the verdicts for k + 1, which is why the reported values are shifted by one.
        for (size_t k = 0; k < ok.size(); k++) {
            bool any_bad = false;
            for (size_t i = 0; i < rows.size() && i < ok[k].size(); i++) {
                if (rows[i].kind != kind)
                    continue;
                n++;
                good += ok[k][i];
                any_bad |= !ok[k][i];
            }
            if (any_bad)
                ks.push_back((int)k + 1);
        }
        if (good < n)
            lines.push_back(fmt("%s: %d of %d ok; faults at k = ", kind, good, n) + ranges(ks));
    }
    return lines;
}

namespace {

// The order of the float bit patterns as signed integers: reversed among
// negative values.
int32_t int_key(float v)
{
    int32_t i;
    std::memcpy(&i, &v, sizeof i);
    return i;
}

// Compares the chosen values' bit patterns, sorted as signed integers, with the row's k largest
// patterns; e.g. -2.0f's pattern ranks above -1.0f's, while every positive ranks above every
// negative.
bool holds_int_largest(const TopKRow& row, int k, const int* idx)
{
    std::vector<int32_t> want, got;
    for (float v : row.x)
        want.push_back(int_key(v));
    std::sort(want.begin(), want.end(), std::greater<int32_t>());
    want.resize(k);
    for (int i = 0; i < k; i++) {
        if (idx[i] < 0 || idx[i] >= top_k_cols)
            return false;
        got.push_back(int_key(row.x[idx[i]]));
    }
    std::sort(got.begin(), got.end(), std::greater<int32_t>());
    return got == want;
}

}  // namespace

std::vector<std::string> top_k_rule(const std::vector<TopKRow>& rows,
                                    const std::vector<std::vector<int>>& got)
{
    std::vector<std::string> lines;
    std::vector<int> ks;
    bool fits = true;
    // got[k - 1] holds k indices per row, with row i's at i k; a k whose size does not match is
    // skipped.
    for (size_t k = 1; k <= got.size(); k++) {
        if (got[k - 1].size() != rows.size() * k)
            continue;
        bool any_bad = false;
        for (size_t i = 0; i < rows.size(); i++) {
            const int* idx = &got[k - 1][i * k];
            if (judge_top_k(rows[i], (int)k, idx).ok)
                continue;
            any_bad = true;
            // Only wrong members are tested against the signed-integer order, and one that fails
            // it drops the rule.
            fits &= holds_int_largest(rows[i], (int)k, idx);
        }
        if (any_bad)
            ks.push_back((int)k);
    }
    if (ks.empty())
        return lines;
    if (fits) {
        lines.push_back(
            "rule: every wrong member holds the k largest values when their float bit "
            "patterns are compared as signed integers, an order reversed among negative "
            "values (faults at k = " +
            ranges(ks) + ")");
    } else {
        lines.push_back(
            "rule: none found; the faults do not follow a comparison of the bit patterns "
            "as signed integers");
    }
    return lines;
}

std::vector<uint16_t> tri_expected(int n)
{
    std::vector<uint16_t> m((size_t)n * n);
    // The lower triangle, diagonal included, is f16_one and the rest is zero.
    for (int r = 0; r < n; r++)
        for (int c = 0; c < n; c++)
            m[r * n + c] = c <= r ? f16_one : 0x0000;
    return m;
}

std::vector<uint16_t> diag_expected(int n)
{
    std::vector<uint16_t> m((size_t)n * n, 0x0000);
    for (int i = 0; i < n; i++)
        m[i * n + i] = f16_one;
    return m;
}

Verdict judge_f16_matrix(int n, const std::vector<uint16_t>& want, const uint16_t* got)
{
    int wrong_count = 0, first = -1;
    for (int i = 0; i < n * n; i++) {
        if (got[i] != want[i]) {
            wrong_count++;
            if (first < 0)
                first = i;
        }
    }
    if (wrong_count == 0)
        return right();
    const int r = first / n, c = first % n;
    // Only the first wrong element's position names the kind, so members with the same first fault
    // group together in the tally.
    const char* where = c > r   ? "above the diagonal"
                        : c < r ? "below the diagonal"
                                : "on the diagonal";
    return wrong(
        fmt("%04x where %04x belongs, %s", (unsigned)got[first], (unsigned)want[first], where),
        fmt("out[%d][%d] = %04x, %d of %d elements wrong", r, c, (unsigned)got[first], wrong_count,
            n * n));
}

std::string size_label(int n)
{
    return fmt("size %d", n);
}

}  // namespace bcheck
