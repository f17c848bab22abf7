// A run config as a parameter sweep: `axis` lines declare parameters, value
// words may be `$NAME` or `{expression}`, `require` keeps some combinations.
// An axis of names (shader files, macro values) fills words that take text:
// `$NAME` as the whole word, `${NAME}` inside a longer one.
// Each combination becomes a point with a concrete Config, parsed by the same
// per-line parser as a config without axes, which is a sweep of one point.
#pragma once

#include "base/result.h"
#include "config/expr.h"
#include "config/keywords.h"
#include "config/run_config.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace config {

using namespace base;

// One value of an axis: a number, or a name on an axis of names.
struct AxisValue {
    int64_t number = 0;
    std::string name;
    bool is_name = false;
    AxisValue() = default;
    AxisValue(int64_t n) : number(n) {}  // a number, as most axes hold
    std::string text() const;
    bool operator==(const AxisValue& o) const;
};

struct Axis {
    std::string name;
    std::vector<AxisValue> values;
    bool names = false;  // an axis of names: no place in a number
};

// A word of a line filled per point: an expression, or text with axis
// values spliced in (pieces[0] value(axes[0]) pieces[1] ...).
struct Slot {
    size_t tok = 0;  // which word
    size_t at = 0;   // where in it the value starts (after NAME= for define)
    Field field = Field::u32;
    Expr expr;
    bool text = false;
    std::vector<std::string> pieces;
    std::vector<size_t> axes;
};

struct TemplateLine {
    size_t number = 0;  // in the file, from 1
    std::string line;   // without comment, as messages quote it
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

using PointAxes = std::vector<std::pair<std::string, AxisValue>>;

struct Point {
    PointAxes axes;  // declaration order; empty without axes
    Config cfg;
    std::string refused;  // non-empty: why the point does not run
};

// An axis value or -a value: decimal or 0x hex, optionally negative, the
// whole word.
bool parse_axis_value(const std::string& s, int64_t& v);

// A value of an axis of names: printable, without blanks, '$', '{', '}'
// or ',' (which -a uses between values).
bool is_axis_name_value(const std::string& s);

std::vector<std::string> axis_names(const Sweep& sw);

// The keyword (axis and require among them) one or two edits from a word
// that is none, or "".
std::string near_keyword(const std::string& word);

// Reads the whole config, or the first error in it.
base::Status read_sweep(std::istream& in, Sweep& sw);

// -a NAME=v1,v2,...: replaces the named axis's values (names on an axis
// of names).
base::Status override_axis(Sweep& sw, const std::string& arg);

// "NAME=v NAME=v ...", in declaration order.
std::string point_label(const PointAxes& axes);

// Every combination of the axes that the requirements keep, first axis
// slowest; or the config error.
base::Status expand(const Sweep& sw, std::vector<Point>& points);

}  // namespace config
