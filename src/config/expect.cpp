/*
 * Parses expect lines and compares a buffer's bytes with what they should hold. parse_expect fills
 * an Expect from the tokens: a type, then inline values or a file:, bin: or buffer: reference,
 * then n= and tolerances. expect_size_error and expect_file_error check lengths once the buffer
 * and reference sizes are known. expect_count picks how many elements to compare, and check_expect
 * scans them and builds the report. Floats are judged per element under abs=, rel= and ulp=, with
 * rmse= bounding the whole buffer; integers must match exactly.
 */
#include "config/expect.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace config {

// Returns "" on success, else the message. Each tolerance may appear once, and only on a float
// type.
std::string parse_tolerance(const std::string& tok, Expect& e)
{
    const size_t eq = tok.find('=');
    if (eq == std::string::npos)
        return tok + " is not a tolerance (abs=, rel=, ulp=, rmse=)";
    const std::string name = tok.substr(0, eq), value = tok.substr(eq + 1);
    if (name != "abs" && name != "rel" && name != "ulp" && name != "rmse")
        return "unknown tolerance " + name + "=";
    if (!elem_float(e.type))
        return "tolerance " + tok + " on integer type " + elem_name(e.type);
    if ((name == "abs" && e.abs) || (name == "rel" && e.rel) || (name == "ulp" && e.ulp) ||
        (name == "rmse" && e.rmse))
        return name + "= given twice";
    if (name == "ulp") {
        bool negative = false;
        uint64_t n = 0;
        // ulp= is read by read_integer, so a negative count is refused rather than wrapped.
        if (read_integer(value, negative, n) != IntText::ok || negative)
            return tok + ": ulp= takes a whole number of units";
        e.ulp = n;
        return "";
    }
    if (!is_float_text(value))
        return tok + ": " + name + "= takes a non-negative number";
    const double x = std::strtod(value.c_str(), nullptr);
    // Written as !(x >= 0.0), so a NaN fails here as well as a negative number.
    if (!(x >= 0.0) || !std::isfinite(x))
        return tok + ": " + name + "= takes a non-negative number";
    (name == "abs" ? e.abs : name == "rel" ? e.rel : e.rmse) = x;
    return "";
}

// n=<count> after a reference: a positive whole number, once.
static std::string parse_count(const std::string& tok, Expect& e)
{
    // Inline values fix their own count, so n= is refused with them.
    if (e.source == Expect::Source::values)
        return tok + ": n= counts the elements of a file:, bin: or buffer: reference";
    if (e.count)
        return "n= given twice";
    bool negative = false;
    uint64_t n = 0;
    // tok.substr(2) drops "n=". Zero is refused, so a count that is set is at least 1.
    if (read_integer(tok.substr(2), negative, n) != IntText::ok || negative || n == 0)
        return tok + ": n= takes a positive whole number of elements";
    e.count = n;
    return "";
}

std::string parse_expect(const std::vector<std::string>& tok, const std::string& line, Expect& e)
{
    // There must be at least four tokens: tok[0], the buffer, the type and a first value or
    // reference. tok[0] itself is not read here.
    if (tok.size() < 4)
        return "bad line";
    e.buffer = tok[1];
    e.line = line;
    if (!parse_elem(tok[2], e.type))
        return "unknown type " + tok[2];
    size_t i = 3;
    const std::string& first = tok[3];
    if (first.compare(0, 5, "file:") == 0) {
        e.source = Expect::Source::file;
        e.ref = first.substr(5);
        i = 4;
    } else if (first.compare(0, 4, "bin:") == 0) {
        e.source = Expect::Source::bin;
        e.ref = first.substr(4);
        i = 4;
    } else if (first.compare(0, 7, "buffer:") == 0) {
        e.source = Expect::Source::buffer;
        e.ref = first.substr(7);
        i = 4;
    } else {
        // Each element takes elem_size bytes of want: three f32 values make 12 bytes.
        const unsigned n = elem_size(e.type);
        // Inline values run until the first token with '=', where n= and the tolerances begin.
        for (; i < tok.size() && tok[i].find('=') == std::string::npos; i++) {
            uint64_t bits = 0;
            const std::string err = parse_value(e.type, tok[i], bits);
            if (!err.empty())
                return err;
            e.want.resize(e.want.size() + n);
            store_bits(e.want.data() + e.want.size() - n, n, bits);
        }
        if (e.want.empty())
            return "bad line";
    }
    // What follows must be n= or a tolerance. A word without '=' reaches parse_tolerance and is
    // refused there.
    for (; i < tok.size(); i++) {
        if (tok[i].compare(0, 2, "n=") == 0) {
            const std::string err = parse_count(tok[i], e);
            if (!err.empty())
                return err;
            continue;
        }
        const std::string err = parse_tolerance(tok[i], e);
        if (!err.empty())
            return err;
    }
    return "";
}

