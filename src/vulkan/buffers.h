// Storage buffers in host-visible coherent memory, mapped for their whole
// life. The host reaches a buffer's bytes only through host_bytes.
#pragma once

#include "base/result.h"
#include "vulkan/context.h"

#include <vulkan/vulkan.h>

#include <cstdint>

namespace gpu {

using namespace base;

struct Buffer {
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;  // where the mapping starts; read it through host_bytes
    uint64_t size = 0;
};

// A run of bytes the host may read and write.
struct HostBytes {
    uint8_t* data = nullptr;
    uint64_t size = 0;
};

// The buffer's first `size` bytes as the host sees them. The memory is
// coherent: what the host writes is seen by the next submission, and a
// read after a finished submission sees what it wrote.
HostBytes host_bytes(const Buffer& b);

// A buffer of `size` bytes; an error when no memory type is host-visible
// and coherent or the size is past the memory heap.
base::Result<Buffer> make_buffer(const Ctx& c, uint64_t size);

}  // namespace gpu
