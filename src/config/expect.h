// expect lines: what a buffer must hold after the run, read as a type, with
// tolerances for floats, and the check that says which elements differ.
#pragma once

#include "config/typed_data.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace config {

struct Expect {
    enum class Source { values, file, bin, buffer };
    std::string buffer;
    Elem type = Elem::u32;
    Source source = Source::values;
    std::string ref;            // file:/bin: path, or the buffer: name
    std::vector<uint8_t> want;  // the listed values as bytes (files are read by the run)
    // Element tolerances (an element passes when it meets any of them) and
    // one for the buffer as a whole.
    std::optional<double> abs, rel, rmse;
    std::optional<uint64_t> ulp;
    // n=: how many elements of a reference to compare; without it the
    // reference and the buffer have the same length.
    std::optional<uint64_t> count;
    std::string line;   // as written, for messages after the parse
    size_t number = 0;  // its line number in the config, 0 when unknown
};

// A tolerance token name=value into e. Returns "" or why it is refused.
std::string parse_tolerance(const std::string& tok, Expect& e);

// expect <buffer> <type> <value>... | file:<path> | bin:<path> | buffer:<name>,
// then tolerances. Returns "" or why the line is refused; "bad line" when
// it is too short.
std::string parse_expect(const std::vector<std::string>& tok, const std::string& line, Expect& e);

// Why an expectation cannot be checked against buffers of these sizes
// (other_size: the buffer: source's size, or null when it is not declared),
// or "". Compared bytes must be whole elements.
std::string expect_size_error(const Expect& e, const uint64_t* size, const uint64_t* other_size);

// Why a file: or bin: reference of ref_bytes (file: whole words) cannot be
// held against a buffer of `size` bytes, or "": the lengths must match, or
// n= must lie within both.
std::string expect_file_error(const Expect& e, uint64_t size, uint64_t ref_bytes);

// How many elements are compared: the listed values, n=, or the buffer's
// (which the reference's length matches).
uint64_t expect_count(const Expect& e, uint64_t size, uint64_t want_size);

struct ExpectResult {
    bool ok = true;
    std::string text;     // the lines for standard error
    std::string summary;  // the first line, without its newline
};

// Checks n elements of `got` against `want`, both read as e's type. The
// text: "expect <buffer>: <n> <type> elements ok" (floats add the worst
// errors), or the count that differ with the worst errors and the first
// failing elements; an rmse= over its limit adds a line of its own.
ExpectResult check_expect(const Expect& e, const uint8_t* got, const uint8_t* want, uint64_t n);

}  // namespace config
