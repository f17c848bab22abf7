/*
 * Builds the Vulkan context in two steps. pick_device creates the instance, with validation when
 * requested, and chooses a physical device that has a compute queue family. open_device then
 * creates the logical device and fetches its single queue. Between the two steps, callers can
 * decide which optional features to ask for: open_device enables the fixed set from
 * features_to_enable plus whatever part of `extra` supported_features says the device has. Feature
 * structures are chained through pNext only while a Vulkan call needs them, and are stored
 * unchained. The remaining functions read queue-family and subgroup properties straight from the
 * physical device.
 */
#include "vulkan/context.h"

#include "base/settings.h"
#include "vulkan/device_list.h"
#include "vulkan/vk_check.h"
#include "vulkan/vk_validation.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace gpu {

using namespace base;

static std::vector<VkQueueFamilyProperties> queue_families(VkPhysicalDevice pd)
{
    uint32_t count = 0;
    // This is the two-call query: the first call gets the count and the second fills the array.
    // The resize trims the array in case the second call wrote fewer entries.
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, nullptr);
    std::vector<VkQueueFamilyProperties> fams(count);
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, fams.data());
    fams.resize(count);
    return fams;
}

// Families are scanned in index order, so the lowest index with VK_QUEUE_COMPUTE_BIT wins.
// 0xFFFFFFFF is the no-compute marker that choose_device and list_devices test for.
uint32_t compute_family(VkPhysicalDevice pd)
{
    const std::vector<VkQueueFamilyProperties> fams = queue_families(pd);
    for (uint32_t i = 0; i < fams.size(); i++)
        if (fams[i].queueFlags & VK_QUEUE_COMPUTE_BIT)
            return i;
    return 0xFFFFFFFFu;
}

uint32_t timestamp_bits(VkPhysicalDevice pd, uint32_t family)
{
    const std::vector<VkQueueFamilyProperties> fams = queue_families(pd);
    // The bounds test also covers the 0xFFFFFFFF marker, so a device with no compute family yields
    // 0 rather than an out-of-range read.
    return family < fams.size() ? fams[family].timestampValidBits : 0;
}

// The instance, with the validation layer and its messenger when asked for.
static base::Status create_instance(Ctx& c)
{
    VkApplicationInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    ai.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &ai;
    const bool validate = validation_requested();
    // vs is declared outside the branch so that anything add_validation sets up in it lives until
    // vkCreateInstance has read ici.
    ValidationSetup vs;
    if (validate) {
        base::Status layer = add_validation(ici, vs);
        if (!layer)
            return layer;
    }
    VK_CHECK(vkCreateInstance(&ici, nullptr, &c.inst));
    // With validation on, the messenger's status becomes the function's result, so a messenger
    // failure surfaces even though the instance was created.
    if (validate)
        return start_messenger(c.inst);
    return {};
}

// The device RMS_DEVICE names (see pick); false when there is none.
static bool choose_device(Ctx& c)
{
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(c.inst, &count, nullptr);
    std::vector<VkPhysicalDevice> pds(count);
    vkEnumeratePhysicalDevices(c.inst, &count, pds.data());
    pds.resize(count);
    std::vector<VkPhysicalDeviceProperties> props(pds.size());
    std::vector<bool> has_compute;
    for (size_t i = 0; i < pds.size(); i++) {
        vkGetPhysicalDeviceProperties(pds[i], &props[i]);
        has_compute.push_back(compute_family(pds[i]) != 0xFFFFFFFFu);
    }
    // pick applies the RMS_DEVICE rule to the properties and compute flags, which are built in the
    // same order as pds; a negative result means no device qualified.
    const int chosen = pick(props, has_compute, base::settings().device.c_str());
    if (chosen < 0)
        return false;
    c.pd = pds[chosen];
    // pick only accepts devices with a compute family, so qfam is a real index here and
    // timestamp_bits reads an existing family.
    c.qfam = compute_family(c.pd);
    c.timestamp_bits = timestamp_bits(c.pd, c.qfam);
    return true;
}

