#include "engine/buffer_init.h"

#include "base/text.h"
#include "config/typed_init.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>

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
// while the copies fit in kPristineBytes, copied after that. A staged
// buffer has its pristine copy on the device instead.
static void init_typed(const Buffer& b, uint8_t* dst, const std::string& init, const TypedInit& ti,
                       InitFiles& files)
{
    const uint64_t size = b.size;
    const auto key = std::make_pair(init, size);
    auto it = files.typed.find(key);
    if (it != files.typed.end()) {
        std::memcpy(dst, it->second.data(), size);
        return;
    }
    // Made in host memory and copied: mapped memory may be slow to read.
    if (!files.keep_typed || b.place.staged || files.typed_bytes + size > kPristineBytes) {
        write_typed_init(ti, dst, size);
        return;
    }
    std::vector<uint8_t> made(size);
    write_typed_init(ti, made.data(), size);
    std::memcpy(dst, made.data(), size);
    files.typed.emplace(key, std::move(made));
    files.typed_bytes += size;
}

// A u64 fill of an address: the buffer's, once it exists.
static base::Status write_address(const TypedInit& ti, uint8_t* dst, uint64_t size,
                                  const std::map<std::string, Buffer>& buffers)
{
    auto it = buffers.find(ti.ref.buffer);
    if (it == buffers.end())
        return base::Error{"unknown buffer " + printable(ti.ref.buffer)};
    TypedInit filled = ti;
    filled.a = it->second.addr + ti.ref.offset;
    write_typed_init(filled, dst, size);
    return {};
}

base::Status init_buffer(const Buffer& b, const std::string& init, InitFiles& files,
                         const std::map<std::string, Buffer>& buffers)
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
        TypedInit ti;
        parse_typed_init(init, ti);  // the parse refused it if it were wrong
        if (ti.addr)
            return write_address(ti, dst, b.size, buffers);
        init_typed(b, dst, init, ti, files);
    } else {
        return base::Error{"bad init " + printable(init)};
    }
    return {};
}

// Before copies into a buffer: what earlier passes and copies did with it.
static void before_copies(VkCommandBuffer cb)
{
    record_barrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT,
                   VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_TRANSFER_BIT,
                   VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT);
}

// After them: for the passes, and for the host reading a host-side copy.
static void after_copies(VkCommandBuffer cb)
{
    record_barrier(cb, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT,
                   VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_HOST_BIT,
                   VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT |
                       VK_ACCESS_HOST_READ_BIT);
}

// The buffers in their initial state but those `keep` leaves as they are
// (given the buffer's name and what it would hold).
static base::Status
write_buffers(const Ctx& c, Recorder& r, const Config& cfg,
              const std::map<std::string, Buffer>& buffers, InitFiles& files,
              const std::function<bool(const std::string&, const std::string&)>& keep)
{
    std::vector<const Buffer*> upload, restore;
    const std::vector<std::string>& names = cfg.buffer_names;
    for (auto at = names.begin(); at != names.end(); ++at) {
        const std::string& name = *at;
        // A name declared again is one buffer with the last line's spec:
        // initialised once.
        if (std::find(at + 1, names.end(), name) != names.end())
            continue;
        const Buffer& b = buffers.at(name);
        const std::string& init = cfg.specs.at(name).init;
        const std::string held = init + '\n' + std::to_string(b.size);
        if (keep && keep(name, held))
            continue;
        if (b.place.staged && b.pristine && files.pristine[name] == held) {
            restore.push_back(&b);
            continue;
        }
        base::Status st = init_buffer(b, init, files, buffers);
        if (!st)
            return st;
        if (!b.place.staged)
            continue;
        flush_host_copy(c, b);
        upload.push_back(&b);
        if (b.pristine)
            files.pristine[name] = held;
    }
    if (upload.empty() && restore.empty())
        return {};
    run_copies(c, r, [&](VkCommandBuffer cb) {
        before_copies(cb);
        for (const Buffer* b : upload)
            record_upload(cb, *b);
        for (const Buffer* b : restore)
            record_restore(cb, *b);
        after_copies(cb);
    });
    return {};
}

base::Status init_buffers(const Ctx& c, Recorder& r, const Config& cfg,
                          const std::map<std::string, Buffer>& buffers, InitFiles& files)
{
    return write_buffers(c, r, cfg, buffers, files, nullptr);
}

base::Status refresh_buffers(const Ctx& c, Recorder& r, const Config& cfg,
                             const std::map<std::string, Buffer>& buffers,
                             const std::set<std::string>& written, InitFiles& files,
                             HeldInits& held)
{
    base::Status st = write_buffers(
        c, r, cfg, buffers, files, [&](const std::string& name, const std::string& what) {
            auto h = held.find(name);
            return !written.count(name) && h != held.end() && h->second == what;
        });
    if (!st)
        return st;
    for (const std::string& name : cfg.buffer_names) {
        if (written.count(name))
            held.erase(name);
        else
            held[name] = cfg.specs.at(name).init + '\n' + std::to_string(buffers.at(name).size);
    }
    return {};
}

void read_back(const Ctx& c, Recorder& r, const std::map<std::string, Buffer>& buffers)
{
    std::vector<const Buffer*> staged;
    for (const auto& [name, b] : buffers)
        if (b.place.staged && b.stage)
            staged.push_back(&b);
    if (staged.empty())
        return;
    run_copies(c, r, [&](VkCommandBuffer cb) {
        before_copies(cb);
        for (const Buffer* b : staged)
            record_download(cb, *b);
        after_copies(cb);
    });
    for (const Buffer* b : staged)
        invalidate_host_copy(c, *b);
}

}  // namespace engine
