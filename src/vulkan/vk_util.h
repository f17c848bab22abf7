// Minimal Vulkan layer of compute_bench: context, host-visible buffers and
// compute pipelines. Every failure prints one line and exits with status 1;
// nothing is ever destroyed, process exit releases it all.
#pragma once

#include "base/settings.h"
#include "base/text.h"
#include "vulkan/vk_validation.h"

#include <vulkan/vulkan.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The call's own text is printed, so call sites keep their variable names
// exactly as they should appear in the message.
#define VK_CHECK(expr)                                                        \
    do {                                                                      \
        VkResult vk_check_res_ = (expr);                                      \
        if (vk_check_res_ != VK_SUCCESS) {                                    \
            std::fprintf(stderr, "%s:%d: %s failed: %d\n", __FILE__,         \
                         __LINE__, #expr, static_cast<int>(vk_check_res_));  \
            std::exit(1);                                                     \
        }                                                                     \
    } while (0)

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
    Features features;
};

// Index of the first queue family with compute, or all ones when none.
inline uint32_t compute_family(VkPhysicalDevice pd)
{
    uint32_t count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, nullptr);
    std::vector<VkQueueFamilyProperties> fams(count);
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, fams.data());
    for (uint32_t i = 0; i < count; i++)
        if (fams[i].queueFlags & VK_QUEUE_COMPUTE_BIT)
            return i;
    return 0xFFFFFFFFu;
}

// The first half of the context: instance, validation, the device choice and
// the device line. No logical device yet, so the features it is created with
// can still follow the modules of the run.
inline Ctx pick_device()
{
    Ctx c;

    VkApplicationInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    ai.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo ici{};
    ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ici.pApplicationInfo = &ai;
    const bool validate = validation_requested();
    ValidationSetup vs;
    if (validate)
        add_validation(ici, vs);
    VK_CHECK(vkCreateInstance(&ici, nullptr, &c.inst));
    if (validate)
        start_messenger(c.inst);

    uint32_t count = 0;
    vkEnumeratePhysicalDevices(c.inst, &count, nullptr);
    std::vector<VkPhysicalDevice> pds(count);
    vkEnumeratePhysicalDevices(c.inst, &count, pds.data());
    pds.resize(count);
    const char* want = base::settings().device.c_str();
    c.pd = VK_NULL_HANDLE;

    for (VkPhysicalDevice pd : pds) {
        vkGetPhysicalDeviceProperties(pd, &c.props);
        bool match = want ? std::strstr(c.props.deviceName, want) != nullptr
                          : c.props.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU;
        // A device we could not run compute work on is no candidate at all.
        uint32_t fam = match ? compute_family(pd) : 0xFFFFFFFFu;
        if (fam != 0xFFFFFFFFu) {
            c.pd = pd;
            c.qfam = fam;
            break;
        }
    }
    if (c.pd == VK_NULL_HANDLE) {
        std::fprintf(stderr, "no matching Vulkan device\n");
        std::exit(1);
    }
    vkGetPhysicalDeviceProperties(c.pd, &c.props);
    std::fprintf(stderr, "device: %s\n", c.props.deviceName);
    return c;
}

// Every feature the device reports, in the four core structures.
inline Features supported_features(VkPhysicalDevice pd)
{
    Features f;
    f.v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    f.v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    f.v12.pNext = &f.v13;
    f.v11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    f.v11.pNext = &f.v12;
    VkPhysicalDeviceFeatures2 have{};
    have.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    have.pNext = &f.v11;
    vkGetPhysicalDeviceFeatures2(pd, &have);
    f.core = have.features;
    f.v11.pNext = f.v12.pNext = f.v13.pNext = nullptr;
    return f;
}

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
inline Features features_to_enable(const Features& have, const Features& extra)
{
    Features on;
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
    or_and(on.core, have.core, extra.core, 0);
    const size_t head = offsetof(VkPhysicalDeviceVulkan11Features, storageBuffer16BitAccess);
    or_and(on.v11, have.v11, extra.v11, head);
    or_and(on.v12, have.v12, extra.v12, offsetof(VkPhysicalDeviceVulkan12Features, samplerMirrorClampToEdge));
    or_and(on.v13, have.v13, extra.v13, offsetof(VkPhysicalDeviceVulkan13Features, robustImageAccess));
    on.v11.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES;
    on.v12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    on.v13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    return on;
}

