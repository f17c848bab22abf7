/*
 * Reads each line of a run config into a Config through one table, which pairs every keyword with
 * what the line belongs to, which of its words a sweep may fill from axes, and the reader that
 * adds it. parse_line finds the row and calls the reader; lines of the whole config and of the
 * work counts are read at any time, while a stage line changes the stage declared last and so
 * needs one first. value_field and text_word answer from the same rows which words of a line the
 * sweep may replace. Every reader returns a Status that quotes the line instead of stopping the
 * process.
 */
#include "config/keywords.h"

#include "base/text.h"
#include "config/typed_init.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace config {

using namespace base;

// Fewer than n words after the keyword.
static bool too_short(const std::vector<std::string>& tok, size_t n)
{
    // tok[0] is the keyword, so size() - 1 never wraps: "buffer a 64" gives 2 words, fewer than 3.
    return tok.size() - 1 < n;
}

// A line with fewer words than its form: which one is missing.
// form: the words after the keyword, as the manual writes them.
static base::Status short_line(const std::vector<std::string>& tok, const std::string& line,
                               const std::vector<const char*>& form)
{
    std::string whole = tok[0];
    for (const char* w : form)
        whole += std::string(" ") + w;
    // The first absent word is the one named: "buffer a" has one word, so the message reads
    // "buffer <name> <size> <init> is missing <size>".
    return bad_line(line, whole + " is missing " + form[std::min(tok.size() - 1, form.size() - 1)]);
}

// A number word past its field.
static base::Status too_wide(const std::string& line, const std::string& what,
                             const std::string& word, int bits)
{
    // Gives, for example, "<size> 99999999999999999999 does not fit 64 bits".
    return bad_line(line, what + " " + word + " does not fit " + std::to_string(bits) + " bits");
}

// A reason from a reader of the line's words ("" for none) as the line's error.
static base::Status accepted(const std::string& reason, const std::string& line)
{
    // An empty reason is success, so readers of words can return "" and their reason alike through
    // this.
    if (reason.empty())
        return {};
    return line_error(reason, line);
}

// A buffer line's key=value words; other extra words are ignored, as they
// always were.
static base::Status buffer_options(const std::vector<std::string>& tok, const std::string& line,
                                   BufSpec& b)
{
    // Words from the fourth after the keyword on; a word without '=', or one that starts with it,
    // is passed over, and when memory= appears twice the last one holds.
    for (size_t i = 4; i < tok.size(); i++) {
        const size_t eq = tok[i].find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        const std::string key = tok[i].substr(0, eq), value = tok[i].substr(eq + 1);
        if (key != "memory")
            return line_error("unknown buffer option " + key, line);
        if (value == "host")
            b.memory = MemoryAsk::host;
        else if (value == "device")
            b.memory = MemoryAsk::device;
        else
            return line_error("memory= takes host or device, not " + value, line);
    }
    return {};
}

// buffer <name> <size> <init> [memory=host|device]
static base::Status buffer_line(const std::vector<std::string>& tok, const std::string& line,
                                Config& cfg)
{
    if (too_short(tok, 3))
        return short_line(tok, line, {"<name>", "<size>", "<init>"});
    // Checked before the conversion below, which would otherwise clamp an overlong number instead
    // of refusing it.
    if (!fits(tok[2], 0, UINT64_MAX))
        return too_wide(line, "<size>", tok[2], 64);
    // operator[] makes the entry or reuses the one of an earlier line of the same name, so every
    // field is set again here.
    BufSpec& b = cfg.specs[tok[1]];
    // Base 0 takes decimal, 0x hex and leading-zero octal; any size under 16 is raised to 16, so
    // "buffer a 4 zero" holds 16 bytes.
    b.size = std::max<uint64_t>(16, std::strtoull(tok[2].c_str(), nullptr, 0));
    b.init = tok[3];
    // Reset before the options, so a buffer declared again does not keep the memory= of its
    // earlier line.
    b.memory = MemoryAsk::standard;
    const base::Status opts = buffer_options(tok, line, b);
    if (!opts)
        return opts;
    TypedInit ti;
    if (is_typed_init(b.init)) {
        std::string why = parse_typed_init(b.init, ti);
        // A typed init is checked against the size after the 16-byte floor, the size the buffer
        // will really have.
        if (why.empty())
            why = series_range_error(ti, b.size);
        const base::Status st = accepted(why, line);
        if (!st)
            return st;
    }
    cfg.buffer_names.push_back(tok[1]);
    return {};
}

