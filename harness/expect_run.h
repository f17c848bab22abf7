// Expectations around a run: their files read before any device work, and
// every expectation checked against the buffers after the run.
#pragma once

#include "expect.h"
#include "run_config.h"
#include "typed_init.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

// Reads the file: and bin: sources, no further than their buffer reaches.
// False after printing the first error: a file that cannot be opened, or a
// compared length that is not whole elements.
inline bool load_expect_files(Config& cfg)
{
    for (Expect& e : cfg.expects) {
        if (e.source != Expect::Source::file && e.source != Expect::Source::bin)
            continue;
        const uint64_t size = cfg.specs.at(e.buffer).size;
        if (e.source == Expect::Source::file) {
            std::ifstream f(e.ref);
            if (!f || is_directory(e.ref)) {
                std::fprintf(stderr, "cannot open %s\n", printable(e.ref).c_str());
                return false;
            }
            const std::vector<uint32_t> words = read_words(f, (size + 3) / 4);
            e.want.resize(4 * words.size());
            if (!words.empty())
                std::memcpy(e.want.data(), words.data(), e.want.size());
        } else {
            // One byte more than the buffer tells a longer file; only the
            // buffer's length of it is compared.
            e.want.resize(size);
            FILE* f = is_directory(e.ref) ? nullptr : std::fopen(e.ref.c_str(), "rb");
            if (!f) {
                std::fprintf(stderr, "cannot open %s\n", printable(e.ref).c_str());
                return false;
            }
            e.want.resize(std::fread(e.want.data(), 1, size, f));
            std::fclose(f);
        }
        const uint64_t bytes = std::min<uint64_t>(size, e.want.size());
        const std::string ref = (e.source == Expect::Source::file ? "file:" : "bin:") + e.ref;
        // Nothing to compare is a mistake, not a pass.
        if (bytes == 0)
            return refuse(ref + " is empty", e.line);
        if (bytes % elem_size(e.type) != 0)
            return refuse(ref + " compares " + std::to_string(bytes) + " bytes, not a whole number of " +
                              elem_name(e.type) + " elements",
                          e.line);
    }
    return true;
}

// The bytes of a declared buffer after the run.
using BufferBytes = std::function<const uint8_t*(const std::string&)>;

// Checks every expectation in config order; the caller prints the texts.
inline std::vector<ExpectResult> check_expectations(const Config& cfg, const BufferBytes& bytes_of)
{
    std::vector<ExpectResult> results;
    for (const Expect& e : cfg.expects) {
        const uint64_t size = cfg.specs.at(e.buffer).size;
        const uint8_t* want = e.want.data();
        uint64_t want_size = e.want.size();
        if (e.source == Expect::Source::buffer) {
            want = bytes_of(e.ref);
            want_size = cfg.specs.at(e.ref).size;
        }
        results.push_back(check_expect(e, bytes_of(e.buffer), want, expect_count(e, size, want_size)));
    }
    return results;
}
