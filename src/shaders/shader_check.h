// A stage's module against its run config and the device, before any Vulkan
// object of the run exists. Each refusal is a case the validation layer
// calls invalid usage; drivers crash, hang or run such a stage silently
// wrong, so compute_bench names the mismatch in one line instead.
#pragma once

#include "base/refusal.h"
#include "config/run_config.h"
#include "shaders/shader_features.h"
#include "vulkan/vk_util.h"

#include <spirv-tools/libspirv.h>
#include <spirv-tools/optimizer.hpp>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <string>
#include <unordered_map>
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

// The validator appends the offending instruction on lines of its own; one
// line is kept, with runs of white space made one blank.
inline std::string one_line(const std::string& msg)
{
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
    return flat;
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
    if (res != SPV_SUCCESS)
        msg = one_line(diag && diag->error ? diag->error : "rejected by the validator");
    spvDiagnosticDestroy(diag);
    spvValidatorOptionsDestroy(opts);
    spvContextDestroy(ctx);
    return msg;
}

// A capability's name as SPIR-V spells it (the disassembler's table), or
// its number when the tools do not know it.
inline std::string capability_name(uint32_t cap)
{
    const uint32_t mod[7] = {0x07230203u, 0x00010000u, 0, 1, 0, (2u << 16) | SpvOpCapability, cap};
    spv_context ctx = spvContextCreate(SPV_ENV_UNIVERSAL_1_6);
    spv_text text = nullptr;
    spv_diagnostic diag = nullptr;
    std::string name = std::to_string(cap);
    if (spvBinaryToText(ctx, mod, 7, SPV_BINARY_TO_TEXT_OPTION_NO_HEADER, &text, &diag) == SPV_SUCCESS && text) {
        const std::string line(text->str, text->length);
        const std::string op = "OpCapability ";
        size_t at = line.find(op);
        if (at != std::string::npos) {
            size_t end = line.find_first_of(" \n", at + op.size());
            name = line.substr(at + op.size(), end == std::string::npos ? end : end - at - op.size());
        }
    }
    spvTextDestroy(text);
    spvDiagnosticDestroy(diag);
    spvContextDestroy(ctx);
    return name;
}

// A capability and whether the device as created allows it: a feature the
// context enables, or a subgroup operation the device supports in compute.
struct CapabilityRule {
    uint32_t cap;
    bool allowed;
};

