// The run config of compute_bench and its initialiser files: plain records
// and the readers that fill them. Nothing here calls Vulkan, so the readers
// can be fuzzed without a device. The keywords are in config/keywords.h.
#pragma once

#include "base/result.h"
#include "config/expect.h"
#include "config/throughput.h"
#include "config/typed_data.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace config {

using namespace base;

// What a buffer line asks of its memory (memory=host|device).
enum class MemoryAsk { standard, host, device };

struct BufSpec {
    uint64_t size = 0;
    std::string init;
    MemoryAsk memory = MemoryAsk::standard;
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
    bool check = false;  // runs in the checked pass only, after the timed stages
    std::vector<uint32_t> spec;
    std::vector<uint32_t> push;
    std::vector<std::pair<size_t, AddrRef>> push_addrs;  // push word index, the address it holds
    std::vector<std::string> binds;
    std::vector<Dispatch3> dispatches;
    std::vector<std::string> defines;  // NAME or NAME=VALUE, in config order
    std::vector<uint32_t> code;        // the module's words, once loaded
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
Language stage_language(const std::string& path);

// A preprocessor macro name: a letter or underscore, then letters, digits
// and underscores.
bool is_macro_name(const std::string& s);

// 32-bit fields keep the low half of the 64-bit conversion, so "-1" is
// 0xffffffff rather than a saturated or implementation-defined value.
uint32_t to_u32(const std::string& s, int base);

// Whether `s` read with strtoul rules fits in `max`: a number past it is an
// error rather than its low bits. A leading minus counts as strtoul's
// negation of what follows, so "-1" is all ones; text that is no number at
// all reads as 0 and fits.
bool fits(const std::string& s, int base, uint64_t max);

// to_u32 for a field of 32 bits; false when the number does not fit.
bool parse_u32(const std::string& s, int base, uint32_t& out);

// Float bit patterns are easier to write bare, so any hex letter switches
// to base 16; plain digits keep the usual C prefixes.
int spec_base(const std::string& s);

// A config error that names its line: "<reason>: <line>", both printable.
base::Error line_error(const std::string& reason, const std::string& line);

// A line refused as a whole: "bad line: <line> (<why>)", both printable.
base::Error bad_line(const std::string& line, const std::string& why);

// The error of a line with its number in the file (from 1; 0 leaves it as
// it is): "bad line: <line> (line N: <why>)", else "<error> (line N)".
base::Error numbered(const base::Error& e, const std::string& line, size_t number);

// parse_line for line `number` of the file: its errors numbered, and so is
// an expectation it adds, for the checks after the whole file is read.
base::Status read_line(const std::vector<std::string>& tok, const std::string& line, size_t number,
                       Config& cfg);

// expect lines may name buffers declared further down, so their names are
// checked once the whole file is read.
base::Status check_expect_names(const Config& cfg);

// Why an expectation cannot be held against its buffers' sizes, as
// "<why>: <line>", or "". Sizes may differ from point to point of a sweep.
std::string expect_sizes_refusal(const Config& cfg);

// The names, then the sizes, of every expectation.
base::Status check_expects(const Config& cfg);

// A config whose every stage is a check has nothing to time.
base::Status check_stage_kinds(const Config& cfg);

// A config line without its comment, as messages quote it.
std::string strip_comment(std::string line);

// The words of a line without comment. A '{' opens an expression that may
// hold blanks, up to its matching '}'.
std::vector<std::string> tokenize(const std::string& line);

// The buffers whose device addresses the config gives (push words and
// initialisers), each once.
std::vector<std::string> addressed_buffers(const Config& cfg);

// Fills cfg from the stream, or the first error.
base::Status parse(std::istream& in, Config& cfg);

// The hexadecimal words of an initialiser file, at most max_words of them:
// a file far longer than its buffer is not read to the end.
std::vector<uint32_t> read_words(std::istream& in, uint64_t max_words);

}  // namespace config
