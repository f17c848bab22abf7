// A stage's module against its run config and the device, before any Vulkan
// object of the run exists. Each refusal is a case the validation layer
// calls invalid usage; drivers crash, hang or run such a stage silently
// wrong, so compute_bench names the mismatch in one line instead.
#pragma once

#include "refusal.h"
#include "run_config.h"
#include "vk_util.h"

#include <spirv-tools/libspirv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

// The SPIR-V environment the device's Vulkan version implies; the instance
// asks for 1.3, so that is the ceiling.
inline spv_target_env spirv_env(const Ctx& c)
{
    const uint32_t v = std::min<uint32_t>(c.props.apiVersion, VK_API_VERSION_1_3);
    if (v >= VK_API_VERSION_1_3)
        return SPV_ENV_VULKAN_1_3;
    if (v >= VK_API_VERSION_1_2)
        return SPV_ENV_VULKAN_1_2;
    if (v >= VK_API_VERSION_1_1)
        return SPV_ENV_VULKAN_1_1;
    return SPV_ENV_VULKAN_1_0;
}

// The validator's verdict, or "" for a valid module. Its options follow the
// device's features the way the validation layer sets them.
inline std::string validate_spirv(const Ctx& c, const std::vector<uint32_t>& words)
{
    spv_context ctx = spvContextCreate(spirv_env(c));
    spv_validator_options opts = spvValidatorOptionsCreate();
    // Relaxed block layout is core from Vulkan 1.1, without a feature bit.
    spvValidatorOptionsSetRelaxBlockLayout(opts, c.props.apiVersion >= VK_API_VERSION_1_1);
    spvValidatorOptionsSetUniformBufferStandardLayout(opts, c.features.v12.uniformBufferStandardLayout);
    spvValidatorOptionsSetScalarBlockLayout(opts, c.features.v12.scalarBlockLayout);
    spvValidatorOptionsSetAllowLocalSizeId(opts, c.features.v13.maintenance4);
    spv_const_binary_t bin{words.data(), words.size()};
    spv_diagnostic diag = nullptr;
    spv_result_t res = spvValidateWithOptions(ctx, opts, &bin, &diag);
    std::string msg;
    if (res != SPV_SUCCESS) {
        msg = diag && diag->error ? diag->error : "rejected by the validator";
        // The validator appends the offending instruction on lines of its
        // own; one line is kept, with runs of white space made one blank.
        std::string flat;
        for (char ch : msg) {
            bool ws = ch == '\n' || ch == '\r' || ch == '\t' || ch == ' ';
            if (ws) {
                if (!flat.empty() && flat.back() != ' ')
                    flat += ' ';
            } else {
                flat += ch;
            }
        }
        while (!flat.empty() && flat.back() == ' ')
            flat.pop_back();
        msg = flat;
    }
    spvDiagnosticDestroy(diag);
    spvValidatorOptionsDestroy(opts);
    spvContextDestroy(ctx);
    return msg;
}

// A capability and whether the device as created allows it: a feature the
// context enables, or a subgroup operation the device supports in compute.
struct CapabilityRule {
    SpvCapability cap;
    const char* name;
    bool allowed;
};

