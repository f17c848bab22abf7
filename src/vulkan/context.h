// The Vulkan context of compute_bench: the instance, the device choice, the
// logical device with the features a run's modules need, and the device's
// subgroup capabilities. Nothing is ever destroyed; process exit releases it.
#pragma once

#include "base/result.h"

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>

namespace gpu {

using namespace base;

// The optional features the device was created with (pNext cleared), so
// that shader checks can tell what a module may use.
struct Features {
    VkPhysicalDeviceFeatures core{};
    VkPhysicalDeviceVulkan11Features v11{};
    VkPhysicalDeviceVulkan12Features v12{};
    VkPhysicalDeviceVulkan13Features v13{};
};

struct Ctx {
    VkInstance inst = VK_NULL_HANDLE;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties props{};
    VkDevice dev = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t qfam = 0;
    uint32_t timestamp_bits = 0;    // the compute queue's timestampValidBits
    bool executable_stats = false;  // VK_KHR_pipeline_executable_properties enabled
    Features features;
};

// Index of the first queue family with compute, or all ones when none.
uint32_t compute_family(VkPhysicalDevice pd);

// timestampValidBits of a queue family: 0 when it has no timestamps.
uint32_t timestamp_bits(VkPhysicalDevice pd, uint32_t family);

// The first half of the context: instance, validation, the device choice and
// the device line. No logical device yet, so the features it is created with
// can still follow the modules of the run. An error when the validation
// layer is missing or no device matches RMS_DEVICE.
base::Result<Ctx> pick_device();

// The instance alone (with validation when asked for), for listing devices.
base::Result<VkInstance> open_instance();

// Every feature the device reports, in the four core structures.
Features supported_features(VkPhysicalDevice pd);

// Sets in `out` each VkBool32 member set in both `a` and `b`. Past their
// sType and pNext (`first`: the offset of the first member) the structures
// hold nothing but VkBool32.
template <class T>
inline void or_and(T& out, const T& a, const T& b, size_t first)
{
    const size_t n = (sizeof(T) - first) / sizeof(VkBool32);
    auto* o = reinterpret_cast<VkBool32*>(reinterpret_cast<char*>(&out) + first);
    auto* x = reinterpret_cast<const VkBool32*>(reinterpret_cast<const char*>(&a) + first);
    auto* y = reinterpret_cast<const VkBool32*>(reinterpret_cast<const char*>(&b) + first);
    for (size_t i = 0; i < n; i++)
        o[i] = (o[i] || (x[i] && y[i])) ? VK_TRUE : VK_FALSE;
}

// The features the device is created with: a fixed set of what kernels
// commonly need, so that runs behave alike on every device, and the
// further ones in `extra` (what the run's modules declare); each only when
// the device has it.
Features features_to_enable(const Features& have, const Features& extra);

// The second half: the logical device, with the fixed features and those
// of `extra` the device supports, and its queue.
// With `statistics`, pipelines capture the driver's statistics where it has
// VK_KHR_pipeline_executable_properties (asking costs a scan of the
// extensions, so only runs that show them ask).
void open_device(Ctx& c, const Features& extra, bool statistics = false);

// The context with the fixed features only.
base::Result<Ctx> make_ctx();

// Subgroup sizes and subgroup-control support of a physical device. A
// structure the driver does not know stays zero.
struct SubgroupCaps {
    uint32_t min = 0;
    uint32_t max = 0;
    uint32_t size = 0;
    uint32_t control = 0;
    uint32_t full = 0;
    VkShaderStageFlags stages = 0;   // where subgroup operations work
    VkSubgroupFeatureFlags ops = 0;  // which of them
    uint32_t max_workgroup_subgroups = 0;
};

SubgroupCaps query_subgroups(VkPhysicalDevice pd);

// Whether a pipeline may require this subgroup size: the default size needs
// no size control at all.
bool honours_subgroup_size(const SubgroupCaps& sg, uint32_t size);

}  // namespace gpu
