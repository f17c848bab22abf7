// What compute_bench can tell about a device before it opens one: the facts
// `compute_bench devices` lists, the memory the JSON device record shows,
// and the rule that picks the device by default or by RMS_DEVICE.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

namespace gpu {

struct HeapInfo {
    uint64_t size = 0;
    bool device_local = false;
};

struct MemoryTypeInfo {
    uint32_t heap = 0;
    VkMemoryPropertyFlags flags = 0;
};

struct MemoryInfo {
    std::vector<HeapInfo> heaps;
    std::vector<MemoryTypeInfo> types;
};

MemoryInfo memory_info(VkPhysicalDevice pd);

// The names of a memory type's flags ("device-local", "host-visible", ...),
// each flag the driver may report; unknown bits as "0x..".
std::vector<std::string> memory_flag_names(VkMemoryPropertyFlags flags);

// "discrete GPU", "integrated GPU", "virtual GPU", "CPU" or "other".
const char* device_type_name(VkPhysicalDeviceType type);

// "1.3.230"
std::string version_text(uint32_t v);

struct DeviceInfo {
    uint32_t index = 0;  // in the order the loader lists them
    VkPhysicalDeviceProperties props{};
    std::string driver;  // driverName and driverInfo (Vulkan 1.2)
    MemoryInfo memory;
    uint32_t subgroup_min = 0, subgroup_max = 0;
    uint32_t compute_family = 0xFFFFFFFFu;  // all ones: no compute queue
    uint32_t timestamp_bits = 0;            // of the compute queue
    bool is_default = false;                // picked when RMS_DEVICE is unset
};

// Every device of the instance, with the one the default rule picks marked.
std::vector<DeviceInfo> list_devices(VkInstance inst);

// The device RMS_DEVICE's value `want` names among `devices`: unset
// (nullptr) the first that is not a CPU; a value of decimal digits the
// device of that index, or the name text when there is no such index;
// other text the first whose name contains it. Only devices with a compute
// queue count. The index into `devices`, or -1.
int pick(const std::vector<VkPhysicalDeviceProperties>& props, const std::vector<bool>& has_compute,
         const char* want);

}  // namespace gpu
