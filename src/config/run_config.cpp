/*
 * Reads a run config line by line: parse strips each line's comment, splits it into words and
 * hands them to read_line, which calls parse_line and numbers its errors and any expectation it
 * adds. The stage kinds and the expectations are checked only after the whole file is read,
 * because an expect line may name a buffer declared further down. The number helpers keep the low
 * 32 bits of a 64-bit conversion, and fits reports separately whether the text was in range.
 */
#include "config/run_config.h"

#include "base/text.h"
#include "config/keywords.h"
#include "config/typed_init.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <istream>

namespace config {

using namespace base;

Language stage_language(const std::string& path)
{
    // A path shorter than the suffix fails the size test before compare runs, so "x" never matches
    // ".comp".
    auto ends = [&path](const char* suffix) {
        size_t n = std::char_traits<char>::length(suffix);
        return path.size() >= n && path.compare(path.size() - n, n, suffix) == 0;
    };
    if (ends(".comp") || ends(".glsl"))
        return Language::glsl;
    if (ends(".hlsl"))
        return Language::hlsl;
    return Language::spirv;
}

bool is_macro_name(const std::string& s)
{
    // An empty name and one starting with a digit are both refused.
    if (s.empty() || (s[0] >= '0' && s[0] <= '9'))
        return false;
    for (char ch : s)
        if (!(ch == '_' || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
              (ch >= '0' && ch <= '9')))
            return false;
    return true;
}

uint32_t to_u32(const std::string& s, int base)
{
    // The end pointer is not asked for, so trailing text is ignored; "-1" reads as 2^64-1 and the
    // cast keeps 0xffffffff.
    return static_cast<uint32_t>(std::strtoull(s.c_str(), nullptr, base));
}

bool fits(const std::string& s, int base, uint64_t max)
{
    const char* p = s.c_str();
    // Skips the same leading blanks strtoull skips: space and '\t' through '\r'.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    if (*p == '-' || *p == '+')
        p++;
    // strtoul takes one sign, then the digits at once.
    if (!(*p >= '0' && *p <= '9') && !((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z'))
        return true;
    errno = 0;
    // Only the magnitude after the sign is checked: "-1" passes as 1, and "-4294967296" fails for
    // UINT32_MAX.
    const unsigned long long v = std::strtoull(p, nullptr, base);
    return errno != ERANGE && v <= max;
}

bool parse_u32(const std::string& s, int base, uint32_t& out)
{
    out = to_u32(s, base);
    return fits(s, base, UINT32_MAX);
}

int spec_base(const std::string& s)
{
    // "3f800000" holds an 'f', so it is read in base 16; "010" has no hex letter and gets base 0,
    // which reads it as octal 8.
    bool hex = s.compare(0, 2, "0x") == 0 || s.find_first_of("abcdefABCDEF") != std::string::npos;
    return hex ? 16 : 0;
}

base::Error line_error(const std::string& reason, const std::string& line)
{
    return {printable(reason) + ": " + printable(line)};
}

base::Error bad_line(const std::string& line, const std::string& why)
{
    return {"bad line: " + printable(line) + " (" + printable(why) + ")"};
}

base::Error numbered(const base::Error& e, const std::string& line, size_t number)
{
    if (number == 0)
        return e;
    const std::string bad = "bad line: " + printable(line) + " (";
    const std::string n = std::to_string(number);
    if (e.message.compare(0, bad.size(), bad) == 0)
        return {bad + "line " + n + ": " + e.message.substr(bad.size())};
    return {e.message + " (line " + n + ")"};
}

base::Status read_line(const std::vector<std::string>& tok, const std::string& line, size_t number,
                       Config& cfg)
{
    // The count taken before parse_line shows whether this line appended an expectation, so only
    // that one is stamped with the number.
    const size_t expects = cfg.expects.size();
    const base::Status st = parse_line(tok, line, cfg);
    if (!st)
        return numbered(*st.error, line, number);
    if (cfg.expects.size() > expects)
        cfg.expects.back().number = number;
    return {};
}

base::Status check_expect_names(const Config& cfg)
{
    for (const Expect& e : cfg.expects) {
        // Names are checked before sizes because expect_sizes_refusal looks buffers up with at(),
        // which throws on an unknown name.
        if (cfg.specs.count(e.buffer) == 0)
            return numbered(line_error("unknown buffer " + e.buffer, e.line), e.line, e.number);
        if (e.source == Expect::Source::buffer && cfg.specs.count(e.ref) == 0)
            return numbered(line_error("unknown buffer " + e.ref, e.line), e.line, e.number);
    }
    return {};
}

std::string expect_sizes_refusal(const Config& cfg)
{
    for (const Expect& e : cfg.expects) {
        const uint64_t* other =
            e.source == Expect::Source::buffer ? &cfg.specs.at(e.ref).size : nullptr;
        const std::string err = expect_size_error(e, &cfg.specs.at(e.buffer).size, other);
        if (!err.empty())
            return numbered({err + ": " + e.line}, e.line, e.number).message;
    }
    return "";
}

base::Status check_expects(const Config& cfg)
{
    const base::Status names = check_expect_names(cfg);
    if (!names)
        return names;
    const std::string why = expect_sizes_refusal(cfg);
    if (!why.empty())
        return base::Error{printable(why)};
    return {};
}

base::Status check_stage_kinds(const Config& cfg)
{
    // One stage that is not a check is enough; a config with no stages also passes.
    for (const Stage& st : cfg.stages)
        if (!st.check)
            return {};
    if (cfg.stages.empty())
        return {};
    return base::Error{"every stage is a check stage: nothing runs in the timed passes"};
}

std::string strip_comment(std::string line)
{
    // A '#' inside a braced expression also ends the line.
    size_t hash = line.find('#');
    if (hash != std::string::npos)
        line.erase(hash);
    return line;
}

std::vector<std::string> tokenize(const std::string& line)
{
    std::vector<std::string> tok;
    const std::string ws = " \t\r\v\f";
    size_t pos = 0;
    while (pos < line.size()) {
        if (ws.find(line[pos]) != std::string::npos) {
            pos++;
            continue;
        }
        std::string t;
        int depth = 0;
        // Inside braces blanks join the word: "{a + b}c d" gives "{a + b}c" and "d". An unclosed
        // '{' takes the rest of the line, and a '}' at depth 0 stays in the word.
        while (pos < line.size() && (depth > 0 || ws.find(line[pos]) == std::string::npos)) {
            if (line[pos] == '{')
                depth++;
            else if (line[pos] == '}' && depth > 0)
                depth--;
            t += line[pos++];
        }
        tok.push_back(t);
    }
    return tok;
}

std::vector<std::string> addressed_buffers(const Config& cfg)
{
    std::vector<std::string> names;
    auto add = [&names](const std::string& n) {
        // The linear search keeps first-seen order, push words before initialisers.
        if (std::find(names.begin(), names.end(), n) == names.end())
            names.push_back(n);
    };
    for (const Stage& st : cfg.stages)
        for (const auto& [word, ref] : st.push_addrs)
            add(ref.buffer);
    for (const std::string& name : cfg.buffer_names) {
        TypedInit ti;
        const std::string& init = cfg.specs.at(name).init;
        // An initialiser that is not typed or does not parse, meaning a non-empty error string, is
        // skipped.
        if (is_typed_init(init) && parse_typed_init(init, ti).empty() && ti.addr)
            add(ti.ref.buffer);
    }
    return names;
}

base::Status parse(std::istream& in, Config& cfg)
{
    std::string line;
    size_t number = 0;
    while (std::getline(in, line)) {
        // Blank and comment lines are counted too, so messages name the line as it stands in the
        // file.
        number++;
        line = strip_comment(line);
        std::vector<std::string> tok = tokenize(line);
        if (tok.empty())
            continue;
        const base::Status st = read_line(tok, line, number, cfg);
        if (!st)
            return st;
    }
    const base::Status kinds = check_stage_kinds(cfg);
    if (!kinds)
        return kinds;
    return check_expects(cfg);
}

std::vector<uint32_t> read_words(std::istream& in, uint64_t max_words)
{
    std::vector<uint32_t> words;
    std::string t;
    // Text that is no hex number reads as 0 through to_u32.
    while (words.size() < max_words && in >> t)
        words.push_back(to_u32(t, 16));
    return words;
}

}  // namespace config
