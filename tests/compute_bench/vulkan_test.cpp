// Unit tests of the Vulkan layer's file reading: every fault comes back as
// an error naming the path, nothing is printed and the process goes on.
// And buffer placement on memory layouts written out by hand.
#include "vulkan/buffers.h"
#include "vulkan/spirv_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace gpu;

namespace {

namespace fs = std::filesystem;

// A fresh directory for the files of one test.
fs::path scratch_dir()
{
    fs::path d = fs::temp_directory_path() / ("vulkan_test." + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

void write_words(const fs::path& p, const std::vector<uint32_t>& words, size_t extra_bytes = 0)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(words.data()),
            static_cast<std::streamsize>(4 * words.size()));
    for (size_t i = 0; i < extra_bytes; i++)
        f.put('\x7f');
}

// The five-word header of a module; nothing past it.
const std::vector<uint32_t> kHeader = {0x07230203u, 0x00010500u, 0, 8, 0};

TEST(SpirvFile, LoadSpirvSaysWhatIsWrong)
{
    const fs::path d = scratch_dir();
    write_words(d / "header.spv", kHeader);
    write_words(d / "short.spv", {0x07230203u, 0x00010500u, 0, 8});
    write_words(d / "cut.spv", kHeader, 3);
    write_words(d / "magic.spv", {0x03022307u, 0x00010500u, 0, 8, 0});
    std::ofstream(d / "empty.spv").close();
    fs::create_directories(d / "dir.spv");
    struct Case {
        std::string name;
        std::string error;  // "" for a module
    };
    const std::string p = d.string() + "/";
    const std::vector<Case> cases = {
        {"header.spv", ""},
        {"missing.spv", "cannot open " + p + "missing.spv"},
        {"dir.spv", "cannot open " + p + "dir.spv"},
        {"empty.spv", "not a SPIR-V file: " + p + "empty.spv"},
        {"short.spv", "not a SPIR-V file: " + p + "short.spv"},  // under the 5-word header
        {"cut.spv", "not a SPIR-V file: " + p + "cut.spv"},      // a size that is no whole word
        {"magic.spv", "not a SPIR-V file: " + p + "magic.spv"},  // the magic number byte-swapped
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ::testing::internal::CaptureStderr();
        const base::Result<std::vector<uint32_t>> words = load_spirv(p + k.name);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(words.ok(), k.error.empty());
        if (words.ok())
            EXPECT_EQ(*words, kHeader);
        else
            EXPECT_EQ(words.error.message, k.error);
    }
    fs::remove_all(d);
}

// read_file leaves out a trailing partial word and tells the size in bytes;
// a path's control bytes are escaped in the message.
TEST(SpirvFile, ReadFileWordsAndSize)
{
    const fs::path d = scratch_dir();
    write_words(d / "seven", {0x11223344u}, 3);
    uint64_t bytes = 0;
    const base::Result<std::vector<uint32_t>> words = read_file((d / "seven").string(), &bytes);
    ASSERT_TRUE(words.ok());
    EXPECT_EQ(*words, std::vector<uint32_t>{0x11223344u});
    EXPECT_EQ(bytes, 7u);
    const base::Result<std::vector<uint32_t>> none = read_file(d.string() + "/no\x1b" + "file");
    EXPECT_EQ(none.error.message, "cannot open " + d.string() + "/no\\x1bfile");
    fs::remove_all(d);
}

// ---------------------------------------------------------------------------
// Placement on hand-made memory layouts.

constexpr uint64_t kMiB = 1ull << 20;
constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags CA = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

struct TypeDef {
    VkMemoryPropertyFlags flags;
    uint32_t heap;
};

MemoryRoom layout(std::vector<std::pair<uint64_t, bool>> heaps, std::vector<TypeDef> types)
{
    MemoryRoom m;
    m.mp.memoryHeapCount = static_cast<uint32_t>(heaps.size());
    for (size_t h = 0; h < heaps.size(); h++) {
        m.mp.memoryHeaps[h].size = heaps[h].first;
        m.mp.memoryHeaps[h].flags = heaps[h].second ? VK_MEMORY_HEAP_DEVICE_LOCAL_BIT : 0;
        m.room[h] = m.budget[h] = heaps[h].first;
    }
    m.mp.memoryTypeCount = static_cast<uint32_t>(types.size());
    for (size_t t = 0; t < types.size(); t++)
        m.mp.memoryTypes[t] = {types[t].flags, types[t].heap};
    m.type_bits = (1u << types.size()) - 1;
    m.align = 256;
    return m;
}

// A discrete GPU: heap 0 VRAM (1 GiB, type 0), heap 1 system memory (4 GiB;
// type 1 coherent, type 2 coherent and cached), heap 2 the BAR (256 MiB,
// type 3).
MemoryRoom discrete()
{
    return layout({{1024 * kMiB, true}, {4096 * kMiB, false}, {256 * kMiB, true}},
                  {{DL, 0}, {HV | HC, 1}, {HV | HC | CA, 1}, {DL | HV | HC, 2}});
}

// Unified memory: one heap, one type with every flag (llvmpipe, integrated).
MemoryRoom unified()
{
    return layout({{2048 * kMiB, true}}, {{DL | HV | HC | CA, 0}});
}

struct Placed {
    uint32_t type;
    bool staged;
    uint32_t stage_type;  // when staged
};

void expect_placed(const MemoryRoom& m, const std::vector<BufferAsk>& asks,
                   const std::vector<Placed>& want)
{
    const std::vector<Placement> got = place_buffers(m, asks);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        SCOPED_TRACE(asks[i].name);
        EXPECT_EQ(got[i].type, want[i].type);
        EXPECT_EQ(got[i].heap, m.mp.memoryTypes[want[i].type].heapIndex);
        EXPECT_EQ(got[i].staged, want[i].staged);
        if (want[i].staged) {
            EXPECT_EQ(got[i].stage_type, want[i].stage_type);
            EXPECT_EQ(got[i].stage_heap, m.mp.memoryTypes[want[i].stage_type].heapIndex);
        }
    }
}

