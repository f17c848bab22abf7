// Integer expressions of a parameter sweep: `{4194304 / ($WG * $EPT)}` in a
// value's place, and the conditions of `require`. Parsed once, evaluated per
// point; evaluation never ends the process, it says why it has no value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace config {

__extension__ typedef __int128 Wide;

struct ExprNode {
    char op = 0;         // 'n' number, 'v' axis, else the operator (see expr_op)
    Wide value = 0;      // 'n'
    size_t axis = 0;     // 'v': index into the axis list
    int a = -1, b = -1;  // operands, indices into the node list
};

struct Expr {
    std::vector<ExprNode> nodes;
    int root = -1;
    std::string text;  // as written, for messages
};

struct ExprValue {
    bool ok = false;
    Wide value = 0;
    std::string why;  // when not ok
};

// Parses `text` (without braces) over the named axes; false with `error` set.
bool parse_expr(const std::string& text, const std::vector<std::string>& axes, Expr& e,
                std::string& error);

// A value in decimal.
std::string wide_text(Wide v);

// The expression's value for the axes' values of one point, or why it has none.
ExprValue eval_expr(const Expr& e, const std::vector<int64_t>& values);

}  // namespace config
