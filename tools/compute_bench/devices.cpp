// compute_bench devices: every device the loader lists, with what decides
// where a kernel's buffers can live and how it is timed.
#include "commands.h"

#include "vulkan/vk_util.h"
#include "vulkan/vk_validation.h"

#include <cstdio>
#include <string>

using namespace gpu;

// Joins the words with single spaces, for example {"a", "b"} gives "a b"; an empty list prints
// "none".
static std::string joined(const std::vector<std::string>& words)
{
    std::string s;
    for (const std::string& w : words)
        s += (s.empty() ? "" : " ") + w;
    return s.empty() ? "none" : s;
}

static void print_device(const DeviceInfo& d)
{
    const VkPhysicalDeviceProperties& p = d.props;
    std::printf("device %u: %s%s\n", d.index, p.deviceName, d.is_default ? " (default)" : "");
    std::printf("  type %s, vendor 0x%04x, device 0x%04x\n", device_type_name(p.deviceType),
                p.vendorID, p.deviceID);
    std::printf("  driver %s (version 0x%08x), api %s\n", d.driver.empty() ? "-" : d.driver.c_str(),
                p.driverVersion, version_text(p.apiVersion).c_str());
    for (size_t i = 0; i < d.memory.heaps.size(); i++) {
        const HeapInfo& h = d.memory.heaps[i];
        // MiB is bytes divided by 1048576: 268435456 bytes prints 256.0 MiB.
        std::printf("  heap %zu: %llu bytes (%.1f MiB), %s\n", i,
                    static_cast<unsigned long long>(h.size),
                    static_cast<double>(h.size) / 1048576.0,
                    h.device_local ? "device-local" : "not device-local");
    }
    for (size_t i = 0; i < d.memory.types.size(); i++)
        std::printf("  memory type %zu: heap %u, %s\n", i, d.memory.types[i].heap,
                    joined(memory_flag_names(d.memory.types[i].flags)).c_str());
    std::printf("  subgroup sizes %u to %u\n", d.subgroup_min, d.subgroup_max);
    // A compute_family of 0xFFFFFFFF prints "no compute queue" and skips the timestamp line.
    if (d.compute_family == 0xFFFFFFFFu)
        std::printf("  no compute queue\n");
    else
        std::printf("  timestamps: period %g ns, %u valid bits\n",
                    static_cast<double>(p.limits.timestampPeriod), d.timestamp_bits);
}

Outcome devices_command()
{
    base::Result<VkInstance> inst = open_instance();
    if (!inst)
        return failed(inst.error);
    const std::vector<DeviceInfo> devices = list_devices(*inst);
    // An empty list fails with the default status 1 before anything is printed.
    if (devices.empty())
        return failed(base::Error{"no Vulkan device"});
    for (const DeviceInfo& d : devices)
        print_device(d);
    return {validation_status(0), {}};
}
