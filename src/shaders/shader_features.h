// The device features a module needs, read from its words: its declared
// capabilities, workgroup variables with an initialiser and subgroup
// operations on types other than 32 bits. The device is created with those
// it supports (open_device), and the shader checks refuse the rest.
#pragma once

#include "vulkan/context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace shaders {

using namespace gpu;

// One feature member of the four core structures.
using FeatureRef = VkBool32& (*)(Features&);

// A capability (SpvCapability) and the feature that allows it; `also` is
// requested with it (a feature that the first one depends on, or the other
// half of a pair). `either`: the capability is allowed by either of the two.
struct CapabilityFeature {
    uint32_t cap;
    FeatureRef need;
    FeatureRef also = nullptr;
    bool either = false;
};

// Every capability that a feature governs.
const std::vector<CapabilityFeature>& capability_features();

// Whether features `f` allow the capability of rule `r`.
bool allows(const CapabilityFeature& r, Features f);

// What a module uses that a feature outside its capabilities governs.
struct ModuleUses {
    std::vector<uint32_t> caps;            // declared capabilities, in module order
    bool zero_init_workgroup = false;      // a Workgroup variable with an initialiser
    bool subgroup_extended_types = false;  // a subgroup operation on an 8-, 16- or 64-bit type
    bool local_size_id = false;            // the LocalSizeId execution mode
    std::vector<std::string> extensions;   // OpExtension names, in module order
};

// One pass over the instructions; a malformed module stops the scan where
// it goes wrong (the validator reports it).
ModuleUses module_uses(const std::vector<uint32_t>& words);

// The features, beyond the fixed set, that the module needs: each set
// member is one to enable when the device has it.
Features features_needed(const std::vector<uint32_t>& words);

// The needs of several modules together.
void add_needs(Features& into, const Features& more);

}  // namespace shaders