// stage <file> <full> <size> [check]
static base::Status stage_line(const std::vector<std::string>& tok, const std::string& line,
                               Config& cfg)
{
    if (too_short(tok, 3))
        return short_line(tok, line, {"<file>", "<full>", "<subgroup>"});
    Stage s;
    s.spv = tok[1];
    // Only the word "1" asks for full subgroups; any other word means no.
    s.full_subgroups = tok[2] == "1";
    if (!parse_u32(tok[3], 0, s.subgroup_size))
        return too_wide(line, "<subgroup>", tok[3], 32);
    // With a fifth word it must be "check", and nothing may follow it.
    if (tok.size() > 5 || (tok.size() == 5 && tok[4] != "check"))
        return line_error("after the subgroup size only 'check' may follow", line);
    s.check = tok.size() == 5;
    // The timed passes are the stages before the first check: a timed stage
    // after a check would see buffers the timed passes never see.
    if (!s.check && !cfg.stages.empty() && cfg.stages.back().check)
        return line_error("a timed stage after a check stage (checks come last)", line);
    cfg.stages.push_back(s);
    return {};
}

// dump <name> [<type>]
static base::Status dump_line(const std::vector<std::string>& tok, const std::string& line,
                              Config& cfg)
{
    if (too_short(tok, 1))
        return short_line(tok, line, {"<name>"});
    cfg.dumps.push_back(tok[1]);
    Elem t;
    if (tok.size() > 2 && !parse_elem(tok[2], t))
        return line_error("unknown type " + tok[2], line);
    // dump_types stays one entry per dump name, empty when the line names no type.
    cfg.dump_types.push_back(tok.size() > 2 ? std::optional<Elem>(t) : std::nullopt);
    return {};
}

// expect <name> <type> <value>... [tolerances]
static base::Status expect_line(const std::vector<std::string>& tok, const std::string& line,
                                Config& cfg)
{
    if (too_short(tok, 3))
        return short_line(tok, line, {"<name>", "<type>", "<value>..."});
    Expect e;
    const std::string why = parse_expect(tok, line, e);
    // Tolerances alone compare nothing.
    if (why == "bad line")
        return bad_line(line, "no <value> before the tolerances");
    const base::Status st = accepted(why, line);
    if (st)
        cfg.expects.push_back(e);
    return st;
}

// bytes <n>, flops <n>, elements <n>
static base::Status work_line(const std::vector<std::string>& tok, const std::string& line,
                              Config& cfg)
{
    if (too_short(tok, 1))
        return short_line(tok, line, {"<n>"});
    if (!fits(tok[1], 0, UINT64_MAX))
        return too_wide(line, "<n>", tok[1], 64);
    // The three counts share this reader; the keyword in tok[0] tells which count the number is.
    parse_work_line(tok, cfg.work);
    return {};
}

// spec <value>...
static base::Status spec_line(const std::vector<std::string>& tok, const std::string& line,
                              Config& cfg)
{
    // parse_line refuses a stage line before any stage, so back() always has a stage.
    Stage& st = cfg.stages.back();
    for (size_t i = 1; i < tok.size(); i++) {
        uint32_t v = 0;
        // Each word chooses its own base through spec_base.
        if (!parse_u32(tok[i], spec_base(tok[i]), v))
            return too_wide(line, "value", tok[i], 32);
        st.spec.push_back(v);
    }
    return {};
}

// push <word>...: hex words, <type>:<value>, or addr:<buffer>[+<bytes>]
static base::Status push_line(const std::vector<std::string>& tok, const std::string& line,
                              Config& cfg)
{
    Stage& st = cfg.stages.back();
    for (size_t i = 1; i < tok.size(); i++) {
        // The forms are tried in this order, so an addr: word is never read as a typed value,
        // although it holds a ':' too.
        if (is_addr(tok[i])) {
            AddrRef ref;
            const base::Status a = accepted(parse_addr(tok[i], ref), line);
            if (!a)
                return a;
            // Two words, low first, filled in once the buffer exists.
            st.push_addrs.emplace_back(st.push.size(), ref);
            // Example: "push 1 addr:buf" leaves push as [1, 0, 0] and records index 1 as the place
            // of the address's low word.
            st.push.insert(st.push.end(), 2, 0u);
            continue;
        }
        if (tok[i].find(':') != std::string::npos) {
            const base::Status typed = accepted(parse_push_value(tok[i], st.push), line);
            if (!typed)
                return typed;
            continue;
        }
        uint32_t v = 0;
        // Plain words are hex, so "10" pushes sixteen.
        if (!parse_u32(tok[i], 16, v))
            return too_wide(line, "word", tok[i], 32);
        st.push.push_back(v);
    }
    return {};
}

// define NAME[=VALUE]...
static base::Status define_line(const std::vector<std::string>& tok, const std::string& line,
                                Config& cfg)
{
    Stage& st = cfg.stages.back();
    // Macros only mean something to a compiler.
    if (stage_language(st.spv) == Language::spirv)
        return base::Error{"'define' on a SPIR-V stage: " + printable(line)};
    for (size_t i = 1; i < tok.size(); i++) {
        // The name is the text before '=', so "=5" is refused while "X=" keeps an empty value; the
        // whole word is stored with its value.
        const std::string name = tok[i].substr(0, tok[i].find('='));
        if (name.empty())
            return bad_line(line, "no NAME before '=' in '" + tok[i] + "'");
        if (!is_macro_name(name))
            return bad_line(line, "'" + name + "' is not a macro name");
        st.defines.push_back(tok[i]);
    }
    return {};
}

