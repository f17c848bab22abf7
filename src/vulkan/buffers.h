// Storage buffers and where their memory lives. A buffer is either mapped
// (host-visible coherent memory, mapped for its whole life) or staged
// (device-local memory the host reaches through a host-side copy, moved by
// GPU copies). The host reaches a buffer's bytes only through host_bytes.
#pragma once

#include "base/result.h"
#include "vulkan/context.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gpu {

using namespace base;

// What a config asks of a buffer's memory.
enum class MemoryWish {
    standard,  // device-local and mapped where that fits, staged otherwise
    host,      // host-visible, need not be device-local (zero-copy)
    device,    // device-local with staging, even where a mapped type exists
};

// Where a buffer lives: the kernel's memory type and heap, and for a staged
// buffer those of its host-side copy.
struct Placement {
    uint32_t type = 0;
    uint32_t heap = 0;
    bool staged = false;
    uint32_t stage_type = 0;
    uint32_t stage_heap = 0;
};

struct Buffer {
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;  // mapped memory, or the staged buffer's host-side copy
    uint64_t size = 0;
    Placement place;
    VkBuffer stage = VK_NULL_HANDLE;  // the host-side copy (staged)
    bool stage_coherent = true;       // else flushed and invalidated
    VkDeviceMemory stage_mem = VK_NULL_HANDLE;
    VkBuffer pristine = VK_NULL_HANDLE;  // initial contents on the device (staged, timed)
    VkDeviceAddress addr = 0;            // with the device-address usage
};

// A run of bytes the host may read and write.
struct HostBytes {
    uint8_t* data = nullptr;
    uint64_t size = 0;
};

// The buffer's first `size` bytes as the host sees them: the mapping, or
// the staged buffer's host-side copy, which the engine moves to and from
// the device around a pass.
HostBytes host_bytes(const Buffer& b);

// The device's memory as placement sees it.
struct MemoryRoom {
    VkPhysicalDeviceMemoryProperties mp{};
    uint64_t room[VK_MAX_MEMORY_HEAPS]{};    // what a run may use of each heap
    uint64_t budget[VK_MAX_MEMORY_HEAPS]{};  // VK_EXT_memory_budget's, or the size
    uint32_t type_bits = 0;                  // types a storage buffer may use
    uint64_t align = 1;
};

MemoryRoom memory_room(const Ctx& c);

struct BufferAsk {
    std::string name;
    uint64_t size = 0;
    MemoryWish wish = MemoryWish::standard;
};

// Placement of buffers that live together. Mapped device-local memory
// (unified memory, BAR) takes the standard buffers when all of them fit
// its heap; otherwise they are staged in device-local memory.
std::vector<Placement> place_buffers(const MemoryRoom& m, const std::vector<BufferAsk>& asks);

// Why these buffers (with a pristine copy of each staged one when
// `pristine`) do not fit the heaps' room, as one line, or "".
std::string heap_refusal(const MemoryRoom& m, const std::vector<BufferAsk>& asks,
                         const std::vector<Placement>& place, bool pristine);

// What a buffer is made with besides its placement.
struct BufferUse {
    bool address = false;   // device-address usage and allocation flag
    bool pristine = false;  // a device-local copy of the initial contents
    bool host_copy = true;  // a staged buffer's host-side copy
};

// A buffer of `size` bytes at `place`; an error, never an exit, when the
// driver is out of memory.
base::Result<Buffer> make_buffer(const Ctx& c, uint64_t size, const Placement& place,
                                 const BufferUse& use);

// One memory barrier.
void record_barrier(VkCommandBuffer cb, VkPipelineStageFlags src, VkAccessFlags src_access,
                    VkPipelineStageFlags dst, VkAccessFlags dst_access);

// The GPU copies of a staged buffer, each over the buffer's `size` bytes:
// the host-side copy into the buffer (and into the pristine copy, when it
// has one), the pristine copy into the buffer, the buffer back into the
// host-side copy. The caller orders them with barriers.
void record_upload(VkCommandBuffer cb, const Buffer& b);
void record_restore(VkCommandBuffer cb, const Buffer& b);
void record_download(VkCommandBuffer cb, const Buffer& b);

// The host-side copy made visible to the device after host writes, and
// the device's writes visible to the host; nothing for coherent memory.
void flush_host_copy(const Ctx& c, const Buffer& b);
void invalidate_host_copy(const Ctx& c, const Buffer& b);

}  // namespace gpu
