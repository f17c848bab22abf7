// RMS_VALIDATE=1: the Khronos validation layer with synchronisation checks,
// and a messenger that prints every error and warning as one line and
// counts it, so that a run with a message can end with status 1.
#pragma once

#include "base/settings.h"
#include <vulkan/vulkan.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

inline bool validation_requested()
{
    const char* v = base::settings().validate.c_str();
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Messages received so far; the messenger may be called from any thread.
inline std::atomic<unsigned> validation_messages{0};

// A message as one line: every run of control bytes (line breaks, mostly)
// becomes one space.
inline std::string fold_line(const char* msg)
{
    std::string out;
    bool gap = false;
    for (const char* p = msg; p && *p; p++) {
        unsigned char ch = static_cast<unsigned char>(*p);
        if ((ch < 0x20 && ch != '\t') || ch == 0x7f) {
            gap = true;
            continue;
        }
        if (gap && !out.empty() && out.back() != ' ')
            out += ' ';
        gap = false;
        out += static_cast<char>(ch);
    }
    return out;
}

inline VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(
    VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    validation_messages++;
    std::fprintf(stderr, "validation: %s\n", fold_line(data ? data->pMessage : "").c_str());
    return VK_FALSE;  // never abort the call that was reported
}

inline VkDebugUtilsMessengerCreateInfoEXT messenger_info()
{
    VkDebugUtilsMessengerCreateInfoEXT dumci{};
    dumci.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    dumci.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    // General messages are the loader's and layers' housekeeping (such as
    // "env var 'VK_INSTANCE_LAYERS' defined"), not faults of the run.
    dumci.messageType =
        VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    dumci.pfnUserCallback = on_validation_message;
    return dumci;
}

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

// Fills `v` and points `ici` at it; `v` must outlive vkCreateInstance. Ends
// the process when the layer is not installed, before any device is chosen.
inline void add_validation(VkInstanceCreateInfo& ici, ValidationSetup& v)
{
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    layers.resize(count);
    bool found = false;
    for (const VkLayerProperties& l : layers)
        found = found || std::strcmp(l.layerName, v.layer) == 0;
    if (!found) {
        std::fprintf(stderr, "validation layer %s is not installed\n", v.layer);
        std::exit(1);
    }

    v.dumci = messenger_info();
    v.vf.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
    v.vf.pNext = &v.dumci;
    v.vf.enabledValidationFeatureCount = 1;
    v.vf.pEnabledValidationFeatures = v.enables;
    v.dumci.pNext = ici.pNext;
    ici.pNext = &v.vf;
    ici.enabledLayerCount = 1;
    ici.ppEnabledLayerNames = &v.layer;
    ici.enabledExtensionCount = 2;
    ici.ppEnabledExtensionNames = v.extensions;
}

// The messenger for the instance's whole life; never destroyed, like every
// other object of the run.
inline void start_messenger(VkInstance inst)
{
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(inst, "vkCreateDebugUtilsMessengerEXT"));
    VkDebugUtilsMessengerCreateInfoEXT dumci = messenger_info();
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkResult res = create ? create(inst, &dumci, nullptr, &messenger) : VK_ERROR_EXTENSION_NOT_PRESENT;
    if (res != VK_SUCCESS) {
        std::fprintf(stderr, "cannot create the validation messenger: %d\n", static_cast<int>(res));
        std::exit(1);
    }
}

// Status of a run that would otherwise end with `status`: 1 once any
// validation message arrived.
inline int validation_status(int status)
{
    return validation_messages.load() != 0 ? 1 : status;
}