base::Result<VkInstance> open_instance()
{
    Ctx c;
    base::Status inst = create_instance(c);
    if (!inst)
        return *inst.error;
    return c.inst;
}

base::Result<Ctx> pick_device()
{
    Ctx c;
    base::Status inst = create_instance(c);
    if (!inst)
        return *inst.error;
    if (!choose_device(c))
        return base::Error{"no matching Vulkan device"};
    vkGetPhysicalDeviceProperties(c.pd, &c.props);
    std::fprintf(stderr, "device: %s\n", c.props.deviceName);
    return c;
}

Features supported_features(VkPhysicalDevice pd)
{
    Features f;
    f.v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    f.v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    // The chain runs v11 → v12 → v13 behind VkPhysicalDeviceFeatures2, so one query fills all four
    // structures.
    f.v12.pNext = &f.v13;
    f.v11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    f.v11.pNext = &f.v12;
    VkPhysicalDeviceFeatures2 have{};
    have.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    have.pNext = &f.v11;
    vkGetPhysicalDeviceFeatures2(pd, &have);
    f.core = have.features;
    // The links point into the local f, which is returned by copy, so they are cleared rather than
    // left dangling; open_device relinks its own copy.
    f.v11.pNext = f.v12.pNext = f.v13.pNext = nullptr;
    return f;
}

Features features_to_enable(const Features& have, const Features& extra)
{
    Features on;
    // The fixed set is copied from have, so a device lacking one of these features simply gets it
    // off rather than failing device creation.
    on.core.robustBufferAccess = have.core.robustBufferAccess;
    on.core.shaderInt64 = have.core.shaderInt64;
    on.core.shaderInt16 = have.core.shaderInt16;
    on.v11.storageBuffer16BitAccess = have.v11.storageBuffer16BitAccess;
    on.v11.uniformAndStorageBuffer16BitAccess = have.v11.uniformAndStorageBuffer16BitAccess;
    on.v12.storageBuffer8BitAccess = have.v12.storageBuffer8BitAccess;
    on.v12.uniformAndStorageBuffer8BitAccess = have.v12.uniformAndStorageBuffer8BitAccess;
    on.v12.shaderFloat16 = have.v12.shaderFloat16;
    on.v12.shaderInt8 = have.v12.shaderInt8;
    on.v13.subgroupSizeControl = have.v13.subgroupSizeControl;
    on.v13.computeFullSubgroups = have.v13.computeFullSubgroups;
    // or_and keeps whatever the fixed set turned on and adds each bit set in both have and extra.
    // VkPhysicalDeviceFeatures holds only VkBool32, so it starts at offset 0.
    or_and(on.core, have.core, extra.core, 0);
    // Each offset skips sType and pNext to land on the first VkBool32 of its structure, e.g.
    // storageBuffer16BitAccess for v11.
    const size_t head = offsetof(VkPhysicalDeviceVulkan11Features, storageBuffer16BitAccess);
    or_and(on.v11, have.v11, extra.v11, head);
    or_and(on.v12, have.v12, extra.v12,
           offsetof(VkPhysicalDeviceVulkan12Features, samplerMirrorClampToEdge));
    or_and(on.v13, have.v13, extra.v13,
           offsetof(VkPhysicalDeviceVulkan13Features, robustImageAccess));
    // on was value-initialised and or_and starts past sType, so these would be zero without the
    // assignments.
    on.v11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    on.v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    on.v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    return on;
}

// Whether the device reports compiled pipelines' statistics.
static bool has_executable_stats(VkPhysicalDevice pd)
{
    uint32_t n = 0;
    // The extension is looked up by name first; only then is its feature bit worth querying.
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> ext(n);
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, ext.data());
    bool listed = false;
    for (uint32_t i = 0; i < n; i++)
        listed |= std::strcmp(ext[i].extensionName,
                              VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME) == 0;
    if (!listed)
        return false;
    VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR exec{};
    exec.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR;
    VkPhysicalDeviceFeatures2 f2{};
    f2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    f2.pNext = &exec;
    vkGetPhysicalDeviceFeatures2(pd, &f2);
    return exec.pipelineExecutableInfo == VK_TRUE;
}

