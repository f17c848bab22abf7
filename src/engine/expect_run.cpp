/*
 * Reads the file: and bin: sources of a config's expectations before any device work and checks
 * every expectation after a run. load_expect_files fills an ExpectFiles map through
 * read_expect_file, keyed by source, path and buffer length. expect_files_refusal and
 * check_expectations then look entries up by the same key, so they need load_expect_files to have
 * run on the same config first. Each entry records the file's whole length as well as the bytes
 * held against the buffer.
 */
#include "engine/expect_run.h"

#include "base/text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace engine {

using namespace base;

bool read_expect_file(const Expect& e, uint64_t size, ExpectData& out)
{
    // A directory counts as a file that cannot be opened, whichever reading follows.
    if (is_directory(e.ref))
        return false;
    if (e.source == Expect::Source::file) {
        std::ifstream f(e.ref);
        if (!f)
            return false;
        // one word more than the buffer's shows a longer file
        std::vector<uint32_t> words = read_words(f, (size + 3) / 4 + 1);
        out.whole = 4 * words.size();
        // Kept in whole words, up to the buffer's word count, so read can exceed size by up to 3
        // bytes.
        words.resize(std::min<size_t>(words.size(), (size + 3) / 4));
        out.read.resize(4 * words.size());
        // An empty vector's data() may be null, so memcpy is skipped then.
        if (!words.empty())
            std::memcpy(out.read.data(), words.data(), out.read.size());
    } else {
        const int fd = open(e.ref.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        struct stat st {};
        // Only a regular file whose fstat succeeds gives a length here; anything else starts at 0
        // and is measured by the read loop below.
        out.whole =
            fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        // A zero length skips mmap and goes to the read loop.
        const uint64_t length = std::min<uint64_t>(size, out.whole);
        // Left mapped until the process ends, like every other resource.
        void* map = length ? mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0)
                           : MAP_FAILED;
        if (map != MAP_FAILED) {
            out.bytes = static_cast<const uint8_t*>(map);
            out.size = length;
        } else {
            // Not a regular file (a pipe, a device): read what it gives, and
            // a byte more to see whether it is longer.
            out.read.resize(size + 1);
            uint64_t got = 0;
            // Reads until end of file, an error, or one byte past size: with size 8 it stops at 9
            // bytes, so whole 9 shows a longer source.
            for (ssize_t k;
                 got <= size && (k = ::read(fd, out.read.data() + got, size + 1 - got)) > 0;)
                got += static_cast<uint64_t>(k);
            out.whole = got;
            out.read.resize(std::min(got, size));
        }
        // Closing the descriptor leaves an existing mapping in place.
        close(fd);
    }
    // When nothing was mapped, bytes points into read; moving the ExpectData into the map keeps
    // the vector's storage and so this pointer.
    if (!out.bytes) {
        out.bytes = out.read.data();
        out.size = out.read.size();
    }
    return true;
}

base::Status load_expect_files(const Config& cfg, ExpectFiles& files)
{
    for (const Expect& e : cfg.expects) {
        // Values and buffer sources have no file to read.
        if (e.source != Expect::Source::file && e.source != Expect::Source::bin)
            continue;
        const uint64_t size = cfg.specs.at(e.buffer).size;
        // The same path held against another buffer length is another entry and is read again.
        auto key = std::make_tuple(e.source, e.ref, size);
        auto it = files.find(key);
        if (it == files.end()) {
            ExpectData data;
            if (!read_expect_file(e, size, data))
                return base::Error{"cannot open " + printable(e.ref)};
            it = files.emplace(key, std::move(data)).first;
        }
        const std::string ref = (e.source == Expect::Source::file ? "file:" : "bin:") + e.ref;
        // Nothing to compare is a mistake, not a pass.
        if (it->second.whole == 0)
            return line_error(ref + " is empty", e.line);
    }
    return {};
}

std::string expect_files_refusal(const Config& cfg, const ExpectFiles& files)
{
    for (const Expect& e : cfg.expects) {
        if (e.source != Expect::Source::file && e.source != Expect::Source::bin)
            continue;
        const uint64_t size = cfg.specs.at(e.buffer).size;
        // map::at throws if load_expect_files has not read this key.
        const ExpectData& data = files.at(std::make_tuple(e.source, e.ref, size));
        // Judged on the file's whole length, not the clipped one.
        const std::string why = expect_file_error(e, size, data.whole);
        if (!why.empty())
            return why + ": " + e.line;
    }
    return "";
}

std::vector<ExpectResult> check_expectations(const Config& cfg, const BufferBytes& bytes_of,
                                             const ExpectFiles& files)
{
    std::vector<ExpectResult> results;
    for (const Expect& e : cfg.expects) {
        const uint64_t size = cfg.specs.at(e.buffer).size;
        const uint8_t* want = e.want.data();
        uint64_t want_size = e.want.size();
        // Another buffer is compared with its own declared size, a file with its loaded bytes,
        // values with the parsed list.
        if (e.source == Expect::Source::buffer) {
            want = bytes_of(e.ref);
            want_size = cfg.specs.at(e.ref).size;
        } else if (e.source != Expect::Source::values) {
            const ExpectData& data = files.at(std::make_tuple(e.source, e.ref, size));
            want = data.bytes;
            want_size = data.size;
        }
        results.push_back(
            check_expect(e, bytes_of(e.buffer), want, expect_count(e, size, want_size)));
    }
    return results;
}

}  // namespace engine
