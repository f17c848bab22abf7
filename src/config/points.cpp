#include "config/points.h"

#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <optional>

namespace config {

using namespace base;

// A sweep larger than this is a mistake in the config, not a plan.
#ifndef RMS_MAX_POINTS
#define RMS_MAX_POINTS 1000000
#endif
static constexpr uint64_t kMaxPoints = RMS_MAX_POINTS;

bool parse_axis_value(const std::string& s, int64_t& v)
{
    if (s.empty())
        return false;
    const bool neg = s[0] == '-';
    const std::string digits = neg ? s.substr(1) : s;
    if (digits.empty() || !(digits[0] >= '0' && digits[0] <= '9'))
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long u =
        std::strtoull(digits.c_str(), &end, digits.compare(0, 2, "0x") == 0 ? 16 : 10);
    if (errno != 0 || *end != '\0' || u > (neg ? 0x8000000000000000ull : 0x7fffffffffffffffull))
        return false;
    v = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
    return true;
}

std::vector<std::string> axis_names(const Sweep& sw)
{
    std::vector<std::string> names;
    for (const Axis& a : sw.axes)
        names.push_back(a.name);
    return names;
}

// The text of a value word from `at` on that is an expression: `$NAME` as
// written, `{...}` without its braces; none for a plain word.
static base::Result<std::optional<std::string>> slot_text(const TemplateLine& tl,
                                                          const std::string& t, size_t at)
{
    if (t.compare(at, 1, "$") == 0)
        return std::optional<std::string>(t.substr(at));
    if (t.compare(at, 1, "{") != 0)
        return std::optional<std::string>();
    if (t.back() != '}' || t.size() - at < 2)
        return bad_line(tl.line, "an expression runs from '{' to '}' at the end of its word");
    return std::optional<std::string>(t.substr(at + 1, t.size() - at - 2));
}

// Finds the expression words of a line over the axes declared so far.
static base::Status find_slots(TemplateLine& tl, const std::vector<std::string>& names)
{
    const Keyword* k = find_keyword(tl.tok[0]);
    for (size_t i = 1; i < tl.tok.size(); i++) {
        Field f;
        if (!value_field(tl.tok, i, f))
            continue;
        const std::string& t = tl.tok[i];
        size_t at = 0;
        if (k->values.after_name) {
            size_t eq = t.find('=');
            if (eq == std::string::npos)
                continue;
            at = eq + 1;
        }
        const base::Result<std::optional<std::string>> text = slot_text(tl, t, at);
        if (!text)
            return text.error;
        if (!*text)
            continue;
        const bool dollar = t.compare(at, 1, "$") == 0;
        Slot s;
        s.tok = i;
        s.at = at;
        s.field = f;
        std::string why;
        if (!parse_expr(**text, names, s.expr, why))
            return bad_line(tl.line, why);
        // A `$` word is one name, nothing more.
        if (dollar && (s.expr.nodes.size() != 1 || s.expr.nodes[0].op != 'v'))
            return bad_line(tl.line,
                            "'" + **text + "' is not an axis name; an expression goes in braces");
        s.expr.text = t.substr(at);
        tl.slots.push_back(std::move(s));
    }
    return {};
}

static base::Status read_axis(const TemplateLine& tl, Sweep& sw)
{
    if (tl.tok.size() < 3)
        return bad_line(tl.line, "axis NAME value...");
    const std::string& name = tl.tok[1];
    if (!is_macro_name(name) || name == "min" || name == "max" || name == "cdiv")
        return bad_line(tl.line, "an axis name is an identifier other than min, max and cdiv");
    for (const Axis& a : sw.axes)
        if (a.name == name)
            return bad_line(tl.line, "axis " + name + " is declared twice");
    Axis a{name, {}};
    for (size_t i = 2; i < tl.tok.size(); i++) {
        int64_t v;
        if (!parse_axis_value(tl.tok[i], v))
            return bad_line(tl.line, "'" + tl.tok[i] + "' is not an integer");
        a.values.push_back(v);
    }
    sw.axes.push_back(std::move(a));
    return {};
}

// require <expression>: the rest of the line, braces optional.
static base::Status read_require(const TemplateLine& tl, Sweep& sw)
{
    std::string text = tl.line.substr(tl.line.find("require") + 7);
    size_t b = text.find_first_not_of(" \t\r\v\f");
    size_t e = text.find_last_not_of(" \t\r\v\f");
    text = b == std::string::npos ? "" : text.substr(b, e - b + 1);
    if (text.size() >= 2 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, text.size() - 2);
    Requirement r;
    std::string why;
    if (text.empty() || !parse_expr(text, axis_names(sw), r.expr, why))
        return bad_line(tl.line, text.empty() ? "require <expression>" : why);
    sw.requires_.push_back(std::move(r));
    return {};
}

// Edits between two words (insertions, deletions, substitutions and swaps
// of neighbours), counted only up to a small bound.
static size_t edit_distance(const std::string& a, const std::string& b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); i++)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); j++)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); i++)
        for (size_t j = 1; j <= b.size(); j++) {
            d[i][j] = std::min(
                {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

std::string near_keyword(const std::string& word)
{
    std::vector<std::string> names = {"axis", "require"};
    for (const Keyword& k : keyword_table())
        names.push_back(k.name);
    // One edit in a short word, two in a longer one; the first closest wins.
    std::string best;
    size_t best_d = word.size() <= 4 ? 2 : 3;
    for (const std::string& n : names) {
        const size_t d = edit_distance(word, n);
        if (d > 0 && d < best_d) {
            best = n;
            best_d = d;
        }
    }
    return best;
}

// One line of the config into the sweep.
static base::Status read_template(TemplateLine tl, Sweep& sw)
{
    if (tl.tok[0] == "axis")
        return read_axis(tl, sw);
    if (tl.tok[0] == "require")
        return read_require(tl, sw);
    // A misspelt keyword is named here, before a later line trips over
    // what it should have declared.
    if (!find_keyword(tl.tok[0])) {
        const std::string near = near_keyword(tl.tok[0]);
        if (!near.empty())
            return base::Error{"unknown keyword " + printable(tl.tok[0]) + ": did you mean " +
                               near + "?"};
    }
    const base::Status st = find_slots(tl, axis_names(sw));
    if (st)
        sw.lines.push_back(std::move(tl));
    return st;
}

base::Status read_sweep(std::istream& in, Sweep& sw)
{
    std::string raw;
    size_t number = 0;
    while (std::getline(in, raw)) {
        TemplateLine tl;
        tl.number = ++number;
        tl.line = strip_comment(raw);
        tl.tok = tokenize(tl.line);
        if (tl.tok.empty())
            continue;
        const std::string line = tl.line;
        const base::Status st = read_template(std::move(tl), sw);
        if (!st)
            return numbered(*st.error, line, number);
    }
    return {};
}

// The comma-separated values after NAME=, or none when one is no integer.
static std::optional<std::vector<int64_t>> override_values(const std::string& arg, size_t eq)
{
    std::vector<int64_t> values;
    std::string rest = eq == std::string::npos ? "" : arg.substr(eq + 1);
    size_t pos = 0;
    while (eq != std::string::npos) {
        size_t comma = rest.find(',', pos);
        int64_t v;
        if (!parse_axis_value(rest.substr(pos, comma == std::string::npos ? comma : comma - pos),
                              v))
            return std::nullopt;
        values.push_back(v);
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    if (values.empty())
        return std::nullopt;
    return values;
}

base::Status override_axis(Sweep& sw, const std::string& arg)
{
    size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    Axis* axis = nullptr;
    for (Axis& a : sw.axes)
        if (a.name == name)
            axis = &a;
    if (!axis) {
        std::string list;
        for (const Axis& a : sw.axes)
            list += " " + a.name;
        return base::Error{"-a " + printable(arg) + ": no axis " + printable(name) +
                           " in the config (its axes:" + (list.empty() ? " none" : list) + ")"};
    }
    std::optional<std::vector<int64_t>> values = override_values(arg, eq);
    if (!values)
        return base::Error{"-a " + printable(arg) + ": values are integers separated by commas"};
    axis->values = std::move(*values);
    return {};
}

std::string point_label(const std::vector<std::pair<std::string, int64_t>>& axes)
{
    std::string s;
    for (const auto& [name, v] : axes)
        s += (s.empty() ? "" : " ") + name + "=" + std::to_string(v);
    return s;
}

// The word an expression's value becomes, or why it cannot be one.
static bool field_text(Field f, Wide v, std::string& out, std::string& why)
{
    const Wide top = f == Field::u64   ? ~static_cast<Wide>(0) & ((Wide(1) << 64) - 1)
                     : f == Field::i64 ? Wide(INT64_MAX)
                                       : Wide(UINT32_MAX);
    const Wide bottom = f == Field::i64 ? Wide(INT64_MIN) : 0;
    if (v < bottom || v > top) {
        why = wide_text(v) + " is outside " + wide_text(bottom) + ".." + wide_text(top);
        return false;
    }
    if (f == Field::push_word) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%x", static_cast<unsigned>(v));
        out = buf;
    } else {
        out = wide_text(v);
    }
    return true;
}

// One point's words of a line. A value that does not fit its field sets
// `refused` (the first such reason stays) and reads as 0, so that the rest
// of the config is still parsed and its errors still found.
static std::vector<std::string> substitute(const TemplateLine& tl,
                                           const std::vector<int64_t>& values,
                                           const std::string& label, std::string& refused)
{
    std::vector<std::string> tok = tl.tok;
    for (const Slot& s : tl.slots) {
        ExprValue v = eval_expr(s.expr, values);
        std::string text, why = v.why;
        if (!v.ok || !field_text(s.field, v.value, text, why)) {
            text = "0";
            if (refused.empty())
                refused = tl.tok[0] + " " + s.expr.text + ": " + why +
                          (label.empty() ? "" : " (" + label + ")");
        }
        tok[s.tok] = tok[s.tok].substr(0, s.at) + text;
    }
    return tok;
}

// Whether the requirements keep the point with these values; a requirement
// that has no value refuses the point instead, which is kept to say so.
static bool required(const Sweep& sw, const std::vector<int64_t>& values, const std::string& label,
                     Point& p)
{
    for (const Requirement& r : sw.requires_) {
        ExprValue v = eval_expr(r.expr, values);
        if (!v.ok) {
            p.refused = "require " + r.expr.text + ": " + v.why + " (" + label + ")";
            return true;
        }
        if (v.value == 0)
            return false;
    }
    return true;
}

// The point's Config from every line with its values in place.
static base::Status parse_point(const Sweep& sw, const std::vector<int64_t>& values,
                                const std::string& label, Point& p)
{
    for (const TemplateLine& tl : sw.lines) {
        const base::Status st =
            read_line(substitute(tl, values, label, p.refused), tl.line, tl.number, p.cfg);
        if (!st)
            return st;
    }
    const base::Status names = check_expect_names(p.cfg);
    if (!names)
        return names;
    // Buffer sizes may follow the axes: only this point cannot check.
    const std::string why = expect_sizes_refusal(p.cfg);
    // "... (line 8)" and the point: "... (line 8, N=1)".
    if (!why.empty() && p.refused.empty())
        p.refused = label.empty() || why.back() != ')'
                        ? why + (label.empty() ? "" : " (" + label + ")")
                        : why.substr(0, why.size() - 1) + ", " + label + ")";
    return {};
}

base::Status expand(const Sweep& sw, std::vector<Point>& points)
{
    uint64_t total = 1;
    for (const Axis& a : sw.axes) {
        total *= a.values.size();
        if (total > kMaxPoints)
            return base::Error{"the axes make more than " + std::to_string(kMaxPoints) + " points"};
    }
    std::vector<size_t> idx(sw.axes.size(), 0);
    for (uint64_t n = 0; n < total; n++) {
        Point p;
        std::vector<int64_t> values;
        for (size_t i = 0; i < sw.axes.size(); i++) {
            values.push_back(sw.axes[i].values[idx[i]]);
            p.axes.emplace_back(sw.axes[i].name, values.back());
        }
        // The last axis varies fastest.
        for (size_t i = sw.axes.size(); i-- > 0;) {
            if (++idx[i] < sw.axes[i].values.size())
                break;
            idx[i] = 0;
        }
        const std::string label = point_label(p.axes);
        if (!required(sw, values, label, p))
            continue;
        const base::Status st = parse_point(sw, values, label, p);
        if (!st)
            return st;
        points.push_back(std::move(p));
    }
    return {};
}

}  // namespace config
