/*
 * Maps the SPIR-V capabilities a module declares to the Vulkan 1.0 to 1.3 feature members that
 * govern them, and turns a module's words into the set of features it needs. module_uses makes one
 * pass over the instructions and collects capabilities, extension names and three uses that no
 * capability names. features_needed looks each capability up in the table that capability_features
 * returns and adds the features for those three uses. add_needs merges the results of several
 * modules, and allows tells whether a device's features permit one table row.
 */
#include "shaders/shader_features.h"

#include <spirv_cross/spirv.h>

#include <cstddef>
#include <iterator>
#include <map>

namespace shaders {

// A captureless lambda converts to the plain function pointer FeatureRef, so a row can name one
// member of a Features value; the returned reference lets a caller both read the member and set
// it.
#define RMS_FEATURE(path) [](Features& f) -> VkBool32& { return f.path; }

// The rows of capability_features.
static const CapabilityFeature kCapabilityFeatures[] = {
    {SpvCapabilityFloat64, RMS_FEATURE(core.shaderFloat64)},
    {SpvCapabilityInt64, RMS_FEATURE(core.shaderInt64)},
    {SpvCapabilityInt16, RMS_FEATURE(core.shaderInt16)},
    {SpvCapabilityInt8, RMS_FEATURE(v12.shaderInt8)},
    {SpvCapabilityFloat16, RMS_FEATURE(v12.shaderFloat16)},
    // Buffer and workgroup atomics have a feature each; the module's
    // storage classes are not told apart here.
    {SpvCapabilityInt64Atomics, RMS_FEATURE(v12.shaderBufferInt64Atomics),
     RMS_FEATURE(v12.shaderSharedInt64Atomics), true},
    {SpvCapabilityStorageBuffer16BitAccess, RMS_FEATURE(v11.storageBuffer16BitAccess)},
    {SpvCapabilityUniformAndStorageBuffer16BitAccess,
     RMS_FEATURE(v11.uniformAndStorageBuffer16BitAccess)},
    {SpvCapabilityStoragePushConstant16, RMS_FEATURE(v11.storagePushConstant16)},
    {SpvCapabilityStorageInputOutput16, RMS_FEATURE(v11.storageInputOutput16)},
    {SpvCapabilityStorageBuffer8BitAccess, RMS_FEATURE(v12.storageBuffer8BitAccess)},
    {SpvCapabilityUniformAndStorageBuffer8BitAccess,
     RMS_FEATURE(v12.uniformAndStorageBuffer8BitAccess)},
    {SpvCapabilityStoragePushConstant8, RMS_FEATURE(v12.storagePushConstant8)},
    {SpvCapabilityVariablePointersStorageBuffer, RMS_FEATURE(v11.variablePointersStorageBuffer)},
    // variablePointers may only be enabled with its storage-buffer half.
    {SpvCapabilityVariablePointers, RMS_FEATURE(v11.variablePointers),
     RMS_FEATURE(v11.variablePointersStorageBuffer)},
    // A module on the Vulkan memory model may use device scope, which
    // needs a feature of its own.
    {SpvCapabilityVulkanMemoryModel, RMS_FEATURE(v12.vulkanMemoryModel),
     RMS_FEATURE(v12.vulkanMemoryModelDeviceScope)},
    {SpvCapabilityVulkanMemoryModelDeviceScope, RMS_FEATURE(v12.vulkanMemoryModelDeviceScope),
     RMS_FEATURE(v12.vulkanMemoryModel)},
    {SpvCapabilityPhysicalStorageBufferAddresses, RMS_FEATURE(v12.bufferDeviceAddress)},
    {SpvCapabilityDotProductInputAll, RMS_FEATURE(v13.shaderIntegerDotProduct)},
    {SpvCapabilityDotProductInput4x8Bit, RMS_FEATURE(v13.shaderIntegerDotProduct)},
    {SpvCapabilityDotProductInput4x8BitPacked, RMS_FEATURE(v13.shaderIntegerDotProduct)},
    {SpvCapabilityDotProduct, RMS_FEATURE(v13.shaderIntegerDotProduct)},
    {SpvCapabilityMultiView, RMS_FEATURE(v11.multiview)},
    {SpvCapabilityDrawParameters, RMS_FEATURE(v11.shaderDrawParameters)},
    {SpvCapabilityGeometry, RMS_FEATURE(core.geometryShader)},
    {SpvCapabilityTessellation, RMS_FEATURE(core.tessellationShader)},
    {SpvCapabilityImageGatherExtended, RMS_FEATURE(core.shaderImageGatherExtended)},
    {SpvCapabilityStorageImageMultisample, RMS_FEATURE(core.shaderStorageImageMultisample)},
    {SpvCapabilityImageMSArray, RMS_FEATURE(core.shaderStorageImageMultisample)},
    {SpvCapabilityUniformBufferArrayDynamicIndexing,
     RMS_FEATURE(core.shaderUniformBufferArrayDynamicIndexing)},
    {SpvCapabilitySampledImageArrayDynamicIndexing,
     RMS_FEATURE(core.shaderSampledImageArrayDynamicIndexing)},
    {SpvCapabilityStorageBufferArrayDynamicIndexing,
     RMS_FEATURE(core.shaderStorageBufferArrayDynamicIndexing)},
    {SpvCapabilityStorageImageArrayDynamicIndexing,
     RMS_FEATURE(core.shaderStorageImageArrayDynamicIndexing)},
    {SpvCapabilityClipDistance, RMS_FEATURE(core.shaderClipDistance)},
    {SpvCapabilityCullDistance, RMS_FEATURE(core.shaderCullDistance)},
    {SpvCapabilityImageCubeArray, RMS_FEATURE(core.imageCubeArray)},
    {SpvCapabilitySampledCubeArray, RMS_FEATURE(core.imageCubeArray)},
    {SpvCapabilitySampleRateShading, RMS_FEATURE(core.sampleRateShading)},
    {SpvCapabilitySparseResidency, RMS_FEATURE(core.shaderResourceResidency)},
    {SpvCapabilityMinLod, RMS_FEATURE(core.shaderResourceMinLod)},
    {SpvCapabilityStorageImageReadWithoutFormat,
     RMS_FEATURE(core.shaderStorageImageReadWithoutFormat)},
    {SpvCapabilityStorageImageWriteWithoutFormat,
     RMS_FEATURE(core.shaderStorageImageWriteWithoutFormat)},
    {SpvCapabilityMultiViewport, RMS_FEATURE(core.multiViewport)},
    {SpvCapabilityRuntimeDescriptorArray, RMS_FEATURE(v12.runtimeDescriptorArray)},
    {SpvCapabilityInputAttachmentArrayDynamicIndexing,
     RMS_FEATURE(v12.shaderInputAttachmentArrayDynamicIndexing)},
    {SpvCapabilityUniformTexelBufferArrayDynamicIndexing,
     RMS_FEATURE(v12.shaderUniformTexelBufferArrayDynamicIndexing)},
    {SpvCapabilityStorageTexelBufferArrayDynamicIndexing,
     RMS_FEATURE(v12.shaderStorageTexelBufferArrayDynamicIndexing)},
    {SpvCapabilityUniformBufferArrayNonUniformIndexing,
     RMS_FEATURE(v12.shaderUniformBufferArrayNonUniformIndexing)},
    {SpvCapabilitySampledImageArrayNonUniformIndexing,
     RMS_FEATURE(v12.shaderSampledImageArrayNonUniformIndexing)},
    {SpvCapabilityStorageBufferArrayNonUniformIndexing,
     RMS_FEATURE(v12.shaderStorageBufferArrayNonUniformIndexing)},
    {SpvCapabilityStorageImageArrayNonUniformIndexing,
     RMS_FEATURE(v12.shaderStorageImageArrayNonUniformIndexing)},
    {SpvCapabilityInputAttachmentArrayNonUniformIndexing,
     RMS_FEATURE(v12.shaderInputAttachmentArrayNonUniformIndexing)},
    {SpvCapabilityUniformTexelBufferArrayNonUniformIndexing,
     RMS_FEATURE(v12.shaderUniformTexelBufferArrayNonUniformIndexing)},
    {SpvCapabilityStorageTexelBufferArrayNonUniformIndexing,
     RMS_FEATURE(v12.shaderStorageTexelBufferArrayNonUniformIndexing)},
    {SpvCapabilityShaderViewportIndex, RMS_FEATURE(v12.shaderOutputViewportIndex)},
    {SpvCapabilityShaderLayer, RMS_FEATURE(v12.shaderOutputLayer)},
    {SpvCapabilityDemoteToHelperInvocation, RMS_FEATURE(v13.shaderDemoteToHelperInvocation)},
};

#undef RMS_FEATURE

const std::vector<CapabilityFeature>& capability_features()
{
    // A function-local static is initialised once, even when first called from several threads,
    // and it copies the array rows in order; callers may keep the returned reference for the life
    // of the program.
    static const std::vector<CapabilityFeature> table(std::begin(kCapabilityFeatures),
                                                      std::end(kCapabilityFeatures));
    return table;
}

bool allows(const CapabilityFeature& r, Features f)
{
    // For an `either` row, one of the two features is enough. For any other row only `need` is
    // tested and `also` is ignored, although features_needed requests it too. `f` is a copy, so
    // the accessors refer to members of the copy.
    if (r.either)
        return r.need(f) || r.also(f);
    return r.need(f) != VK_FALSE;
}

ModuleUses module_uses(const std::vector<uint32_t>& words)
{
    ModuleUses u;
    std::map<uint32_t, uint32_t> width;  // numeric type (or vector of one) -> bits
    // Word 5 is the first instruction after the five-word header. Each instruction's first word
    // holds its word count in the high 16 bits and its opcode in the low 16.
    for (size_t i = 5; i < words.size();) {
        const uint32_t count = words[i] >> 16;
        const uint32_t op = words[i] & 0xffff;
        // A zero count would never advance `i`, and a count past the end would read outside the
        // vector, so the scan stops here and keeps what it has read so far.
        if (count == 0 || i + count > words.size())
            break;
        const uint32_t* w = &words[i];
        // w[1] is the first operand. For OpTypeInt and OpTypeFloat it is the result id and w[2]
        // the width; for OpTypeVector w[2] is the component type. An extension name is a
        // nul-terminated string padded to whole words, and c_str() cuts the 4*(count-1) bytes at
        // the first nul: a 20-character name stored in six words (count 7) comes back as its 20
        // characters. An OpVariable with at least five words has an initialiser after its storage
        // class in w[3].
        if (op == SpvOpCapability && count >= 2)
            u.caps.push_back(w[1]);
        else if (op == SpvOpExtension && count >= 2)
            u.extensions.push_back(
                std::string(reinterpret_cast<const char*>(w + 1), 4 * (count - 1)).c_str());
        else if ((op == SpvOpTypeInt || op == SpvOpTypeFloat) && count >= 3)
            width[w[1]] = w[2];
        else if (op == SpvOpTypeVector && count >= 3 && width.count(w[2]))
            width[w[1]] = width[w[2]];
        else if (op == SpvOpExecutionModeId && count >= 3 && w[2] == SpvExecutionModeLocalSizeId)
            u.local_size_id = true;
        else if (op == SpvOpVariable && count >= 5 && w[3] == SpvStorageClassWorkgroup)
            u.zero_init_workgroup = true;
        else if (((op >= SpvOpGroupNonUniformElect && op <= SpvOpGroupNonUniformQuadSwap) ||
                  op == SpvOpGroupNonUniformRotateKHR) &&
                 count >= 2) {
            // Booleans and 32-bit results are what the core allows.
            auto it = width.find(w[1]);
            // w[1] of a subgroup operation is its result type. Types missing from `width`, such as
            // booleans, and 32-bit types leave the flag unset; a 16-bit float or a vector of
            // 64-bit ints sets it.
            if (it != width.end() && it->second != 32)
                u.subgroup_extended_types = true;
        }
        i += count;
    }
    return u;
}

Features features_needed(const std::vector<uint32_t>& words)
{
    Features f;
    const ModuleUses u = module_uses(words);
    // Every row is searched for each declared capability, and a capability that no row names, such
    // as Shader, adds nothing. A row with `also` requests both features, so the 64-bit atomics row
    // asks for its buffer and workgroup features together.
    for (uint32_t cap : u.caps)
        for (const CapabilityFeature& r : capability_features())
            if (r.cap == cap) {
                r.need(f) = VK_TRUE;
                if (r.also)
                    r.also(f) = VK_TRUE;
            }
    if (u.zero_init_workgroup)
        f.v13.shaderZeroInitializeWorkgroupMemory = VK_TRUE;
    if (u.subgroup_extended_types)
        f.v12.shaderSubgroupExtendedTypes = VK_TRUE;
    // validate_spirv accepts LocalSizeId only when maintenance4 is set, so this need matches what
    // the validator is told.
    if (u.local_size_id)
        f.v13.maintenance4 = VK_TRUE;
    return f;
}

// The offsets mark where each structure's feature members start. The 1.1, 1.2 and 1.3 structures
// begin with sType and pNext, which these offsets skip, while VkPhysicalDeviceFeatures has
// neither, hence 0. `more` is passed to or_and as both of its source arguments.
void add_needs(Features& into, const Features& more)
{
    or_and(into.core, more.core, more.core, 0);
    or_and(into.v11, more.v11, more.v11,
           offsetof(VkPhysicalDeviceVulkan11Features, storageBuffer16BitAccess));
    or_and(into.v12, more.v12, more.v12,
           offsetof(VkPhysicalDeviceVulkan12Features, samplerMirrorClampToEdge));
    or_and(into.v13, more.v13, more.v13,
           offsetof(VkPhysicalDeviceVulkan13Features, robustImageAccess));
}

}  // namespace shaders