// A reference whose length is not the buffer's (both in `unit`): n= names
// a prefix. Past the buffer's length a file is read no further.
static std::string lengths_error(const Expect& e, const std::string& ref, uint64_t ref_len,
                                 uint64_t len, const char* unit)
{
    // A file of 10 words for a 16-word buffer gives "file:r.hex holds 10 words, less than buffer
    // out's 16".
    const std::string holds = ref_len < len ? ref + " holds " + std::to_string(ref_len) + " " +
                                                  unit + ", less than buffer " + e.buffer + "'s " +
                                                  std::to_string(len)
                                            : ref + " holds more than buffer " + e.buffer + "'s " +
                                                  std::to_string(len) + " " + unit;
    return holds + " (n=<count> compares the first elements)";
}

// n= must lie within the buffer and the reference.
static std::string count_error(const Expect& e, const std::string& ref, uint64_t size,
                               uint64_t ref_bytes)
{
    const unsigned n = elem_size(e.type);
    const std::string type = std::string(" ") + elem_name(e.type) + " elements";
    // Counts are compared in whole elements: a 10-byte buffer of f32 holds 10 / 4 = 2, so n=3 is
    // refused.
    if (*e.count > size / n)
        return "n=" + std::to_string(*e.count) + " but buffer " + e.buffer + " holds " +
               std::to_string(size / n) + type;
    if (*e.count > ref_bytes / n)
        return "n=" + std::to_string(*e.count) + " but " + ref + " holds " +
               std::to_string(ref_bytes / n) + type;
    return "";
}

std::string expect_size_error(const Expect& e, const uint64_t* size, const uint64_t* other_size)
{
    if (!size)
        return "unknown buffer " + e.buffer;
    const unsigned n = elem_size(e.type);
    // Inline values may cover only a prefix of the buffer, but may not run past its end.
    if (e.source == Expect::Source::values && e.want.size() > *size)
        return std::to_string(e.want.size() / n) + " " + elem_name(e.type) + " values but buffer " +
               e.buffer + " holds " + std::to_string(*size / n);
    if (e.source == Expect::Source::buffer) {
        if (!other_size)
            return "unknown buffer " + e.ref;
        const std::string ref = "buffer:" + e.ref;
        if (e.count)
            return count_error(e, ref, *size, *other_size);
        // Without n=, the two buffers must be the same length in bytes.
        if (*size != *other_size)
            return lengths_error(e, ref, *other_size, *size, "bytes");
        if (*size % n != 0)
            return ref + " compares " + std::to_string(*size) + " bytes, not a whole number of " +
                   elem_name(e.type) + " elements";
    }
    return "";
}

std::string expect_file_error(const Expect& e, uint64_t size, uint64_t ref_bytes)
{
    const bool words = e.source == Expect::Source::file;
    const std::string ref = (words ? "file:" : "bin:") + e.ref;
    if (e.count)
        return count_error(e, ref, size, ref_bytes);
    // Hex words cover a buffer whose size is no whole number of words.
    const bool same = words ? ref_bytes / 4 == (size + 3) / 4 : ref_bytes == size;
    // A 6-byte buffer needs (6 + 3) / 4 = 2 words, so a file: reference of 8 bytes matches it. A
    // bin: reference must hold exactly 6 bytes.
    if (!same && words)
        return lengths_error(e, ref, ref_bytes / 4, (size + 3) / 4, "words");
    if (!same)
        return lengths_error(e, ref, ref_bytes, size, "bytes");
    if (size % elem_size(e.type) != 0)
        return ref + " compares " + std::to_string(size) + " bytes, not a whole number of " +
               elem_name(e.type) + " elements";
    return "";
}

uint64_t expect_count(const Expect& e, uint64_t size, uint64_t want_size)
{
    const unsigned n = elem_size(e.type);
    // Inline values compare only as many elements as were given.
    if (e.source == Expect::Source::values)
        return want_size / n;
    if (e.count)
        return *e.count;
    // Without n=, the shorter length decides, rounded down to whole elements.
    return std::min(size, want_size) / n;
}

// Distance in units in the last place: 0 for +0 against -0.
static uint64_t ulp_distance(Elem t, uint64_t a, uint64_t b)
{
    // Both bit patterns are mapped by float_order. The difference is taken in unsigned arithmetic
    // from the larger, so it cannot overflow even across opposite signs.
    const int64_t oa = float_order(t, a), ob = float_order(t, b);
    return oa > ob ? static_cast<uint64_t>(oa) - static_cast<uint64_t>(ob)
                   : static_cast<uint64_t>(ob) - static_cast<uint64_t>(oa);
}

