// A run config as a parameter sweep: `axis` lines declare parameters, value
// words may be `$NAME` or `{expression}`, `require` keeps some combinations.
// Each combination becomes a point with a concrete Config, parsed by the same
// per-line parser as a config without axes, which is a sweep of one point.
#pragma once

#include "config/expr.h"
#include "config/run_config.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <string>
#include <utility>
#include <vector>

struct Axis {
    std::string name;
    std::vector<int64_t> values;
};

// What a value word must fit once computed.
enum class Field { u32, u64, i64, push_word };

// A value word of a line that is an expression.
struct Slot {
    size_t tok = 0;   // which word
    size_t at = 0;    // where in it the value starts (after NAME= for define)
    Field field = Field::u32;
    Expr expr;
};

struct TemplateLine {
    std::string line;  // without comment, as messages quote it
    std::vector<std::string> tok;
    std::vector<Slot> slots;
};

struct Requirement {
    Expr expr;
};

struct Sweep {
    std::vector<Axis> axes;
    std::vector<Requirement> requires_;
    std::vector<TemplateLine> lines;
};

struct Point {
    std::vector<std::pair<std::string, int64_t>> axes;  // declaration order; empty without axes
    Config cfg;
    std::string refused;  // non-empty: why the point does not run
};

// A sweep larger than this is a mistake in the config, not a plan.
#ifndef RMS_MAX_POINTS
#define RMS_MAX_POINTS 1000000
#endif
constexpr uint64_t kMaxPoints = RMS_MAX_POINTS;

// An axis value or -a value: decimal or 0x hex, optionally negative, the
// whole word.
inline bool parse_axis_value(const std::string& s, int64_t& v)
{
    if (s.empty())
        return false;
    const bool neg = s[0] == '-';
    const std::string digits = neg ? s.substr(1) : s;
    if (digits.empty() || !(digits[0] >= '0' && digits[0] <= '9'))
        return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long u = std::strtoull(digits.c_str(), &end, digits.compare(0, 2, "0x") == 0 ? 16 : 10);
    if (errno != 0 || *end != '\0' || u > (neg ? 0x8000000000000000ull : 0x7fffffffffffffffull))
        return false;
    v = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
    return true;
}

// The field of word i of a line, when that word may hold a value computed
// from axes.
inline bool value_field(const std::vector<std::string>& tok, size_t i, Field& f)
{
    const std::string& kw = tok[0];
    if (kw == "buffer" && i == 2)
        f = Field::u64;
    else if ((kw == "stage" && (i == 2 || i == 3)) || kw == "spec" || (kw == "dispatch" && i <= 3))
        f = Field::u32;
    else if (kw == "push")
        f = Field::push_word;
    else if (kw == "define" || (kw == "expect" && i >= 3))
        f = Field::i64;
    else if (is_work_keyword(kw) && i == 1)
        f = Field::u64;
    else
        return false;
    return i >= 1;
}

inline std::vector<std::string> axis_names(const Sweep& sw)
{
    std::vector<std::string> names;
    for (const Axis& a : sw.axes)
        names.push_back(a.name);
    return names;
}

inline bool bad_line(const std::string& line, const std::string& why)
{
    std::fprintf(stderr, "bad line: %s (%s)\n", printable(line).c_str(), printable(why).c_str());
    return false;
}

// Finds the expression words of a line over the axes declared so far.
inline bool find_slots(TemplateLine& tl, const std::vector<std::string>& names)
{
    for (size_t i = 1; i < tl.tok.size(); i++) {
        Field f;
        if (!value_field(tl.tok, i, f))
            continue;
        const std::string& t = tl.tok[i];
        size_t at = 0;
        if (tl.tok[0] == "define") {
            size_t eq = t.find('=');
            if (eq == std::string::npos)
                continue;
            at = eq + 1;
        }
        std::string text;
        const bool dollar = t.compare(at, 1, "$") == 0;
        if (dollar) {
            text = t.substr(at);
        } else if (t.compare(at, 1, "{") == 0) {
            if (t.back() != '}' || t.size() - at < 2)
                return bad_line(tl.line, "an expression runs from '{' to '}' at the end of its word");
            text = t.substr(at + 1, t.size() - at - 2);
        } else {
            continue;
        }
        Slot s;
        s.tok = i;
        s.at = at;
        s.field = f;
        std::string why;
        if (!parse_expr(text, names, s.expr, why))
            return bad_line(tl.line, why);
        // A `$` word is one name, nothing more.
        if (dollar && (s.expr.nodes.size() != 1 || s.expr.nodes[0].op != 'v'))
            return bad_line(tl.line, "'" + text + "' is not an axis name; an expression goes in braces");
        s.expr.text = t.substr(at);
        tl.slots.push_back(std::move(s));
    }
    return true;
}

