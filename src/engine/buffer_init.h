// A buffer's initial contents before a point runs: every point starts from
// its own initialisers, never from what another point left behind. A
// mapped buffer is written through its mapping; a staged one is written
// into its host-side copy and uploaded, and once its pristine copy holds
// the point's contents, restored from that by a GPU copy. In a sweep a
// buffer no stage can write keeps its contents from slice to slice.
#pragma once

#include "base/result.h"
#include "config/run_config.h"
#include "engine/passes.h"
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
    std::map<std::string, std::string> pristine;  // by buffer: the init and size its copy holds
};

constexpr uint64_t kPristineBytes = 256ull << 20;

// What each of the session's buffers holds as long as no stage wrote it:
// the initialiser and size that last wrote it; absent when a stage may
// have written it since.
using HeldInits = std::map<std::string, std::string>;

// Writes a buffer's initial contents into host_bytes, or says why it
// cannot; `buffers` gives the addresses an initialiser may hold.
base::Status init_buffer(const Buffer& b, const std::string& init, InitFiles& files,
                         const std::map<std::string, Buffer>& buffers = {});

// Every buffer of the point in its initial state, in declaration order;
// stops at the first initialiser that cannot be written. The staged
// buffers' copies run in one submission, waited for.
base::Status init_buffers(const Ctx& c, Recorder& r, const Config& cfg,
                          const std::map<std::string, Buffer>& buffers, InitFiles& files);

// The same, but a buffer no stage of the point writes (not in `written`)
// and that still holds this initialiser (`held`) is left as it is. The
// others are restored like init_buffers does: a mapped buffer by a host
// write (a kept copy of a typed initialiser), a staged one by a GPU copy
// from its pristine copy.
base::Status refresh_buffers(const Ctx& c, Recorder& r, const Config& cfg,
                             const std::map<std::string, Buffer>& buffers,
                             const std::set<std::string>& written, InitFiles& files,
                             HeldInits& held);

// The staged buffers' contents back in their host-side copies after a
// pass, for dumps and expectations; nothing for mapped ones.
void read_back(const Ctx& c, Recorder& r, const std::map<std::string, Buffer>& buffers);

}  // namespace engine
