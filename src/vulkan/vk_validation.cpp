/*
 * Turns validation on for a run and counts what it reports. add_validation must fill the instance
 * create info before vkCreateInstance, and start_messenger runs once the instance exists. Both use
 * the same messenger settings, so instance creation and the rest of the run report alike. Every
 * message is printed as one line and counted, and validation_status turns any count above zero
 * into status 1.
 */
#include "vulkan/vk_validation.h"

#include "base/settings.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

namespace gpu {

using namespace base;

bool validation_requested()
{
    const char* v = base::settings().validate.c_str();
    // Only the exact text "1" turns validation on; "true" or "01" do not.
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Messages received so far; the messenger may be called from any thread.
static std::atomic<unsigned> validation_messages{0};

std::string fold_line(const char* msg)
{
    std::string out;
    bool gap = false;
    for (const char* p = msg; p && *p; p++) {
        unsigned char ch = static_cast<unsigned char>(*p);
        // Tab is kept as text; every other byte below 0x20, and DEL, only marks a gap.
        if ((ch < 0x20 && ch != '\t') || ch == 0x7f) {
            gap = true;
            continue;
        }
        // A gap becomes one space only between kept text: "a\n\nb" gives "a b", while "\nx" gives
        // "x" and trailing breaks vanish.
        if (gap && !out.empty() && out.back() != ' ')
            out += ' ';
        gap = false;
        out += static_cast<char>(ch);
    }
    return out;
}

static VKAPI_ATTR VkBool32 VKAPI_CALL
on_validation_message(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                      const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    // Counted before printing; validation_status reads this counter at the end of the run.
    validation_messages++;
    std::fprintf(stderr, "validation: %s\n", fold_line(data ? data->pMessage : "").c_str());
    return VK_FALSE;  // never abort the call that was reported
}

static VkDebugUtilsMessengerCreateInfoEXT messenger_info()
{
    VkDebugUtilsMessengerCreateInfoEXT dumci{};
    dumci.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    dumci.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT |
                            VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    // General messages are the loader's and layers' housekeeping (such as
    // "env var 'VK_INSTANCE_LAYERS' defined"), not faults of the run.
    dumci.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                        VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    dumci.pfnUserCallback = on_validation_message;
    return dumci;
}

base::Status add_validation(VkInstanceCreateInfo& ici, ValidationSetup& v)
{
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    // The count may shrink between the two calls, so the vector is cut to what was written.
    layers.resize(count);
    bool found = false;
    for (const VkLayerProperties& l : layers)
        found = found || std::strcmp(l.layerName, v.layer) == 0;
    if (!found)
        return base::Error{std::string("validation layer ") + v.layer + " is not installed"};

    v.dumci = messenger_info();
    v.vf.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
    v.vf.pNext = &v.dumci;
    v.vf.enabledValidationFeatureCount = 1;
    v.vf.pEnabledValidationFeatures = v.enables;
    // The chain becomes ici, vf, dumci, then whatever ici pointed at before, so earlier entries
    // stay reachable.
    v.dumci.pNext = ici.pNext;
    ici.pNext = &v.vf;
    ici.enabledLayerCount = 1;
    ici.ppEnabledLayerNames = &v.layer;
    ici.enabledExtensionCount = 2;
    ici.ppEnabledExtensionNames = v.extensions;
    return {};
}

base::Status start_messenger(VkInstance inst)
{
    auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(inst, "vkCreateDebugUtilsMessengerEXT"));
    VkDebugUtilsMessengerCreateInfoEXT dumci = messenger_info();
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkResult res =
        create ? create(inst, &dumci, nullptr, &messenger) : VK_ERROR_EXTENSION_NOT_PRESENT;
    if (res != VK_SUCCESS)
        return base::Error{"cannot create the validation messenger: " +
                           std::to_string(static_cast<int>(res))};
    return {};
}

int validation_status(int status)
{
    // Any status becomes 1 once a message arrived: 0 with one message gives 1, and so does 3.
    return validation_messages.load() != 0 ? 1 : status;
}

}  // namespace gpu
