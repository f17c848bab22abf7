// A buffer's initial contents, written through its mapping before a point
// runs: every point starts from its own initialisers, never from what
// another point left behind.
#pragma once

#include "base/result.h"
#include "config/run_config.h"
#include "vulkan/vk_util.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace engine {

using namespace base;
using namespace config;
using namespace gpu;

// Initialiser files as read: a sweep reads each file once, however often
// its points are initialised.
struct InitFiles {
    std::map<std::pair<std::string, uint64_t>, std::vector<uint32_t>>
        words;  // file:, by path and word count
    std::map<std::pair<std::string, uint64_t>, std::vector<uint8_t>>
        bytes;  // bin:, by path and buffer size
};

// Writes a buffer's initial contents, or says why it cannot.
base::Status init_buffer(const Buffer& b, const std::string& init, InitFiles& files);

// Every buffer of the point, in declaration order; stops at the first
// initialiser that cannot be written.
base::Status init_buffers(const Config& cfg, const std::map<std::string, Buffer>& buffers,
                          InitFiles& files);

}  // namespace engine