// The capabilities a compute module may declare (the SPIR-V environment's
// table) with what each needs. One missing from this list is refused.
inline std::vector<CapabilityRule> capability_rules(const Ctx& c, const SubgroupCaps& sg)
{
    const VkPhysicalDeviceFeatures& f = c.features.core;
    const VkPhysicalDeviceVulkan11Features& f11 = c.features.v11;
    const VkPhysicalDeviceVulkan12Features& f12 = c.features.v12;
    const VkPhysicalDeviceVulkan13Features& f13 = c.features.v13;
    const bool v12 = c.props.apiVersion >= VK_API_VERSION_1_2;
    const bool v13 = c.props.apiVersion >= VK_API_VERSION_1_3;
    const bool compute = (sg.stages & VK_SHADER_STAGE_COMPUTE_BIT) != 0;
    auto op = [&](VkSubgroupFeatureFlags bit) { return compute && (sg.ops & bit) != 0; };
    return {
        {SpvCapabilityMatrix, "Matrix", true},
        {SpvCapabilityShader, "Shader", true},
        {SpvCapabilityInputAttachment, "InputAttachment", true},
        {SpvCapabilitySampled1D, "Sampled1D", true},
        {SpvCapabilityImage1D, "Image1D", true},
        {SpvCapabilitySampledBuffer, "SampledBuffer", true},
        {SpvCapabilityImageBuffer, "ImageBuffer", true},
        {SpvCapabilityImageQuery, "ImageQuery", true},
        {SpvCapabilityDerivativeControl, "DerivativeControl", true},
        {SpvCapabilityStorageImageExtendedFormats, "StorageImageExtendedFormats", true},
        {SpvCapabilityDeviceGroup, "DeviceGroup", true},
        {SpvCapabilityMultiView, "MultiView", f11.multiview != 0},
        {SpvCapabilityDrawParameters, "DrawParameters", f11.shaderDrawParameters != 0},
        {SpvCapabilityGeometry, "Geometry", f.geometryShader != 0},
        {SpvCapabilityTessellation, "Tessellation", f.tessellationShader != 0},
        {SpvCapabilityFloat64, "Float64", f.shaderFloat64 != 0},
        {SpvCapabilityInt64, "Int64", f.shaderInt64 != 0},
        {SpvCapabilityInt16, "Int16", f.shaderInt16 != 0},
        {SpvCapabilityInt8, "Int8", f12.shaderInt8 != 0},
        {SpvCapabilityFloat16, "Float16", f12.shaderFloat16 != 0},
        {SpvCapabilityInt64Atomics, "Int64Atomics",
         f12.shaderBufferInt64Atomics != 0 || f12.shaderSharedInt64Atomics != 0},
        {SpvCapabilityStorageBuffer16BitAccess, "StorageBuffer16BitAccess", f11.storageBuffer16BitAccess != 0},
        {SpvCapabilityUniformAndStorageBuffer16BitAccess, "UniformAndStorageBuffer16BitAccess",
         f11.uniformAndStorageBuffer16BitAccess != 0},
        {SpvCapabilityStoragePushConstant16, "StoragePushConstant16", f11.storagePushConstant16 != 0},
        {SpvCapabilityStorageInputOutput16, "StorageInputOutput16", f11.storageInputOutput16 != 0},
        {SpvCapabilityStorageBuffer8BitAccess, "StorageBuffer8BitAccess", f12.storageBuffer8BitAccess != 0},
        {SpvCapabilityUniformAndStorageBuffer8BitAccess, "UniformAndStorageBuffer8BitAccess",
         f12.uniformAndStorageBuffer8BitAccess != 0},
        {SpvCapabilityStoragePushConstant8, "StoragePushConstant8", f12.storagePushConstant8 != 0},
        {SpvCapabilityVariablePointersStorageBuffer, "VariablePointersStorageBuffer",
         f11.variablePointersStorageBuffer != 0},
        {SpvCapabilityVariablePointers, "VariablePointers", f11.variablePointers != 0},
        {SpvCapabilityImageGatherExtended, "ImageGatherExtended", f.shaderImageGatherExtended != 0},
        {SpvCapabilityStorageImageMultisample, "StorageImageMultisample", f.shaderStorageImageMultisample != 0},
        {SpvCapabilityImageMSArray, "ImageMSArray", f.shaderStorageImageMultisample != 0},
        {SpvCapabilityUniformBufferArrayDynamicIndexing, "UniformBufferArrayDynamicIndexing",
         f.shaderUniformBufferArrayDynamicIndexing != 0},
        {SpvCapabilitySampledImageArrayDynamicIndexing, "SampledImageArrayDynamicIndexing",
         f.shaderSampledImageArrayDynamicIndexing != 0},
        {SpvCapabilityStorageBufferArrayDynamicIndexing, "StorageBufferArrayDynamicIndexing",
         f.shaderStorageBufferArrayDynamicIndexing != 0},
        {SpvCapabilityStorageImageArrayDynamicIndexing, "StorageImageArrayDynamicIndexing",
         f.shaderStorageImageArrayDynamicIndexing != 0},
        {SpvCapabilityClipDistance, "ClipDistance", f.shaderClipDistance != 0},
        {SpvCapabilityCullDistance, "CullDistance", f.shaderCullDistance != 0},
        {SpvCapabilityImageCubeArray, "ImageCubeArray", f.imageCubeArray != 0},
        {SpvCapabilitySampledCubeArray, "SampledCubeArray", f.imageCubeArray != 0},
        {SpvCapabilitySampleRateShading, "SampleRateShading", f.sampleRateShading != 0},
        {SpvCapabilitySparseResidency, "SparseResidency", f.shaderResourceResidency != 0},
        {SpvCapabilityMinLod, "MinLod", f.shaderResourceMinLod != 0},
        {SpvCapabilityStorageImageReadWithoutFormat, "StorageImageReadWithoutFormat",
         f.shaderStorageImageReadWithoutFormat != 0},
        {SpvCapabilityStorageImageWriteWithoutFormat, "StorageImageWriteWithoutFormat",
         f.shaderStorageImageWriteWithoutFormat != 0},
        {SpvCapabilityMultiViewport, "MultiViewport", f.multiViewport != 0},
        {SpvCapabilityShaderNonUniform, "ShaderNonUniform", v12},
        {SpvCapabilityRuntimeDescriptorArray, "RuntimeDescriptorArray", f12.runtimeDescriptorArray != 0},
        {SpvCapabilityInputAttachmentArrayDynamicIndexing, "InputAttachmentArrayDynamicIndexing",
         f12.shaderInputAttachmentArrayDynamicIndexing != 0},
        {SpvCapabilityUniformTexelBufferArrayDynamicIndexing, "UniformTexelBufferArrayDynamicIndexing",
         f12.shaderUniformTexelBufferArrayDynamicIndexing != 0},
        {SpvCapabilityStorageTexelBufferArrayDynamicIndexing, "StorageTexelBufferArrayDynamicIndexing",
         f12.shaderStorageTexelBufferArrayDynamicIndexing != 0},
        {SpvCapabilityUniformBufferArrayNonUniformIndexing, "UniformBufferArrayNonUniformIndexing",
         f12.shaderUniformBufferArrayNonUniformIndexing != 0},
        {SpvCapabilitySampledImageArrayNonUniformIndexing, "SampledImageArrayNonUniformIndexing",
         f12.shaderSampledImageArrayNonUniformIndexing != 0},
        {SpvCapabilityStorageBufferArrayNonUniformIndexing, "StorageBufferArrayNonUniformIndexing",
         f12.shaderStorageBufferArrayNonUniformIndexing != 0},
        {SpvCapabilityStorageImageArrayNonUniformIndexing, "StorageImageArrayNonUniformIndexing",
         f12.shaderStorageImageArrayNonUniformIndexing != 0},
        {SpvCapabilityInputAttachmentArrayNonUniformIndexing, "InputAttachmentArrayNonUniformIndexing",
         f12.shaderInputAttachmentArrayNonUniformIndexing != 0},
        {SpvCapabilityUniformTexelBufferArrayNonUniformIndexing, "UniformTexelBufferArrayNonUniformIndexing",
         f12.shaderUniformTexelBufferArrayNonUniformIndexing != 0},
        {SpvCapabilityStorageTexelBufferArrayNonUniformIndexing, "StorageTexelBufferArrayNonUniformIndexing",
         f12.shaderStorageTexelBufferArrayNonUniformIndexing != 0},
        {SpvCapabilityVulkanMemoryModel, "VulkanMemoryModel", f12.vulkanMemoryModel != 0},
        {SpvCapabilityVulkanMemoryModelDeviceScope, "VulkanMemoryModelDeviceScope",
         f12.vulkanMemoryModelDeviceScope != 0},
        {SpvCapabilityPhysicalStorageBufferAddresses, "PhysicalStorageBufferAddresses",
         f12.bufferDeviceAddress != 0},
        {SpvCapabilityShaderViewportIndex, "ShaderViewportIndex", f12.shaderOutputViewportIndex != 0},
        {SpvCapabilityShaderLayer, "ShaderLayer", f12.shaderOutputLayer != 0},
        {SpvCapabilityDemoteToHelperInvocation, "DemoteToHelperInvocation",
         f13.shaderDemoteToHelperInvocation != 0},
        {SpvCapabilityDotProductInputAll, "DotProductInputAll", v13 && f13.shaderIntegerDotProduct != 0},
        {SpvCapabilityDotProductInput4x8Bit, "DotProductInput4x8Bit", v13 && f13.shaderIntegerDotProduct != 0},
        {SpvCapabilityDotProductInput4x8BitPacked, "DotProductInput4x8BitPacked",
         v13 && f13.shaderIntegerDotProduct != 0},
        {SpvCapabilityDotProduct, "DotProduct", v13 && f13.shaderIntegerDotProduct != 0},
        {SpvCapabilityGroupNonUniform, "GroupNonUniform", op(VK_SUBGROUP_FEATURE_BASIC_BIT)},
        {SpvCapabilityGroupNonUniformVote, "GroupNonUniformVote", op(VK_SUBGROUP_FEATURE_VOTE_BIT)},
        {SpvCapabilityGroupNonUniformArithmetic, "GroupNonUniformArithmetic",
         op(VK_SUBGROUP_FEATURE_ARITHMETIC_BIT)},
        {SpvCapabilityGroupNonUniformBallot, "GroupNonUniformBallot", op(VK_SUBGROUP_FEATURE_BALLOT_BIT)},
        {SpvCapabilityGroupNonUniformShuffle, "GroupNonUniformShuffle", op(VK_SUBGROUP_FEATURE_SHUFFLE_BIT)},
        {SpvCapabilityGroupNonUniformShuffleRelative, "GroupNonUniformShuffleRelative",
         op(VK_SUBGROUP_FEATURE_SHUFFLE_RELATIVE_BIT)},
        {SpvCapabilityGroupNonUniformClustered, "GroupNonUniformClustered", op(VK_SUBGROUP_FEATURE_CLUSTERED_BIT)},
        {SpvCapabilityGroupNonUniformQuad, "GroupNonUniformQuad", op(VK_SUBGROUP_FEATURE_QUAD_BIT)},
    };
}

