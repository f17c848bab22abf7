// The Vulkan layer of compute_bench in one include: the failure check, the
// context, buffers, pipelines and SPIR-V files. Failures of the driver end
// the process (VK_CHECK); faults of a run's input come back as errors.
#pragma once

#include "vulkan/buffers.h"
#include "vulkan/context.h"
#include "vulkan/device_list.h"
#include "vulkan/pipeline_stats.h"
#include "vulkan/pipelines.h"
#include "vulkan/spirv_file.h"
#include "vulkan/vk_check.h"
#include "vulkan/vk_validation.h"

namespace gpu {}  // namespace gpu