// The second half: the logical device, with the fixed features and those
// of `extra` the device supports, and its queue.
inline void open_device(Ctx& c, const Features& extra)
{
    Features on = features_to_enable(supported_features(c.pd), extra);
    on.v11.pNext = &on.v12;
    on.v12.pNext = &on.v13;
    on.v13.pNext = nullptr;
    VkPhysicalDeviceFeatures2 f2{};
    f2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    f2.pNext = &on.v11;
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
    VK_CHECK(vkCreateDevice(c.pd, &dci, nullptr, &c.dev));
    c.features = on;
    c.features.v11.pNext = c.features.v12.pNext = c.features.v13.pNext = nullptr;

    vkGetDeviceQueue(c.dev, c.qfam, 0, &c.queue);
}

// The context with the fixed features only.
inline Ctx make_ctx()
{
    Ctx c = pick_device();
    open_device(c, Features{});
    return c;
}

struct Buffer {
    VkBuffer buf = VK_NULL_HANDLE;
    VkDeviceMemory mem = VK_NULL_HANDLE;
    void* map = nullptr;
    uint64_t size = 0;
};

inline Buffer make_buffer(const Ctx& c, uint64_t size)
{
    Buffer b;
    b.size = size;

    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VK_CHECK(vkCreateBuffer(c.dev, &bi, nullptr, &b.buf));

    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(c.dev, b.buf, &req);
    VkPhysicalDeviceMemoryProperties mp;
    vkGetPhysicalDeviceMemoryProperties(c.pd, &mp);

    // Device-local host-visible memory (unified memory, resizable BAR) is
    // the fastest place the host can still map, so it wins over any index.
    const VkMemoryPropertyFlags wanted[2] = {
        VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
        VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
    };
    uint32_t type = 0xFFFFFFFFu;
    for (VkMemoryPropertyFlags w : wanted) {
        for (uint32_t i = 0; i < mp.memoryTypeCount; i++) {
            if ((req.memoryTypeBits & (1u << i)) &&
                (mp.memoryTypes[i].propertyFlags & w) == w) {
                type = i;
                break;
            }
        }
        if (type != 0xFFFFFFFFu)
            break;
    }
    if (type == 0xFFFFFFFFu) {
        std::fprintf(stderr, "no host-visible coherent memory\n");
        std::exit(1);
    }
    // An allocation larger than its heap is invalid usage, which drivers
    // may accept and then fail on when the memory is touched.
    VkDeviceSize heap = mp.memoryHeaps[mp.memoryTypes[type].heapIndex].size;
    if (req.size > heap) {
        std::fprintf(stderr, "buffer of %llu bytes exceeds the device's memory heap of %llu bytes\n",
                     static_cast<unsigned long long>(size), static_cast<unsigned long long>(heap));
        std::exit(1);
    }

    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = type;
    VK_CHECK(vkAllocateMemory(c.dev, &ai, nullptr, &b.mem));
    VK_CHECK(vkBindBufferMemory(c.dev, b.buf, b.mem, 0));
    VK_CHECK(vkMapMemory(c.dev, b.mem, 0, size, 0, &b.map));
    return b;
}

// The whole file as 32-bit words; a trailing partial word is left out.
// `bytes`, when given, receives the file's size so callers can tell.
inline std::vector<uint32_t> read_file(const std::string& path, uint64_t* bytes = nullptr)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::streamoff size = f ? static_cast<std::streamoff>(f.tellg()) : -1;
    f.seekg(0);
    if (size < 0 || is_directory(path)) {
        std::fprintf(stderr, "cannot open %s\n", printable(path).c_str());
        std::exit(1);
    }
    if (bytes)
        *bytes = static_cast<uint64_t>(size);
    std::vector<uint32_t> words(static_cast<size_t>(size) / 4);
    f.read(reinterpret_cast<char*>(words.data()),
           static_cast<std::streamsize>(words.size() * 4));
    return words;
}