// What kind of descriptor a reflected resource is, as the message names it.
inline const char* descriptor_kind(spvc_compiler comp, spvc_resource_type type, const spvc_reflected_resource& r)
{
    spvc_type t = spvc_compiler_get_type_handle(comp, r.base_type_id);
    const bool texel = t && spvc_type_get_basetype(t) == SPVC_BASETYPE_IMAGE &&
                       spvc_type_get_image_dimension(t) == SpvDimBuffer;
    switch (type) {
    case SPVC_RESOURCE_TYPE_UNIFORM_BUFFER: return "uniform buffer";
    case SPVC_RESOURCE_TYPE_STORAGE_IMAGE: return texel ? "storage texel buffer" : "storage image";
    case SPVC_RESOURCE_TYPE_SAMPLED_IMAGE: return "combined image sampler";
    case SPVC_RESOURCE_TYPE_SEPARATE_IMAGE: return texel ? "uniform texel buffer" : "sampled image";
    case SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS: return "sampler";
    case SPVC_RESOURCE_TYPE_SUBPASS_INPUT: return "input attachment";
    case SPVC_RESOURCE_TYPE_ACCELERATION_STRUCTURE: return "acceleration structure";
    default: return "storage buffer";
    }
}

// The value of a 32-bit constant as the run specialises it: the config's
// value for a specialisation constant it sets, the module's default
// otherwise. False for anything that is not a plain scalar constant.
inline bool specialised_u32(spvc_compiler comp, const Stage& st, spvc_constant_id id, uint64_t& value)
{
    spvc_constant k = spvc_compiler_get_constant_handle(comp, id);
    if (!k)
        return false;
    value = spvc_constant_get_scalar_u32(k, 0, 0);
    if (spvc_compiler_has_decoration(comp, id, SpvDecorationSpecId)) {
        uint32_t sid = spvc_compiler_get_decoration(comp, id, SpvDecorationSpecId);
        if (sid < st.spec.size())
            value = st.spec[sid];
    }
    return true;
}

