// Unit tests of the shader checks' feature rules: check_stage on the
// software device's context with one enabled feature taken away, as on a
// device that lacks it (the end-to-end tests cannot show these, since
// llvmpipe has every feature the test shaders need), and the features a
// module asks the device for.
#include "config/run_config.h"
#include "shaders/shader_check.h"
#include "shaders/shader_features.h"
#include "shaders/spirv_validate.h"
#include "vulkan/spirv_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace config;
using namespace gpu;
using namespace shaders;

namespace {

const Ctx& software_ctx()
{
    static const Ctx c = *make_ctx();
    return c;
}

// features.comp as a stage: it binds two buffers and pushes one word.
Stage features_stage()
{
    Stage st;
    st.spv = "features.spv";
    st.code = *load_spirv(std::string(CB_SHADER_DIR) + "/features.spv");
    st.binds = {"h", "o"};
    st.push = {3};
    return st;
}

// The refusal line, "" when the stage may run; the checks print nothing
// themselves.
std::string refusal(const Ctx& c, const Stage& st)
{
    ::testing::internal::CaptureStderr();
    const StageVerdict v = check_stage(c, st, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    return v.refusal;
}

TEST(CapabilityFeatures, AllEnabledPasses)
{
    EXPECT_EQ(refusal(software_ctx(), features_stage()), "");
}

TEST(CapabilityFeatures, MissingFeatureNamesItsCapability)
{
    struct Case {
        std::string capability;
        std::function<void(Features&)> take_away;
    };
    const std::vector<Case> cases = {
        {"Int64", [](Features& f) { f.core.shaderInt64 = VK_FALSE; }},
        {"Int16", [](Features& f) { f.core.shaderInt16 = VK_FALSE; }},
        {"Int8", [](Features& f) { f.v12.shaderInt8 = VK_FALSE; }},
        {"Float16", [](Features& f) { f.v12.shaderFloat16 = VK_FALSE; }},
        {"StorageBuffer16BitAccess",
         [](Features& f) { f.v11.storageBuffer16BitAccess = VK_FALSE; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.capability);
        Ctx c = software_ctx();
        k.take_away(c.features);
        EXPECT_EQ(refusal(c, features_stage()), "stage 1 (features.spv): capability " +
                                                    k.capability +
                                                    " is not supported by the device");
    }
}

// Features the module does not use change nothing.
TEST(CapabilityFeatures, UnrelatedFeatureIgnored)
{
    Ctx c = software_ctx();
    c.features.v12.storageBuffer8BitAccess = VK_FALSE;
    c.features.v13.computeFullSubgroups = VK_FALSE;
    EXPECT_EQ(refusal(c, features_stage()), "");
}

// The stage's index and path start the line, the path shown printable.
TEST(CapabilityFeatures, LineNamesStage)
{
    Ctx c = software_ctx();
    c.features.core.shaderInt64 = VK_FALSE;
    Stage st = features_stage();
    st.spv = "dir/k\x1b.spv";
    EXPECT_EQ(check_stage(c, st, 6).refusal,
              "stage 7 (dir/k\\x1b.spv): capability Int64 is not supported by the device");
}

Stage stage_of(const std::string& name, std::vector<std::string> binds = {"o"},
               std::vector<uint32_t> push = {0})
{
    Stage st;
    st.spv = name + ".spv";
    st.code = *load_spirv(std::string(CB_SHADER_DIR) + "/" + name + ".spv");
    st.binds = std::move(binds);
    st.push = std::move(push);
    return st;
}

// Features beyond the fixed set that a module asks for, each read from what
// the shader declares or does; mark1 asks for none, so a run of it creates
// the device exactly as before.
TEST(FeaturesNeeded, FromCapabilitiesAndUses)
{
    using Ref = VkBool32& (*)(Features&);
    struct Case {
        std::string shader;
        std::vector<Ref> wanted;
    };
    const std::vector<Case> cases = {
        {"mark1", {}},
        {"float64", {[](Features& f) -> VkBool32& { return f.core.shaderFloat64; }}},
        // Widened on load, so no Int16 or Int8 arithmetic.
        {"push16", {[](Features& f) -> VkBool32& { return f.v11.storagePushConstant16; }}},
        {"push8", {[](Features& f) -> VkBool32& { return f.v12.storagePushConstant8; }}},
        // The memory model brings its device scope along.
        {"memory_model",
         {[](Features& f) -> VkBool32& { return f.v12.vulkanMemoryModel; },
          [](Features& f) -> VkBool32& { return f.v12.vulkanMemoryModelDeviceScope; }}},
        {"address",
         {[](Features& f) -> VkBool32& { return f.v12.bufferDeviceAddress; },
          [](Features& f) -> VkBool32& { return f.core.shaderInt64; }}},
        {"atomic64",
         {[](Features& f) -> VkBool32& { return f.v12.shaderBufferInt64Atomics; },
          [](Features& f) -> VkBool32& { return f.v12.shaderSharedInt64Atomics; },
          [](Features& f) -> VkBool32& { return f.core.shaderInt64; }}},
        {"zero_init",
         {[](Features& f) -> VkBool32& { return f.v13.shaderZeroInitializeWorkgroupMemory; }}},
        {"local_size_id", {[](Features& f) -> VkBool32& { return f.v13.maintenance4; }}},
        {"subgroup_f16",
         {[](Features& f) -> VkBool32& { return f.v12.shaderSubgroupExtendedTypes; },
          [](Features& f) -> VkBool32& { return f.v12.shaderFloat16; }}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shader);
        Features got = features_needed(stage_of(k.shader).code);
        // Each wanted member is set; clearing them leaves nothing set.
        for (Ref r : k.wanted) {
            EXPECT_EQ(r(got), VK_TRUE);
            r(got) = VK_FALSE;
        }
        Features none;
        EXPECT_EQ(std::memcmp(&got.core, &none.core, sizeof none.core), 0);
        for (VkBool32* b = &got.v11.storageBuffer16BitAccess; b <= &got.v11.shaderDrawParameters;
             ++b)
            EXPECT_FALSE(*b);
        for (VkBool32* b = &got.v12.samplerMirrorClampToEdge;
             b <= &got.v12.subgroupBroadcastDynamicId; ++b)
            EXPECT_FALSE(*b);
        for (VkBool32* b = &got.v13.robustImageAccess; b <= &got.v13.maintenance4; ++b)
            EXPECT_FALSE(*b);
    }
}

// What the device is created with: the fixed set where supported, plus
// the further features asked for where supported; nothing else.
TEST(FeaturesNeeded, EnabledOnlyWhereSupported)
{
    Features have;
    have.core.shaderInt64 = VK_TRUE;
    have.core.shaderFloat64 = VK_TRUE;
    have.core.geometryShader = VK_TRUE;  // supported, never asked for
    have.v12.vulkanMemoryModel = VK_TRUE;
    have.v13.computeFullSubgroups = VK_TRUE;
    Features extra;
    extra.core.shaderFloat64 = VK_TRUE;
    extra.v12.vulkanMemoryModel = VK_TRUE;
    extra.v12.storagePushConstant8 = VK_TRUE;  // asked for, not supported
    extra.v13.shaderZeroInitializeWorkgroupMemory = VK_TRUE;
    const Features on = features_to_enable(have, extra);
    EXPECT_TRUE(on.core.shaderInt64);
    EXPECT_TRUE(on.core.shaderFloat64);
    EXPECT_FALSE(on.core.geometryShader);
    EXPECT_FALSE(on.core.shaderInt16);  // in the fixed set, not supported
    EXPECT_TRUE(on.v12.vulkanMemoryModel);
    EXPECT_FALSE(on.v12.storagePushConstant8);
    EXPECT_FALSE(on.v13.shaderZeroInitializeWorkgroupMemory);
    EXPECT_TRUE(on.v13.computeFullSubgroups);
    // Asking for nothing is the fixed set alone.
    const Features fixed = features_to_enable(have, Features{});
    EXPECT_FALSE(fixed.core.shaderFloat64);
    EXPECT_FALSE(fixed.v12.vulkanMemoryModel);
    EXPECT_TRUE(fixed.core.shaderInt64);
}

// A feature the device lacks is a refusal that says so.
TEST(FeaturesNeeded, MissingFeatureRefused)
{
    struct Case {
        std::string shader;
        std::vector<uint32_t> push;
        std::function<void(Features&)> take_away;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"push8",
         {0},
         [](Features& f) { f.v12.storagePushConstant8 = VK_FALSE; },
         "capability StoragePushConstant8 is not supported by the device"},
        {"push16",
         {0},
         [](Features& f) { f.v11.storagePushConstant16 = VK_FALSE; },
         "capability StoragePushConstant16 is not supported by the device"},
        {"memory_model",
         {0},
         [](Features& f) { f.v12.vulkanMemoryModel = VK_FALSE; },
         "capability VulkanMemoryModel is not supported by the device"},
        {"address",
         {0, 0},
         [](Features& f) { f.v12.bufferDeviceAddress = VK_FALSE; },
         "capability PhysicalStorageBufferAddresses is not supported by the device"},
        {"float64",
         {0},
         [](Features& f) { f.core.shaderFloat64 = VK_FALSE; },
         "capability Float64 is not supported by the device"},
        {"atomic64",
         {0},
         [](Features& f) {
             f.v12.shaderBufferInt64Atomics = f.v12.shaderSharedInt64Atomics = VK_FALSE;
         },
         "capability Int64Atomics is not supported by the device"},
        {"zero_init",
         {0},
         [](Features& f) { f.v13.shaderZeroInitializeWorkgroupMemory = VK_FALSE; },
         "initialises workgroup memory, which needs shaderZeroInitializeWorkgroupMemory, not "
         "supported by the device"},
        {"local_size_id",
         {0},
         [](Features& f) { f.v13.maintenance4 = VK_FALSE; },
         "execution mode LocalSizeId needs the maintenance4 feature, not supported by the device "
         "(compile for vulkan1.2)"},
        {"subgroup_f16",
         {0},
         [](Features& f) { f.v12.shaderSubgroupExtendedTypes = VK_FALSE; },
         "uses subgroup operations on 8-, 16- or 64-bit types, which need "
         "shaderSubgroupExtendedTypes, not "
         "supported by the device"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shader);
        Stage st = stage_of(k.shader, {"o"}, k.push);
        Ctx c = software_ctx();
        // The software device as a run of this module creates it.
        c.features = features_to_enable(supported_features(c.pd), features_needed(st.code));
        EXPECT_EQ(refusal(c, st), "");
        k.take_away(c.features);
        EXPECT_EQ(refusal(c, st), "stage 1 (" + k.shader + ".spv): " + k.err);
    }
}

// A block larger than its buffer is no refusal: the verdict carries one
// warning line for the program to print, and the checks print nothing.
TEST(StageVerdict, UndersizedBlockWarns)
{
    struct Case {
        std::string shader;
        std::vector<uint32_t> spec;
        uint64_t bound;
        std::string warning;  // "" for none
    };
    const std::string tail = "; robust access drops what lies past the end";
    const std::vector<Case> cases = {
        // uint v[12]: 48 bytes.
        {"fixed12",
         {},
         16,
         "stage 1 (fixed12.spv): warning: binding 0 is accessed up to byte 48 but its buffer o has "
         "16" +
             tail},
        {"fixed12", {}, 48, ""},
        {"fixed12", {}, 64, ""},
        // uint v[N], N = 4 unless specialised.
        {"fixed_n",
         {},
         8,
         "stage 1 (fixed_n.spv): warning: binding 0 is accessed up to byte 16 but its buffer o has "
         "8" +
             tail},
        {"fixed_n",
         {20},
         48,
         "stage 1 (fixed_n.spv): warning: binding 0 is accessed up to byte 80 but its buffer o has "
         "48" +
             tail},
        {"fixed_n", {20}, 80, ""},
        // 32-byte blocks whose last 4 bytes are padding: 28 is enough.
        {"store_mat", {}, 28, ""},
        {"store_vec3s", {}, 28, ""},
        {"store_vec3s",
         {},
         24,
         "stage 1 (store_vec3s.spv): warning: binding 0 is accessed up to byte 28 but its buffer o "
         "has 24" +
             tail},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shader + " " + std::to_string(k.bound));
        Stage st = stage_of(k.shader, {"o"}, {});
        st.spec = k.spec;
        ::testing::internal::CaptureStderr();
        const StageVerdict v = check_stage(software_ctx(), st, 0, {k.bound});
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(v.refusal, "");
        EXPECT_EQ(v.warnings, k.warning.empty() ? std::vector<std::string>{}
                                                : std::vector<std::string>{k.warning});
    }
}

// Capabilities by name, from SPIR-V's own table; a number no table knows
// stays a number.
TEST(CapabilityName, FromTheGrammar)
{
    const std::vector<std::pair<uint32_t, std::string>> cases = {
        {1, "Shader"},
        {9, "Float16"},
        {11, "Int64"},
        {6033, "AtomicFloat32AddEXT"},
        {5345, "VulkanMemoryModel"},
        {4437, "DeviceGroup"},
        {999999, "999999"},
    };
    for (const auto& [cap, name] : cases)
        EXPECT_EQ(capability_name(cap), name) << cap;
}

}  // namespace
