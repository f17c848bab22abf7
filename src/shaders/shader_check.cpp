#include "shaders/shader_check.h"

#include "base/text.h"
#include "config/run_config.h"
#include "shaders/module_cache.h"
#include "shaders/shader_features.h"
#include "shaders/spirv_validate.h"

#include <spirv-tools/libspirv.h>
#include <spirv_cross/spirv_cross_c.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <utility>

namespace shaders {

using namespace base;
using namespace config;

namespace {

struct SpvcContext {
    spvc_context ctx = nullptr;
    ~SpvcContext() { spvc_context_destroy(ctx); }
};

// The module as the reflection library reads it for the checks.
struct Reflection {
    SpvcContext sc;
    spvc_compiler comp = nullptr;
    spvc_resources res = nullptr;  // what the entry point uses
};

}  // namespace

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
static std::vector<CapabilityRule> capability_rules(const Ctx& c, const SubgroupCaps& sg)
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
        const bool dot = r.cap == SpvCapabilityDotProductInputAll ||
                         r.cap == SpvCapabilityDotProductInput4x8Bit ||
                         r.cap == SpvCapabilityDotProductInput4x8BitPacked ||
                         r.cap == SpvCapabilityDotProduct;
        rules.push_back({static_cast<uint32_t>(r.cap), (!dot || v13) && allows(r, c.features)});
    }
    return rules;
}

