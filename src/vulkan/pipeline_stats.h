// What the driver says about a compiled pipeline, where it has
// VK_KHR_pipeline_executable_properties: per executable its name, subgroup
// size and statistics (registers, spills, shared memory: whatever it
// reports).
#pragma once

#include "vulkan/context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gpu {

struct Statistic {
    std::string name;
    char kind = 'u';  // 'b' boolean, 'i' signed, 'u' unsigned, 'f' real
    bool b = false;
    int64_t i = 0;
    uint64_t u = 0;
    double f = 0.0;
};

struct ExecutableStats {
    std::string name;
    uint32_t subgroup_size = 0;
    std::vector<Statistic> statistics;
};

// Empty unless the context enabled the extension and the pipeline was
// created to capture statistics.
std::vector<ExecutableStats> pipeline_stats(const Ctx& c, VkPipeline pipe);

}  // namespace gpu
