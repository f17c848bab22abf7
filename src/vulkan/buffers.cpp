#include "vulkan/buffers.h"

#include "vulkan/vk_check.h"

#include <string>

namespace gpu {

HostBytes host_bytes(const Buffer& b)
{
    return {static_cast<uint8_t*>(b.map), b.size};
}

// The memory type for a buffer with requirements `req`, or all ones when
// none will do. Device-local host-visible memory (unified memory, resizable
// BAR) is the fastest place the host can still map, so it wins over any
// index.
static uint32_t host_memory_type(const VkPhysicalDeviceMemoryProperties& mp,
                                 const VkMemoryRequirements& req)
{
    const VkMemoryPropertyFlags wanted[2] = {
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
    };
    for (VkMemoryPropertyFlags w : wanted)
        for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
            if ((req.memoryTypeBits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & w) == w)
                return i;
    return 0xFFFFFFFFu;
}

base::Result<Buffer> make_buffer(const Ctx& c, uint64_t size)
{
    Buffer b;
    b.size = size;

    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VK_CHECK(vkCreateBuffer(c.dev, &bi, nullptr, &b.buf));

    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(c.dev, b.buf, &req);
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(c.pd, &mp);
    const uint32_t type = host_memory_type(mp, req);
    if (type == 0xFFFFFFFFu)
        return base::Error{"no host-visible coherent memory"};
    // An allocation larger than its heap is invalid usage, which drivers
    // may accept and then fail on when the memory is touched.
    VkDeviceSize heap = mp.memoryHeaps[mp.memoryTypes[type].heapIndex].size;
    if (req.size > heap)
        return base::Error{"buffer of " + std::to_string(size) +
                           " bytes exceeds the device's memory heap of " + std::to_string(heap) +
                           " bytes"};

    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    VK_CHECK(vkAllocateMemory(c.dev, &ai, nullptr, &b.mem));
    VK_CHECK(vkBindBufferMemory(c.dev, b.buf, b.mem, 0));
    VK_CHECK(vkMapMemory(c.dev, b.mem, 0, size, 0, &b.map));
    return b;
}

}  // namespace gpu
