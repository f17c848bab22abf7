/*
 * Turns the driver's per-executable statistics for one compute pipeline into plain structures.
 * pipeline_stats returns nothing unless open_device enabled the extension. Otherwise it lists the
 * pipeline's executables and their statistics, converting each value by its format in statistic.
 */
#include "vulkan/pipeline_stats.h"

#include "vulkan/vk_check.h"

namespace gpu {

static Statistic statistic(const VkPipelineExecutableStatisticKHR& s)
{
    Statistic out;
    out.name = s.name;
    switch (s.format) {
    case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR:
        out.kind = 'b';
        out.b = s.value.b32 == VK_TRUE;
        break;
    case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_INT64_KHR:
        out.kind = 'i';
        out.i = s.value.i64;
        break;
    case VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_FLOAT64_KHR:
        out.kind = 'f';
        out.f = s.value.f64;
        break;
    default:
        // Any format not boolean, signed or real, including UINT64 and formats not named here, is
        // read as unsigned.
        out.kind = 'u';
        out.u = s.value.u64;
        break;
    }
    return out;
}

std::vector<ExecutableStats> pipeline_stats(const Ctx& c, VkPipeline pipe)
{
    if (!c.executable_stats)
        return {};
    // Extension commands are fetched per device; a null pointer from either lookup yields an empty
    // result.
    auto props = reinterpret_cast<PFN_vkGetPipelineExecutablePropertiesKHR>(
        vkGetDeviceProcAddr(c.dev, "vkGetPipelineExecutablePropertiesKHR"));
    auto stats = reinterpret_cast<PFN_vkGetPipelineExecutableStatisticsKHR>(
        vkGetDeviceProcAddr(c.dev, "vkGetPipelineExecutableStatisticsKHR"));
    if (!props || !stats)
        return {};
    VkPipelineInfoKHR pi{};
    pi.sType = VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR;
    pi.pipeline = pipe;
    uint32_t n = 0;
    VK_CHECK(props(c.dev, &pi, &n, nullptr));
    std::vector<VkPipelineExecutablePropertiesKHR> exes(n);
    for (auto& e : exes)
        e.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR;
    VK_CHECK(props(c.dev, &pi, &n, exes.data()));
    std::vector<ExecutableStats> out;
    for (uint32_t e = 0; e < n; e++) {
        VkPipelineExecutableInfoKHR ei{};
        ei.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR;
        ei.pipeline = pipe;
        ei.executableIndex = e;
        uint32_t k = 0;
        VK_CHECK(stats(c.dev, &ei, &k, nullptr));
        std::vector<VkPipelineExecutableStatisticKHR> s(k);
        for (auto& x : s)
            x.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR;
        VK_CHECK(stats(c.dev, &ei, &k, s.data()));
        // Each entry holds the executable's name and the subgroup size the driver compiled it
        // with.
        ExecutableStats es{exes[e].name, exes[e].subgroupSize, {}};
        for (uint32_t j = 0; j < k; j++)
            es.statistics.push_back(statistic(s[j]));
        out.push_back(std::move(es));
    }
    return out;
}

}  // namespace gpu
