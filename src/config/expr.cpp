/*
 * Parses integer expressions by recursive descent into a flat node list, and evaluates that list
 * for one point's axis values in 128-bit arithmetic. Each grammar level, from disjunction down to
 * primary, calls the next tighter one and returns the index of the node it appended, or -1 after
 * fail has recorded the first error. A node refers to its operands by index into Expr::nodes, and
 * operands are always built before the node that uses them. Evaluation recurses from the root,
 * skips the right side of && and || when the left decides, and turns division by zero or a result
 * past 2^96 in size into a reason instead of a value.
 */
#include "config/expr.h"

#include <cctype>

namespace config {

// Operators of more than one character are stored as one code.
enum : char {
    // Each code differs from 'n' and 'v', the tags of number and axis nodes, and from the
    // one-character operators, so eval_node and apply_op can tell every node apart by one char.
    kLe = 'l',
    kGe = 'g',
    kEq = 'e',
    kNe = 'N',
    kAnd = '&',
    kOr = '|',
    kMin = 'm',
    kMax = 'M',
    kCdiv = 'c',
    kNeg = '~'
};

// Holds references to the text and the axis names, so a parser must not outlive them; pos is the
// cursor, error keeps only the first failure.
struct ExprParser {
    const std::string& s;
    const std::vector<std::string>& axes;
    size_t pos = 0;
    Expr& e;
    std::string error;