// The capabilities a compute module may declare (the SPIR-V environment's
// table) with what each needs. One missing from this list is refused. The
// device is created with every feature a declared capability needs and the
// device has (features_needed), so one not enabled is one the device lacks.
inline std::vector<CapabilityRule> capability_rules(const Ctx& c, const SubgroupCaps& sg)
{
    const bool v12 = c.props.apiVersion >= VK_API_VERSION_1_2;
    const bool v13 = c.props.apiVersion >= VK_API_VERSION_1_3;
    const bool compute = (sg.stages & VK_SHADER_STAGE_COMPUTE_BIT) != 0;
    auto op = [&](VkSubgroupFeatureFlags bit) { return compute && (sg.ops & bit) != 0; };
    std::vector<CapabilityRule> rules = {
        {SpvCapabilityMatrix, true},
        {SpvCapabilityShader, true},
        {SpvCapabilityInputAttachment, true},
        {SpvCapabilitySampled1D, true},
        {SpvCapabilityImage1D, true},
        {SpvCapabilitySampledBuffer, true},
        {SpvCapabilityImageBuffer, true},
        {SpvCapabilityImageQuery, true},
        {SpvCapabilityDerivativeControl, true},
        {SpvCapabilityStorageImageExtendedFormats, true},
        {SpvCapabilityDeviceGroup, true},
        {SpvCapabilityShaderNonUniform, v12},
        {SpvCapabilityGroupNonUniform, op(VK_SUBGROUP_FEATURE_BASIC_BIT)},
        {SpvCapabilityGroupNonUniformVote, op(VK_SUBGROUP_FEATURE_VOTE_BIT)},
        {SpvCapabilityGroupNonUniformArithmetic, op(VK_SUBGROUP_FEATURE_ARITHMETIC_BIT)},
        {SpvCapabilityGroupNonUniformBallot, op(VK_SUBGROUP_FEATURE_BALLOT_BIT)},
        {SpvCapabilityGroupNonUniformShuffle, op(VK_SUBGROUP_FEATURE_SHUFFLE_BIT)},
        {SpvCapabilityGroupNonUniformShuffleRelative, op(VK_SUBGROUP_FEATURE_SHUFFLE_RELATIVE_BIT)},
        {SpvCapabilityGroupNonUniformClustered, op(VK_SUBGROUP_FEATURE_CLUSTERED_BIT)},
        {SpvCapabilityGroupNonUniformQuad, op(VK_SUBGROUP_FEATURE_QUAD_BIT)},
    };
    for (const CapabilityFeature& r : capability_features()) {
        const bool dot = r.cap == SpvCapabilityDotProductInputAll || r.cap == SpvCapabilityDotProductInput4x8Bit ||
                         r.cap == SpvCapabilityDotProductInput4x8BitPacked || r.cap == SpvCapabilityDotProduct;
        rules.push_back({static_cast<uint32_t>(r.cap), (!dot || v13) && allows(r, c.features)});
    }
    return rules;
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

// Bytes from the start of a value of type `id` to the end of the last byte
// it covers, as a block lays it out: a matrix ends after its last column
// (row when row-major) and not at its stride, an array after its last
// element. `parent` and `member` name the struct member whose layout
// decorations apply. Arrays of arrays are taken as tightly nested: each
// inner stride is the outer one over the inner length, as compilers emit.
inline uint64_t last_byte(spvc_compiler comp, const Stage& st, spvc_type_id id, spvc_type parent, unsigned member,
                          int depth = 0)
{
    spvc_type t = spvc_compiler_get_type_handle(comp, id);
    if (!t || depth > 32)
        return 0;
    uint64_t elem = 0;
    if (spvc_type_get_storage_class(t) == SpvStorageClassPhysicalStorageBuffer) {
        elem = 8;  // a buffer reference is a 64-bit address, whatever it points to
    } else if (spvc_type_get_basetype(t) == SPVC_BASETYPE_STRUCT) {
        spvc_type s = spvc_compiler_get_type_handle(comp, spvc_type_get_base_type_id(t));
        for (unsigned i = 0; s && i < spvc_type_get_num_member_types(s); i++) {
            unsigned off = 0;
            spvc_compiler_type_struct_member_offset(comp, s, i, &off);
            elem = std::max(elem, off + last_byte(comp, st, spvc_type_get_member_type(s, i), s, i, depth + 1));
        }
    } else {
        const uint64_t width = spvc_type_get_bit_width(t) / 8;
        const uint64_t rows = spvc_type_get_vector_size(t), cols = spvc_type_get_columns(t);
        elem = width * rows;
        if (cols > 1) {
            unsigned stride = 0;
            spvc_compiler_type_struct_member_matrix_stride(comp, parent, member, &stride);
            const bool row_major = spvc_compiler_has_member_decoration(comp, spvc_type_get_base_type_id(parent),
                                                                       member, SpvDecorationRowMajor);
            elem = row_major ? (rows - 1) * stride + cols * width : (cols - 1) * stride + rows * width;
        }
    }
    const unsigned dims = spvc_type_get_num_array_dimensions(t);
    if (dims == 0)
        return elem;
    unsigned outer = 0;
    spvc_compiler_type_struct_member_array_stride(comp, parent, member, &outer);
    uint64_t stride = outer, reach = elem;
    // Dimension dims - 1 is the outermost.
    for (unsigned d = dims; d-- > 0;) {
        uint64_t len = spvc_type_get_array_dimension(t, d);
        if (!spvc_type_array_dimension_is_literal(t, d) && !specialised_u32(comp, st, len, len))
            return elem;
        if (len == 0)
            return 0;
        reach += (len - 1) * stride;
        stride /= len;
    }
    return reach;
}

// The module as the run specialises it: the config's values frozen in and
// the constants computed from them folded, as the validation layer does
// before it validates. Empty when the module has no specialisation
// constants, or when the optimizer cannot do it.
inline std::vector<uint32_t> specialised_module(const Ctx& c, const Stage& st)
{
    bool has_spec = false;
    for (size_t i = 5; i < st.code.size();) {
        const uint32_t count = st.code[i] >> 16, op = st.code[i] & 0xffff;
        if (count == 0 || i + count > st.code.size())
            return {};
        has_spec = has_spec || (op >= SpvOpSpecConstantTrue && op <= SpvOpSpecConstantOp);
        i += count;
    }
    if (!has_spec)
        return {};
    std::unordered_map<uint32_t, std::vector<uint32_t>> values;
    for (uint32_t id = 0; id < st.spec.size(); id++)
        values[id] = {st.spec[id]};
    spvtools::Optimizer opt(spirv_env(c));
    opt.SetMessageConsumer([](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
    opt.RegisterPass(spvtools::CreateSetSpecConstantDefaultValuePass(values))
        .RegisterPass(spvtools::CreateFreezeSpecConstantValuePass())
        .RegisterPass(spvtools::CreateFoldSpecConstantOpAndCompositePass());
    spvtools::OptimizerOptions oo;
    oo.set_run_validator(false);
    std::vector<uint32_t> out;
    if (!opt.Run(st.code.data(), st.code.size(), &out, oo))
        return {};
    return out;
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

// A storage block whose fixed part (an array of fixed length, or one sized
// by a specialisation constant) is larger than the buffer bound to it. Robust
// access makes the accesses past the end defined (reads give zero, writes
// are dropped) and tests of robust access rely on that, so the run goes on
// after one line per binding.
inline void warn_undersized(spvc_compiler comp, spvc_resources res, const Stage& st, const std::string& where,
                            const std::vector<uint64_t>& bound_bytes)
{
    const spvc_reflected_resource* list = nullptr;
    size_t n = 0;
    spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_STORAGE_BUFFER, &list, &n);
    std::map<uint32_t, size_t> declared;  // binding -> the largest block there
    for (size_t i = 0; i < n; i++) {
        const uint32_t binding = spvc_compiler_get_decoration(comp, list[i].id, SpvDecorationBinding);
        spvc_type t = spvc_compiler_get_type_handle(comp, list[i].base_type_id);
        size_t bytes = 0;
        if (binding < bound_bytes.size() && t &&
            spvc_compiler_get_declared_struct_size(comp, t, &bytes) == SPVC_SUCCESS)
            declared[binding] = std::max(declared[binding], bytes);
    }
    for (const auto& [binding, bytes] : declared)
        if (bytes > bound_bytes[binding])
            std::fprintf(stderr, "%swarning: binding %u declares %zu bytes but its buffer %s has %llu; "
                         "robust access drops what lies past the end\n", where.c_str(), binding, bytes,
                         printable(st.binds[binding]).c_str(), static_cast<unsigned long long>(bound_bytes[binding]));
}

// What the module needs that the device as created does not allow, or "".
// The device is created with every such feature it has, so what is missing
// is missing from the device.
inline std::string feature_refusal(const Ctx& c, const SubgroupCaps& sg, const ModuleUses& uses)
{
    // VUID-VkShaderModuleCreateInfo-pCode-01091: each declared capability
    // needs its feature (or subgroup operation).
    const std::vector<CapabilityRule> rules = capability_rules(c, sg);
    for (uint32_t cap : uses.caps) {
        auto rule = std::find_if(rules.begin(), rules.end(), [&](const CapabilityRule& r) { return r.cap == cap; });
        if (rule == rules.end())
            return "capability " + capability_name(cap) + " is not supported on the device as created";
        if (!rule->allowed)
            return "capability " + capability_name(cap) + " is not supported by the device";
    }
    // VUID-RuntimeSpirv-shaderZeroInitializeWorkgroupMemory-06372
    if (uses.zero_init_workgroup && !c.features.v13.shaderZeroInitializeWorkgroupMemory)
        return "initialises workgroup memory, which needs shaderZeroInitializeWorkgroupMemory, "
               "not supported by the device";
    // VUID-RuntimeSpirv-None-06275
    if (uses.subgroup_extended_types && !c.features.v12.shaderSubgroupExtendedTypes)
        return "uses subgroup operations on 8-, 16- or 64-bit types, which need "
               "shaderSubgroupExtendedTypes, not supported by the device";
    return "";
}

struct SpvcContext {
    spvc_context ctx = nullptr;
    ~SpvcContext() { spvc_context_destroy(ctx); }
};

// The checks of check_stage; `where` starts each message. `bound_bytes`
// holds the size of the buffer at each binding (empty: not known).
inline bool check_module(const Ctx& c, const Stage& st, const std::string& where,
                         const std::vector<uint64_t>& bound_bytes)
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
    // VUID-VkPipelineShaderStageCreateInfo-pSpecializationInfo-06719: and
    // again once the config's specialisation constants are applied (an
    // array sized N / 4 with N = 2 has no elements). The rest of the checks
    // read the module so specialised.
    const std::vector<uint32_t> special = specialised_module(c, st);
    if (!special.empty()) {
        const std::string after = validate_spirv(c, special);
        if (!after.empty())
            return refuse("invalid SPIR-V once its specialisation constants are applied: " + printable(after));
    }
    const std::vector<uint32_t>& code = special.empty() ? st.code : special;

    SpvcContext sc;
    spvc_context_create(&sc.ctx);
    spvc_parsed_ir ir = nullptr;
    spvc_compiler comp = nullptr;
    if (spvc_context_parse_spirv(sc.ctx, code.data(), code.size(), &ir) != SPVC_SUCCESS ||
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
    // the stage's push words (one word when it has none). A member ends at
    // its last byte, not at its padded size.
    const uint64_t pushed = std::max<uint64_t>(4, 4 * uint64_t{st.push.size()});
    const spvc_reflected_resource* pcs = nullptr;
    size_t n_pcs = 0;
    spvc_resources_get_resource_list_for_type(res, SPVC_RESOURCE_TYPE_PUSH_CONSTANT, &pcs, &n_pcs);
    for (size_t i = 0; i < n_pcs; i++) {
        const spvc_buffer_range* ranges = nullptr;
        size_t n_ranges = 0;
        spvc_compiler_get_active_buffer_ranges(comp, pcs[i].id, &ranges, &n_ranges);
        spvc_type block = spvc_compiler_get_type_handle(comp, pcs[i].base_type_id);
        uint64_t used = 0;
        for (size_t r = 0; block && r < n_ranges; r++) {
            const unsigned m = ranges[r].index;
            used = std::max<uint64_t>(used, uint64_t{ranges[r].offset} +
                                                last_byte(comp, st, spvc_type_get_member_type(block, m), block, m));
        }
        if (used > pushed)
            return refuse("the push-constant block is read up to byte " + std::to_string(used) +
                          " but the stage pushes " + std::to_string(pushed) + " bytes");
    }

    const SubgroupCaps sg = query_subgroups(c.pd);

    // 6. Capabilities and the uses that need a feature.
    const std::string unsupported = feature_refusal(c, sg, module_uses(code));
    if (!unsupported.empty())
        return refuse(unsupported);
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
        // A workgroup of no invocations; the driver would run it as one or
        // as none.
        for (int d = 0; d < 3; d++)
            if (size[d] == 0)
                return refuse("workgroup size " + std::to_string(size[0]) + " " + std::to_string(size[1]) + " " +
                              std::to_string(size[2]) + ": " + axis[d] + " is 0");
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
    for (uint32_t type : workgroup_variable_types(code)) {
        uint64_t b = 0;
        if (workgroup_bytes(comp, st, type, b))
            shared += b;
    }
    if (shared > c.props.limits.maxComputeSharedMemorySize)
        return refuse("uses " + std::to_string(shared) + " bytes of workgroup memory, past the device's " +
                      "maxComputeSharedMemorySize of " + std::to_string(c.props.limits.maxComputeSharedMemorySize));

    warn_undersized(comp, res, st, where, bound_bytes);
    return true;
}

// The byte size of the buffer at each binding of the stage, in bind order.
inline std::vector<uint64_t> bound_bytes(const Config& cfg, const Stage& st)
{
    std::vector<uint64_t> bytes;
    for (const std::string& name : st.binds) {
        auto it = cfg.specs.find(name);
        bytes.push_back(it != cfg.specs.end() ? it->second.size : 0);
    }
    return bytes;
}

// Checks stage `index` (0-based) of the config: its module in st.code,
// whether loaded from a file or compiled. Prints one line and returns false
// at the first mismatch. `bytes` (bound_bytes) lets it warn about a block
// larger than its buffer.
inline bool check_stage(const Ctx& c, const Stage& st, size_t index, const std::vector<uint64_t>& bytes = {})
{
    const std::string where = "stage " + std::to_string(index + 1) + " (" + printable(st.spv) + "): ";
    // Some of the reflection library's C entry points let its exceptions
    // through; a module it cannot read is refused rather than aborting.
    try {
        return check_module(c, st, where, bytes);
    } catch (const std::exception& e) {
        refuse_line(where + "cannot be reflected: " + printable(e.what()));
        return false;
    }
}