// A failed report lists at most this many elements; the failure count still covers all of them.
constexpr size_t kShownElements = 8;

// The worst errors over all compared elements, the first index where each
// is reached, and the failing elements.
struct ErrorScan {
    // Float worst errors. For integers the absolute one goes to abs_int, while rel is shared.
    double abs = 0.0, rel = 0.0;
    uint64_t abs_int = 0;  // integers: the exact difference
    uint64_t abs_at = 0, rel_at = 0;
    uint64_t failed = 0;
    std::vector<uint64_t> shown;  // the first failing indices
    // Sum of squared errors, for rmse; only the float scan adds to it.
    double sum_sq = 0.0;
    void fail(uint64_t i)
    {
        failed++;
        if (shown.size() < kShownElements)
            shown.push_back(i);
    }
};

// One float type's elements; `value` turns an element's bits into a double.
// The worst errors stay in locals: stores into `s` could alias the bytes
// read, which would keep the compiler from holding them in registers.
template <class Bits, class Value>
static void scan_float_elements(const Expect& e, const uint8_t* got, const uint8_t* want,
                                uint64_t n, ErrorScan& s, Value value)
{
    const Elem t = e.type;
    // rmse= alone judges the buffer as a whole: elements may then differ,
    // but a NaN or infinity must still stand where one is expected.
    const bool elementwise = e.abs || e.rel || e.ulp || !e.rmse;
    // With only rmse= set, abs_tol is infinite and any finite pair passes. With no tolerance at
    // all, both bounds are -1, and max(0, ...) below turns the test into err <= 0, an exact match.
    const double abs_tol = !elementwise ? INFINITY : e.abs ? *e.abs : -1.0;
    const double rel_tol = e.rel ? *e.rel : -1.0;
    const bool has_ulp = e.ulp.has_value();
    const uint64_t ulp_tol = e.ulp.value_or(0);
    double worst_abs = 0.0, worst_rel = 0.0, sum_sq = 0.0;
    uint64_t abs_at = 0, rel_at = 0;
    for (uint64_t i = 0; i < n; i++) {
        Bits gb, wb;
        std::memcpy(&gb, got + i * sizeof(Bits), sizeof(Bits));
        std::memcpy(&wb, want + i * sizeof(Bits), sizeof(Bits));
        const double g = value(gb), w = value(wb);
        // A finite difference means two finite values: one test for the
        // common case. Relative errors are compared as err against
        // x * |want|, so that a division is only needed for a new worst one.
        double err = std::fabs(g - w), aw;
        bool pass;
        if (err <= DBL_MAX) {
            aw = std::fabs(w);
            // With abs=0.01 rel=0.001 against an expected 100, any err up to max(0.01, 0.1) = 0.1
            // passes. ulp= is a third, separate way to pass.
            pass = err <= std::max(std::max(0.0, abs_tol), rel_tol * aw) ||
                   (has_ulp && ulp_distance(t, gb, wb) <= ulp_tol);
        } else if (std::isfinite(g) && std::isfinite(w)) {
            // two f64 too far apart for a double
            aw = std::fabs(w);
            // Only rmse= alone lets such a pair pass. Its infinite error then makes rmse infinite
            // and fails that bound.
            pass = !elementwise || (has_ulp && ulp_distance(t, gb, wb) <= ulp_tol);
        } else {
            // NaN passes only against nan; an infinity only against itself.
            pass = (std::isnan(g) && std::isnan(w)) || g == w;
            // A mismatched NaN or infinity counts as an infinite error. It becomes the worst
            // absolute error and makes rmse infinite.
            err = pass ? 0.0 : INFINITY;
            aw = 0.0;
        }
        if (err > worst_abs) {
            worst_abs = err;
            abs_at = i;
        }
        // Against 0 a relative error is 0 or infinite: 0 > worst * 0 never
        // holds, err > 0 does until the worst is infinite (inf * 0 is NaN).
        if (err > worst_rel * aw) {
            worst_rel = err / aw;
            rel_at = i;
        }
        sum_sq += err * err;
        if (!pass)
            s.fail(i);
    }
    s.abs = worst_abs;
    s.rel = worst_rel;
    s.abs_at = abs_at;
    s.rel_at = rel_at;
    s.sum_sq = sum_sq;
}

static void scan_floats(const Expect& e, const uint8_t* got, const uint8_t* want, uint64_t n,
                        ErrorScan& s)
{
    // Each float width gets its own instantiation of the scan. f16 converts through f16_to_double;
    // the 4- and 8-byte cases reinterpret their bits with memcpy.
    if (e.type == Elem::f16) {
        scan_float_elements<uint16_t>(e, got, want, n, s,
                                      [](uint16_t h) { return f16_to_double(h); });
    } else if (e.type == Elem::f32) {
        scan_float_elements<uint32_t>(e, got, want, n, s, [](uint32_t w) {
            float f;
            std::memcpy(&f, &w, 4);
            return static_cast<double>(f);
        });
    } else {
        scan_float_elements<uint64_t>(e, got, want, n, s, [](uint64_t b) {
            double d;
            std::memcpy(&d, &b, 8);
            return d;
        });
    }
}