    void skip()
    {
        while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos])))
            pos++;
    }
    bool eat(const char* t)
    {
        skip();
        size_t n = std::char_traits<char>::length(t);
        if (s.compare(pos, n, t) != 0)
            return false;
        // "<" must not take the first half of "<=", nor "&" of "&&".
        if (n == 1 && pos + 1 < s.size() && (t[0] == '<' || t[0] == '>') && s[pos + 1] == '=')
            return false;
        // On a mismatch pos stays past the skipped spaces, which does no harm because every caller
        // skips spaces again before it reads.
        pos += n;
        return true;
    }
    // Operands always come before this node in the list, so a and b are smaller than the index
    // returned.
    int node(char op, int a, int b)
    {
        ExprNode n;
        n.op = op;
        n.a = a;
        n.b = b;
        e.nodes.push_back(n);
        return static_cast<int>(e.nodes.size() - 1);
    }
    int fail(const std::string& why)
    {
        if (error.empty())
            error = why;
        return -1;
    }
    std::string where()
    {
        skip();
        // Quotes at most 12 characters of what is left, enough to place the error in a long
        // expression.
        return pos < s.size() ? "at '" + s.substr(pos, 12) + "'" : "at the end";
    }

    // A decimal or 0x number, up to 2^96.
    int number()
    {
        Wide v = 0;
        bool hex = s.compare(pos, 2, "0x") == 0 || s.compare(pos, 2, "0X") == 0;
        size_t p = pos + (hex ? 2 : 0);
        size_t start = p;
        while (p < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[p]))
                                    : std::isdigit(static_cast<unsigned char>(s[p])))) {
            int d = std::isdigit(static_cast<unsigned char>(s[p]))
                        ? s[p] - '0'
                        : (std::tolower(s[p]) - 'a' + 10);
            v = v * (hex ? 16 : 10) + d;
            // Checked after every digit, so v is at most 2^96 before the next multiply and 2^96 *
            // 16 + 15 still fits in 128 bits; 2^96 itself is accepted.
            if (v > (Wide(1) << 96))
                return fail("number too large " + where());
            p++;
        }
        // "0x" with no digits leaves p at start, and a number running into letters such as "12ab"
        // is refused rather than read as 12 followed by a name.
        if (p == start ||
            (p < s.size() && (std::isalnum(static_cast<unsigned char>(s[p])) || s[p] == '_')))
            return fail("bad number " + where());
        pos = p;
        int r = node('n', -1, -1);
        e.nodes[static_cast<size_t>(r)].value = v;
        return r;
    }
    // min(a, b), max(a, b) or cdiv(a, b), after the name.
    int call(const std::string& name)
    {
        if (!eat("("))
            return fail("'(' expected after " + name);
        // Each argument is a full expression, so min($A < $B, 3) is accepted.
        int a = disjunction();
        if (a < 0)
            return a;
        if (!eat(","))
            return fail("',' expected " + where());
        int b = disjunction();
        if (b < 0)
            return b;
        if (!eat(")"))
            return fail("')' expected " + where());
        return node(name == "min" ? kMin : name == "max" ? kMax : kCdiv, a, b);
    }
    int primary()
    {
        skip();
        if (pos >= s.size())
            return fail("a number, name or '(' expected at the end");
        char ch = s[pos];
        if (ch == '(') {
            pos++;
            int r = disjunction();
            if (r < 0)
                return r;
            if (!eat(")"))
                return fail("')' expected " + where());
            return r;
        }
        if (std::isdigit(static_cast<unsigned char>(ch)))
            return number();
        bool dollar = ch == '$';
        size_t p = pos + (dollar ? 1 : 0);
        size_t start = p;
        while (p < s.size() && (std::isalnum(static_cast<unsigned char>(s[p])) || s[p] == '_'))
            p++;
        std::string name = s.substr(start, p - start);
        if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])))
            return fail("a number, name or '(' expected " + where());
        pos = p;
        // "$min" is looked up as an axis, so only the bare words min, max and cdiv call a
        // function.
        if (!dollar && (name == "min" || name == "max" || name == "cdiv"))
            return call(name);
        for (size_t i = 0; i < axes.size(); i++) {
            if (axes[i] == name) {
                int r = node('v', -1, -1);
                e.nodes[static_cast<size_t>(r)].axis = i;
                return r;
            }
        }
        return fail("no axis " + name + " declared before this line");
    }
    int unary()
    {
        // Recursive, so "--3" gives two negation nodes; a leading '+' adds no node at all.
        if (eat("-")) {
            int a = unary();
            return a < 0 ? a : node(kNeg, a, -1);
        }
        if (eat("+"))
            return unary();
        return primary();
    }
    int product()
    {
        int a = unary();
        // Left associative: "8 - 2 - 1" builds (8 - 2) - 1 = 5; once an operand fails, a becomes
        // -1 and the loop stops.
        while (a >= 0) {
            char op = eat("*") ? '*' : eat("/") ? '/' : eat("%") ? '%' : 0;
            if (!op)
                break;
            int b = unary();
            a = b < 0 ? b : node(op, a, b);
        }
        return a;
    }
    int sum()
    {
        int a = product();
        while (a >= 0) {
            char op = eat("+") ? '+' : eat("-") ? '-' : 0;
            if (!op)
                break;
            int b = product();
            a = b < 0 ? b : node(op, a, b);
        }
        return a;
    }
    int comparison()
    {
        int a = sum();
        if (a < 0)
            return a;
        // The two-character operators are tried first; eat also refuses a lone '<' or '>' that is
        // followed by '='.
        char op = eat("<=")   ? kLe
                  : eat(">=") ? kGe
                  : eat("==") ? kEq
                  : eat("!=") ? kNe
                  : eat("<")  ? '<'
                  : eat(">")  ? '>'
                              : 0;
        // At most one comparison per level: "a < b < c" stops before "< c", which parse_expr then
        // reports as unexpected.
        if (!op)
            return a;
        int b = sum();
        return b < 0 ? b : node(op, a, b);
    }
    int conjunction()
    {
        int a = comparison();
        // && is read inside ||, so "a || b && c" is a || (b && c), as in C.
        while (a >= 0 && eat("&&")) {
            int b = comparison();
            a = b < 0 ? b : node(kAnd, a, b);
        }
        return a;
    }
    int disjunction()
    {
        int a = conjunction();
        while (a >= 0 && eat("||")) {
            int b = conjunction();
            a = b < 0 ? b : node(kOr, a, b);
        }
        return a;
    }
};

