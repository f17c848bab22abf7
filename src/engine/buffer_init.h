// A buffer's initial contents before a point runs: every point starts from
// its own initialisers, never from what another point left behind. A
// mapped buffer is written through its mapping; a staged one is written
// into its host-side copy and uploaded, and once its pristine copy holds
// the point's contents, restored from that by a GPU copy.
#pragma once

#include "base/result.h"
#include "config/run_config.h"
#include "engine/passes.h"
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
        bytes;                                    // bin:, by path and buffer size
    std::map<std::string, std::string> pristine;  // by buffer: the init and size its copy holds
};

// Writes a buffer's initial contents into host_bytes, or says why it
// cannot; `buffers` gives the addresses an initialiser may hold.
base::Status init_buffer(const Buffer& b, const std::string& init, InitFiles& files,
                         const std::map<std::string, Buffer>& buffers = {});

// Every buffer of the point in its initial state, in declaration order;
// stops at the first initialiser that cannot be written. The staged
// buffers' copies run in one submission, waited for.
base::Status init_buffers(const Ctx& c, Recorder& r, const Config& cfg,
                          const std::map<std::string, Buffer>& buffers, InitFiles& files);

// The GPU copies that give staged buffers their pristine contents again:
// for a caller that restores only some buffers.
void restore_staged(const Ctx& c, Recorder& r, const std::vector<const Buffer*>& buffers);

// The staged buffers' contents back in their host-side copies after a
// pass, for dumps and expectations; nothing for mapped ones.
void read_back(const Ctx& c, Recorder& r, const std::map<std::string, Buffer>& buffers);

}  // namespace engine
