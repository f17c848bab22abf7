// A buffer's initial contents, written through its mapping before a point
// runs: every point starts from its own initialisers, never from what
// another point left behind.
#pragma once

#include "base/result.h"
#include "config/run_config.h"
#include "vulkan/vk_util.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace engine {

using namespace base;
using namespace config;
using namespace gpu;

// Initialiser files as read: a sweep reads each file once, however often
// its points are initialised. With keep_typed (a sweep, which initialises
// again and again) typed initialisers are kept as made, up to
// kPristineBytes in all, so that a buffer is restored by a host copy
// instead of being generated again.
struct InitFiles {
    std::map<std::pair<std::string, uint64_t>, std::vector<uint32_t>>
        words;  // file:, by path and word count
    std::map<std::pair<std::string, uint64_t>, std::vector<uint8_t>>
        bytes;  // bin:, by path and buffer size
    std::map<std::pair<std::string, uint64_t>, std::vector<uint8_t>>
        typed;  // fill:, series:, random:, by initialiser and buffer size
    uint64_t typed_bytes = 0;
    bool keep_typed = false;
};

constexpr uint64_t kPristineBytes = 256ull << 20;

// What each of the session's buffers holds as long as no stage wrote it:
// the initialiser and size that last wrote it; absent when a stage may
// have written it since.
using HeldInits = std::map<std::string, std::string>;

// Writes a buffer's initial contents, or says why it cannot.
base::Status init_buffer(const Buffer& b, const std::string& init, InitFiles& files);

// Every buffer of the point, in declaration order; stops at the first
// initialiser that cannot be written.
base::Status init_buffers(const Config& cfg, const std::map<std::string, Buffer>& buffers,
                          InitFiles& files);

// The same, but a buffer no stage of the point writes (not in `written`)
// and that still holds this initialiser (`held`) is left as it is.
// Mapped buffers are restored by a host copy; a device-local buffer would
// take a GPU copy from a pristine copy here instead.
base::Status refresh_buffers(const Config& cfg, const std::map<std::string, Buffer>& buffers,
                             const std::set<std::string>& written, InitFiles& files,
                             HeldInits& held);

}  // namespace engine
