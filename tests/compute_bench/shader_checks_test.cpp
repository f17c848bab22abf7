// End-to-end tests of compute_bench. Shader checks, push extents, device
// features and undersized buffers.

#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Shader checks: a module that does not fit its stage's config or the device
// is refused before any buffer is made, in one line naming the stage. Each
// case is one the validation layer reports as invalid usage: under
// --validation-layer the build without the checks runs it too, and the
// layer's log must name the VUID, while the checked run leaves the log empty.

struct ShaderCheckCase {
    std::string name;
    std::string config;  // placeholders allowed; k.spv is the case's own module when given
    std::string err;     // after the device line
    std::string vuid;    // what the layer reports without the check
    std::string module;  // bytes written as k.spv, when not empty
};

std::string num(uint64_t v)
{
    return std::to_string(v);
}

// The words of a module, and back.
std::vector<uint32_t> to_words(const std::string& bytes)
{
    std::vector<uint32_t> w(bytes.size() / 4);
    std::memcpy(w.data(), bytes.data(), w.size() * 4);
    return w;
}

std::string to_bytes(const std::vector<uint32_t>& w)
{
    return std::string(reinterpret_cast<const char*>(w.data()), w.size() * 4);
}

// A module with one more capability and the extension that brings it,
// placed after its own capabilities, as a compiler would put them.
std::string with_capability(const std::string& bytes, uint32_t cap, const std::string& ext)
{
    std::vector<uint32_t> w = to_words(bytes);
    size_t at = 5;
    while (at < w.size() && (w[at] & 0xffff) == 17)  // OpCapability
        at += w[at] >> 16;
    std::vector<uint32_t> name((ext.size() + 4) / 4, 0);  // NUL-terminated, padded
    std::memcpy(name.data(), ext.data(), ext.size());
    std::vector<uint32_t> add = {(2u << 16) | 17, cap,
                                 static_cast<uint32_t>(name.size() + 1) << 16 | 10};
    add.insert(add.end(), name.begin(), name.end());
    w.insert(w.begin() + static_cast<long>(at), add.begin(), add.end());
    return to_bytes(w);
}

// mark1 with its LocalSize x made `x`, and without the WorkgroupSize
// built-in that the compiler adds (which would win over the mode); "" when
// the module lacks either.
std::string with_local_size_x(const std::string& bytes, uint32_t x)
{
    std::vector<uint32_t> w = to_words(bytes);
    bool mode = false, builtin = false;
    for (size_t i = 5; i < w.size() && (w[i] >> 16) != 0;) {
        const uint32_t op = w[i] & 0xffff, count = w[i] >> 16;
        if (op == 16 && w[i + 2] == 17) {  // OpExecutionMode %main LocalSize x y z
            w[i + 3] = x;
            mode = true;
        }
        if (op == 71 && count == 4 && w[i + 2] == 11 &&
            w[i + 3] == 25) {  // OpDecorate %id BuiltIn WorkgroupSize
            w.erase(w.begin() + static_cast<long>(i), w.begin() + static_cast<long>(i) + 4);
            builtin = true;
            continue;
        }
        i += count;
    }
    return mode && builtin ? to_bytes(w) : "";
}

// mark1 with the addressing model of OpMemoryModel made Physical64, which
// needs a capability the module does not declare.
std::string with_physical_addressing(const std::string& bytes)
{
    std::vector<uint32_t> w = to_words(bytes);
    for (size_t i = 5; i < w.size() && (w[i] >> 16) != 0; i += w[i] >> 16)
        if ((w[i] & 0xffff) == 14) {  // OpMemoryModel
            w[i + 1] = 2;
            return to_bytes(w);
        }
    return "";
}

