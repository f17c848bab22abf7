#include "engine/buffer_init.h"

#include "base/text.h"
#include "config/typed_init.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace engine {

using namespace base;
using namespace config;

// file:<path>: hex words, read once per path and length.
static base::Status init_from_words(uint8_t* dst, uint64_t size, const std::string& path,
                                    InitFiles& files)
{
    const uint64_t want = (size + 3) / 4;
    auto it = files.words.find({path, want});
    if (it == files.words.end()) {
        std::ifstream f(path);
        if (!f || is_directory(path))
            return base::Error{"cannot open " + printable(path)};
        it = files.words.emplace(std::make_pair(path, want), read_words(f, want)).first;
    }
    const std::vector<uint32_t>& words = it->second;
    std::memset(dst, 0, size);
    // An empty file leaves data() null, which memcpy must never see.
    if (!words.empty())
        std::memcpy(dst, words.data(), std::min<uint64_t>(4 * words.size(), size));
    return {};
}

// bin:<path>: raw bytes, read once per path and buffer size.
static base::Status init_from_bytes(uint8_t* dst, uint64_t size, const std::string& path,
                                    InitFiles& files)
{
    const auto key = std::make_pair(path, size);
    auto it = files.bytes.find(key);
    if (it == files.bytes.end()) {
        std::vector<uint8_t> bytes(size);
        const std::string err = load_bin(key.first, bytes.data(), size);
        if (!err.empty())
            return base::Error{printable(err)};
        it = files.bytes.emplace(key, std::move(bytes)).first;
    }
    std::memcpy(dst, it->second.data(), size);
    return {};
}

// fill:, series:, random:: where kept, made once per initialiser and size
// while the copies fit in kPristineBytes, copied after that.
static void init_typed(uint8_t* dst, uint64_t size, const std::string& init, InitFiles& files)
{
    const auto key = std::make_pair(init, size);
    auto it = files.typed.find(key);
    if (it != files.typed.end()) {
        std::memcpy(dst, it->second.data(), size);
        return;
    }
    TypedInit ti;
    parse_typed_init(init, ti);  // the parse refused it if it were wrong
    // Made in host memory and copied: mapped memory may be slow to read.
    if (!files.keep_typed || files.typed_bytes + size > kPristineBytes) {
        write_typed_init(ti, dst, size);
        return;
    }
    std::vector<uint8_t> made(size);
    write_typed_init(ti, made.data(), size);
    std::memcpy(dst, made.data(), size);
    files.typed.emplace(key, std::move(made));
    files.typed_bytes += size;
}

base::Status init_buffer(const Buffer& b, const std::string& init, InitFiles& files)
{
    uint8_t* dst = host_bytes(b).data;
    if (init == "zero") {
        std::memset(dst, 0x00, b.size);
    } else if (init == "ff") {
        std::memset(dst, 0xFF, b.size);
    } else if (init.compare(0, 5, "file:") == 0) {
        return init_from_words(dst, b.size, init.substr(5), files);
    } else if (init.compare(0, 4, "bin:") == 0) {
        return init_from_bytes(dst, b.size, init.substr(4), files);
    } else if (is_typed_init(init)) {
        init_typed(dst, b.size, init, files);
    } else {
        return base::Error{"bad init " + printable(init)};
    }
    return {};
}

base::Status init_buffers(const Config& cfg, const std::map<std::string, Buffer>& buffers,
                          InitFiles& files)
{
    for (const std::string& name : cfg.buffer_names) {
        base::Status st = init_buffer(buffers.at(name), cfg.specs.at(name).init, files);
        if (!st)
            return st;
    }
    return {};
}

}  // namespace engine

namespace engine {

base::Status refresh_buffers(const Config& cfg, const std::map<std::string, Buffer>& buffers,
                             const std::set<std::string>& written, InitFiles& files,
                             HeldInits& held)
{
    for (const std::string& name : cfg.buffer_names) {
        const Buffer& b = buffers.at(name);
        const std::string& init = cfg.specs.at(name).init;
        const std::string what = init + '\n' + std::to_string(b.size);
        const bool writes = written.count(name) != 0;
        auto h = held.find(name);
        if (!writes && h != held.end() && h->second == what)
            continue;
        base::Status st = init_buffer(b, init, files);
        if (!st)
            return st;
        if (writes)
            held.erase(name);
        else
            held[name] = what;
    }
    return {};
}

}  // namespace engine
