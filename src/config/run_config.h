// The run config of compute_bench and its initialiser files: plain records
// and the readers that fill them. Nothing here calls Vulkan, so the readers
// can be fuzzed without a device.
#pragma once

#include "config/expect.h"
#include "config/typed_init.h"
#include "config/throughput.h"
#include "base/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct BufSpec {
    uint64_t size = 0;
    std::string init;
};

struct Dispatch3 {
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t z = 0;
};

struct Stage {
    std::string spv;  // the shader file as written: SPIR-V, or a source (see stage_language)
    bool full_subgroups = false;
    uint32_t subgroup_size = 0;
    std::vector<uint32_t> spec;
    std::vector<uint32_t> push;
    std::vector<std::string> binds;
    std::vector<Dispatch3> dispatches;
    std::vector<std::string> defines;  // NAME or NAME=VALUE, in config order
    std::vector<uint32_t> code;  // the module's words, once loaded
};

struct Config {
    std::map<std::string, BufSpec> specs;
    std::vector<std::string> buffer_names;
    std::vector<std::string> dumps;
    std::vector<Stage> stages;
    std::vector<std::optional<Elem>> dump_types;  // by dump; none: hex words
    std::vector<Expect> expects;
    Work work;  // bytes, flops, elements of a pass
};

enum class Language { spirv, glsl, hlsl };

