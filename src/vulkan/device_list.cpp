/*
 * Gathers per-device facts for listing and implements the device-choice rule. list_devices walks
 * every physical device and fills a DeviceInfo from the core properties, the subgroup and driver
 * properties, the memory layout and the compute queue family. It then runs pick with no request to
 * mark the default device. choose_device calls the same pick with the setting's value, so the
 * listing's default and the device a run opens follow one rule.
 */
#include "vulkan/device_list.h"

#include "vulkan/context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace gpu {

MemoryInfo memory_info(VkPhysicalDevice pd)
{
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(pd, &mp);
    MemoryInfo m;
    for (uint32_t i = 0; i < mp.memoryHeapCount; i++)
        m.heaps.push_back({mp.memoryHeaps[i].size,
                           (mp.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) != 0});
    for (uint32_t i = 0; i < mp.memoryTypeCount; i++)
        m.types.push_back({mp.memoryTypes[i].heapIndex, mp.memoryTypes[i].propertyFlags});
    return m;
}

std::vector<std::string> memory_flag_names(VkMemoryPropertyFlags flags)
{
    static const std::pair<VkMemoryPropertyFlags, const char*> names[] = {
        {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, "device-local"},
        {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, "host-visible"},
        {VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, "host-coherent"},
        {VK_MEMORY_PROPERTY_HOST_CACHED_BIT, "host-cached"},
        {VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT, "lazily-allocated"},
        {VK_MEMORY_PROPERTY_PROTECTED_BIT, "protected"},
        {VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD, "device-coherent"},
        {VK_MEMORY_PROPERTY_DEVICE_UNCACHED_BIT_AMD, "device-uncached"},
        {VK_MEMORY_PROPERTY_RDMA_CAPABLE_BIT_NV, "rdma-capable"},
    };
    std::vector<std::string> out;
    for (const auto& [bit, name] : names)
        if (flags & bit) {
            out.push_back(name);
            // Clearing each named bit leaves only unknown ones. For example, flags 0x3 gives
            // device-local and host-visible and nothing else, while any leftover bits are printed
            // once together in hex.
            flags &= ~bit;
        }
    if (flags) {
        char hex[16];
        // Sixteen bytes fit "0x", the eight hex digits of a 32-bit value and the terminator.
        std::snprintf(hex, sizeof hex, "0x%x", flags);
        out.push_back(hex);
    }
    return out;
}

const char* device_type_name(VkPhysicalDeviceType type)
{
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return "discrete GPU";
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return "integrated GPU";
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return "virtual GPU";
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return "CPU";
    default: return "other";
    }
}

std::string version_text(uint32_t v)
{
    return std::to_string(VK_API_VERSION_MAJOR(v)) + "." + std::to_string(VK_API_VERSION_MINOR(v)) +
           "." + std::to_string(VK_API_VERSION_PATCH(v));
}

static bool all_digits(const char* s)
{
    // An empty string is not treated as a number, so it falls through to the name search in pick,
    // where strstr matches every name.
    if (!*s)
        return false;
    for (; *s; s++)
        if (*s < '0' || *s > '9')
            return false;
    return true;
}

int pick(const std::vector<VkPhysicalDeviceProperties>& props, const std::vector<bool>& has_compute,
         const char* want)
{
    const int n = static_cast<int>(props.size());
    // The nine-digit limit keeps atoi inside int range. An index at or past n is treated as name
    // text instead.
    if (want && all_digits(want) && std::strlen(want) <= 9 && std::atoi(want) < n) {
        const int i = std::atoi(want);
        // An index names one device outright: if that device has no compute queue the answer is
        // -1, with no fallback to another device.
        return has_compute[i] ? i : -1;
    }
    for (int i = 0; i < n; i++) {
        const bool match = want ? std::strstr(props[i].deviceName, want) != nullptr
                                : props[i].deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU;
        // A device we could not run compute work on is no candidate at all.
        if (match && has_compute[i])
            return i;
    }
    return -1;
}

// Subgroup sizes and the driver's own name for itself.
static void read_properties2(VkPhysicalDevice pd, DeviceInfo& d)
{
    const SubgroupCaps sg = query_subgroups(pd);
    d.subgroup_min = sg.min;
    d.subgroup_max = sg.max;
    // A zero minimum means the size-control structure was left unfilled, so both bounds become the
    // single subgroupSize.
    if (!d.subgroup_min)  // without size control the one size there is
        d.subgroup_min = d.subgroup_max = sg.size;
    VkPhysicalDeviceDriverProperties drv{};
    drv.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES;
    VkPhysicalDeviceProperties2 p2{};
    p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    p2.pNext = &drv;
    vkGetPhysicalDeviceProperties2(pd, &p2);
    d.driver = drv.driverName;
    if (drv.driverInfo[0])
        d.driver += std::string(d.driver.empty() ? "" : " ") + drv.driverInfo;
}

std::vector<DeviceInfo> list_devices(VkInstance inst)
{
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(inst, &count, nullptr);
    std::vector<VkPhysicalDevice> pds(count);
    vkEnumeratePhysicalDevices(inst, &count, pds.data());
    pds.resize(count);
    std::vector<DeviceInfo> out;
    std::vector<VkPhysicalDeviceProperties> props;
    std::vector<bool> compute;
    for (uint32_t i = 0; i < pds.size(); i++) {
        DeviceInfo d;
        d.index = i;
        vkGetPhysicalDeviceProperties(pds[i], &d.props);
        read_properties2(pds[i], d);
        d.memory = memory_info(pds[i]);
        d.compute_family = gpu::compute_family(pds[i]);
        // Timestamps are read only for a real compute family; otherwise timestamp_bits stays 0.
        if (d.compute_family != 0xFFFFFFFFu)
            d.timestamp_bits = timestamp_bits(pds[i], d.compute_family);
        props.push_back(d.props);
        compute.push_back(d.compute_family != 0xFFFFFFFFu);
        out.push_back(d);
    }
    // props and compute are built in device order, so pick's index is also the index into out.
    const int chosen = pick(props, compute, nullptr);
    if (chosen >= 0)
        out[chosen].is_default = true;
    return out;
}

}  // namespace gpu