TEST(Placement, DiscreteDevice)
{
    const MemoryRoom d = discrete();
    using W = MemoryWish;
    // Both fit the BAR: mapped there, no copy.
    expect_placed(d, {{"a", 64 * kMiB, W::standard}, {"b", 64 * kMiB, W::standard}},
                  {{3, false, 0}, {3, false, 0}});
    // 128 + 128 MiB and a small one do not fit 256 MiB: all in VRAM, staged
    // through system memory that is cached (and coherent).
    expect_placed(
        d,
        {{"a", 128 * kMiB, W::standard}, {"b", 128 * kMiB, W::standard}, {"c", 4096, W::standard}},
        {{0, true, 2}, {0, true, 2}, {0, true, 2}});
    // 512 MiB alone: staged.
    expect_placed(d, {{"big", 512 * kMiB, W::standard}}, {{0, true, 2}});
    // memory=host: system memory (the first coherent type off the device);
    // it takes no room in the BAR, so the other stays mapped there.
    // memory=device: staged although the BAR has room.
    expect_placed(
        d, {{"h", 200 * kMiB, W::host}, {"s", 200 * kMiB, W::standard}, {"d", 16, W::device}},
        {{1, false, 0}, {3, false, 0}, {0, true, 2}});
}

TEST(Placement, UnifiedMemoryStaysMapped)
{
    const MemoryRoom u = unified();
    using W = MemoryWish;
    // Past the heap, staging within the one heap would not help: mapped,
    // and the heap check refuses it.
    expect_placed(u, {{"a", 4096 * kMiB, W::standard}}, {{0, false, 0}});
    // memory=device stages within the one type; memory=host maps it.
    expect_placed(u, {{"d", 64, W::device}, {"h", 64, W::host}}, {{0, true, 0}, {0, false, 0}});
}

// A device without host-visible device-local memory: standard buffers are
// staged; without a cached type the host-side copy is coherent memory.
TEST(Placement, NoBarNoCachedType)
{
    const MemoryRoom m =
        layout({{512 * kMiB, true}, {1024 * kMiB, false}}, {{HV | HC, 1}, {DL, 0}});
    expect_placed(m, {{"a", 16, MemoryWish::standard}}, {{1, true, 0}});
}

TEST(HeapRefusal, CountsEveryCopyInItsHeap)
{
    const MemoryRoom d = discrete();
    using W = MemoryWish;
    const std::vector<BufferAsk> one = {{"big", 600 * kMiB, W::standard}};
    const std::vector<Placement> p = place_buffers(d, one);
    // Untimed: the buffer in VRAM, its host-side copy in system memory.
    EXPECT_EQ(heap_refusal(d, one, p, false), "");
    // Timed: a pristine copy in VRAM as well, 1200 MiB of 1024.
    EXPECT_EQ(heap_refusal(d, one, p, true),
              "buffer big (2 x 629145600 bytes) needs 1258291200 bytes of memory heap 0 "
              "(device-local) of 1073741824 bytes");
    // Two buffers past VRAM together; sizes round up to the alignment.
    const std::vector<BufferAsk> two = {{"a", 700 * kMiB, W::device},
                                        {"b", 400 * kMiB + 1, W::device}};
    EXPECT_EQ(heap_refusal(d, two, place_buffers(d, two), false),
              "buffers a (734003200 bytes), b (419430401 bytes) need 1153433856 bytes of memory "
              "heap 0 (device-local) of 1073741824 bytes");
    // Host memory counts against system memory.
    const std::vector<BufferAsk> host = {{"h", 5000 * kMiB, W::host}};
    EXPECT_EQ(heap_refusal(d, host, place_buffers(d, host), false),
              "buffer h (5242880000 bytes) needs 5242880000 bytes of memory heap 1 (not "
              "device-local) of 4294967296 bytes");
}

// VK_EXT_memory_budget: the room is the budget where it is smaller, and
// the line says so.
TEST(HeapRefusal, Budget)
{
    MemoryRoom u = unified();
    u.budget[0] = u.room[0] = 1024 * kMiB;
    const std::vector<BufferAsk> a = {{"a", 1536 * kMiB, MemoryWish::standard}};
    EXPECT_EQ(heap_refusal(u, a, place_buffers(u, a), false),
              "buffer a (1610612736 bytes) needs 1610612736 bytes of memory heap 0 "
              "(device-local) of 2147483648 bytes, budget 1073741824 bytes");
}

}  // namespace