std::vector<ShaderCheckCase> shader_check_cases(const Limits& l)
{
    std::vector<ShaderCheckCase> cases;
    const std::string mark1 = read_bytes(shader("mark1"));
    std::string renamed = mark1;
    renamed.replace(renamed.find(std::string("main\0", 5)), 4, "mian");
    const std::string one_buffer =
        "buffer o 16 zero\nstage k.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n";
    const std::string at = "stage 1 (@SHADERS@/";

    // 1. The validator's verdict for the Vulkan environment.
    cases.push_back({"InvalidModule", one_buffer,
                     "stage 1 (k.spv): invalid SPIR-V: Operand 1 of MemoryModel requires one of "
                     "these capabilities: "
                     "Addresses OpMemoryModel Physical64 GLSL450\n",
                     "UNASSIGNED-CoreValidation-Shader-InconsistentSpirv",
                     with_physical_addressing(mark1)});
    // 2. No compute entry point named main.
    cases.push_back({"NoMainEntryPoint", one_buffer,
                     "stage 1 (k.spv): no compute entry point named main; the module has mian\n",
                     "VUID-VkPipelineShaderStageCreateInfo-pName-00707", renamed});
    // 3. Descriptors: a binding past the bound buffers, a set other than 0,
    // a kind other than a storage buffer.
    cases.push_back({"BindingWithoutBuffer",
                     "buffer a 16 zero\nbuffer b 16 zero\nstage @SHADERS@/mark3.spv 0 0\nbind a "
                     "b\ndispatch 1 1 1\n",
                     at + "mark3.spv): uses set 0 binding 2 but the stage binds 2 buffers\n",
                     "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
    cases.push_back({"NoBindLine",
                     "buffer a 16 zero\nstage @SHADERS@/mark1.spv 0 0\ndispatch 1 1 1\ndump a\n",
                     at + "mark1.spv): uses set 0 binding 0 but the stage binds 0 buffers\n",
                     "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
    cases.push_back(
        {"DescriptorInSet1",
         "buffer a 16 zero\nstage @SHADERS@/set1.spv 0 0\nbind a\ndispatch 1 1 1\n",
         at + "set1.spv): uses a descriptor at set 1 binding 0; bound buffers are in set 0\n",
         "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
    cases.push_back(
        {"UniformBuffer",
         "buffer a 16 zero\nstage @SHADERS@/uniform.spv 0 0\nbind a a\ndispatch 1 1 1\n",
         at + "uniform.spv): uses a uniform buffer at set 0 binding 0; only storage buffers can be "
              "bound\n",
         "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
    cases.push_back({"ArrayOfBuffers",
                     "buffer a 16 zero\nbuffer b 16 zero\nstage @SHADERS@/array2.spv 0 0\nbind a "
                     "b\ndispatch 1 1 1\n",
                     at + "array2.spv): uses an array of 2 storage buffers at set 0 binding 0; one "
                          "buffer is bound per "
                          "binding\n",
                     "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
    // 4. Push constants read past the pushed words.
    cases.push_back(
        {"PushBlockPastPushedWords",
         "buffer o 16 zero\nstage @SHADERS@/push_overrun.spv 0 0\npush 1\nbind o\ndispatch 1 1 1\n",
         at + "push_overrun.spv): the push-constant block is read up to byte 8 but the stage "
              "pushes 4 bytes\n",
         "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
    cases.push_back({"PushBlockWithoutPushLine",
                     "buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\nbind o\ndispatch 1 1 1\n",
                     at + "push3.spv): the push-constant block is read up to byte 12 but the stage "
                          "pushes 4 bytes\n",
                     "VUID-VkComputePipelineCreateInfo-layout-00703", ""});
    // 5. The specialised workgroup size against the device.
    auto wg = [&](const std::string& flags, uint64_t x, uint64_t y, uint64_t z) {
        return "buffer o 16 zero\nstage @SHADERS@/wg_spec.spv " + flags + "\nspec " + num(x) + " " +
               num(y) + " " + num(z) + "\nbind o\ndispatch 1 1 1\n";
    };
    const char* vuid_axis[3] = {"VUID-RuntimeSpirv-x-06429", "VUID-RuntimeSpirv-y-06430",
                                "VUID-RuntimeSpirv-z-06431"};
    for (int d = 0; d < 3; ++d) {
        uint64_t s[3] = {1, 1, 1};
        s[d] = uint64_t{l.wg_size[d]} + 1;
        cases.push_back({std::string("WorkgroupSize") + "XYZ"[d], wg("0 0", s[0], s[1], s[2]),
                         at + "wg_spec.spv): workgroup size " + num(s[0]) + " " + num(s[1]) + " " +
                             num(s[2]) + ": " + "xyz"[d] +
                             " exceeds the device's maxComputeWorkGroupSize of " +
                             num(l.wg_size[d]) + "\n",
                         vuid_axis[d], ""});
    }
    {
        const uint64_t x = std::min(l.wg_size[0], l.wg_invocations), y = l.wg_invocations / x + 1;
        cases.push_back({"WorkgroupInvocations", wg("0 0", x, y, 1),
                         at + "wg_spec.spv): workgroup size " + num(x) + " " + num(y) +
                             " 1 makes " + num(x * y) +
                             " invocations, past the device's maxComputeWorkGroupInvocations of " +
                             num(l.wg_invocations) + "\n",
                         "VUID-RuntimeSpirv-x-06432", ""});
    }
    const uint64_t sg = l.max_subgroup, odd = sg + sg / 2;
    cases.push_back({"FullSubgroupsPartial", wg("1 0", odd, 1, 1),
                     at + "wg_spec.spv): workgroup size " + num(odd) +
                         " 1 1: x is not a multiple of the device's " + "maxSubgroupSize " +
                         num(sg) + ", as full subgroups require\n",
                     "VUID-VkPipelineShaderStageCreateInfo-flags-02759", ""});
    cases.push_back({"FullSubgroupsPartialRequiredSize", wg("1 " + num(sg), odd, 1, 1),
                     at + "wg_spec.spv): workgroup size " + num(odd) +
                         " 1 1: x is not a multiple of the required " + "subgroup size " + num(sg) +
                         ", as full subgroups require\n",
                     "VUID-VkPipelineShaderStageCreateInfo-pNext-02757", ""});
    {
        const uint64_t most = sg * l.wg_subgroups, x = most + sg;
        cases.push_back({"TooManyRequiredSubgroups", wg("0 " + num(sg), x, 1, 1),
                         at + "wg_spec.spv): workgroup size " + num(x) + " 1 1 makes " + num(x) +
                             " invocations, past " + num(most) + " (required subgroup size " +
                             num(sg) + " times the device's " + "maxComputeWorkgroupSubgroups of " +
                             num(l.wg_subgroups) + ")\n",
                         "VUID-VkPipelineShaderStageCreateInfo-pNext-02756", ""});
    }
    // A workgroup of no invocations, through a specialisation constant or
    // as written. The layer has no rule for it (vuid empty); llvmpipe runs
    // some invocations anyway.
    cases.push_back({"WorkgroupSizeZeroSpec", wg("0 0", 4, 0, 1),
                     at + "wg_spec.spv): workgroup size 4 0 1: y is 0\n", "", ""});
    cases.push_back({"WorkgroupSizeZeroLiteral", one_buffer,
                     "stage 1 (k.spv): workgroup size 0 1 1: x is 0\n", "",
                     with_local_size_x(mark1, 0)});
    // 6. Capabilities and modes the device does not support, or that need
    // what compute_bench does not enable: named, never numbered.
    cases.push_back(
        {"ClusteredSubgroupOps",
         "buffer o 16 zero\nstage @SHADERS@/clustered.spv 0 0\nbind o\ndispatch 1 1 1\n",
         at +
             "clustered.spv): capability GroupNonUniformClustered is not supported by the device\n",
         "VUID-VkShaderModuleCreateInfo-pCode-01091", ""});
    cases.push_back(
        {"FloatAtomics",
         "buffer o 16 zero\nstage @SHADERS@/atomic_float.spv 0 0\nbind o\ndispatch 1 1 1\n",
         at + "atomic_float.spv): capability AtomicFloat32AddEXT is not supported on the device as "
              "created\n",
         "VUID-VkShaderModuleCreateInfo-pCode-01091", ""});
    // A capability newer than the validator (6912 comes with
    // SPV_VALVE_mixed_float_dot_product, which llvmpipe lacks): the device
    // is named as the reason, not the module.
    cases.push_back({"CapabilityUnknownToValidator", one_buffer,
                     "stage 1 (k.spv): capability 6912 (extension "
                     "SPV_VALVE_mixed_float_dot_product) is not supported by the device\n",
                     "", with_capability(mark1, 6912, "SPV_VALVE_mixed_float_dot_product")});
    // 7. Workgroup memory sized by a specialisation constant.
    const uint64_t words = l.shared_bytes / 4 + 1;
    cases.push_back({"WorkgroupMemory",
                     "buffer o 16 zero\nstage @SHADERS@/shared_n.spv 0 0\nspec " + num(words) +
                         "\nbind o\ndispatch 1 1 1\n",
                     at + "shared_n.spv): uses " + num(4 * words) +
                         " bytes of workgroup memory, past the device's " +
                         "maxComputeSharedMemorySize of " + num(l.shared_bytes) + "\n",
                     "VUID-RuntimeSpirv-Workgroup-06530", ""});
    return cases;
}

TEST(ShaderCheck, RefusedBeforeAnyBuffer)
{
    const Limits l = llvmpipe_limits();
    ASSERT_GT(l.max_subgroup, 0u) << "no llvmpipe device to read limits from";
    for (const ShaderCheckCase& k : shader_check_cases(l)) {
        SCOPED_TRACE(k.name);
        CaseDir c;
        if (!k.module.empty())
            c.write("k.spv", k.module);
        ASSERT_TRUE(k.module.empty() == (k.config.find("k.spv") == std::string::npos))
            << "case lacks its module";
        // A buffer with a bad initialiser comes first in the config: refused
        // before buffers are made, the stage's line is the only one.
        expect_run_error(c.run_config("buffer first 16 Zero\n" + k.config), c.subst(k.err));
        if (!g_validation || k.vuid.empty())
            continue;
        CaseDir u;
        if (!k.module.empty())
            u.write("k.spv", k.module);
        u.program = kUnchecked;
        u.layer_may_report = true;
        Result r = u.run_config(k.config);
        EXPECT_NE(r.validation.find(k.vuid), std::string::npos)
            << "the layer did not report " << k.vuid << " without the check\n"
            << r.validation << show(r);
    }
}

// At the limits the checks leave, the stages run and do what the device
// was asked.
TEST(ShaderCheck, AtTheLimitsRuns)
{
    const Limits l = llvmpipe_limits();
    ASSERT_GT(l.max_subgroup, 0u) << "no llvmpipe device to read limits from";
    const uint32_t sg = l.max_subgroup, full = sg * l.wg_subgroups;
    const uint32_t x = std::min(l.wg_size[0], l.wg_invocations);
    auto wg = [](const std::string& flags, uint32_t wx, uint32_t wy) {
        return "buffer o 16 zero\nstage @SHADERS@/wg_spec.spv " + flags + "\nspec " + num(wx) +
               " " + num(wy) + "\nbind o\ndispatch 1 1 1\ndump o\n";
    };
    struct Case {
        std::string name, config, out;
    };
    const std::vector<Case> cases = {
        // word 0: x size, word 1: invocations that ran
        {"WorkgroupSizeAtLimit", wg("0 0", x, l.wg_invocations / x),
         line("o", {x, l.wg_invocations, 0, 0})},
        {"FullSubgroups", wg("1 0", 2 * sg, 1), line("o", {2 * sg, 2 * sg, 0, 0})},
        {"RequiredSizeAtMostSubgroups", wg("1 " + num(sg), full, 1), line("o", {full, full, 0, 0})},
        // Spec values past the shader's constants are ignored.
        {"DefaultsWithoutSpec",
         "buffer o 16 zero\nstage @SHADERS@/wg_spec.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
         line("o", {1, 1, 0, 0})},
        // All of the workgroup memory: word 0 sums N ones.
        {"WorkgroupMemoryAtLimit",
         "buffer o 16 zero\nstage @SHADERS@/shared_n.spv 0 0\nspec " + num(l.shared_bytes / 4) +
             "\nbind o\ndispatch 1 1 1\ndump o\n",
         line("o", {l.shared_bytes / 4, 0, 0, 0})},
        // Both push words pushed: word 0 = a + b.
        {"PushBlockCovered",
         "buffer o 16 zero\nstage @SHADERS@/push_overrun.spv 0 0\npush 1 2\nbind o\ndispatch 1 1 "
         "1\ndump o\n",
         line("o", {3, 0, 0, 0})},
        // More buffers bound than the shader uses.
        {"ExtraBoundBuffers",
         "buffer o 16 zero\nbuffer p 16 zero\nstage @SHADERS@/mark1.spv 0 0\nbind o p p\ndispatch "
         "1 1 1\ndump o\n",
         line("o", {0xb0, 0, 0, 0})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CaseDir c;
        expect_ok(c.run_config(k.config), k.out);
    }
}

// A module valid as written can be invalid once the config's constants
// are applied: spec_array's array of N / 4 words has no element for N < 4.
// The validator's own words follow the prefix.
TEST(ShaderCheck, InvalidOnceSpecialised)
{
    const std::string config = "buffer o 16 zero\nstage @SHADERS@/spec_array.spv 0 0\n%s\nbind "
                               "o\ndispatch 1 1 1\ndump o\n";
    auto with = [&](const std::string& spec) {
        std::string c = config;
        c.replace(c.find("%s"), 2, spec);
        return c;
    };
    for (const char* spec : {"spec 2", "spec 3", "spec 0"}) {
        SCOPED_TRACE(spec);
        CaseDir c;
        Result r = c.run_config(with(spec));
        EXPECT_EQ(r.status, 1) << show(r);
        EXPECT_EQ(r.out, "") << show(r);
        expect_device_line(r);
        const std::string rest = split_device_line(r.err).rest;
        const std::string prefix = c.subst("stage 1 (@SHADERS@/spec_array.spv): invalid SPIR-V "
                                           "once its specialisation constants are applied: ");
        EXPECT_EQ(rest.compare(0, prefix.size(), prefix), 0) << show(r);
        EXPECT_NE(rest.find("OpTypeArray"), std::string::npos) << show(r);
        EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), 1) << show(r);
        if (!g_validation)
            continue;
        CaseDir u;
        u.program = kUnchecked;
        u.layer_may_report = true;  // llvmpipe may crash on it after the report
        Result ur = u.run_config(with(spec));
        EXPECT_NE(
            ur.validation.find("VUID-VkPipelineShaderStageCreateInfo-pSpecializationInfo-06719"),
            std::string::npos)
            << ur.validation << show(ur);
    }
    // word 0 = 5 + N / 4
    const std::vector<std::pair<std::string, uint32_t>> valid = {
        {"", 7}, {"spec 4", 6}, {"spec 7", 6}, {"spec 400", 105}};
    for (const auto& [spec, word] : valid) {
        SCOPED_TRACE(spec);
        CaseDir c;
        expect_ok(c.run_config(with(spec)), line("o", {word, 0, 0, 0}));
    }
}

// ---------------------------------------------------------------------------
// Push blocks end at the last byte their members cover: a matrix at its
// last column (row when row-major), an array at its last element, a struct
// at its last member, not at a padded size. Exactly that many words run;
// one word fewer is refused. (The layer only checks where each member
// starts, so it says nothing about the shorter push; those bytes are read
// all the same.)

std::string hex_words(const std::vector<uint32_t>& words)
{
    std::string s;
    char buf[16];
    for (uint32_t w : words) {
        std::snprintf(buf, sizeof buf, " %x", w);
        s += buf;
    }
    return s;
}

TEST(PushExtent, LastByteRead)
{
    struct Case {
        std::string shader;
        std::vector<uint32_t> push;  // exactly up to the last byte read
        std::string out;
        std::string words = "";  // the push line's words when not push's hex words
        std::string init = "zero";
    };
    const uint32_t f1 = 0x3f800000, f2 = 0x40000000, f3 = 0x40400000;  // 1.0, 2.0, 3.0
    const uint32_t f4 = 0x40800000, f5 = 0x40a00000, f6 = 0x40c00000;  // 4.0, 5.0, 6.0
    const std::string six = line("o", {1, 2, 3, 4, 5, 6, 0, 0});
    const std::vector<Case> cases = {
        // mat2x3, column-major, columns 16 bytes apart: 16 + 12 = 28 bytes
        {"push_mat", {f1, f2, f3, 0, f4, f5, f6}, six},
        // std140 row-major mat2x3, three rows of two, 16 bytes apart: 32 + 8 = 40
        {"push_mat_rows", {f1, f4, 0, 0, f2, f5, 0, 0, f3, f6}, six},
        // uvec3 a[2], stride 16: 16 + 12 = 28
        {"push_array", {1, 2, 3, 0, 4, 5, 6}, six},
        // S s[2], S = {uint x; uvec3 v at 16}, stride 32: 32 + 16 + 12 = 60
        {"push_struct",
         {1, 0, 0, 0, 2, 3, 4, 0, 5, 0, 0, 0, 6, 7, 8},
         line("o", {1, 2, 3, 4, 5, 6, 7, 8})},
        // a buffer reference is an 8-byte address, not the 4-byte block it
        // points to; o's own word 1, copied into word 0
        {"address", {0, 0}, line("o", {2, 2, 3, 4, 5, 6, 7, 8}), " addr:o+4", "series:u32:1:1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.shader);
        const std::string head =
            "buffer o 32 " + k.init + "\nstage @SHADERS@/" + k.shader + ".spv 0 0\nbind o\n";
        CaseDir c;
        const std::string words = k.words.empty() ? hex_words(k.push) : k.words;
        expect_ok(c.run_config(head + "push" + words + "\ndispatch 1 1 1\ndump o\n"), k.out);
        std::vector<uint32_t> shorter(k.push.begin(), k.push.end() - 1);
        expect_run_error(
            c.run_config(head + "push" + hex_words(shorter) + "\ndispatch 1 1 1\ndump o\n"),
            c.subst("stage 1 (@SHADERS@/" + k.shader +
                    ".spv): the push-constant block is read up to byte " + num(4 * k.push.size()) +
                    " but the stage pushes " + num(4 * shorter.size()) + " bytes\n"));
    }
}

// ---------------------------------------------------------------------------
// Modules that need a feature outside the fixed set run on a device that
// has it: the device is created with it, and the layer stays silent.

TEST(DeviceFeatures, EnabledWhenSupported)
{
    struct Case {
        std::string shader, push, out;
    };
    const std::vector<Case> cases = {
        {"float64", "2", line("o", {3, 0, 0, 0})},         // 2 * 1.5 in double
        {"push8", "04030201", line("o", {10, 0, 0, 0})},   // 1 + 2 + 3 + 4 from bytes
        {"push16", "00070006", line("o", {42, 0, 0, 0})},  // 6 * 7 from halves
        {"memory_model", "2", line("o", {9, 0, 0, 0})},    // 7 + 2, stored at device scope
        {"address", "addr:o", line("o", {0, 0, 0, 0})},  // o's word 0 through its address, not 0xad
        {"atomic64", "", line("o", {3, 1, 0, 0})},       // 0 + 2^32 + 3 in words 0..1
        {"zero_init", "", line("o", {0x10, 0x10, 0x10, 0x10})},  // zeros + 0x10
        {"subgroup_f16", "", line("o", {10, 0, 0, 0})},          // 1 + 2 + 3 + 4 in float16
    };
    std::string all;  // every stage in one config: the device gets every feature
    std::string dumps;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(k.shader);
        const std::string stage = "stage @SHADERS@/" + k.shader + ".spv 0 0\n" +
                                  (k.push.empty() ? "" : "push " + k.push + "\n");
        CaseDir c;
        expect_ok(c.run_config("buffer o 16 zero\n" + stage + "bind o\ndispatch 1 1 1\ndump o\n"),
                  k.out);
        const std::string b = "o" + num(i);
        std::string own = stage;  // an address names the stage's own buffer
        replace_all(own, "addr:o", "addr:" + b);
        all += "buffer " + b + " 16 zero\n" + own + "bind " + b + "\ndispatch 1 1 1\n";
        dumps += "dump " + b + "\n";
    }
    std::string out;
    for (size_t i = 0; i < cases.size(); ++i)
        out += "o" + num(i) + cases[i].out.substr(1);
    CaseDir c;
    expect_ok(c.run_config(all + dumps), out);
}

// ---------------------------------------------------------------------------
// A storage block whose fixed size passes its buffer's: one warning line
// after the device line naming stage, binding, both sizes; the run goes on
// and robust access drops the writes past the end.

TEST(UndersizedBuffer, WarnsAndRuns)
{
    struct Case {
        std::string name, config, warning, out;
    };
    const std::string at = "stage 1 (@SHADERS@/";
    auto tail = [](const std::string& buffer, uint64_t reach, uint64_t bytes) {
        return "warning: binding 0 is accessed up to byte " + num(reach) + " but its buffer " +
               buffer + " has " + num(bytes) + "; robust access drops what lies past the end\n";
    };
    const std::vector<Case> cases = {
        // uint v[12]: 48 bytes; v[i] = i + 1
        {"LiteralArray",
         "buffer o 16 zero\nstage @SHADERS@/fixed12.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n",
         at + "fixed12.spv): " + tail("o", 48, 16), line("o", {1, 2, 3, 4})},
        {"LiteralArrayFits",
         "buffer o 48 zero\nstage @SHADERS@/fixed12.spv 0 0\nbind o\ndispatch 1 1 1\ndump o\n", "",
         line("o", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})},
        // uint v[N], N = 6: 24 bytes
        {"SpecArray",
         "buffer b 16 zero\nstage @SHADERS@/fixed_n.spv 0 0\nspec 6\nbind b\ndispatch 1 1 1\ndump "
         "b\n",
         at + "fixed_n.spv): " + tail("b", 24, 16), line("b", {1, 2, 3, 4})},
        {"SpecArrayFits",
         "buffer b 24 zero\nstage @SHADERS@/fixed_n.spv 0 0\nspec 6\nbind b\ndispatch 1 1 1\ndump "
         "b\n",
         "", line("b", {1, 2, 3, 4, 5, 6})},
        // mat2x3 and vec3[2]: vec3s 16 bytes apart, the last ending at byte
        // 28 of the 32-byte block, so 28 bytes hold all that is written
        {"MatrixPaddingNotAccessed",
         "buffer m 28 zero\nstage @SHADERS@/store_mat.spv 0 0\nbind m\ndispatch 1 1 1\ndump m "
         "f32\n",
         "", "m 1 2 3 0 4 5 6\n"},
        {"ArrayPaddingNotAccessed",
         "buffer v 28 zero\nstage @SHADERS@/store_vec3s.spv 0 0\nbind v\ndispatch 1 1 1\ndump v "
         "f32\n",
         "", "v 1 2 3 0 4 5 6\n"},
        // one byte short of the last vec3 does warn, and 6 is dropped
        {"MatrixPastTheEnd",
         "buffer m 27 zero\nstage @SHADERS@/store_mat.spv 0 0\nbind m\ndispatch 1 1 1\ndump m "
         "f32\n",
         at + "store_mat.spv): " + tail("m", 28, 27), "m 1 2 3 0 4 5\n"},
        // N = 4 by default: 16 bytes
        {"SpecDefaultFits",
         "buffer b 16 zero\nstage @SHADERS@/fixed_n.spv 0 0\nbind b\ndispatch 1 1 1\ndump b\n", "",
         line("b", {1, 2, 3, 4})},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CaseDir c;
        Result r = c.run_config(k.config);
        EXPECT_EQ(r.how, "exit") << show(r);
        EXPECT_EQ(r.status, 0) << show(r);
        EXPECT_EQ(r.out, k.out) << show(r);
        expect_device_line(r);
        EXPECT_EQ(split_device_line(r.err).rest, c.subst(k.warning)) << show(r);
    }
}

// A sweep's distinct stages are checked together, but their lines come in
// the points' order, each once: every size warns, and the repeated size
// does not warn again.
TEST(UndersizedBuffer, SweepWarnsInPointOrder)
{
    CaseDir c;
    Result r = c.run_config("axis S 16 20 40 16 24\nbuffer o {$S} zero\n"
                            "stage @SHADERS@/fixed12.spv 0 0\nbind o\ndispatch 1 1 1\n");
    ASSERT_EQ(r.status, 0) << show(r);
    std::string want;
    for (int bytes : {16, 20, 40, 24})
        want += c.subst("stage 1 (@SHADERS@/fixed12.spv): warning: binding 0 is accessed up to "
                        "byte 48 but its buffer o has " +
                        std::to_string(bytes) + "; robust access drops what lies past the end\n");
    EXPECT_EQ(split_device_line(r.err).rest, want) << show(r);
}

}  // namespace
}  // namespace cb
