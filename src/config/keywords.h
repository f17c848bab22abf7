// The run config's keywords in one table: what each line belongs to, which
// of its words a sweep may compute from axes, and the function that adds
// the line to a Config. `axis` and `require` lines shape the sweep itself
// and are read by read_sweep (config/points.h).
#pragma once

#include "base/result.h"
#include "config/run_config.h"

#include <cstddef>
#include <string>
#include <vector>

namespace config {

using namespace base;

// What a value word must fit once computed.
enum class Field { u32, u64, i64, push_word };

// What a keyword's line belongs to: the whole config, the config's counts of
// a pass (bytes, flops, elements), or the stage declared last.
enum class Scope { config, work, stage };

// Where a value word's value starts: the whole word, after NAME= (a word
// without is no value), or after NAME= when the word has one (expect's
// values, and its n= and tolerances).
enum class AfterName { no, always, when_named };

// The words of a line that a sweep may compute from axes: first to last
// (last 0: to the end of the line), each read as `field`; first 0: none.
struct ValueWords {
    size_t first = 0;
    size_t last = 0;
    Field field = Field::u32;
    AfterName after_name = AfterName::no;
};

// The words of a line that may take text from an axis (a shader path, a
// macro value): first to last (last 0: to the end), after NAME= with
// after_name; first 0: none.
struct TextWords {
    size_t first = 0;
    size_t last = 0;
    bool after_name = false;
};

// Adds one line's words to cfg, or says why the line is refused.
using KeywordParse = base::Status (*)(const std::vector<std::string>& tok, const std::string& line,
                                      Config& cfg);

struct Keyword {
    const char* name;
    Scope scope;
    ValueWords values;
    TextWords texts;
    KeywordParse parse;
};

// Every keyword, in the order a config usually has its lines.
const std::vector<Keyword>& keyword_table();

// The keyword's row, or null for a word that is no keyword.
const Keyword* find_keyword(const std::string& name);

// The field of word i of a line, when that word may hold a value computed
// from axes.
bool value_field(const std::vector<std::string>& tok, size_t i, Field& f);

// Whether word i of a line may take text from an axis; `at` is where
// in the word that text starts.
bool text_word(const std::vector<std::string>& tok, size_t i, size_t& at);

// bytes, flops and elements.
bool is_work_keyword(const std::string& kw);

// Adds one config line's meaning to cfg (tok: its words, at least one;
// line: as messages quote it), or the error that names it.
base::Status parse_line(const std::vector<std::string>& tok, const std::string& line, Config& cfg);

}  // namespace config