// Subgroup sizes and subgroup-control support of a physical device. A
// structure the driver does not know stays zero.
struct SubgroupCaps {
    uint32_t min = 0;
    uint32_t max = 0;
    uint32_t size = 0;
    uint32_t control = 0;
    uint32_t full = 0;
    VkShaderStageFlags stages = 0;       // where subgroup operations work
    VkSubgroupFeatureFlags ops = 0;      // which of them
    uint32_t max_workgroup_subgroups = 0;
};

inline SubgroupCaps query_subgroups(VkPhysicalDevice pd)
{
    VkPhysicalDeviceSubgroupProperties sp{};
    sp.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES;
    VkPhysicalDeviceSubgroupSizeControlProperties scp{};
    scp.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_SIZE_CONTROL_PROPERTIES;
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
    return {scp.minSubgroupSize, scp.maxSubgroupSize, sp.subgroupSize,
            f13.subgroupSizeControl, f13.computeFullSubgroups,
            sp.supportedStages, sp.supportedOperations, scp.maxComputeWorkgroupSubgroups};
}

// Whether a pipeline may require this subgroup size: the default size needs
// no size control at all.
inline bool honours_subgroup_size(const SubgroupCaps& sg, uint32_t size)
{
    return size == sg.size || (sg.control && sg.min <= size && size <= sg.max);
}

struct Pipeline {
    VkPipeline pipe = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet ds = VK_NULL_HANDLE;
};

// The words of a SPIR-V file, ending the process when it cannot be one.
inline std::vector<uint32_t> load_spirv(const std::string& spv)
{
    uint64_t bytes = 0;
    std::vector<uint32_t> words = read_file(spv, &bytes);
    // llvmpipe reads past the code of a module shorter than the 5-word
    // header, and text or a file cut mid-word is never a shader: say so
    // instead of handing it to the driver.
    if (words.size() < 5 || bytes % 4 != 0 || words[0] != 0x07230203u) {
        std::fprintf(stderr, "not a SPIR-V file: %s\n", printable(spv).c_str());
        std::exit(1);
    }
    return words;
}

// A compute pipeline without its descriptor set: the part that a sweep's
// points with the same module, constants and settings share.
struct PipelineCore {
    VkPipeline pipe = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout dsl = VK_NULL_HANDLE;
};

