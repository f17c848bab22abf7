/*
 * Turns the program's built-in kernels into one-stage PointRuns. rows_for spreads a word count
 * over groups of 256 invocations in rows, builtin_run makes the pipeline and pairs it with its
 * push constants and one dispatch, and builtin_bytes caps a buffer's length by what the device
 * allows. make_flush places and makes a device-local scratch buffer, then runs the flush kernel
 * over it through builtin_run and rows_for.
 */
#include "engine/builtin.h"

#include "builtin_kernels.h"

#include <algorithm>

namespace engine {

Dispatch3 rows_for(uint64_t words)
{
    // At least one group even for zero words; 20,000,000 words make 78,125 groups.
    const uint64_t groups = std::max<uint64_t>(1, (words + 255) / 256);
    const uint32_t x = static_cast<uint32_t>(std::min<uint64_t>(groups, 65535));
    // The rows are a ceiling division: for 78,125 groups x is 65535 and y is 2, so 131,070 groups
    // cover them.
    return {x, static_cast<uint32_t>((groups + x - 1) / x), 1};
}

PointRun builtin_run(const Ctx& c, const uint32_t* words, size_t count,
                     const std::vector<const Buffer*>& bufs, std::vector<uint32_t> push,
                     Dispatch3 groups)
{
    // make_pipeline takes the kernel as a vector; the push constant range it gets is in bytes,
    // four per value.
    const std::vector<uint32_t> code(words, words + count);
    // No required subgroup size, so nothing for the device to refuse.
    const Pipeline p =
        *make_pipeline(c, code, {}, bufs, false, 0, static_cast<uint32_t>(4 * push.size()));
    StageRun st;
    st.pipe = p.pipe;
    st.layout = p.layout;
    st.ds = p.ds;
    st.push = std::move(push);
    st.dispatches.push_back(groups);
    PointRun run;
    run.stages.push_back(std::move(st));
    return run;
}

uint64_t builtin_bytes(const Ctx& c, uint64_t want)
{
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(c.pd, &mp);
    uint64_t heap = 0;
    for (uint32_t i = 0; i < mp.memoryTypeCount; i++) {
        // A memory type counts only when it is both host-visible and host-coherent; the largest
        // heap of any such type is kept.
        const VkMemoryPropertyFlags hv =
            VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        if ((mp.memoryTypes[i].propertyFlags & hv) == hv)
            heap = std::max<uint64_t>(heap, mp.memoryHeaps[mp.memoryTypes[i].heapIndex].size);
    }
    uint64_t bytes = std::min<uint64_t>(want, c.props.limits.maxStorageBufferRange);
    // A heap of 0 means no such type, and then the storage range alone limits the length.
    if (heap != 0)
        bytes = std::min<uint64_t>(bytes, heap / 8);
    // The kernels index vec4 words with 32-bit counters.
    bytes = std::min<uint64_t>(bytes, 0xFFFFFFFFull * 16);
    // Rounded down to whole 16-byte words and never below one: 100 gives 96, 5 gives 16.
    return std::max<uint64_t>(bytes / 16 * 16, 16);
}

base::Result<PointRun> make_flush(const Ctx& c, uint64_t bytes)
{
    // Written by the kernel alone: device-local, no host-side copy.
    const MemoryRoom m = memory_room(c);
    const Placement where = place_buffers(m, {{"flush", bytes, MemoryWish::device}})[0];
    BufferUse use;
    use.host_copy = false;
    base::Result<Buffer> made = make_buffer(c, bytes, where, use);
    if (!made)
        return made.error;
    const Buffer scratch = *made;  // its handles outlive the record
    // One vec4 word per 16 bytes; the word count goes in as the first push constant.
    const uint32_t words = static_cast<uint32_t>(bytes / 16);
    return builtin_run(c, k_flush, {&scratch}, {words, 0x5a5a5a5au}, rows_for(words));
}

}  // namespace engine
