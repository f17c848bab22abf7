/*
 * Surveys the device's memory, decides where each buffer of a run lives, explains when they do not
 * fit, creates the buffers and records the copies that move staged contents. memory_room captures
 * heap sizes, budgets and a storage buffer's memory types once; place_buffers and heap_refusal
 * read only that snapshot, and make_buffer then allocates at the chosen Placement. For staged
 * buffers the caller records upload, restore and download copies and flushes or invalidates the
 * host-side copy when its memory is not coherent.
 */
#include "vulkan/buffers.h"

#include "vulkan/vk_check.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace gpu {

// Marks that no memory type matched; bind_new refuses it with an error.
constexpr uint32_t kNoType = 0xFFFFFFFFu;
constexpr VkMemoryPropertyFlags kDeviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags kHostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags kCoherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
constexpr VkMemoryPropertyFlags kCached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;

// For a staged buffer made without a host-side copy, map stays null, so data is null.
HostBytes host_bytes(const Buffer& b)
{
    return {static_cast<uint8_t*>(b.map), b.size};
}

static bool has_budget_extension(VkPhysicalDevice pd)
{
    // One call, not the usual two: the loader reads every layer's manifest
    // on each, which costs more than the rest of the placement together. A
    // list longer than this comes back incomplete, and is read as far as it
    // goes.
    uint32_t n = 1024;
    std::vector<VkExtensionProperties> ext(n);
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, ext.data());
    // Trims to the count the driver wrote.
    ext.resize(n);
    for (const VkExtensionProperties& e : ext)
        if (std::strcmp(e.extensionName, VK_EXT_MEMORY_BUDGET_EXTENSION_NAME) == 0)
            return true;
    return false;
}

MemoryRoom memory_room(const Ctx& c)
{
    MemoryRoom m;
    VkPhysicalDeviceMemoryBudgetPropertiesEXT budget{};
    budget.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT;
    VkPhysicalDeviceMemoryProperties2 mp2{};
    mp2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2;
    const bool with_budget = has_budget_extension(c.pd);
    // The budget struct is chained only when the extension is listed, and read only then.
    if (with_budget)
        mp2.pNext = &budget;
    vkGetPhysicalDeviceMemoryProperties2(c.pd, &mp2);
    m.mp = mp2.memoryProperties;
    for (uint32_t h = 0; h < m.mp.memoryHeapCount; h++) {
        const uint64_t size = m.mp.memoryHeaps[h].size;
        // A budget of 0 is a driver that fills in nothing.
        m.budget[h] = with_budget && budget.heapBudget[h] != 0 ? budget.heapBudget[h] : size;
        // Room is the smaller of heap size and budget, so a budget reported above the heap never
        // widens it.
        m.room[h] = std::min(size, m.budget[h]);
    }
    // Every storage buffer has the same memory types and alignment.
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = 16;
    bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_TRANSFER_SRC_BIT |
               VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer probe = VK_NULL_HANDLE;
    VK_CHECK(vkCreateBuffer(c.dev, &bi, nullptr, &probe));
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(c.dev, probe, &req);
    // The probe lives only for the query; its types and alignment stand for every buffer placed.
    vkDestroyBuffer(c.dev, probe, nullptr);
    m.type_bits = req.memoryTypeBits;
    // At least 1, so aligned never divides by zero.
    m.align = std::max<uint64_t>(1, req.alignment);
    return m;
}

// The first type with every flag of `want`, one without any of `avoid`
// first; kNoType when none.
static uint32_t find_type(const MemoryRoom& m, VkMemoryPropertyFlags want,
                          VkMemoryPropertyFlags avoid)
{
    // Two passes: first types with none of `avoid`, then any type with `want`. For staged memory
    // this prefers device-local memory the host cannot see and settles for a BAR type.
    for (VkMemoryPropertyFlags skip : {avoid, VkMemoryPropertyFlags{0}})
        for (uint32_t i = 0; i < m.mp.memoryTypeCount; i++) {
            const VkMemoryPropertyFlags f = m.mp.memoryTypes[i].propertyFlags;
            // Only types a storage buffer may use count; i is below 32 as memoryTypeCount is at
            // most VK_MAX_MEMORY_TYPES.
            if ((m.type_bits & (1u << i)) && (f & want) == want && (f & skip) == 0)
                return i;
        }
    return kNoType;
}