// bind <name>...
static base::Status bind_line(const std::vector<std::string>& tok, const std::string&, Config& cfg)
{
    // Replaces the names of any earlier bind line of this stage instead of adding to them.
    cfg.stages.back().binds.assign(tok.begin() + 1, tok.end());
    return {};
}

// dispatch <x> <y> <z>
static base::Status dispatch_line(const std::vector<std::string>& tok, const std::string& line,
                                  Config& cfg)
{
    if (too_short(tok, 3))
        return short_line(tok, line, {"<x>", "<y>", "<z>"});
    Dispatch3 d;
    // Pointers to the three fields let one loop read them, and "xyz"[i] names the failing word as
    // <x>, <y> or <z>.
    uint32_t* const xyz[3] = {&d.x, &d.y, &d.z};
    for (int i = 0; i < 3; i++)
        if (!parse_u32(tok[i + 1], 0, *xyz[i]))
            return too_wide(line, std::string("<") + "xyz"[i] + ">", tok[i + 1], 32);
    // Each dispatch line adds one more, so a stage may dispatch several times.
    cfg.stages.back().dispatches.push_back(d);
    return {};
}

const std::vector<Keyword>& keyword_table()
{
    // clang-format off
    using A = AfterName;
    // Built once and never changed, so pointers into it stay valid. For example, buffer lets only
    // its size word be computed, stage lets its shader path come from an axis, and define reads
    // both a value and text after NAME=.
    static const std::vector<Keyword> table = {
        // name      belongs to     sweep values: first, last, field, after NAME=   text words: first, last, after NAME=  reader
        {"buffer",   Scope::config, {2, 2, Field::u64, A::no},                {},             buffer_line},
        {"stage",    Scope::config, {2, 3, Field::u32, A::no},                {1, 1, false},  stage_line},
        {"dump",     Scope::config, {},                                       {},             dump_line},
        {"expect",   Scope::config, {3, 0, Field::i64, A::when_named},        {},             expect_line},
        {"bytes",    Scope::work,   {1, 1, Field::u64, A::no},                {},             work_line},
        {"flops",    Scope::work,   {1, 1, Field::u64, A::no},                {},             work_line},
        {"elements", Scope::work,   {1, 1, Field::u64, A::no},                {},             work_line},
        {"spec",     Scope::stage,  {1, 0, Field::u32, A::no},                {},             spec_line},
        {"push",     Scope::stage,  {1, 0, Field::push_word, A::no},          {},             push_line},
        {"define",   Scope::stage,  {1, 0, Field::i64, A::always},            {1, 0, true},   define_line},
        {"bind",     Scope::stage,  {},                                       {},             bind_line},
        {"dispatch", Scope::stage,  {1, 3, Field::u32, A::no},                {},             dispatch_line},
    };
    // clang-format on
    return table;
}

const Keyword* find_keyword(const std::string& name)
{
    // Exact, case-sensitive match over the rows in table order.
    for (const Keyword& k : keyword_table())
        if (name == k.name)
            return &k;
    return nullptr;
}

bool value_field(const std::vector<std::string>& tok, size_t i, Field& f)
{
    const Keyword* k = find_keyword(tok[0]);
    // first 0 means the line has no such words and last 0 means up to the end: dispatch's {1, 3}
    // takes words 1 to 3 and refuses word 4.
    if (!k || k->values.first == 0 || i < k->values.first ||
        (k->values.last != 0 && i > k->values.last))
        return false;
    f = k->values.field;
    return true;
}

bool text_word(const std::vector<std::string>& tok, size_t i, size_t& at)
{
    const Keyword* k = find_keyword(tok[0]);
    if (!k || k->texts.first == 0 || i < k->texts.first ||
        (k->texts.last != 0 && i > k->texts.last))
        return false;
    at = 0;
    if (k->texts.after_name) {
        const size_t eq = tok[i].find('=');
        if (eq == std::string::npos)
            return false;
        at = eq + 1;
    }
    return true;
}

bool is_work_keyword(const std::string& kw)
{
    const Keyword* k = find_keyword(kw);
    // A word that is no keyword is no work keyword either.
    return k && k->scope == Scope::work;
}

base::Status parse_line(const std::vector<std::string>& tok, const std::string& line, Config& cfg)
{
    const Keyword* k = find_keyword(tok[0]);
    if (k && k->scope != Scope::stage)
        return k->parse(tok, line, cfg);
    // Any other word needs a stage first, a misspelt one too.
    if (cfg.stages.empty())
        return base::Error{"'" + printable(tok[0]) + "' before any stage"};
    if (!k)
        return base::Error{"unknown keyword " + printable(tok[0])};
    return k->parse(tok, line, cfg);
}

}  // namespace config