// `words` is a module that load_spirv (or a compiler) produced; `n` storage
// buffers at set 0.
inline PipelineCore make_pipeline_core(const Ctx& c, const std::vector<uint32_t>& words,
                                       const std::vector<uint32_t>& spec, uint32_t n,
                                       bool full_subgroups, uint32_t subgroup_size,
                                       uint32_t push_size)
{
    PipelineCore p;

    std::vector<VkDescriptorSetLayoutBinding> bindings(n);
    for (uint32_t i = 0; i < n; i++) {
        bindings[i].binding = i;
        bindings[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        bindings[i].descriptorCount = 1;
        bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
        bindings[i].pImmutableSamplers = nullptr;
    }
    VkDescriptorSetLayoutCreateInfo dslci{};
    dslci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    dslci.bindingCount = n;
    dslci.pBindings = bindings.data();
    VkDescriptorSetLayout dsl;
    VK_CHECK(vkCreateDescriptorSetLayout(c.dev, &dslci, nullptr, &dsl));
    p.dsl = dsl;

    VkPushConstantRange pcr{VK_SHADER_STAGE_COMPUTE_BIT, 0, push_size};
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &dsl;
    plci.pushConstantRangeCount = 1;
    plci.pPushConstantRanges = &pcr;
    VK_CHECK(vkCreatePipelineLayout(c.dev, &plci, nullptr, &p.layout));

    VkShaderModuleCreateInfo smci{};
    smci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    smci.codeSize = words.size() * 4;
    smci.pCode = words.data();
    VkShaderModule sm;
    VK_CHECK(vkCreateShaderModule(c.dev, &smci, nullptr, &sm));

    if (subgroup_size != 0) {
        SubgroupCaps sg = query_subgroups(c.pd);
        if (!honours_subgroup_size(sg, subgroup_size)) {
            std::fprintf(stderr,
                         "device %s cannot honour requiredSubgroupSize %u "
                         "(size %u, supported [%u, %u])\n",
                         c.props.deviceName, subgroup_size, sg.size, sg.min, sg.max);
            std::exit(1);
        }
    }

    std::vector<VkSpecializationMapEntry> entries(spec.size());
    for (uint32_t i = 0; i < entries.size(); i++)
        entries[i] = {i, 4 * i, 4};
    VkSpecializationInfo si{};
    si.mapEntryCount = static_cast<uint32_t>(entries.size());
    si.pMapEntries = entries.data();
    si.dataSize = 4 * spec.size();
    si.pData = spec.data();

    VkPipelineShaderStageRequiredSubgroupSizeCreateInfo pssrssci{};
    pssrssci.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_REQUIRED_SUBGROUP_SIZE_CREATE_INFO;
    pssrssci.requiredSubgroupSize = subgroup_size;
    VkPipelineShaderStageCreateInfo pssci{};
    pssci.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pssci.pNext = subgroup_size != 0 ? &pssrssci : nullptr;
    pssci.flags = full_subgroups ? VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT : 0;
    pssci.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pssci.module = sm;
    pssci.pName = "main";
    pssci.pSpecializationInfo = &si;

    VkComputePipelineCreateInfo cpci{};
    cpci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    cpci.stage = pssci;
    cpci.layout = p.layout;
    cpci.basePipelineHandle = VK_NULL_HANDLE;
    cpci.basePipelineIndex = 0;
    VK_CHECK(vkCreateComputePipelines(c.dev, VK_NULL_HANDLE, 1, &cpci, nullptr, &p.pipe));
    return p;
}

// One bound range of a descriptor set: a buffer, and how much of it the
// stage sees (VK_WHOLE_SIZE for all of it).
struct Binding {
    const Buffer* buf = nullptr;
    VkDeviceSize range = VK_WHOLE_SIZE;
};

inline VkDescriptorSet make_descriptor_set(const Ctx& c, VkDescriptorSetLayout dsl,
                                           const std::vector<Binding>& bufs)
{
    const uint32_t n = static_cast<uint32_t>(bufs.size());
    // A zero descriptor count is invalid, so a stage without buffers still
    // gets one slot; its empty layout uses none of it.
    VkDescriptorPoolSize dps{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, n != 0 ? n : 1};
    VkDescriptorPoolCreateInfo dpci{};
    dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    dpci.maxSets = 1;
    dpci.poolSizeCount = 1;
    dpci.pPoolSizes = &dps;
    VkDescriptorPool pool;
    VK_CHECK(vkCreateDescriptorPool(c.dev, &dpci, nullptr, &pool));

    VkDescriptorSet ds;
    VkDescriptorSetAllocateInfo dsai{};
    dsai.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    dsai.descriptorPool = pool;
    dsai.descriptorSetCount = 1;
    dsai.pSetLayouts = &dsl;
    VK_CHECK(vkAllocateDescriptorSets(c.dev, &dsai, &ds));

    std::vector<VkDescriptorBufferInfo> infos(n);
    std::vector<VkWriteDescriptorSet> writes(n);
    for (uint32_t i = 0; i < n; i++) {
        infos[i] = {bufs[i].buf->buf, 0, bufs[i].range};
        writes[i] = VkWriteDescriptorSet{};
        writes[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        writes[i].dstSet = ds;
        writes[i].dstBinding = i;
        writes[i].dstArrayElement = 0;
        writes[i].descriptorCount = 1;
        writes[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes[i].pBufferInfo = &infos[i];
    }
    vkUpdateDescriptorSets(c.dev, n, writes.data(), 0, nullptr);
    return ds;
}

// `words` is a module that load_spirv (or a compiler) produced.
inline Pipeline make_pipeline(const Ctx& c, const std::vector<uint32_t>& words,
                              const std::vector<uint32_t>& spec,
                              const std::vector<const Buffer*>& bufs,
                              bool full_subgroups, uint32_t subgroup_size,
                              uint32_t push_size)
{
    const uint32_t n = static_cast<uint32_t>(bufs.size());
    PipelineCore core = make_pipeline_core(c, words, spec, n, full_subgroups, subgroup_size, push_size);
    std::vector<Binding> whole;
    for (const Buffer* b : bufs)
        whole.push_back({b, VK_WHOLE_SIZE});
    Pipeline p;
    p.pipe = core.pipe;
    p.layout = core.layout;
    p.ds = make_descriptor_set(c, core.dsl, whole);
    return p;
}