// A stage's language follows its file name; anything else is SPIR-V.
inline Language stage_language(const std::string& path)
{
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

// A preprocessor macro name: a letter or underscore, then letters, digits
// and underscores.
inline bool is_macro_name(const std::string& s)
{
    if (s.empty() || (s[0] >= '0' && s[0] <= '9'))
        return false;
    for (char ch : s)
        if (!(ch == '_' || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
              (ch >= '0' && ch <= '9')))
            return false;
    return true;
}

// 32-bit fields keep the low half of the 64-bit conversion, so "-1" is
// 0xffffffff rather than a saturated or implementation-defined value.
inline uint32_t to_u32(const std::string& s, int base)
{
    return static_cast<uint32_t>(std::strtoull(s.c_str(), nullptr, base));
}

// Whether `s` read with strtoul rules fits in `max`: a number past it is an
// error rather than its low bits. A leading minus counts as strtoul's
// negation of what follows, so "-1" is all ones; text that is no number at
// all reads as 0 and fits.
inline bool fits(const std::string& s, int base, uint64_t max)
{
    const char* p = s.c_str();
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    if (*p == '-' || *p == '+')
        p++;
    // strtoul takes one sign, then the digits at once.
    if (!(*p >= '0' && *p <= '9') && !((*p | 0x20) >= 'a' && (*p | 0x20) <= 'z'))
        return true;
    errno = 0;
    const unsigned long long v = std::strtoull(p, nullptr, base);
    return errno != ERANGE && v <= max;
}

// to_u32 for a field of 32 bits; false when the number does not fit.
inline bool parse_u32(const std::string& s, int base, uint32_t& out)
{
    out = to_u32(s, base);
    return fits(s, base, UINT32_MAX);
}

// Float bit patterns are easier to write bare, so any hex letter switches
// to base 16; plain digits keep the usual C prefixes.
inline int spec_base(const std::string& s)
{
    bool hex = s.compare(0, 2, "0x") == 0 ||
               s.find_first_of("abcdefABCDEF") != std::string::npos;
    return hex ? 16 : 0;
}

// A config error that names its line.
inline bool refuse(const std::string& reason, const std::string& line)
{
    std::fprintf(stderr, "%s: %s\n", printable(reason).c_str(), printable(line).c_str());
    return false;
}

// True for no reason; otherwise the reason is printed with its line.
inline bool accepted(const std::string& reason, const std::string& line)
{
    return reason.empty() || refuse(reason, line);
}

// expect lines may name buffers declared further down, so their names are
// checked once the whole file is read.
inline bool check_expect_names(const Config& cfg)
{
    for (const Expect& e : cfg.expects) {
        if (cfg.specs.count(e.buffer) == 0)
            return refuse("unknown buffer " + e.buffer, e.line);
        if (e.source == Expect::Source::buffer && cfg.specs.count(e.ref) == 0)
            return refuse("unknown buffer " + e.ref, e.line);
    }
    return true;
}

// Why an expectation cannot be held against its buffers' sizes, as
// "<why>: <line>", or "". Sizes may differ from point to point of a sweep.
inline std::string expect_sizes_refusal(const Config& cfg)
{
    for (const Expect& e : cfg.expects) {
        const uint64_t* other = e.source == Expect::Source::buffer ? &cfg.specs.at(e.ref).size : nullptr;
        const std::string err = expect_size_error(e, &cfg.specs.at(e.buffer).size, other);
        if (!err.empty())
            return err + ": " + e.line;
    }
    return "";
}

inline bool check_expects(const Config& cfg)
{
    if (!check_expect_names(cfg))
        return false;
    const std::string why = expect_sizes_refusal(cfg);
    if (!why.empty())
        std::fprintf(stderr, "%s\n", printable(why).c_str());
    return why.empty();
}

// A config line without its comment, as messages quote it.
inline std::string strip_comment(std::string line)
{
    size_t hash = line.find('#');
    if (hash != std::string::npos)
        line.erase(hash);
    return line;
}

// The words of a line without comment. A '{' opens an expression that may
// hold blanks, up to its matching '}'.
inline std::vector<std::string> tokenize(const std::string& line)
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

// Adds one config line's meaning to cfg; false after printing its error.
inline bool parse_line(const std::vector<std::string>& tok, const std::string& line, Config& cfg)
{
    const std::string& kw = tok[0];
    auto bad_line = [&]() {
        std::fprintf(stderr, "bad line: %s\n", printable(line).c_str());
        return false;
    };
    auto too_short = [&](size_t n) { return tok.size() - 1 < n && !bad_line(); };
    // Every number of the line in its field, or a bad line.
    auto fit = [](const std::string& t, int base, uint32_t& out) { return parse_u32(t, base, out); };

    if (kw == "buffer") {
        if (too_short(3))
            return false;
        if (!fits(tok[2], 0, UINT64_MAX))
            return bad_line();
        BufSpec& b = cfg.specs[tok[1]];
        b.size = std::max<uint64_t>(16, std::strtoull(tok[2].c_str(), nullptr, 0));
        b.init = tok[3];
        TypedInit ti;
        if (is_typed_init(b.init) && !accepted(parse_typed_init(b.init, ti), line))
            return false;
        cfg.buffer_names.push_back(tok[1]);
        return true;
    }
    if (kw == "stage") {
        if (too_short(3))
            return false;
        Stage s;
        s.spv = tok[1];
        s.full_subgroups = tok[2] == "1";
        if (!fit(tok[3], 0, s.subgroup_size))
            return bad_line();
        cfg.stages.push_back(s);
        return true;
    }
    if (kw == "dump") {
        if (too_short(1))
            return false;
        cfg.dumps.push_back(tok[1]);
        Elem t;
        if (tok.size() > 2 && !parse_elem(tok[2], t))
            return refuse("unknown type " + tok[2], line);
        cfg.dump_types.push_back(tok.size() > 2 ? std::optional<Elem>(t) : std::nullopt);
        return true;
    }
    if (kw == "expect") {
        Expect e;
        if (!accepted(parse_expect(tok, line, e), line))
            return false;
        cfg.expects.push_back(e);
        return true;
    }
    if (is_work_keyword(kw)) {
        if (too_short(1))
            return false;
        return fits(tok[1], 0, UINT64_MAX) ? parse_work_line(tok, cfg.work) : bad_line();
    }

    if (cfg.stages.empty()) {
        std::fprintf(stderr, "'%s' before any stage\n", printable(kw).c_str());
        return false;
    }
    Stage& st = cfg.stages.back();
    if (kw == "spec") {
        for (size_t i = 1; i < tok.size(); i++) {
            uint32_t v = 0;
            if (!fit(tok[i], spec_base(tok[i]), v))
                return bad_line();
            st.spec.push_back(v);
        }
    } else if (kw == "push") {
        for (size_t i = 1; i < tok.size(); i++) {
            if (tok[i].find(':') != std::string::npos) {
                if (!accepted(parse_push_value(tok[i], st.push), line))
                    return false;
                continue;
            }
            uint32_t v = 0;
            if (!fit(tok[i], 16, v))
                return bad_line();
            st.push.push_back(v);
        }
    } else if (kw == "define") {
        // Macros only mean something to a compiler.
        if (stage_language(st.spv) == Language::spirv) {
            std::fprintf(stderr, "'define' on a SPIR-V stage: %s\n", printable(line).c_str());
            return false;
        }
        for (size_t i = 1; i < tok.size(); i++) {
            if (!is_macro_name(tok[i].substr(0, tok[i].find('=')))) {
                std::fprintf(stderr, "bad line: %s\n", printable(line).c_str());
                return false;
            }
            st.defines.push_back(tok[i]);
        }
    } else if (kw == "bind") {
        st.binds.assign(tok.begin() + 1, tok.end());
    } else if (kw == "dispatch") {
        if (too_short(3))
            return false;
        Dispatch3 d;
        if (!fit(tok[1], 0, d.x) || !fit(tok[2], 0, d.y) || !fit(tok[3], 0, d.z))
            return bad_line();
        st.dispatches.push_back(d);
    } else {
        std::fprintf(stderr, "unknown keyword %s\n", printable(kw).c_str());
        return false;
    }
    return true;
}

// Fills cfg from the stream; false after printing the first error.
inline bool parse(std::istream& in, Config& cfg)
{
    std::string line;
    while (std::getline(in, line)) {
        line = strip_comment(line);
        std::vector<std::string> tok = tokenize(line);
        if (!tok.empty() && !parse_line(tok, line, cfg))
            return false;
    }
    return check_expects(cfg);
}

// The hexadecimal words of an initialiser file, at most max_words of them:
// a file far longer than its buffer is not read to the end.
inline std::vector<uint32_t> read_words(std::istream& in, uint64_t max_words)
{
    std::vector<uint32_t> words;
    std::string t;
    while (words.size() < max_words && in >> t)
        words.push_back(to_u32(t, 16));
    return words;
}
