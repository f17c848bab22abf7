/*
 * Keeps compiled SPIR-V words on disk. KeyHash folds the key parts into two FNV-1a hashes.
 * cache_store serialises an entry (magic, each include's path and content hash, word count,
 * words), write_entry seals it with a checksum, and cache_write renames it into place. cache_load
 * reverses this through read_entry: it checks the checksum, rehashes every include from disk and
 * bounds-checks each length. Any failed check is a miss, never an error.
 */
#include "shaders/module_cache.h"

#include "base/settings.h"
#include "base/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace shaders {

using namespace base;

// One FNV-1a round per byte: xor the byte, then multiply by the FNV prime. Passing a previous
// result as `h` chains calls.
uint64_t fnv64(const void* data, size_t n, uint64_t h)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; i++) {
        h ^= p[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

void KeyHash::add(const std::string& s)
{
    // Hashing the length before the bytes keeps part boundaries in the key, so ("ab","c") and
    // ("a","bc") give different keys.
    const uint64_t n = s.size();
    a = fnv64(&n, sizeof n, a);
    // Mixing a fixed constant into `b` on each part keeps its stream different from `a`'s.
    b = fnv64(&n, sizeof n, b ^ 0x9e3779b97f4a7c15ull);
    a = fnv64(s.data(), s.size(), a);
    b = fnv64(s.data(), s.size(), b);
}

std::string KeyHash::hex() const
{
    // 32 hex digits: `a` then `b`, 16 each.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b));
    return buf;
}

bool cache_disabled()
{
    const char* v = base::settings().no_cache.c_str();
    return v && std::strcmp(v, "1") == 0;
}

// Only absolute paths count; a relative XDG_CACHE_HOME falls back to HOME.
std::string cache_dir()
{
    const char* xdg = base::settings().xdg_cache_home.c_str();
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/compute_bench";
    const char* home = base::settings().home.c_str();
    if (home && home[0] == '/')
        return std::string(home) + "/.cache/compute_bench";
    return "";
}

bool read_bytes(const std::string& path, std::string& out)
{
    std::ifstream f(path, std::ios::binary);
    // A directory counts as unreadable, even though it can be opened.
    if (!f || is_directory(path))
        return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// An entry: magic, includes (path, hash of bytes), words, hash of all before.
constexpr char kCacheMagic[] = "compute_bench module 1\n";

void put_u64(std::string& s, uint64_t v)
{
    s.append(reinterpret_cast<const char*>(&v), 8);
}

bool get_u64(const std::string& s, size_t& at, uint64_t& v)
{
    // `at` is checked first so that size() - at cannot wrap.
    if (at > s.size() || s.size() - at < 8)
        return false;
    std::memcpy(&v, s.data() + at, 8);
    at += 8;
    return true;
}

bool cache_load(const std::string& key, std::vector<uint32_t>& words)
{
    // The shortest entry: the magic and the include count; read_entry adds room for the checksum.
    const size_t magic = sizeof kCacheMagic - 1;
    std::string e;
    if (!read_entry(key + ".spv-entry", kCacheMagic, magic + 8, e))
        return false;
    size_t at = magic;
    uint64_t n = 0;
    // More than 4096 includes is taken as a damaged entry.
    if (!get_u64(e, at, n) || n > 4096)
        return false;
    for (uint64_t i = 0; i < n; i++) {
        uint64_t len = 0, hash = 0;
        // get_u64 left `at` within the entry, so e.size() - at is safe here.
        if (!get_u64(e, at, len) || len > e.size() - at)
            return false;
        const std::string path = e.substr(at, len);
        at += len;
        std::string bytes;
        // An include that changed, vanished or cannot be read turns the whole entry into a miss.
        if (!get_u64(e, at, hash) || !read_bytes(path, bytes) ||
            fnv64(bytes.data(), bytes.size()) != hash)
            return false;
    }
    uint64_t count = 0;
    // At least 5 words, all inside the entry, followed by exactly the 8 checksum bytes: with at ==
    // 100 and count == 10, e.size() must be 148.
    if (!get_u64(e, at, count) || count < 5 || count > (e.size() - at) / 4 ||
        at + 4 * count + 8 != e.size())
        return false;
    words.resize(count);
    std::memcpy(words.data(), e.data() + at, 4 * count);
    // The first word must be the SPIR-V magic number.
    return words[0] == 0x07230203u;
}

void cache_store(const std::string& key, const std::vector<uint32_t>& words,
                 const std::vector<std::string>& includes)
{
    // Without a cache directory, the includes are not even read.
    if (cache_dir().empty())
        return;
    std::string e(kCacheMagic);
    put_u64(e, includes.size());
    for (const std::string& path : includes) {
        std::string bytes;
        // An unreadable include drops the store, since the entry could never be checked.
        if (!read_bytes(path, bytes))
            return;
        put_u64(e, path.size());
        e += path;
        put_u64(e, fnv64(bytes.data(), bytes.size()));
    }
    put_u64(e, words.size());
    e.append(reinterpret_cast<const char*>(words.data()), 4 * words.size());
    write_entry(key + ".spv-entry", std::move(e));
}

bool read_entry(const std::string& name, const char* magic, size_t least, std::string& e)
{
    const std::string dir = cache_dir();
    const size_t m = std::strlen(magic);
    if (dir.empty() || !read_bytes(dir + "/" + name, e))
        return false;
    // Anything shorter than the magic plus checksum, or with other magic, is refused before
    // hashing.
    if (e.size() < std::max(least, m + 8) || e.compare(0, m, magic) != 0)
        return false;
    uint64_t sum = 0;
    std::memcpy(&sum, e.data() + e.size() - 8, 8);
    return fnv64(e.data(), e.size() - 8) == sum;
}

void write_entry(const std::string& name, std::string e)
{
    // The checksum covers every byte before it, which is what read_entry recomputes.
    put_u64(e, fnv64(e.data(), e.size()));
    cache_write(name, e);
}

void cache_write(const std::string& name, const std::string& bytes)
{
    const std::string dir = cache_dir();
    if (dir.empty())
        return;
    // mkdir does not create parents, so the parent (for example ~/.cache) is made first; failures
    // are ignored, including directories that already exist.
    std::string parent = dir.substr(0, dir.rfind('/'));
    mkdir(parent.c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    // Written aside and renamed, so a reader never sees half an entry.
    std::string tmp = dir + "/." + name + ".XXXXXX";
    // mkstemp fills in the XXXXXX with a unique name; the leading dot keeps the file apart from
    // the entries.
    int fd = mkstemp(tmp.data());
    if (fd < 0)
        return;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // close is checked too, since a write error may only show up there.
    ok = close(fd) == 0 && ok;
    // On any failure the temporary file is removed, and the old entry, if any, stays.
    if (!ok || rename(tmp.c_str(), (dir + "/" + name).c_str()) != 0)
        unlink(tmp.c_str());
}

}  // namespace shaders
