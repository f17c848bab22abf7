// A run config as a parameter sweep: `axis` lines declare parameters, value
// words may be `$NAME` or `{expression}`, `require` keeps some combinations.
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

struct Axis {
    std::string name;
    std::vector<int64_t> values;
};

// A value word of a line that is an expression.
struct Slot {
    size_t tok = 0;  // which word
    size_t at = 0;   // where in it the value starts (after NAME= for define)
    Field field = Field::u32;
    Expr expr;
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

struct Point {
    std::vector<std::pair<std::string, int64_t>> axes;  // declaration order; empty without axes
    Config cfg;
    std::string refused;  // non-empty: why the point does not run
};

// An axis value or -a value: decimal or 0x hex, optionally negative, the
// whole word.
bool parse_axis_value(const std::string& s, int64_t& v);

std::vector<std::string> axis_names(const Sweep& sw);

// The keyword (axis and require among them) one or two edits from a word
// that is none, or "".
std::string near_keyword(const std::string& word);

// Reads the whole config, or the first error in it.
base::Status read_sweep(std::istream& in, Sweep& sw);

// -a NAME=v1,v2,...: replaces the named axis's values.
base::Status override_axis(Sweep& sw, const std::string& arg);

// "NAME=v NAME=v ...", in declaration order.
std::string point_label(const std::vector<std::pair<std::string, int64_t>>& axes);

// Every combination of the axes that the requirements keep, first axis
// slowest; or the config error.
base::Status expand(const Sweep& sw, std::vector<Point>& points);

}  // namespace config