void open_device(Ctx& c, const Features& extra, bool statistics)
{
    Features on = features_to_enable(supported_features(c.pd), extra);
    // features_to_enable returns unchained structures, so the chain is rebuilt here on the local
    // copy, which lives until vkCreateDevice.
    on.v11.pNext = &on.v12;
    on.v12.pNext = &on.v13;
    on.v13.pNext = nullptr;
    // Pipeline statistics where the driver has them (a register count, a
    // spill): tuning on a real GPU starts there.
    c.executable_stats = statistics && has_executable_stats(c.pd);
    VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR exec{};
    exec.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR;
    exec.pipelineExecutableInfo = VK_TRUE;
    const char* exec_name = VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME;
    // The extension's feature structure goes at the tail of the chain only when the extension
    // itself is also in the enabled list.
    if (c.executable_stats)
        on.v13.pNext = &exec;
    VkPhysicalDeviceFeatures2 f2{};
    f2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    f2.pNext = &on.v11;
    // Core features travel in VkPhysicalDeviceFeatures2 and pEnabledFeatures stays null, since
    // Vulkan does not allow both.
    f2.features = on.core;

    float priority = 1.0f;
    VkDeviceQueueCreateInfo dqci{};
    dqci.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    dqci.queueFamilyIndex = c.qfam;
    dqci.queueCount = 1;
    dqci.pQueuePriorities = &priority;
    VkDeviceCreateInfo dci{};
    dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    dci.pNext = &f2;  // features go only through the chain
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &dqci;
    dci.enabledExtensionCount = c.executable_stats ? 1 : 0;
    dci.ppEnabledExtensionNames = &exec_name;
    VK_CHECK(vkCreateDevice(c.pd, &dci, nullptr, &c.dev));
    c.features = on;
    // The copy is stored unchained because its links point at locals of this function.
    c.features.v11.pNext = c.features.v12.pNext = c.features.v13.pNext = nullptr;

    vkGetDeviceQueue(c.dev, c.qfam, 0, &c.queue);
}

base::Result<Ctx> make_ctx()
{
    base::Result<Ctx> c = pick_device();
    // An empty Features asks for nothing extra, so only the fixed set is enabled. On error the
    // Result passes through without a device being opened.
    if (c)
        open_device(*c, Features{});
    return c;
}

SubgroupCaps query_subgroups(VkPhysicalDevice pd)
{
    VkPhysicalDeviceSubgroupProperties sp{};
    sp.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES;
    VkPhysicalDeviceSubgroupSizeControlProperties scp{};
    scp.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES;
    // The size-control limits and the basic subgroup properties come from one properties call; the
    // two size-control flags come from a separate features call.
    scp.pNext = &sp;
    VkPhysicalDeviceProperties2 props2{};
    props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    props2.pNext = &scp;
    vkGetPhysicalDeviceProperties2(pd, &props2);
    VkPhysicalDeviceVulkan13Features f13{};
    f13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    VkPhysicalDeviceFeatures2 f2{};
    f2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    f2.pNext = &f13;
    vkGetPhysicalDeviceFeatures2(pd, &f2);
    // The order follows SubgroupCaps' members: min, max, size, control, full, stages, ops,
    // max_workgroup_subgroups.
    return {scp.minSubgroupSize,      scp.maxSubgroupSize,
            sp.subgroupSize,          f13.subgroupSizeControl,
            f13.computeFullSubgroups, sp.supportedStages,
            sp.supportedOperations,   scp.maxComputeWorkgroupSubgroups};
}

bool honours_subgroup_size(const SubgroupCaps& sg, uint32_t size)
{
    // The default size is always accepted; any other size needs size control and must lie in [min,
    // max]. Example: with default size 32, control on and range [8, 64], size 16 passes; with
    // control off, only 32 passes.
    return size == sg.size || (sg.control && sg.min <= size && size <= sg.max);
}

}  // namespace gpu
