// Compute pipelines over storage buffers at set 0, and their descriptor
// sets.
#pragma once

#include "base/result.h"
#include "vulkan/buffers.h"
#include "vulkan/context.h"
#include "vulkan/pipeline_stats.h"

#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

namespace gpu {

using namespace base;

struct Pipeline {
    VkPipeline pipe = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet ds = VK_NULL_HANDLE;
};

// A compute pipeline without its descriptor set: the part that a sweep's
// points with the same module, constants and settings share.
struct PipelineCore {
    VkPipeline pipe = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout dsl = VK_NULL_HANDLE;
    std::vector<ExecutableStats> stats;  // where the device reports them
};

// `words` is a module that load_spirv (or a compiler) produced; `n` storage
// buffers at set 0. An error when the device cannot honour `subgroup_size`.
base::Result<PipelineCore> make_pipeline_core(const Ctx& c, const std::vector<uint32_t>& words,
                                              const std::vector<uint32_t>& spec, uint32_t n,
                                              bool full_subgroups, uint32_t subgroup_size,
                                              uint32_t push_size);

// One bound range of a descriptor set: a buffer, and how much of it the
// stage sees (VK_WHOLE_SIZE for all of it).
struct Binding {
    const Buffer* buf = nullptr;
    VkDeviceSize range = VK_WHOLE_SIZE;
};

VkDescriptorSet make_descriptor_set(const Ctx& c, VkDescriptorSetLayout dsl,
                                    const std::vector<Binding>& bufs);

// `words` is a module that load_spirv (or a compiler) produced; the whole of
// each buffer is bound.
base::Result<Pipeline> make_pipeline(const Ctx& c, const std::vector<uint32_t>& words,
                                     const std::vector<uint32_t>& spec,
                                     const std::vector<const Buffer*>& bufs, bool full_subgroups,
                                     uint32_t subgroup_size, uint32_t push_size);

}  // namespace gpu