// Bytes a type takes in workgroup memory, counted as the validation layer
// counts them: members and elements packed, booleans 4 bytes. False when a
// size cannot be told (an array sized by an expression).
inline bool workgroup_bytes(spvc_compiler comp, const Stage& st, spvc_type_id id, uint64_t& bytes, int depth = 0)
{
    spvc_type t = spvc_compiler_get_type_handle(comp, id);
    if (!t || depth > 32)
        return false;
    uint64_t n = 0;
    const spvc_basetype bt = spvc_type_get_basetype(t);
    if (bt == SPVC_BASETYPE_STRUCT) {
        for (unsigned i = 0; i < spvc_type_get_num_member_types(t); i++) {
            uint64_t m = 0;
            if (!workgroup_bytes(comp, st, spvc_type_get_member_type(t, i), m, depth + 1))
                return false;
            n += m;
        }
    } else {
        const uint64_t bits = bt == SPVC_BASETYPE_BOOLEAN ? 32 : spvc_type_get_bit_width(t);
        n = bits / 8 * spvc_type_get_vector_size(t) * spvc_type_get_columns(t);
    }
    // The reflected type carries its array dimensions itself; each one
    // multiplies the element. Past 2^40 bytes the count stops growing, so
    // nothing wraps.
    const uint64_t cap = uint64_t{1} << 40;
    for (unsigned d = 0; d < spvc_type_get_num_array_dimensions(t); d++) {
        uint64_t len = spvc_type_get_array_dimension(t, d);
        if (!spvc_type_array_dimension_is_literal(t, d) && !specialised_u32(comp, st, len, len))
            return false;
        n = len != 0 && n > cap / len ? cap : n * len;
    }
    bytes = std::min(n, cap);
    return true;
}

