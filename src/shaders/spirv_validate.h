// SPIR-V Tools' part of the shader checks: the validator, the optimizer
// that applies a stage's specialisation constants, and capability names.
#pragma once

#include "vulkan/context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace config {
struct Stage;
}  // namespace config

namespace shaders {

using namespace config;

using namespace gpu;

// The validator's verdict, or "" for a valid module, as one line. Its
// options follow the device's features the way the validation layer sets
// them.
std::string validate_spirv(const Ctx& c, const std::vector<uint32_t>& words);

// The module as the run specialises it: the config's values frozen in and
// the constants computed from them folded, as the validation layer does
// before it validates. Empty when the module has no specialisation
// constants, or when the optimizer cannot do it.
std::vector<uint32_t> specialised_module(const Ctx& c, const Stage& st);

// A capability's name as SPIR-V spells it (the disassembler's table), or
// its number when the tools do not know it.
std::string capability_name(uint32_t cap);

}  // namespace shaders