// What kind of descriptor a reflected resource is, as the message names it.
static const char* descriptor_kind(spvc_compiler comp, spvc_resource_type type,
                                   const spvc_reflected_resource& r)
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
static bool specialised_u32(spvc_compiler comp, const Stage& st, spvc_constant_id id,
                            uint64_t& value)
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
static bool workgroup_bytes(spvc_compiler comp, const Stage& st, spvc_type_id id, uint64_t& bytes,
                            int depth = 0)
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
static uint64_t last_byte(spvc_compiler comp, const Stage& st, spvc_type_id id, spvc_type parent,
                          unsigned member, int depth = 0)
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
            elem = std::max(
                elem, off + last_byte(comp, st, spvc_type_get_member_type(s, i), s, i, depth + 1));
        }
    } else {
        const uint64_t width = spvc_type_get_bit_width(t) / 8;
        const uint64_t rows = spvc_type_get_vector_size(t), cols = spvc_type_get_columns(t);
        elem = width * rows;
        if (cols > 1) {
            unsigned stride = 0;
            spvc_compiler_type_struct_member_matrix_stride(comp, parent, member, &stride);
            const bool row_major = spvc_compiler_has_member_decoration(
                comp, spvc_type_get_base_type_id(parent), member, SpvDecorationRowMajor);
            elem =
                row_major ? (rows - 1) * stride + cols * width : (cols - 1) * stride + rows * width;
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

// The Workgroup variables of the module, by scanning its instructions: the
// reflection library lists descriptors, not workgroup memory.
static std::vector<uint32_t> workgroup_variable_types(const std::vector<uint32_t>& words)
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

// What the module needs that the device as created does not allow, or "".
// The device is created with every such feature it has, so what is missing
// is missing from the device.
static std::string feature_refusal(const Ctx& c, const SubgroupCaps& sg, const ModuleUses& uses)
{
    // VUID-VkShaderModuleCreateInfo-pCode-01091: each declared capability
    // needs its feature (or subgroup operation).
    const std::vector<CapabilityRule> rules = capability_rules(c, sg);
    for (uint32_t cap : uses.caps) {
        auto rule = std::find_if(rules.begin(), rules.end(),
                                 [&](const CapabilityRule& r) { return r.cap == cap; });
        if (rule == rules.end())
            return "capability " + capability_name(cap) +
                   " is not supported on the device as created";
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
    // VUID-RuntimeSpirv-LocalSizeId-06434
    if (uses.local_size_id && !c.features.v13.maintenance4)
        return "execution mode LocalSizeId needs the maintenance4 feature, not supported by the "
               "device (compile for vulkan1.2)";
    return "";
}

// Whether the device offers the Vulkan extension of a SPIR-V extension
// (SPV_VALVE_x -> VK_VALVE_x, the usual naming).
static bool device_offers(const Ctx& c, const std::string& spv_extension)
{
    if (spv_extension.compare(0, 4, "SPV_") != 0)
        return false;
    const std::string vk = "VK_" + spv_extension.substr(4);
    uint32_t n = 0;
    vkEnumerateDeviceExtensionProperties(c.pd, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> props(n);
    vkEnumerateDeviceExtensionProperties(c.pd, nullptr, &n, props.data());
    for (const VkExtensionProperties& p : props)
        if (vk == p.extensionName)
            return true;
    return false;
}

// A capability too new for the validator would only draw its "Invalid
// capability operand", which blames the module. Named instead, with the
// module's extensions that the device does not offer, before validation.
static std::string unknown_capability(const Ctx& c, const ModuleUses& uses)
{
    for (uint32_t cap : uses.caps) {
        const std::string name = capability_name(cap);
        if (name != std::to_string(cap))
            continue;
        std::string lacking;
        for (const std::string& ext : uses.extensions)
            if (!device_offers(c, ext))
                lacking += (lacking.empty() ? "" : ", ") + printable(ext);
        return "capability " + name + (lacking.empty() ? "" : " (extension " + lacking + ")") +
               " is not supported by the device";
    }
    return "";
}

// A storage block whose fixed part (an array of fixed length, or one sized
// by a specialisation constant) is larger than the buffer bound to it. Robust
// access makes the accesses past the end defined (reads give zero, writes
// are dropped) and tests of robust access rely on that, so the run goes on
// after one line per binding.
static std::vector<std::string> undersized_warnings(const Reflection& r, const Stage& st,
                                                    const std::string& where,
                                                    const std::vector<uint64_t>& bound_bytes)
{
    const spvc_reflected_resource* list = nullptr;
    size_t n = 0;
    spvc_resources_get_resource_list_for_type(r.res, SPVC_RESOURCE_TYPE_STORAGE_BUFFER, &list, &n);
    std::map<uint32_t, uint64_t> reach;  // binding -> the furthest byte accessed there
    for (size_t i = 0; i < n; i++) {
        const uint32_t binding =
            spvc_compiler_get_decoration(r.comp, list[i].id, SpvDecorationBinding);
        spvc_type block = spvc_compiler_get_type_handle(r.comp, list[i].base_type_id);
        if (binding >= bound_bytes.size() || !block)
            continue;
        // As for push constants: up to the last byte of each member the
        // entry point accesses, not the block's padding after it.
        const spvc_buffer_range* ranges = nullptr;
        size_t n_ranges = 0;
        spvc_compiler_get_active_buffer_ranges(r.comp, list[i].id, &ranges, &n_ranges);
        for (size_t k = 0; k < n_ranges; k++) {
            const unsigned m = ranges[k].index;
            reach[binding] = std::max<uint64_t>(
                reach[binding],
                uint64_t{ranges[k].offset} +
                    last_byte(r.comp, st, spvc_type_get_member_type(block, m), block, m));
        }
    }
    std::vector<std::string> lines;
    for (const auto& [binding, bytes] : reach)
        if (bytes > bound_bytes[binding])
            lines.push_back(where + "warning: binding " + std::to_string(binding) +
                            " is accessed up to byte " + std::to_string(bytes) +
                            " but its buffer " + printable(st.binds[binding]) + " has " +
                            std::to_string(bound_bytes[binding]) +
                            "; robust access drops what lies past the end");
    return lines;
}

// 1. VUID-VkShaderModuleCreateInfo-pCode-01379 (Debian 12's layer says
// UNASSIGNED-CoreValidation-Shader-InconsistentSpirv): the module must
// follow the SPIR-V environment's validation rules.
// VUID-VkPipelineShaderStageCreateInfo-pSpecializationInfo-06719: and again
// once the config's specialisation constants are applied (an array sized
// N / 4 with N = 2 has no elements). `special` receives the module so
// specialised, which the rest of the checks read (empty: st.code as it is).
static std::string check_spirv(const Ctx& c, const Stage& st, std::vector<uint32_t>& special)
{
    const std::string invalid = validate_spirv(c, st.code);
    if (!invalid.empty())
        return "invalid SPIR-V: " + printable(invalid);
    special = specialised_module(c, st);
    if (!special.empty()) {
        const std::string after = validate_spirv(c, special);
        if (!after.empty())
            return "invalid SPIR-V once its specialisation constants are applied: " +
                   printable(after);
    }
    return "";
}

static std::string cannot_reflect(const Reflection& r)
{
    return "cannot be reflected: " + printable(spvc_context_get_last_error_string(r.sc.ctx));
}

// The module parsed and a compiler made over it.
static std::string reflect(Reflection& r, const std::vector<uint32_t>& code)
{
    spvc_context_create(&r.sc.ctx);
    spvc_parsed_ir ir = nullptr;
    if (spvc_context_parse_spirv(r.sc.ctx, code.data(), code.size(), &ir) != SPVC_SUCCESS ||
        spvc_context_create_compiler(r.sc.ctx, SPVC_BACKEND_NONE, ir,
                                     SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &r.comp) != SPVC_SUCCESS)
        return cannot_reflect(r);
    return "";
}

// 2. VUID-VkPipelineShaderStageCreateInfo-pName-00707: "main" must be an
// entry point of the compute stage.
static std::string check_entry_point(const Reflection& r)
{
    const spvc_entry_point* eps = nullptr;
    size_t n_eps = 0;
    spvc_compiler_get_entry_points(r.comp, &eps, &n_eps);
    bool has_main = false;
    for (size_t i = 0; i < n_eps; i++)
        has_main = has_main || (std::string(eps[i].name) == "main" &&
                                eps[i].execution_model == SpvExecutionModelGLCompute);
    // Setting an entry point that is not there throws through the C API.
    if (has_main &&
        spvc_compiler_set_entry_point(r.comp, "main", SpvExecutionModelGLCompute) == SPVC_SUCCESS)
        return "";
    std::string names;
    for (size_t i = 0; i < n_eps; i++) {
        names += i ? ", " : "";
        names += printable(eps[i].name);
        if (eps[i].execution_model != SpvExecutionModelGLCompute)
            names += " (not compute)";
    }
    return "no compute entry point named main; the module has " + (n_eps ? names : "none");
}

// The resources the entry point uses, in r.res.
static std::string active_resources(Reflection& r)
{
    spvc_set active = nullptr;
    if (spvc_compiler_get_active_interface_variables(r.comp, &active) != SPVC_SUCCESS ||
        spvc_compiler_create_shader_resources_for_active_variables(r.comp, &r.res, active) !=
            SPVC_SUCCESS)
        return cannot_reflect(r);
    return "";
}

// One descriptor of kind `kind` against the pipeline layout.
static std::string check_descriptor(const Reflection& r, spvc_resource_type kind,
                                    const spvc_reflected_resource& d, const Stage& st)
{
    const uint32_t set = spvc_compiler_get_decoration(r.comp, d.id, SpvDecorationDescriptorSet);
    const uint32_t binding = spvc_compiler_get_decoration(r.comp, d.id, SpvDecorationBinding);
    const std::string slot = "set " + std::to_string(set) + " binding " + std::to_string(binding);
    if (set != 0)
        return "uses a descriptor at " + slot + "; bound buffers are in set 0";
    if (kind != SPVC_RESOURCE_TYPE_STORAGE_BUFFER)
        return "uses a " + std::string(descriptor_kind(r.comp, kind, d)) + " at " + slot +
               "; only storage buffers can be bound";
    if (binding >= st.binds.size())
        return "uses " + slot + " but the stage binds " + std::to_string(st.binds.size()) +
               (st.binds.size() == 1 ? " buffer" : " buffers");
    spvc_type t = spvc_compiler_get_type_handle(r.comp, d.type_id);
    if (t && spvc_type_get_num_array_dimensions(t) > 0) {
        uint64_t count = 1;
        for (unsigned i = 0; i < spvc_type_get_num_array_dimensions(t); i++)
            count *= spvc_type_array_dimension_is_literal(t, i)
                         ? spvc_type_get_array_dimension(t, i)
                         : 0;
        if (count != 1)
            return "uses an array of " + (count ? std::to_string(count) : std::string("unsized")) +
                   " storage buffers at " + slot + "; one buffer is bound per binding";
    }
    return "";
}

// 3. VUID-VkComputePipelineCreateInfo-layout-00703: every descriptor the
// entry point uses must be in the pipeline layout, which holds one storage
// buffer per bound buffer at set 0, bindings 0, 1, ...
static std::string check_descriptors(const Reflection& r, const Stage& st)
{
    const spvc_resource_type kinds[] = {
        SPVC_RESOURCE_TYPE_STORAGE_BUFFER, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER,
        SPVC_RESOURCE_TYPE_STORAGE_IMAGE,  SPVC_RESOURCE_TYPE_SAMPLED_IMAGE,
        SPVC_RESOURCE_TYPE_SEPARATE_IMAGE, SPVC_RESOURCE_TYPE_SEPARATE_SAMPLERS,
        SPVC_RESOURCE_TYPE_SUBPASS_INPUT,  SPVC_RESOURCE_TYPE_ACCELERATION_STRUCTURE,
    };
    for (spvc_resource_type kind : kinds) {
        const spvc_reflected_resource* list = nullptr;
        size_t n = 0;
        spvc_resources_get_resource_list_for_type(r.res, kind, &list, &n);
        for (size_t i = 0; i < n; i++) {
            const std::string why = check_descriptor(r, kind, list[i], st);
            if (!why.empty())
                return why;
        }
    }
    return "";
}

// 4. VUID-VkComputePipelineCreateInfo-layout-00703: the push-constant
// members the entry point reads must lie in the pushed range, which is the
// stage's push words (one word when it has none). A member ends at its last
// byte, not at its padded size.
static std::string check_push_range(const Reflection& r, const Stage& st)
{
    const uint64_t pushed = std::max<uint64_t>(4, 4 * uint64_t{st.push.size()});
    const spvc_reflected_resource* pcs = nullptr;
    size_t n_pcs = 0;
    spvc_resources_get_resource_list_for_type(r.res, SPVC_RESOURCE_TYPE_PUSH_CONSTANT, &pcs,
                                              &n_pcs);
    for (size_t i = 0; i < n_pcs; i++) {
        const spvc_buffer_range* ranges = nullptr;
        size_t n_ranges = 0;
        spvc_compiler_get_active_buffer_ranges(r.comp, pcs[i].id, &ranges, &n_ranges);
        spvc_type block = spvc_compiler_get_type_handle(r.comp, pcs[i].base_type_id);
        uint64_t used = 0;
        for (size_t k = 0; block && k < n_ranges; k++) {
            const unsigned m = ranges[k].index;
            used = std::max<uint64_t>(
                used, uint64_t{ranges[k].offset} +
                          last_byte(r.comp, st, spvc_type_get_member_type(block, m), block, m));
        }
        if (used > pushed)
            return "the push-constant block is read up to byte " + std::to_string(used) +
                   " but the stage pushes " + std::to_string(pushed) + " bytes";
    }
    return "";
}

// 6. Capabilities and the uses that need a feature.
static std::string check_features(const Ctx& c, const SubgroupCaps& sg,
                                  const std::vector<uint32_t>& code)
{
    return feature_refusal(c, sg, module_uses(code));
}

// The workgroup size once the config's specialisation constants are
// applied: the WorkgroupSize built-in wins over the LocalSize mode. False
// when it cannot be told.
static bool workgroup_size(const Reflection& r, const Stage& st, uint64_t size[3])
{
    for (unsigned d = 0; d < 3; d++)
        size[d] = spvc_compiler_get_execution_mode_argument_by_index(r.comp,
                                                                     SpvExecutionModeLocalSize, d);
    spvc_specialization_constant sx{}, sy{}, sz{};
    const spvc_constant_id wg =
        spvc_compiler_get_work_group_size_specialization_constants(r.comp, &sx, &sy, &sz);
    if (wg == 0)
        return true;
    // A vector constant keeps its components' defaults in itself; the ones
    // that are specialisation constants come with their IDs.
    spvc_constant k = spvc_compiler_get_constant_handle(r.comp, wg);
    if (k == nullptr)
        return false;
    const spvc_specialization_constant* parts[3] = {&sx, &sy, &sz};
    for (unsigned d = 0; d < 3; d++) {
        size[d] = spvc_constant_get_scalar_u32(k, 0, d);
        if (parts[d]->id != 0 && parts[d]->constant_id < st.spec.size())
            size[d] = st.spec[parts[d]->constant_id];
    }
    return true;
}

// The workgroup size against the device's limits.
static std::string check_workgroup_limits(const VkPhysicalDeviceLimits& lim, const uint64_t size[3])
{
    const char* axis = "xyz";
    const std::string dims = "workgroup size " + std::to_string(size[0]) + " " +
                             std::to_string(size[1]) + " " + std::to_string(size[2]);
    // A workgroup of no invocations; the driver would run it as one or as
    // none.
    for (int d = 0; d < 3; d++)
        if (size[d] == 0)
            return dims + ": " + axis[d] + " is 0";
    // VUID-RuntimeSpirv-x-06429, VUID-RuntimeSpirv-y-06430, VUID-RuntimeSpirv-z-06431
    for (int d = 0; d < 3; d++)
        if (size[d] > lim.maxComputeWorkGroupSize[d])
            return dims + ": " + axis[d] + " exceeds the device's " +
                   "maxComputeWorkGroupSize of " + std::to_string(lim.maxComputeWorkGroupSize[d]);
    const uint64_t invocations = size[0] * size[1] * size[2];
    // VUID-RuntimeSpirv-x-06432
    if (invocations > lim.maxComputeWorkGroupInvocations)
        return dims + " makes " + std::to_string(invocations) +
               " invocations, past the device's maxComputeWorkGroupInvocations of " +
               std::to_string(lim.maxComputeWorkGroupInvocations);
    return "";
}

// The workgroup size against the stage's subgroup settings. A required size
// the device cannot honour is refused when the pipeline is made; the checks
// here assume one it can.
static std::string check_subgroup_fit(const SubgroupCaps& sg, const Stage& st,
                                      const uint64_t size[3])
{
    const uint64_t invocations = size[0] * size[1] * size[2];
    const std::string dims = "workgroup size " + std::to_string(size[0]) + " " +
                             std::to_string(size[1]) + " " + std::to_string(size[2]);
    if (st.subgroup_size != 0 && honours_subgroup_size(sg, st.subgroup_size)) {
        // VUID-VkPipelineShaderStageCreateInfo-pNext-02756
        const uint64_t most = uint64_t{st.subgroup_size} * sg.max_workgroup_subgroups;
        if (invocations > most)
            return dims + " makes " + std::to_string(invocations) + " invocations, past " +
                   std::to_string(most) + " (required subgroup size " +
                   std::to_string(st.subgroup_size) + " times the device's " +
                   "maxComputeWorkgroupSubgroups of " + std::to_string(sg.max_workgroup_subgroups) +
                   ")";
        // VUID-VkPipelineShaderStageCreateInfo-pNext-02757
        if (st.full_subgroups && size[0] % st.subgroup_size != 0)
            return dims + ": x is not a multiple of the required subgroup size " +
                   std::to_string(st.subgroup_size) + ", as full subgroups require";
    } else if (st.subgroup_size == 0 && st.full_subgroups && sg.max != 0 && size[0] % sg.max != 0) {
        // VUID-VkPipelineShaderStageCreateInfo-flags-02759
        return dims + ": x is not a multiple of the device's maxSubgroupSize " +
               std::to_string(sg.max) + ", as full subgroups require";
    }
    return "";
}

// 5. The workgroup size, when it can be told, against the device's limits
// and the stage's subgroup settings.
static std::string check_workgroup_size(const Ctx& c, const SubgroupCaps& sg, const Reflection& r,
                                        const Stage& st)
{
    uint64_t size[3] = {0, 0, 0};
    if (!workgroup_size(r, st, size))
        return "";
    const std::string why = check_workgroup_limits(c.props.limits, size);
    return why.empty() ? check_subgroup_fit(sg, st, size) : why;
}

// 7. VUID-RuntimeSpirv-Workgroup-06530: workgroup memory within
// maxComputeSharedMemorySize, with specialised array lengths. A variable
// that cannot be sized is left out: the sum of the others is still a floor.
static std::string check_shared_memory(const Ctx& c, const Reflection& r, const Stage& st,
                                       const std::vector<uint32_t>& code)
{
    uint64_t shared = 0;
    for (uint32_t type : workgroup_variable_types(code)) {
        uint64_t b = 0;
        if (workgroup_bytes(r.comp, st, type, b))
            shared += b;
    }
    if (shared > c.props.limits.maxComputeSharedMemorySize)
        return "uses " + std::to_string(shared) + " bytes of workgroup memory, past the device's " +
               "maxComputeSharedMemorySize of " +
               std::to_string(c.props.limits.maxComputeSharedMemorySize);
    return "";
}

// The checks in order; the first refusal ends them. Without one, the
// warnings about undersized buffers.
static StageVerdict check_module(const Ctx& c, const Stage& st, const std::string& where,
                                 const std::vector<uint64_t>& bound_bytes)
{
    StageVerdict v;
    std::vector<uint32_t> special;
    std::string why = unknown_capability(c, module_uses(st.code));
    if (why.empty())
        why = check_spirv(c, st, special);
    const std::vector<uint32_t>& code = special.empty() ? st.code : special;
    Reflection r;
    if (why.empty())
        why = reflect(r, code);
    if (why.empty())
        why = check_entry_point(r);
    if (why.empty())
        why = active_resources(r);
    if (why.empty())
        why = check_descriptors(r, st);
    if (why.empty())
        why = check_push_range(r, st);
    if (why.empty()) {
        const SubgroupCaps sg = query_subgroups(c.pd);
        why = check_features(c, sg, code);
        if (why.empty())
            why = check_workgroup_size(c, sg, r, st);
    }
    if (why.empty())
        why = check_shared_memory(c, r, st, code);
    if (!why.empty())
        v.refusal = where + why;
    else
        v.warnings = undersized_warnings(r, st, where, bound_bytes);
    return v;
}

// Bumped whenever a check changes what it reads or what it says, so that
// verdicts kept by an earlier version are not replayed.
constexpr char kCheckerVersion[] = "checks 2 " COMPUTE_TOOLS_VERSION;

// Everything the checks read: the stage as configured, its module, the
// bound sizes, the device as created, the checker and its validator.
static std::string verdict_key(const Ctx& c, const Stage& st, size_t index,
                               const std::vector<uint64_t>& bytes)
{
    auto raw = [](const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); };
    KeyHash h;
    h.add(kCheckerVersion);
    h.add(spvSoftwareVersionDetailsString());
    h.add(std::to_string(index) + ' ' + st.spv);
    h.add(raw(st.code.data(), 4 * st.code.size()));
    h.add(raw(st.spec.data(), 4 * st.spec.size()));
    h.add(std::to_string(st.push.size()) + ' ' + std::to_string(st.full_subgroups) + ' ' +
          std::to_string(st.subgroup_size));
    for (const std::string& name : st.binds)
        h.add(name);
    h.add(raw(bytes.data(), 8 * bytes.size()));
    h.add(raw(&c.props, sizeof c.props));
    Features f = c.features;
    f.v11.pNext = f.v12.pNext = f.v13.pNext = nullptr;
    h.add(raw(&f, sizeof f));
    const SubgroupCaps sg = query_subgroups(c.pd);
    h.add(raw(&sg, sizeof sg));
    return h.hex() + ".verdict";
}

// An entry: magic, the number of lines, each line (length, bytes), the hash
// of all before. The refusal is the first line, the warnings follow.
constexpr char kVerdictMagic[] = "compute_bench verdict 1\n";

static bool load_verdict(const std::string& name, StageVerdict& v)
{
    const size_t magic = sizeof kVerdictMagic - 1;
    std::string e;
    if (!read_entry(name, kVerdictMagic, magic + 16, e))
        return false;
    size_t at = magic;
    uint64_t n = 0;
    if (!get_u64(e, at, n) || n == 0 || n > e.size())
        return false;
    std::vector<std::string> lines;
    for (uint64_t i = 0; i < n; i++) {
        uint64_t len = 0;
        if (!get_u64(e, at, len) || len > e.size() - 8 - at)
            return false;
        lines.push_back(e.substr(at, len));
        at += len;
    }
    if (at + 8 != e.size())
        return false;
    v.refusal = lines[0];
    v.warnings.assign(lines.begin() + 1, lines.end());
    return true;
}

static void store_verdict(const std::string& name, const StageVerdict& v)
{
    std::string e(kVerdictMagic);
    put_u64(e, 1 + v.warnings.size());
    put_u64(e, v.refusal.size());
    e += v.refusal;
    for (const std::string& w : v.warnings) {
        put_u64(e, w.size());
        e += w;
    }
    write_entry(name, std::move(e));
}

static StageVerdict run_checks(const Ctx& c, const Stage& st, size_t index,
                               const std::vector<uint64_t>& bytes)
{
    const std::string where =
        "stage " + std::to_string(index + 1) + " (" + printable(st.spv) + "): ";
    // Some of the reflection library's C entry points let its exceptions
    // through; a module it cannot read is refused rather than aborting.
    try {
        return check_module(c, st, where, bytes);
    } catch (const std::exception& e) {
        StageVerdict v;
        v.refusal = where + "cannot be reflected: " + printable(e.what());
        return v;
    }
}

StageVerdict check_stage(const Ctx& c, const Stage& st, size_t index,
                         const std::vector<uint64_t>& bytes)
{
    // A verdict kept by an earlier run is replayed, lines and all; one that
    // does not read back whole is checked again.
    const bool kept = !cache_disabled() && !cache_dir().empty();
    const std::string name = kept ? verdict_key(c, st, index, bytes) : "";
    StageVerdict v;
    if (kept && load_verdict(name, v))
        return v;
    v = run_checks(c, st, index, bytes);
    if (kept)
        store_verdict(name, v);
    return v;
}

}  // namespace shaders
