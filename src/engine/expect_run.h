// Expectations around a run: their files read before any device work, and
// every expectation checked against the buffers after the run.
#pragma once

#include "config/expect.h"
#include "config/run_config.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

// An expectation file's bytes: a bin: file mapped as it is (never copied:
// a reference of many megabytes costs no read and no zeroed memory), or
// what was read.
struct ExpectData {
    std::vector<uint8_t> read;
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
};

// Expectation files by kind, path and the length of the buffer they are
// held against: a sweep reads each file once for all its points.
using ExpectFiles = std::map<std::tuple<Expect::Source, std::string, uint64_t>, ExpectData>;

// A file: (hex words) or bin: (raw bytes) source, no further than `size`
// bytes; false when it cannot be opened.
inline bool read_expect_file(const Expect& e, uint64_t size, ExpectData& out)
{
    if (is_directory(e.ref))
        return false;
    if (e.source == Expect::Source::file) {
        std::ifstream f(e.ref);
        if (!f)
            return false;
        const std::vector<uint32_t> words = read_words(f, (size + 3) / 4);
        out.read.resize(4 * words.size());
        if (!words.empty())
            std::memcpy(out.read.data(), words.data(), out.read.size());
    } else {
        const int fd = open(e.ref.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st {};
        const uint64_t length = fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
                                    ? std::min<uint64_t>(size, static_cast<uint64_t>(st.st_size))
                                    : 0;
        // Left mapped until the process ends, like every other resource.
        void* map = length ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0) : MAP_FAILED;
        if (map != MAP_FAILED) {
            out.bytes = static_cast<const uint8_t*>(map);
            out.size = length;
        } else {
            // Not a regular file (a pipe, a device): read what it gives.
            out.read.resize(size);
            uint64_t got = 0;
            for (ssize_t k; got < size && (k = ::read(fd, out.read.data() + got, size - got)) > 0;)
                got += static_cast<uint64_t>(k);
            out.read.resize(got);
        }
        close(fd);
    }
    if (!out.bytes) {
        out.bytes = out.read.data();
        out.size = out.read.size();
    }
    return true;
}

// Reads the file: and bin: sources of a config that are not read yet. False
// after printing the first error: a file that cannot be opened, one that
// is empty, or a compared length that is not whole elements.
inline bool load_expect_files(const Config& cfg, ExpectFiles& files)
{
    for (const Expect& e : cfg.expects) {
        if (e.source != Expect::Source::file && e.source != Expect::Source::bin)
            continue;
        const uint64_t size = cfg.specs.at(e.buffer).size;
        auto key = std::make_tuple(e.source, e.ref, size);
        auto it = files.find(key);
        if (it == files.end()) {
            ExpectData data;
            if (!read_expect_file(e, size, data)) {
                std::fprintf(stderr, "cannot open %s\n", printable(e.ref).c_str());
                return false;
            }
            it = files.emplace(key, std::move(data)).first;
        }
        const uint64_t bytes = std::min<uint64_t>(size, it->second.size);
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

// Checks every expectation of the config in order; the caller prints the
// texts.
inline std::vector<ExpectResult> check_expectations(const Config& cfg, const BufferBytes& bytes_of,
                                                    const ExpectFiles& files)
{
    std::vector<ExpectResult> results;
    for (const Expect& e : cfg.expects) {
        const uint64_t size = cfg.specs.at(e.buffer).size;
        const uint8_t* want = e.want.data();
        uint64_t want_size = e.want.size();
        if (e.source == Expect::Source::buffer) {
            want = bytes_of(e.ref);
            want_size = cfg.specs.at(e.ref).size;
        } else if (e.source != Expect::Source::values) {
            const ExpectData& data = files.at(std::make_tuple(e.source, e.ref, size));
            want = data.bytes;
            want_size = data.size;
        }
        results.push_back(check_expect(e, bytes_of(e.buffer), want, expect_count(e, size, want_size)));
    }
    return results;
}

// Text with a buffer name from the config, each line made printable.
inline std::string printable_lines(const std::string& text)
{
    std::string out;
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos)
            nl = text.size();
        out += printable(text.substr(start, nl - start)) + "\n";
        start = nl + 1;
    }
    return out;
}

// Prints every result on standard error; true when all passed.
inline bool report_expectations(const std::vector<ExpectResult>& results)
{
    bool ok = true;
    for (const ExpectResult& r : results) {
        std::fputs(printable_lines(r.text).c_str(), stderr);
        ok = ok && r.ok;
    }
    return ok;
}
