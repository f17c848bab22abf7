// RMS_VALIDATE=1: the Khronos validation layer with synchronisation checks,
// and a messenger that prints every error and warning as one line and
// counts it, so that a run with a message can end with status 1.
#pragma once

#include "base/result.h"

#include <vulkan/vulkan.h>

#include <string>

namespace gpu {

using namespace base;

bool validation_requested();

// A message as one line: every run of control bytes (line breaks, mostly)
// becomes one space.
std::string fold_line(const char* msg);

// What the instance is created with when validating: the layer, the two
// extensions it provides, and the chain of the create info.
struct ValidationSetup {
    const char* layer = "VK_LAYER_KHRONOS_validation";
    const char* extensions[2] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME,
                                 VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME};
    VkValidationFeatureEnableEXT enables[1] = {
        VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT vf{};
    // Chained as well, so that instance creation itself is covered.
    VkDebugUtilsMessengerCreateInfoEXT dumci{};
};

// Fills `v` and points `ici` at it; `v` must outlive vkCreateInstance. An
// error when the layer is not installed, before any device is chosen.
base::Status add_validation(VkInstanceCreateInfo& ici, ValidationSetup& v);

// The messenger for the instance's whole life; never destroyed, like every
// other object of the run.
base::Status start_messenger(VkInstance inst);

// Status of a run that would otherwise end with `status`: 1 once any
// validation message arrived.
int validation_status(int status);

}  // namespace gpu
