// The driver's pipeline cache kept beside the module cache, one file per
// device (vendor and device id), valid for one pipelineCacheUUID and driver
// version. A file that does not match or does not read whole is ignored and
// replaced at the end of the run; RMS_NO_CACHE=1 neither reads nor writes it.
#pragma once

#include "vulkan/context.h"

#include <cstddef>
#include <string>

namespace shaders {

using namespace gpu;

// What was loaded, so that the cache is written back only when it grew.
struct PipelineCacheFile {
    std::string name;   // in cache_dir(); empty: not kept
    size_t loaded = 0;  // bytes of driver data loaded
};

// Creates c.pcache, from the device's file when one matches.
PipelineCacheFile open_pipeline_cache(Ctx& c);

// Best effort: writes the cache back when the driver's data grew.
void save_pipeline_cache(const Ctx& c, const PipelineCacheFile& f);

}  // namespace shaders