static void scan_ints(const Expect& e, const uint8_t* got, const uint8_t* want, uint64_t n,
                      ErrorScan& s)
{
    const Elem t = e.type;
    const unsigned size = elem_size(t);
    for (uint64_t i = 0; i < n; i++) {
        // Differences of the sign- or zero-extended values, exact in 64 bits.
        const uint64_t g = static_cast<uint64_t>(int_value(t, load_bits(got + i * size, size)));
        const uint64_t w = static_cast<uint64_t>(int_value(t, load_bits(want + i * size, size)));
        if (g == w)
            continue;
        // Signed types are ordered by their signed view so that the difference is taken from the
        // larger: in i32, -1 against 1 gives err 2.
        const bool less =
            elem_info(t).is_signed ? static_cast<int64_t>(g) < static_cast<int64_t>(w) : g < w;
        const uint64_t err = less ? w - g : g - w;
        const bool neg = elem_info(t).is_signed && static_cast<int64_t>(w) < 0;
        // 0 - w negates in unsigned arithmetic, so even the lowest i64 value gets its magnitude,
        // 2^63.
        const uint64_t mag = neg ? 0 - w : w;
        // Against an expected 0 the relative error is infinite.
        const double rel =
            mag == 0 ? INFINITY : static_cast<double>(err) / static_cast<double>(mag);
        if (err > s.abs_int) {
            s.abs_int = err;
            s.abs_at = i;
        }
        if (rel > s.rel) {
            s.rel = rel;
            s.rel_at = i;
        }
        s.fail(i);
    }
}

ExpectResult check_expect(const Expect& e, const uint8_t* got, const uint8_t* want, uint64_t n)
{
    const Elem t = e.type;
    const bool fl = elem_float(t);
    // s stays all zero when n is 0 or the bytes match, and the report is then a pass.
    ErrorScan s;
    // The same bytes are right under every tolerance, with no error at all
    // (a NaN where nan is expected included).
    if (n != 0 && std::memcmp(got, want, n * elem_size(t)) != 0) {
        if (fl)
            scan_floats(e, got, want, n, s);
        else
            scan_ints(e, got, want, n, s);
    }

    const std::string head = "expect " + e.buffer + ": ";
    const std::string count = std::to_string(n) + " " + elem_name(t) + " elements";
    const std::string abs_text = fl ? format_double(s.abs) : std::to_string(s.abs_int);
    // Identical elements count as 0 in the mean. Errors of 3 and 4 over 2 elements give sqrt(25 /
    // 2), about 3.54.
    const double rmse = n ? std::sqrt(s.sum_sq / static_cast<double>(n)) : 0.0;
    // The rmse bound is checked on its own, so a buffer can fail it while every element passes.
    const bool rmse_failed = e.rmse && !(rmse <= *e.rmse);
    const std::string worst = "max abs err " + abs_text + " at [" + std::to_string(s.abs_at) +
                              "], max rel err " + format_double(s.rel) + " at [" +
                              std::to_string(s.rel_at) + "]";

    ExpectResult r;
    // A pass is one summary line. Float types add their worst errors, and add the rmse only when
    // rmse= was set.
    if (s.failed == 0 && !rmse_failed) {
        r.summary = head + count + " ok";
        if (fl) {
            r.summary += " (max abs err " + abs_text + ", max rel err " + format_double(s.rel);
            if (e.rmse)
                r.summary += ", rmse " + format_double(rmse);
            r.summary += ")";
        }
        r.text = r.summary + "\n";
        return r;
    }
    r.ok = false;
    const unsigned size = elem_size(t);
    // Each listed element shows its value and the expected value, both formatted for the type.
    if (s.failed != 0) {
        r.text = head + std::to_string(s.failed) + " of " + count + " differ (" + worst + ")\n";
        for (uint64_t i : s.shown)
            r.text += "  [" + std::to_string(i) + "] " +
                      format_elem(t, load_bits(got + i * size, size)) + " expected " +
                      format_elem(t, load_bits(want + i * size, size)) + "\n";
    }
    if (rmse_failed)
        r.text += head + "rmse " + format_double(rmse) + " of " + count +
                  " exceeds rmse=" + format_double(*e.rmse) + " (" + worst + ")\n";
    // summary is the first line of text, from whichever failure was reported first.
    r.summary = r.text.substr(0, r.text.find('\n'));
    return r;
}

}  // namespace config
