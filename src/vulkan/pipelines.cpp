/*
 * Creates compute pipelines from SPIR-V words: a descriptor set layout of n storage buffers, a
 * pipeline layout with one push-constant range, a shader module, and a pipeline specialised by
 * constant values. make_pipeline_core checks the requested subgroup size against the device before
 * compiling and, when the context enabled statistics, collects them right after. make_pipeline
 * then adds a descriptor set from its own pool, binding each buffer whole and in order to bindings
 * 0, 1, and so on. Callers that need partial ranges use make_descriptor_set with their own Binding
 * list.
 */
#include "vulkan/pipelines.h"

#include "vulkan/vk_check.h"
#include "vulkan/vk_timeout.h"

#include <cstdio>
#include <string>

namespace gpu {

// `n` storage buffers at bindings 0, 1, ... of one set.
static VkDescriptorSetLayout make_set_layout(const Ctx& c, uint32_t n)
{
    std::vector<VkDescriptorSetLayoutBinding> bindings(n);
    for (uint32_t i = 0; i < n; i++) {
        // Binding i is buffer i. make_descriptor_set writes in the same order, so the two must
        // agree on n.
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
    return dsl;
}

static VkPipelineLayout make_pipeline_layout(const Ctx& c, VkDescriptorSetLayout dsl,
                                             uint32_t push_size)
{
    // One range from offset 0 covers push_size bytes and is visible to the compute stage only.
    VkPushConstantRange pcr{VK_SHADER_STAGE_COMPUTE_BIT, 0, push_size};
    VkPipelineLayoutCreateInfo plci{};
    plci.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &dsl;
    plci.pushConstantRangeCount = 1;
    plci.pPushConstantRanges = &pcr;
    VkPipelineLayout layout;
    VK_CHECK(vkCreatePipelineLayout(c.dev, &plci, nullptr, &layout));
    return layout;
}

static VkShaderModule make_shader_module(const Ctx& c, const std::vector<uint32_t>& words)
{
    VkShaderModuleCreateInfo smci{};
    smci.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // codeSize is in bytes, four per SPIR-V word.
    smci.codeSize = words.size() * 4;
    smci.pCode = words.data();
    VkShaderModule sm;
    VK_CHECK(vkCreateShaderModule(c.dev, &smci, nullptr, &sm));
    return sm;
}

// Why the device cannot honour a required subgroup size, or "" when it can
// (0: none required).
static std::string subgroup_refusal(const Ctx& c, uint32_t subgroup_size)
{
    if (subgroup_size == 0)
        return "";
    // The capabilities are queried fresh on each call rather than cached in the context.
    SubgroupCaps sg = query_subgroups(c.pd);
    if (honours_subgroup_size(sg, subgroup_size))
        return "";
    char buf[512];
    // The message shows the default size and the control range; min and max read 0 when the driver
    // did not fill the size-control structure.
    std::snprintf(buf, sizeof buf,
                  "device %s cannot honour requiredSubgroupSize %u (size %u, supported [%u, %u])",
                  c.props.deviceName, subgroup_size, sg.size, sg.min, sg.max);
    return buf;
}

// The pipeline of entry point `main` with specialisation constants 0, 1, ...
// set to `spec`.
static VkPipeline make_compute_pipeline(const Ctx& c, VkShaderModule sm, VkPipelineLayout layout,
                                        const std::vector<uint32_t>& spec, bool full_subgroups,
                                        uint32_t subgroup_size)
{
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
    // Size 0 means no requirement, so the required-size structure is chained only for a real size.
    pssci.pNext = subgroup_size != 0 ? &pssrssci : nullptr;
    pssci.flags = full_subgroups ? VK_PIPELINE_SHADER_STAGE_CREATE_REQUIRE_FULL_SUBGROUPS_BIT : 0;
    pssci.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pssci.module = sm;
    pssci.pName = "main";
    pssci.pSpecializationInfo = &si;

    VkComputePipelineCreateInfo cpci{};
    cpci.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    cpci.stage = pssci;
    cpci.layout = layout;
    if (c.executable_stats)
        cpci.flags = VK_PIPELINE_CREATE_CAPTURE_STATISTICS_BIT_KHR;
    cpci.basePipelineHandle = VK_NULL_HANDLE;
    cpci.basePipelineIndex = 0;
    VkPipeline pipe;
    // The driver compiles here, which may take longer than the GPU work.
    enter_phase(LimitPhase::pipelines);
    VK_CHECK(vkCreateComputePipelines(c.dev, VK_NULL_HANDLE, 1, &cpci, nullptr, &pipe));
    leave_phase(LimitPhase::pipelines);
    return pipe;
}

base::Result<PipelineCore> make_pipeline_core(const Ctx& c, const std::vector<uint32_t>& words,
                                              const std::vector<uint32_t>& spec, uint32_t n,
                                              bool full_subgroups, uint32_t subgroup_size,
                                              uint32_t push_size)
{
    PipelineCore p;
    p.dsl = make_set_layout(c, n);
    p.layout = make_pipeline_layout(c, p.dsl, push_size);
    VkShaderModule sm = make_shader_module(c, words);
    // The size check runs before the pipeline is created, so an unsupported size returns an error
    // instead of reaching vkCreateComputePipelines.
    const std::string refusal = subgroup_refusal(c, subgroup_size);
    if (!refusal.empty())
        return base::Error{refusal};
    p.pipe = make_compute_pipeline(c, sm, p.layout, spec, full_subgroups, subgroup_size);
    // This stays empty when the context has no executable statistics.
    p.stats = pipeline_stats(c, p.pipe);
    return p;
}

VkDescriptorSet make_descriptor_set(const Ctx& c, VkDescriptorSetLayout dsl,
                                    const std::vector<Binding>& bufs)
{
    const uint32_t n = static_cast<uint32_t>(bufs.size());
    // A zero descriptor count is invalid, so a stage without buffers still
    // gets one slot; its empty layout uses none of it.
    VkDescriptorPoolSize dps{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, n != 0 ? n : 1};
    VkDescriptorPoolCreateInfo dpci{};
    dpci.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    // One pool per set, sized for exactly this set's descriptors.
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
        // Each buffer is bound from offset 0 with the given range; VK_WHOLE_SIZE reaches to the
        // end of the buffer.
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
    // No copies are made; with n = 0 nothing is written.
    vkUpdateDescriptorSets(c.dev, n, writes.data(), 0, nullptr);
    return ds;
}

base::Result<Pipeline> make_pipeline(const Ctx& c, const std::vector<uint32_t>& words,
                                     const std::vector<uint32_t>& spec,
                                     const std::vector<const Buffer*>& bufs, bool full_subgroups,
                                     uint32_t subgroup_size, uint32_t push_size)
{
    const uint32_t n = static_cast<uint32_t>(bufs.size());
    base::Result<PipelineCore> core =
        make_pipeline_core(c, words, spec, n, full_subgroups, subgroup_size, push_size);
    // The error passes through and no descriptor set is made.
    if (!core)
        return core.error;
    std::vector<Binding> whole;
    for (const Buffer* b : bufs)
        whole.push_back({b, VK_WHOLE_SIZE});
    Pipeline p;
    p.pipe = core->pipe;
    p.layout = core->layout;
    p.ds = make_descriptor_set(c, core->dsl, whole);
    return p;
}

}  // namespace gpu