// The Workgroup variables of the module, by scanning its instructions: the
// reflection library lists descriptors, not workgroup memory.
inline std::vector<uint32_t> workgroup_variable_types(const std::vector<uint32_t>& words)
{
    std::vector<uint32_t> types;
    for (size_t i = 5; i < words.size();) {
        const uint32_t count = words[i] >> 16;
        const uint32_t opcode = words[i] & 0xffff;
        if (count == 0 || i + count > words.size())
            break;
        if (opcode == SpvOpVariable && count >= 4 && words[i + 3] == SpvStorageClassWorkgroup)
            types.push_back(words[i + 1]);
        i += count;
    }
    return types;
}

struct SpvcContext {
    spvc_context ctx = nullptr;
    ~SpvcContext() { spvc_context_destroy(ctx); }
};

// The checks of check_stage; `where` starts each message.
inline bool check_module(const Ctx& c, const Stage& st, const std::string& where)
{
    auto refuse = [&where](const std::string& what) {
        refuse_line(where + what);
        return false;
    };

    // 1. VUID-VkShaderModuleCreateInfo-pCode-01379 (Debian 12's layer says
    // UNASSIGNED-CoreValidation-Shader-InconsistentSpirv): the module must
    // follow the SPIR-V environment's validation rules.
    const std::string invalid = validate_spirv(c, st.code);
    if (!invalid.empty())
        return refuse("invalid SPIR-V: " + printable(invalid));

    SpvcContext sc;
    spvc_context_create(&sc.ctx);
    spvc_parsed_ir ir = nullptr;
    spvc_compiler comp = nullptr;
    if (spvc_context_parse_spirv(sc.ctx, st.code.data(), st.code.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(sc.ctx, SPVC_BACKEND_NONE, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &comp) !=
            SPVC_SUCCESS)
        return refuse("cannot be reflected: " + printable(spvc_context_get_last_error_string(sc.ctx)));

    // 2. VUID-VkPipelineShaderStageCreateInfo-pName-00707: "main" must be an
    // entry point of the compute stage.
    const spvc_entry_point* eps = nullptr;
    size_t n_eps = 0;
    spvc_compiler_get_entry_points(comp, &eps, &n_eps);
    bool has_main = false;
    for (size_t i = 0; i < n_eps; i++)
        has_main = has_main || (std::string(eps[i].name) == "main" &&
                                eps[i].execution_model == SpvExecutionModelGLCompute);
    // Setting an entry point that is not there throws through the C API.
    if (!has_main || spvc_compiler_set_entry_point(comp, "main", SpvExecutionModelGLCompute) != SPVC_SUCCESS) {
        std::string names;
        for (size_t i = 0; i < n_eps; i++) {
            names += i ? ", " : "";
            names += printable(eps[i].name);
            if (eps[i].execution_model != SpvExecutionModelGLCompute)
                names += " (not compute)";
        }
        return refuse("no compute entry point named main; the module has " + (n_eps ? names : "none"));
    }

    // 3. VUID-VkComputePipelineCreateInfo-layout-00703: every descriptor the
    // entry point uses must be in the pipeline layout, which holds one
    // storage buffer per bound buffer at set 0, bindings 0, 1, ...
    spvc_set active = nullptr;
    spvc_resources res = nullptr;
    if (spvc_compiler_get_active_interface_variables(comp, &active) != SPVC_SUCCESS ||
        spvc_compiler_create_shader_resources_for_active_variables(comp, &res, active) != SPVC_SUCCESS)
        return refuse("cannot be reflected: " + printable(spvc_context_get_last_error_string(sc.ctx)));
    const spvc_resource_type kinds[] = {
        SPVC_RESOURCE_TYPE_STORAGE_BUFFER,  SPVC_RESOURCE_TYPE_UNIFORM_BUFFER,
        SPVC_RESOURCE_TYPE_STORAGE_IMAGE,   SPVC_RESOURCE_TYPE_SAMPLED_IMAGE,
        SPVC_RESOURCE_TYPE_SEPARATE_IMAGE,  SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS,
        SPVC_RESOURCE_TYPE_SUBPASS_INPUT,   SPVC_RESOURCE_TYPE_ACCELERATION_STRUCTURE,
    };
    for (spvc_resource_type kind : kinds) {
        const spvc_reflected_resource* list = nullptr;
        size_t n = 0;
        spvc_resources_get_resource_list_for_type(res, kind, &list, &n);
        for (size_t i = 0; i < n; i++) {
            const uint32_t set = spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationDescriptorSet);
            const uint32_t binding = spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationBinding);
            const std::string slot = "set " + std::to_string(set) + " binding " + std::to_string(binding);
            if (set != 0)
                return refuse("uses a descriptor at " + slot + "; bound buffers are in set 0");
            if (kind != SPVC_RESOURCE_TYPE_STORAGE_BUFFER)
                return refuse("uses a " + std::string(descriptor_kind(comp, kind, list[i])) + " at " + slot +
                              "; only storage buffers can be bound");
            if (binding >= st.binds.size())
                return refuse("uses " + slot + " but the stage binds " + std::to_string(st.binds.size()) +
                              (st.binds.size() == 1 ? " buffer" : " buffers"));
            spvc_type t = spvc_compiler_get_type_handle(comp, list[i].type_id);
            if (t && spvc_type_get_num_array_dimensions(t) > 0) {
                uint64_t count = 1;
                for (unsigned d = 0; d < spvc_type_get_num_array_dimensions(t); d++)
                    count *= spvc_type_array_dimension_is_literal(t, d) ? spvc_type_get_array_dimension(t, d) : 0;
                if (count != 1)
                    return refuse("uses an array of " + (count ? std::to_string(count) : std::string("unsized")) +
                                  " storage buffers at " + slot + "; one buffer is bound per binding");
            }
        }
    }

    // 4. VUID-VkComputePipelineCreateInfo-layout-00703: the push-constant
    // members the entry point reads must lie in the pushed range, which is
    // the stage's push words (one word when it has none).
    const uint64_t pushed = std::max<uint64_t>(4, 4 * uint64_t{st.push.size()});
    const spvc_reflected_resource* pcs = nullptr;
    size_t n_pcs = 0;
    spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_PUSH_CONSTANT, &pcs, &n_pcs);
    for (size_t i = 0; i < n_pcs; i++) {
        const spvc_buffer_range* ranges = nullptr;
        size_t n_ranges = 0;
        spvc_compiler_get_active_buffer_ranges(comp, pcs[i].id, &ranges, &n_ranges);
        uint64_t used = 0;
        for (size_t r = 0; r < n_ranges; r++)
            used = std::max<uint64_t>(used, uint64_t{ranges[r].offset} + ranges[r].range);
        if (used > pushed)
            return refuse("the push-constant block is read up to byte " + std::to_string(used) +
                          " but the stage pushes " + std::to_string(pushed) + " bytes");
    }

    const SubgroupCaps sg = query_subgroups(c.pd);

    // 6. VUID-VkShaderModuleCreateInfo-pCode-01091: each declared capability
    // needs its feature (or subgroup operation) on the device as created.
    const SpvCapability* caps = nullptr;
    size_t n_caps = 0;
    spvc_compiler_get_declared_capabilities(comp, &caps, &n_caps);
    const std::vector<CapabilityRule> rules = capability_rules(c, sg);
    for (size_t i = 0; i < n_caps; i++) {
        auto rule = std::find_if(rules.begin(), rules.end(),
                                 [&](const CapabilityRule& r) { return r.cap == caps[i]; });
        if (rule == rules.end())
            return refuse("capability " + std::to_string(caps[i]) + " is not supported on the device as created");
        if (!rule->allowed)
            return refuse("capability " + std::string(rule->name) + " needs a device feature that is not enabled");
    }
    // VUID-RuntimeSpirv-LocalSizeId-06434: LocalSizeId needs maintenance4.
    const SpvExecutionMode* modes = nullptr;
    size_t n_modes = 0;
    spvc_compiler_get_execution_modes(comp, &modes, &n_modes);
    for (size_t i = 0; i < n_modes; i++)
        if (modes[i] == SpvExecutionModeLocalSizeId && !c.features.v13.maintenance4)
            return refuse("execution mode LocalSizeId needs the maintenance4 feature, which is not enabled "
                          "(compile for vulkan1.2)");

    // 5. The workgroup size once the config's specialisation constants are
    // applied: the WorkgroupSize built-in wins over the LocalSize mode.
    uint64_t size[3] = {spvc_compiler_get_execution_mode_argument_by_index(comp, SpvExecutionModeLocalSize, 0),
                        spvc_compiler_get_execution_mode_argument_by_index(comp, SpvExecutionModeLocalSize, 1),
                        spvc_compiler_get_execution_mode_argument_by_index(comp, SpvExecutionModeLocalSize, 2)};
    spvc_specialization_constant sx{}, sy{}, sz{};
    bool known = true;
    const spvc_constant_id wg = spvc_compiler_get_work_group_size_specialization_constants(comp, &sx, &sy, &sz);
    if (wg != 0) {
        // A vector constant keeps its components' defaults in itself; the
        // ones that are specialisation constants come with their IDs.
        spvc_constant k = spvc_compiler_get_constant_handle(comp, wg);
        known = k != nullptr;
        const spvc_specialization_constant* parts[3] = {&sx, &sy, &sz};
        for (unsigned d = 0; known && d < 3; d++) {
            size[d] = spvc_constant_get_scalar_u32(k, 0, d);
            if (parts[d]->id != 0 && parts[d]->constant_id < st.spec.size())
                size[d] = st.spec[parts[d]->constant_id];
        }
    }
    if (known) {
        const VkPhysicalDeviceLimits& lim = c.props.limits;
        const char* axis = "xyz";
        // VUID-RuntimeSpirv-x-06429, VUID-RuntimeSpirv-y-06430, VUID-RuntimeSpirv-z-06431
        for (int d = 0; d < 3; d++)
            if (size[d] > lim.maxComputeWorkGroupSize[d])
                return refuse("workgroup size " + std::to_string(size[0]) + " " + std::to_string(size[1]) + " " +
                              std::to_string(size[2]) + ": " + axis[d] + " exceeds the device's " +
                              "maxComputeWorkGroupSize of " + std::to_string(lim.maxComputeWorkGroupSize[d]));
        const uint64_t invocations = size[0] * size[1] * size[2];
        const std::string dims =
            "workgroup size " + std::to_string(size[0]) + " " + std::to_string(size[1]) + " " + std::to_string(size[2]);
        // VUID-RuntimeSpirv-x-06432
        if (invocations > lim.maxComputeWorkGroupInvocations)
            return refuse(dims + " makes " + std::to_string(invocations) +
                          " invocations, past the device's maxComputeWorkGroupInvocations of " +
                          std::to_string(lim.maxComputeWorkGroupInvocations));
        // A required size the device cannot honour is refused when the
        // pipeline is made; the checks below assume one it can.
        if (st.subgroup_size != 0 && honours_subgroup_size(sg, st.subgroup_size)) {
            // VUID-VkPipelineShaderStageCreateInfo-pNext-02756
            const uint64_t most = uint64_t{st.subgroup_size} * sg.max_workgroup_subgroups;
            if (invocations > most)
                return refuse(dims + " makes " + std::to_string(invocations) + " invocations, past " +
                              std::to_string(most) + " (required subgroup size " +
                              std::to_string(st.subgroup_size) + " times the device's " +
                              "maxComputeWorkgroupSubgroups of " + std::to_string(sg.max_workgroup_subgroups) +
                              ")");
            // VUID-VkPipelineShaderStageCreateInfo-pNext-02757
            if (st.full_subgroups && size[0] % st.subgroup_size != 0)
                return refuse(dims + ": x is not a multiple of the required subgroup size " +
                              std::to_string(st.subgroup_size) + ", as full subgroups require");
        } else if (st.subgroup_size == 0 && st.full_subgroups && sg.max != 0 &&
                   size[0] % sg.max != 0) {
            // VUID-VkPipelineShaderStageCreateInfo-flags-02759
            return refuse(dims + ": x is not a multiple of the device's maxSubgroupSize " +
                          std::to_string(sg.max) + ", as full subgroups require");
        }
    }

    // 7. VUID-RuntimeSpirv-Workgroup-06530: workgroup memory within
    // maxComputeSharedMemorySize, with specialised array lengths.
    // A variable that cannot be sized is left out: the sum of the others is
    // still a floor.
    uint64_t shared = 0;
    for (uint32_t type : workgroup_variable_types(st.code)) {
        uint64_t b = 0;
        if (workgroup_bytes(comp, st, type, b))
            shared += b;
    }
    if (shared > c.props.limits.maxComputeSharedMemorySize)
        return refuse("uses " + std::to_string(shared) + " bytes of workgroup memory, past the device's " +
                      "maxComputeSharedMemorySize of " + std::to_string(c.props.limits.maxComputeSharedMemorySize));
    return true;
}

// Checks stage `index` (0-based) of the config: its module in st.code,
// whether loaded from a file or compiled. Prints one line and returns false
// at the first mismatch.
inline bool check_stage(const Ctx& c, const Stage& st, size_t index)
{
    const std::string where = "stage " + std::to_string(index + 1) + " (" + printable(st.spv) + "): ";
    // Some of the reflection library's C entry points let its exceptions
    // through; a module it cannot read is refused rather than aborting.
    try {
        return check_module(c, st, where);
    } catch (const std::exception& e) {
        refuse_line(where + "cannot be reflected: " + printable(e.what()));
        return false;
    }
}
