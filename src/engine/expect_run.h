// Expectations around a run: their files read before any device work, and
// every expectation checked against the buffers after the run.
#pragma once

#include "base/result.h"
#include "config/expect.h"
#include "config/run_config.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace engine {

using namespace base;
using namespace config;

// An expectation file's bytes: a bin: file mapped as it is (never copied:
// a reference of many megabytes costs no read and no zeroed memory), or
// what was read.
struct ExpectData {
    std::vector<uint8_t> read;
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;   // at most the buffer's length
    uint64_t whole = 0;  // the file's length (past the buffer's: at least one more word or byte)
};

// Expectation files by kind, path and the length of the buffer they are
// held against: a sweep reads each file once for all its points.
using ExpectFiles = std::map<std::tuple<Expect::Source, std::string, uint64_t>, ExpectData>;

// A file: (hex words) or bin: (raw bytes) source, no further than `size`
// bytes, and whether the file is longer; false when it cannot be opened.
bool read_expect_file(const Expect& e, uint64_t size, ExpectData& out);

// Reads the file: and bin: sources of a config that are not read yet; the
// first error: a file that cannot be opened, or one that is empty.
base::Status load_expect_files(const Config& cfg, ExpectFiles& files);

// Why a config's file: or bin: reference cannot be held against its buffer
// (another length and no n=, n= past either, not whole elements), as
// "<why>: <line>", or "". Sizes may differ from point to point of a sweep.
std::string expect_files_refusal(const Config& cfg, const ExpectFiles& files);

// The bytes of a declared buffer after the run.
using BufferBytes = std::function<const uint8_t*(const std::string&)>;

// Checks every expectation of the config in order; the caller prints the
// texts.
std::vector<ExpectResult> check_expectations(const Config& cfg, const BufferBytes& bytes_of,
                                             const ExpectFiles& files);

}  // namespace engine