// The first of `wants` that some type has.
static uint32_t first_type(const MemoryRoom& m, std::initializer_list<VkMemoryPropertyFlags> wants,
                           VkMemoryPropertyFlags avoid)
{
    for (VkMemoryPropertyFlags w : wants) {
        const uint32_t t = find_type(m, w, avoid);
        if (t != kNoType)
            return t;
    }
    return kNoType;
}

static Placement mapped_in(const MemoryRoom& m, uint32_t type)
{
    Placement p;
    p.type = type;
    // Without a type the heap reads 0, but the type stays kNoType, which bind_new refuses.
    p.heap = type == kNoType ? 0 : m.mp.memoryTypes[type].heapIndex;
    return p;
}

// Device-local memory the host need not see, and a host-side copy in
// cached memory for read-back (coherent where there is such), else any
// host-visible coherent memory; both outside device-local heaps where
// possible, as those are what kernels need.
static Placement staged_in(const MemoryRoom& m)
{
    Placement p = mapped_in(m, find_type(m, kDeviceLocal, kHostVisible));
    p.staged = true;
    p.stage_type = first_type(
        m, {kHostVisible | kCached | kCoherent, kHostVisible | kCached, kHostVisible | kCoherent},
        kDeviceLocal);
    p.stage_heap = p.stage_type == kNoType ? 0 : m.mp.memoryTypes[p.stage_type].heapIndex;
    return p;
}

// Sizes near 2^64 saturate rather than wrap, so that they never fit.
static uint64_t aligned(const MemoryRoom& m, uint64_t size)
{
    // Example: with an alignment of 256, a size of 1000 rounds up to 1024.
    if (size > UINT64_MAX - m.align)
        return UINT64_MAX;
    return (size + m.align - 1) / m.align * m.align;
}