inline bool read_axis(const TemplateLine& tl, Sweep& sw)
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
    return true;
}

// Reads the whole config; false after printing the first error in it.
inline bool read_sweep(std::istream& in, Sweep& sw)
{
    std::string raw;
    while (std::getline(in, raw)) {
        TemplateLine tl;
        tl.line = strip_comment(raw);
        tl.tok = tokenize(tl.line);
        if (tl.tok.empty())
            continue;
        if (tl.tok[0] == "axis") {
            if (!read_axis(tl, sw))
                return false;
            continue;
        }
        if (tl.tok[0] == "require") {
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
            continue;
        }
        if (!find_slots(tl, axis_names(sw)))
            return false;
        sw.lines.push_back(std::move(tl));
    }
    return true;
}

// -a NAME=v1,v2,...: replaces the named axis's values.
inline bool override_axis(Sweep& sw, const std::string& arg)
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
        std::fprintf(stderr, "-a %s: no axis %s in the config (its axes:%s)\n", printable(arg).c_str(),
                     printable(name).c_str(), list.empty() ? " none" : list.c_str());
        return false;
    }
    std::vector<int64_t> values;
    std::string rest = eq == std::string::npos ? "" : arg.substr(eq + 1);
    size_t pos = 0;
    while (eq != std::string::npos) {
        size_t comma = rest.find(',', pos);
        int64_t v;
        if (!parse_axis_value(rest.substr(pos, comma == std::string::npos ? comma : comma - pos), v)) {
            std::fprintf(stderr, "-a %s: values are integers separated by commas\n", printable(arg).c_str());
            return false;
        }
        values.push_back(v);
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    if (values.empty()) {
        std::fprintf(stderr, "-a %s: values are integers separated by commas\n", printable(arg).c_str());
        return false;
    }
    axis->values = values;
    return true;
}

inline std::string point_label(const std::vector<std::pair<std::string, int64_t>>& axes)
{
    std::string s;
    for (const auto& [name, v] : axes)
        s += (s.empty() ? "" : " ") + name + "=" + std::to_string(v);
    return s;
}

// The word an expression's value becomes, or why it cannot be one.
inline bool field_text(Field f, Wide v, std::string& out, std::string& why)
{
    const Wide top = f == Field::u64 ? ~static_cast<Wide>(0) & ((Wide(1) << 64) - 1)
                     : f == Field::i64 ? Wide(INT64_MAX) : Wide(UINT32_MAX);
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
inline std::vector<std::string> substitute(const TemplateLine& tl, const std::vector<int64_t>& values,
                                           const std::string& label, std::string& refused)
{
    std::vector<std::string> tok = tl.tok;
    for (const Slot& s : tl.slots) {
        ExprValue v = eval_expr(s.expr, values);
        std::string text, why = v.why;
        if (!v.ok || !field_text(s.field, v.value, text, why)) {
            text = "0";
            if (refused.empty())
                refused = tl.tok[0] + " " + s.expr.text + ": " + why + (label.empty() ? "" : " (" + label + ")");
        }
        tok[s.tok] = tok[s.tok].substr(0, s.at) + text;
    }
    return tok;
}

// Every combination of the axes that the requirements keep, first axis
// slowest; false after printing a config error.
inline bool expand(const Sweep& sw, std::vector<Point>& points)
{
    uint64_t total = 1;
    for (const Axis& a : sw.axes) {
        total *= a.values.size();
        if (total > kMaxPoints) {
            std::fprintf(stderr, "the axes make more than %llu points\n",
                         static_cast<unsigned long long>(kMaxPoints));
            return false;
        }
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
        bool keep = true;
        for (const Requirement& r : sw.requires_) {
            ExprValue v = eval_expr(r.expr, values);
            if (!v.ok) {
                p.refused = "require " + r.expr.text + ": " + v.why + " (" + label + ")";
                break;
            }
            if (v.value == 0) {
                keep = false;
                break;
            }
        }
        if (!keep)
            continue;
        for (const TemplateLine& tl : sw.lines)
            if (!parse_line(substitute(tl, values, label, p.refused), tl.line, p.cfg))
                return false;
        if (!check_expect_names(p.cfg))
            return false;
        // Buffer sizes may follow the axes: only this point cannot check.
        const std::string why = expect_sizes_refusal(p.cfg);
        if (!why.empty() && p.refused.empty())
            p.refused = why + (label.empty() ? "" : " (" + label + ")");
        points.push_back(std::move(p));
    }
    return true;
}