bool parse_expr(const std::string& text, const std::vector<std::string>& axes, Expr& e,
                std::string& error)
{
    // Reset first, so a failed parse leaves no nodes of an earlier one behind.
    e = Expr{};
    e.text = text;
    ExprParser p{text, axes, 0, e, {}};
    e.root = p.disjunction();
    if (e.root >= 0) {
        p.skip();
        // The grammar stops at the first word it cannot use, so trailing text such as "4 5" is
        // refused here.
        if (p.pos != text.size())
            e.root = p.fail("unexpected " + p.where());
    }
    error = p.error;
    return e.root >= 0;
}

std::string wide_text(Wide v)
{
    if (v == 0)
        return "0";
    // The sign is kept apart and v is never negated, so the most negative value prints too: for
    // -42, v % 10 is -2, giving "2", then -4, giving "42" and "-42".
    bool neg = v < 0;
    std::string out;
    while (v != 0) {
        int d = static_cast<int>(v % 10);
        out.insert(out.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
        v /= 10;
    }
    return neg ? "-" + out : out;
}

// Division rounding down, and the remainder that goes with it.
static Wide floor_div(Wide a, Wide b)
{
    Wide q = a / b;
    // C++ division truncates toward zero; when there is a remainder and the signs differ it is one
    // too high: -7 / 2 gives -3, the remainder -1 is nonzero, so the result is -4.
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A binary operator on two values; past 2^96 in size is an overflow.
static ExprValue apply_op(char op, Wide x, Wide y)
{
    Wide r = 0;
    switch (op) {
    case '+': r = x + y; break;
    case '-': r = x - y; break;
    case '*': {
        // Past 2^96 no field can hold the result anyway; stop before the
        // 128-bit product could overflow.
        const Wide lim = Wide(1) << 96;
        Wide ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
        // Compares against lim / ax instead of multiplying, so the check itself cannot overflow;
        // the range check below then catches any product still just past 2^96.
        if (ax != 0 && ay > lim / ax)
            return {false, 0, "overflow"};
        r = x * y;
        break;
    }
    case '/':
    case '%':
    case kCdiv:
        if (y == 0)
            return {false, 0, "division by zero"};
        // '%' follows the floored quotient, so its result has the sign of y: -7 % 2 = -7 - 2 *
        // (-4) = 1; cdiv rounds up as -floor(-x / y): 7 cdiv 2 = -(-4) = 4.
        r = op == '/' ? floor_div(x, y) : op == '%' ? x - y * floor_div(x, y) : -floor_div(-x, y);
        break;
    case kMin: r = x < y ? x : y; break;
    case kMax: r = x > y ? x : y; break;
    case '<': r = x < y; break;
    case '>': r = x > y; break;
    case kLe: r = x <= y; break;
    case kGe: r = x >= y; break;
    case kEq: r = x == y; break;
    case kNe: r = x != y; break;
    case kAnd:
    // Only reached when the left side did not decide, so the result is the truth of the right
    // side, as 0 or 1.
    case kOr: r = y != 0; break;
    default: return {false, 0, "bad operator"};
    }
    // Both bounds are included, matching the limit number accepts.
    if (r > (Wide(1) << 96) || r < -(Wide(1) << 96))
        return {false, 0, "overflow"};
    return {true, r, {}};
}

static ExprValue eval_node(const Expr& e, int i, const std::vector<int64_t>& values)
{
    const ExprNode& n = e.nodes[static_cast<size_t>(i)];
    if (n.op == 'n')
        return {true, n.value, {}};
    if (n.op == 'v')
        return {true, values[n.axis], {}};
    ExprValue a = eval_node(e, n.a, values);
    if (!a.ok)
        return a;
    if (n.op == kNeg)
        return {true, -a.value, {}};
    // && and || decide on their left side alone, like C.
    if (n.op == kAnd && a.value == 0)
        return {true, 0, {}};
    if (n.op == kOr && a.value != 0)
        return {true, 1, {}};
    ExprValue b = eval_node(e, n.b, values);
    if (!b.ok)
        return b;
    return apply_op(n.op, a.value, b.value);
}

ExprValue eval_expr(const Expr& e, const std::vector<int64_t>& values)
{
    // Expects an Expr that parse_expr accepted; after a failed parse root is -1.
    return eval_node(e, e.root, values);
}

}  // namespace config
