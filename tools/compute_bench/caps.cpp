// compute_bench caps: the device's subgroup capabilities.
#include "commands.h"

#include "vulkan/vk_util.h"
#include "vulkan/vk_validation.h"

#include <cstdio>

using namespace gpu;

Outcome caps_command()
{
    base::Result<Ctx> made = make_ctx();
    if (!made)
        return failed(made.error);
    const Ctx& c = *made;
    // Queried from the physical device, so no logical device or queue is needed.
    SubgroupCaps sg = query_subgroups(c.pd);
    std::printf("subgroups min %u max %u size %u control %u full %u\n", sg.min, sg.max, sg.size,
                sg.control, sg.full);
    // The status comes from validation_status with 0 as the command's own result.
    return {validation_status(0), {}};
}
