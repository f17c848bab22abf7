/*
 * Wraps SPIR-V Tools for the shader checks. validate_spirv validates a module for the device's
 * Vulkan version, with layout options taken from its features, and returns the first error as one
 * line. specialised_module freezes a stage's specialisation values into a copy of its module, so
 * that the copy can be validated and scanned as it will run. capability_name disassembles a
 * one-instruction module to read a capability's spelling. No function keeps state between calls.
 */
#include "shaders/spirv_validate.h"

#include "config/run_config.h"

#include <spirv-tools/libspirv.h>
#include <spirv-tools/optimizer.hpp>
#include <spirv_cross/spirv.h>

#include <algorithm>
#include <unordered_map>

namespace shaders {

using namespace config;

// The SPIR-V environment the device's Vulkan version implies; the instance
// asks for 1.3, so that is the ceiling.
static spv_target_env spirv_env(const Ctx& c)
{
    // apiVersion also carries a patch number, which compares above the bare version: a 1.2.199
    // device stays 1.2.199 here and gets SPV_ENV_VULKAN_1_2, while a 1.4 device is clamped to 1.3.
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
static std::string one_line(const std::string& msg)
{
    // Leading white space is dropped because nothing precedes it, and the loop at the end removes
    // the blank that a trailing run leaves, so "bad id\n  %5 = OpLoad\n" becomes "bad id %5 =
    // OpLoad".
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

std::string validate_spirv(const Ctx& c, const std::vector<uint32_t>& words)
{
    spv_context ctx = spvContextCreate(spirv_env(c));
    spv_validator_options opts = spvValidatorOptionsCreate();
    // Relaxed block layout is core from Vulkan 1.1, without a feature bit.
    spvValidatorOptionsSetRelaxBlockLayout(opts, c.props.apiVersion >= VK_API_VERSION_1_1);
    spvValidatorOptionsSetUniformBufferStandardLayout(opts,
                                                      c.features.v12.uniformBufferStandardLayout);
    spvValidatorOptionsSetScalarBlockLayout(opts, c.features.v12.scalarBlockLayout);
    spvValidatorOptionsSetAllowLocalSizeId(opts, c.features.v13.maintenance4);
    spv_const_binary_t bin{words.data(), words.size()};
    spv_diagnostic diag = nullptr;
    spv_result_t res = spvValidateWithOptions(ctx, opts, &bin, &diag);
    std::string msg;
    // A failure without diagnostic text still yields a non-empty line, so "" keeps meaning valid;
    // the three objects below are destroyed on both paths.
    if (res != SPV_SUCCESS)
        msg = one_line(diag && diag->error ? diag->error : "rejected by the validator");
    spvDiagnosticDestroy(diag);
    spvValidatorOptionsDestroy(opts);
    spvContextDestroy(ctx);
    return msg;
}

std::vector<uint32_t> specialised_module(const Ctx& c, const Stage& st)
{
    bool has_spec = false;
    // Looks for any instruction in the spec-constant opcode range. Words that do not parse return
    // empty, which leaves validate_spirv to report them.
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
    // Element i of st.spec becomes the default of the constant whose SpecId is i, as a single
    // word.
    for (uint32_t id = 0; id < st.spec.size(); id++)
        values[id] = {st.spec[id]};
    spvtools::Optimizer opt(spirv_env(c));
    // Optimizer messages are discarded; a failure shows only as an empty result.
    opt.SetMessageConsumer(
        [](spv_message_level_t, const char*, const spv_position_t&, const char*) {});
    opt.RegisterPass(spvtools::CreateSetSpecConstantDefaultValuePass(values))
        .RegisterPass(spvtools::CreateFreezeSpecConstantValuePass())
        .RegisterPass(spvtools::CreateFoldSpecConstantOpAndCompositePass());
    spvtools::OptimizerOptions oo;
    // validate_spirv validates separately, so the optimizer does not validate here as well.
    oo.set_run_validator(false);
    std::vector<uint32_t> out;
    if (!opt.Run(st.code.data(), st.code.size(), &out, oo))
        return {};
    return out;
}

std::string capability_name(uint32_t cap)
{
    // A five-word header (magic number, version 1.0, generator 0, id bound 1, schema 0) followed
    // by one OpCapability instruction of two words.
    const uint32_t mod[7] = {0x07230203u, 0x00010000u, 0, 1, 0, (2u << 16) | SpvOpCapability, cap};
    spv_context ctx = spvContextCreate(SPV_ENV_UNIVERSAL_1_6);
    spv_text text = nullptr;
    spv_diagnostic diag = nullptr;
    std::string name = std::to_string(cap);
    // Without the header the text is a line such as "OpCapability Int64". The token after the
    // opcode, up to a blank or newline, becomes the name; if disassembly fails or the opcode is
    // not found, the decimal number stays.
    if (spvBinaryToText(ctx, mod, 7, SPV_BINARY_TO_TEXT_OPTION_NO_HEADER, &text, &diag) ==
            SPV_SUCCESS &&
        text) {
        const std::string line(text->str, text->length);
        const std::string op = "OpCapability ";
        size_t at = line.find(op);
        if (at != std::string::npos) {
            size_t end = line.find_first_of(" \n", at + op.size());
            name =
                line.substr(at + op.size(), end == std::string::npos ? end : end - at - op.size());
        }
    }
    spvTextDestroy(text);
    spvDiagnosticDestroy(diag);
    spvContextDestroy(ctx);
    return name;
}

}  // namespace shaders
