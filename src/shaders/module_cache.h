// Compiled source stages kept on disk, so that a run whose sources did not
// change loads no compiler at all. An entry is keyed by everything the words
// depend on and lists the files the source included with a hash of each;
// an entry that does not read back whole, or whose includes changed, is a
// miss. The words still go through every shader check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace shaders {

// FNV-1a, 64 bits: a key, not a defence against crafted collisions; the
// cache directory is the user's own.
uint64_t fnv64(const void* data, size_t n, uint64_t h = 0xcbf29ce484222325ull);

// Collects the parts of a key; two differently seeded hashes make 128 bits.
struct KeyHash {
    uint64_t a = 0xcbf29ce484222325ull;
    uint64_t b = 0x84222325cbf29ce4ull;
    void add(const std::string& s);
    std::string hex() const;
};

// RMS_NO_CACHE=1: neither read nor write the cache.
bool cache_disabled();

// ${XDG_CACHE_HOME:-~/.cache}/compute_bench, or empty when there is no home.
std::string cache_dir();

// The whole file in `out`; false when it cannot be read.
bool read_bytes(const std::string& path, std::string& out);

// Best effort: `bytes` as the file `name` of the cache directory, written
// aside and renamed so that no reader sees half of it.
void cache_write(const std::string& name, const std::string& bytes);

// The entry `name` of the cache directory in `e` when it starts with `magic`,
// is at least `least` bytes long and its last 8 bytes hash all before them.
bool read_entry(const std::string& name, const char* magic, size_t least, std::string& e);

// Best effort: `e` sealed with the hash of all of it, written as `name`.
void write_entry(const std::string& name, std::string e);

// The numbers of cache entries, in the host's byte order.
void put_u64(std::string& s, uint64_t v);
bool get_u64(const std::string& s, size_t& at, uint64_t& v);

// The cached words for `key`, when an entry is there, whole, and its
// includes read as they did when it was written.
bool cache_load(const std::string& key, std::vector<uint32_t>& words);

// Best effort: a cache that cannot be written only costs the next run time.
void cache_store(const std::string& key, const std::vector<uint32_t>& words,
                 const std::vector<std::string>& includes);

}  // namespace shaders
