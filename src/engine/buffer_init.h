// A buffer's initial contents, written through its mapping before a point
// runs: every point starts from its own initialisers, never from what
// another point left behind.
#pragma once

#include "config/run_config.h"
#include "config/typed_init.h"
#include "vulkan/vk_util.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <utility>
#include <string>
#include <vector>

// Initialiser files as read: a sweep reads each file once, however often
// its points are initialised.
struct InitFiles {
    std::map<std::pair<std::string, uint64_t>, std::vector<uint32_t>> words;  // file:, by path and word count
    std::map<std::pair<std::string, uint64_t>, std::vector<uint8_t>> bytes;   // bin:, by path and buffer size
};

// Writes a buffer's initial contents; false after saying why it cannot.
inline bool init_buffer(const Buffer& b, const std::string& init, InitFiles& files)
{
    uint8_t* dst = static_cast<uint8_t*>(b.map);
    if (init == "zero") {
        std::memset(dst, 0x00, b.size);
    } else if (init == "ff") {
        std::memset(dst, 0xFF, b.size);
    } else if (init.compare(0, 5, "file:") == 0) {
        std::string path = init.substr(5);
        const uint64_t want = (b.size + 3) / 4;
        auto it = files.words.find({path, want});
        if (it == files.words.end()) {
            std::ifstream f(path);
            if (!f || is_directory(path)) {
                std::fprintf(stderr, "cannot open %s\n", printable(path).c_str());
                std::exit(1);
            }
            it = files.words.emplace(std::make_pair(path, want), read_words(f, want)).first;
        }
        const std::vector<uint32_t>& words = it->second;
        std::memset(dst, 0, b.size);
        // An empty file leaves data() null, which memcpy must never see.
        if (!words.empty())
            std::memcpy(dst, words.data(), std::min<uint64_t>(4 * words.size(), b.size));
    } else if (init.compare(0, 4, "bin:") == 0) {
        const auto key = std::make_pair(init.substr(4), b.size);
        auto it = files.bytes.find(key);
        if (it == files.bytes.end()) {
            std::vector<uint8_t> bytes(b.size);
            const std::string err = load_bin(key.first, bytes.data(), b.size);
            if (!err.empty()) {
                std::fprintf(stderr, "%s\n", printable(err).c_str());
                return false;
            }
            it = files.bytes.emplace(key, std::move(bytes)).first;
        }
        std::memcpy(dst, it->second.data(), b.size);
    } else if (is_typed_init(init)) {
        TypedInit ti;
        parse_typed_init(init, ti);  // the parse refused it if it were wrong
        write_typed_init(ti, dst, b.size);
    } else {
        std::fprintf(stderr, "bad init %s\n", printable(init).c_str());
        return false;
    }
    return true;
}

// Every buffer of the point, in declaration order; false after the first
// initialiser we do not know.
template <typename Buffers>
inline bool init_buffers(const Config& cfg, const Buffers& buffers, InitFiles& files)
{
    for (const std::string& name : cfg.buffer_names)
        if (!init_buffer(buffers.at(name), cfg.specs.at(name).init, files))
            return false;
    return true;
}
