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

bool is_axis_name_value(const std::string& s)
{
    if (s.empty())
        return false;
    for (char ch : s)
        if (ch <= ' ' || ch > '~' || ch == '$' || ch == '{' || ch == '}' || ch == ',')
            return false;
    return true;
}

std::string AxisValue::text() const
{
    return is_name ? name : std::to_string(number);
}

bool AxisValue::operator==(const AxisValue& o) const
{
    return is_name == o.is_name && number == o.number && name == o.name;
}

static AxisValue number_value(int64_t v)
{
    AxisValue a;
    a.number = v;
    return a;
}

static AxisValue name_value(const std::string& s)
{
    AxisValue a;
    a.name = s;
    a.is_name = true;
    return a;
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

// An axis of names in a number: the line's error, naming a value that made
// it one (a typo such as 2O reads as a name).
static base::Error names_in_number(const TemplateLine& tl, const Axis& a)
{
    return bad_line(tl.line, a.name + " is an axis of names (" + a.values.front().name +
                                 "), not of numbers");
}

// The first axis of names an expression reads, or null.
static const Axis* name_axis_in(const Expr& e, const std::vector<Axis>& axes)
{
    for (const ExprNode& n : e.nodes)
        if (n.op == 'v' && axes[n.axis].names)
            return &axes[n.axis];
    return nullptr;
}

// The index of a declared axis, or the error that the expression reader
// gives for an undeclared one.
static base::Result<size_t> axis_index(const TemplateLine& tl, const std::vector<Axis>& axes,
                                       const std::string& name)
{
    for (size_t k = 0; k < axes.size(); k++)
        if (axes[k].name == name)
            return k;
    return bad_line(tl.line, "no axis " + name + " declared before this line");
}

// A text word's `${NAME}` pieces from `at` on, or the whole word `$NAME`,
// as a text slot; false for a word with neither. A whole `$NAME` of a
// numeric axis in a value word stays a number, as it always was.
static base::Result<bool> text_slot(const TemplateLine& tl, size_t i, size_t at,
                                    const std::vector<Axis>& axes, bool value, Slot& s)
{
    const std::string& t = tl.tok[i];
    s.tok = i;
    s.at = at;
    s.text = true;
    s.expr.text = t.substr(at);
    if (t.find("${", at) == std::string::npos) {
        if (t.compare(at, 1, "$") != 0 || !is_macro_name(t.substr(at + 1)))
            return false;
        const std::string name = t.substr(at + 1);
        base::Result<size_t> k = axis_index(tl, axes, name);
        if (value && (!k || !axes[*k].names))
            return false;
        if (!k)
            return k.error;
        s.pieces = {"", ""};
        s.axes = {*k};
        return true;
    }
    size_t from = at;
    for (size_t open; (open = t.find("${", from)) != std::string::npos;) {
        const size_t close = t.find('}', open);
        if (close == std::string::npos)
            return bad_line(tl.line, "'${' needs its '}' in the same word");
        base::Result<size_t> k = axis_index(tl, axes, t.substr(open + 2, close - open - 2));
        if (!k)
            return k.error;
        s.pieces.push_back(t.substr(from, open - from));
        s.axes.push_back(*k);
        from = close + 1;
    }
    s.pieces.push_back(t.substr(from));
    return true;
}

// A value word's expression, when it is one.
static base::Result<bool> value_slot(const TemplateLine& tl, size_t i, const Keyword& k, Field f,
                                     const std::vector<Axis>& axes, Slot& s)
{
    const std::string& t = tl.tok[i];
    size_t at = 0;
    const size_t eq = t.find('=');
    if (k.values.after_name == AfterName::always && eq == std::string::npos)
        return false;
    if (k.values.after_name != AfterName::no && eq != std::string::npos)
        at = eq + 1;
    const base::Result<std::optional<std::string>> text = slot_text(tl, t, at);
    if (!text)
        return text.error;
    if (!*text)
        return false;
    const bool dollar = t.compare(at, 1, "$") == 0;
    s.tok = i;
    s.at = at;
    s.field = f;
    std::vector<std::string> names;
    for (const Axis& a : axes)
        names.push_back(a.name);
    // ${NAME} as a whole word is $NAME, as it is in a text word.
    std::string e = **text;
    if (e.size() > 3 && e.compare(0, 2, "${") == 0 && e.back() == '}' &&
        is_macro_name(e.substr(2, e.size() - 3)))
        e = "$" + e.substr(2, e.size() - 3);
    std::string why;
    if (!parse_expr(e, names, s.expr, why))
        return bad_line(tl.line, why);
    // A `$` word is one name, nothing more.
    if (dollar && (s.expr.nodes.size() != 1 || s.expr.nodes[0].op != 'v'))
        return bad_line(tl.line,
                        "'" + **text + "' is not an axis name; an expression goes in braces");
    if (const Axis* a = name_axis_in(s.expr, axes))
        return names_in_number(tl, *a);
    s.expr.text = t.substr(at);
    return true;
}

// Finds the words of a line that are filled per point, over the axes
// declared so far.
static base::Status find_slots(TemplateLine& tl, const std::vector<Axis>& axes)
{
    const Keyword* k = find_keyword(tl.tok[0]);
    for (size_t i = 1; i < tl.tok.size(); i++) {
        Field f;
        const bool value = value_field(tl.tok, i, f);
        size_t at = 0;
        Slot s;
        base::Result<bool> made = false;
        if (text_word(tl.tok, i, at))
            made = text_slot(tl, i, at, axes, value, s);
        if (made && !*made && value)
            made = value_slot(tl, i, *k, f, axes, (s = Slot{}));
        if (!made)
            return made.error;
        if (*made)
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
    Axis a{name, {}, false};
    std::string number, word;  // the first of each kind
    for (size_t i = 2; i < tl.tok.size(); i++) {
        int64_t v;
        if (parse_axis_value(tl.tok[i], v)) {
            a.values.push_back(number_value(v));
            number = number.empty() ? tl.tok[i] : number;
        } else if (is_axis_name_value(tl.tok[i])) {
            a.values.push_back(name_value(tl.tok[i]));
            word = word.empty() ? tl.tok[i] : word;
        } else {
            return bad_line(tl.line, "'" + tl.tok[i] +
                                         "' is neither an integer nor a name (a name has no $, {, "
                                         "} or ,)");
        }
    }
    if (!number.empty() && !word.empty())
        return bad_line(tl.line, "axis " + name + " mixes integers (" + number + ") and names (" +
                                     word + ")");
    a.names = !word.empty();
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
    if (const Axis* a = name_axis_in(r.expr, sw.axes))
        return names_in_number(tl, *a);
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
    const base::Status st = find_slots(tl, sw.axes);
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

// The comma-separated values after NAME=, or none when one is no integer
// (on an axis of names: no name).
static std::optional<std::vector<AxisValue>> override_values(const std::string& arg, size_t eq,
                                                             bool names)
{
    std::vector<AxisValue> values;
    std::string rest = eq == std::string::npos ? "" : arg.substr(eq + 1);
    size_t pos = 0;
    while (eq != std::string::npos) {
        size_t comma = rest.find(',', pos);
        const std::string one = rest.substr(pos, comma == std::string::npos ? comma : comma - pos);
        int64_t v;
        if (names && is_axis_name_value(one))
            values.push_back(name_value(one));
        else if (!names && parse_axis_value(one, v))
            values.push_back(number_value(v));
        else
            return std::nullopt;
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
    std::optional<std::vector<AxisValue>> values = override_values(arg, eq, axis->names);
    if (!values)
        return base::Error{"-a " + printable(arg) + ": values are " +
                           (axis->names ? "names" : "integers") + " separated by commas"};
    axis->values = std::move(*values);
    return {};
}

std::string point_label(const PointAxes& axes)
{
    std::string s;
    for (const auto& [name, v] : axes)
        s += (s.empty() ? "" : " ") + name + "=" + v.text();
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

// A text slot's word for one point.
static std::string spliced(const Slot& s, const PointAxes& axes)
{
    std::string out = s.pieces[0];
    for (size_t k = 0; k < s.axes.size(); k++)
        out += axes[s.axes[k]].second.text() + s.pieces[k + 1];
    return out;
}

// One point's words of a line. A value that does not fit its field sets
// `refused` (the first such reason stays) and reads as 0, so that the rest
// of the config is still parsed and its errors still found.
static std::vector<std::string> substitute(const TemplateLine& tl, const PointAxes& axes,
                                           const std::vector<int64_t>& values,
                                           const std::string& label, std::string& refused)
{
    std::vector<std::string> tok = tl.tok;
    for (const Slot& s : tl.slots) {
        if (s.text) {
            tok[s.tok] = tok[s.tok].substr(0, s.at) + spliced(s, axes);
            continue;
        }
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
            read_line(substitute(tl, p.axes, values, label, p.refused), tl.line, tl.number, p.cfg);
        if (!st)
            return st;
    }
    base::Status names = check_stage_kinds(p.cfg);
    if (names)
        names = check_expect_names(p.cfg);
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
            // an axis of names never reaches an expression
            values.push_back(sw.axes[i].values[idx[i]].number);
            p.axes.emplace_back(sw.axes[i].name, sw.axes[i].values[idx[i]]);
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