static uint64_t plus(uint64_t a, uint64_t b)
{
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::vector<Placement> place_buffers(const MemoryRoom& m, const std::vector<BufferAsk>& asks)
{
    // bar is memory both device-local and host-visible coherent; host prefers host-visible
    // coherent memory outside device-local heaps.
    const uint32_t bar = find_type(m, kDeviceLocal | kHostVisible | kCoherent, 0);
    const Placement host = mapped_in(m, find_type(m, kHostVisible | kCoherent, kDeviceLocal));
    // The standard buffers stay mapped when they all fit beside the host
    // buffers that share the heap.
    bool fits = bar != kNoType;
    if (fits) {
        const uint32_t heap = m.mp.memoryTypes[bar].heapIndex;
        // Staging within one heap (unified memory) would only take more of it.
        const bool unified = staged_in(m).heap == heap;
        uint64_t sum = 0;
        for (const BufferAsk& a : asks)
            if (a.wish == MemoryWish::standard || (a.wish == MemoryWish::host && host.heap == heap))
                sum = plus(sum, aligned(m, a.size));
        fits = unified || sum <= m.room[heap];
    }
    std::vector<Placement> out;
    for (const BufferAsk& a : asks) {
        // A host wish always gets host memory, whether or not everything else fits.
        if (a.wish == MemoryWish::host)
            out.push_back(host);
        else if (a.wish == MemoryWish::standard && fits)
            out.push_back(mapped_in(m, bar));
        else
            out.push_back(staged_in(m));
    }
    return out;
}

static std::string heap_words(const MemoryRoom& m, uint32_t h)
{
    std::string s = "memory heap " + std::to_string(h) + " (";
    if (!(m.mp.memoryHeaps[h].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT))
        s += "not ";
    s += "device-local) of " + std::to_string(m.mp.memoryHeaps[h].size) + " bytes";
    if (m.budget[h] < m.mp.memoryHeaps[h].size)
        s += ", budget " + std::to_string(m.budget[h]) + " bytes";
    return s;
}

std::string heap_refusal(const MemoryRoom& m, const std::vector<BufferAsk>& asks,
                         const std::vector<Placement>& place, bool pristine)
{
    // Per heap, the buffers with a copy there (by index into `asks`) and
    // how many copies: the buffer, its pristine copy, its host-side copy.
    std::map<uint32_t, std::vector<std::pair<size_t, unsigned>>> use;
    // Copies of one buffer in one heap are added in a row, so they merge into a single entry with
    // a count; a staged buffer with a pristine copy and its host-side copy in the same heap gets
    // 3.
    auto take = [&](uint32_t heap, size_t i) {
        auto& list = use[heap];
        if (!list.empty() && list.back().first == i)
            list.back().second++;
        else
            list.emplace_back(i, 1);
    };
    for (size_t i = 0; i < asks.size(); i++) {
        take(place[i].heap, i);
        if (place[i].staged && pristine)
            take(place[i].heap, i);
        if (place[i].staged)
            take(place[i].stage_heap, i);
    }
    for (const auto& [heap, list] : use) {
        uint64_t sum = 0;
        std::string names;
        for (const auto& [i, copies] : list) {
            for (unsigned k = 0; k < copies; k++)
                sum = plus(sum, aligned(m, asks[i].size));
            // An entry reads for example "a (2 x 4096 bytes)"; sizes are shown unaligned, while
            // the sum is aligned.
            names += (names.empty() ? "" : ", ") + asks[i].name + " (" +
                     (copies > 1 ? std::to_string(copies) + " x " : "") +
                     std::to_string(asks[i].size) + " bytes)";
        }
        // Heaps are checked in ascending index, and only the first one over its room is reported.
        if (sum > m.room[heap])
            return std::string(list.size() == 1 ? "buffer " : "buffers ") + names +
                   (list.size() == 1 ? " needs " : " need ") + std::to_string(sum) + " bytes of " +
                   heap_words(m, heap);
    }
    return "";
}

// Memory for `req` in `type`; an error when the driver has none left.
static base::Result<VkDeviceMemory> allocate(const Ctx& c, const VkMemoryRequirements& req,
                                             uint32_t type, bool address)
{
    VkMemoryAllocateFlagsInfo flags{};
    flags.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    flags.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    // The device-address flag is chained only for buffers with that usage.
    ai.pNext = address ? &flags : nullptr;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    const VkResult r = vkAllocateMemory(c.dev, &ai, nullptr, &mem);
    // Only the two out-of-memory results become errors the caller can handle; any other failure
    // goes through VK_CHECK.
    if (r == VK_ERROR_OUT_OF_DEVICE_MEMORY || r == VK_ERROR_OUT_OF_HOST_MEMORY)
        return base::Error{"out of memory for " + std::to_string(req.size) +
                           " bytes of memory type " + std::to_string(type)};
    VK_CHECK(r);
    return mem;
}

// A buffer with its own memory of `type`, mapped when `map` is set.
static base::Status bind_new(const Ctx& c, uint64_t size, VkBufferUsageFlags usage, uint32_t type,
                             VkBuffer& buf, VkDeviceMemory& mem, void** map)
{
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VK_CHECK(vkCreateBuffer(c.dev, &bi, nullptr, &buf));
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(c.dev, buf, &req);
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(c.pd, &mp);
    // A type the buffer cannot use, or kNoType, is refused; the message names host-visible memory
    // when a mapping was asked for.
    if (type == kNoType || !(req.memoryTypeBits & (1u << type)))
        return base::Error{map ? "no host-visible coherent memory" : "no device-local memory"};
    // An allocation larger than its heap is invalid usage, which drivers
    // may accept and then fail on when the memory is touched.
    const VkDeviceSize heap = mp.memoryHeaps[mp.memoryTypes[type].heapIndex].size;
    // Checked against the requirement's size, which includes the driver's padding beyond `size`.
    if (req.size > heap)
        return base::Error{"buffer of " + std::to_string(size) +
                           " bytes exceeds the device's memory heap of " + std::to_string(heap) +
                           " bytes"};
    base::Result<VkDeviceMemory> m =
        allocate(c, req, type, usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    if (!m)
        return m.error;
    mem = *m;
    VK_CHECK(vkBindBufferMemory(c.dev, buf, mem, 0));
    // The mapping covers `size` bytes from offset 0 and stays mapped for the buffer's life.
    if (map)
        VK_CHECK(vkMapMemory(c.dev, mem, 0, size, 0, map));
    return {};
}

base::Result<Buffer> make_buffer(const Ctx& c, uint64_t size, const Placement& place,
                                 const BufferUse& use)
{
    Buffer b;
    b.size = size;
    b.place = place;
    const VkBufferUsageFlags copies =
        VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (use.address)
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    if (place.staged)
        usage |= copies;
    VkDeviceMemory pristine_mem = VK_NULL_HANDLE;
    // The buffer itself is mapped only when not staged; a staged buffer's host-side copy takes
    // b.map instead. Each later step runs only if the one before succeeded.
    base::Status st =
        bind_new(c, size, usage, place.type, b.buf, b.mem, place.staged ? nullptr : &b.map);
    if (st && place.staged && use.host_copy)
        st = bind_new(c, size, copies, place.stage_type, b.stage, b.stage_mem, &b.map);
    if (st && place.staged && use.pristine)
        st = bind_new(c, size, copies, place.type, b.pristine, pristine_mem, nullptr);
    if (!st)
        return *st.error;
    if (place.staged && use.host_copy) {
        VkPhysicalDeviceMemoryProperties mp;
        vkGetPhysicalDeviceMemoryProperties(c.pd, &mp);
        // stage_coherent decides whether flush_host_copy and invalidate_host_copy do anything.
        b.stage_coherent = mp.memoryTypes[place.stage_type].propertyFlags & kCoherent;
    }
    if (use.address) {
        VkBufferDeviceAddressInfo ai{};
        ai.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
        ai.buffer = b.buf;
        // The address is read only after memory is bound, as Vulkan requires for a non-sparse
        // buffer.
        b.addr = vkGetBufferDeviceAddress(c.dev, &ai);
    }
    return b;
}

void record_barrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkAccessFlags src_access,
                    VkPipelineStageFlags dst, VkAccessFlags dst_access)
{
    VkMemoryBarrier mb{};
    mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    mb.srcAccessMask = src_access;
    mb.dstAccessMask = dst_access;
    // One global memory barrier, with no buffer or image barriers and no dependency flags.
    vkCmdPipelineBarrier(cb, src, dst, 0, 1, &mb, 0, nullptr, 0, nullptr);
}

static void copy(VkCommandBuffer cb, VkBuffer from, VkBuffer to, uint64_t size)
{
    // Offsets are 0 on both sides; the copy covers the whole buffer.
    VkBufferCopy region{};
    region.size = size;
    vkCmdCopyBuffer(cb, from, to, 1, &region);
}

void record_upload(VkCommandBuffer cb, const Buffer& b)
{
    copy(cb, b.stage, b.buf, b.size);
    // Upload also fills the pristine copy, so record_restore can later reset the buffer on the
    // device without the host.
    if (b.pristine)
        copy(cb, b.stage, b.pristine, b.size);
}

void record_restore(VkCommandBuffer cb, const Buffer& b)
{
    copy(cb, b.pristine, b.buf, b.size);
}

void record_download(VkCommandBuffer cb, const Buffer& b)
{
    copy(cb, b.buf, b.stage, b.size);
}

static VkMappedMemoryRange whole_host_copy(const Buffer& b)
{
    VkMappedMemoryRange r{};
    r.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    r.memory = b.stage_mem;
    // The whole mapped range from offset 0, which avoids rounding a byte size to the device's
    // non-coherent atom.
    r.size = VK_WHOLE_SIZE;
    return r;
}

void flush_host_copy(const Ctx& c, const Buffer& b)
{
    // Coherent memory needs neither flush nor invalidate.
    if (b.stage_coherent)
        return;
    const VkMappedMemoryRange r = whole_host_copy(b);
    VK_CHECK(vkFlushMappedMemoryRanges(c.dev, 1, &r));
}

void invalidate_host_copy(const Ctx& c, const Buffer& b)
{
    if (b.stage_coherent)
        return;
    const VkMappedMemoryRange r = whole_host_copy(b);
    VK_CHECK(vkInvalidateMappedMemoryRanges(c.dev, 1, &r));
}

}  // namespace gpu
