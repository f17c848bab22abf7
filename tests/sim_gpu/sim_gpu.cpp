// A Vulkan layer for the tests: it presents the device beneath it (llvmpipe)
// as another kind of GPU, so that code written for discrete GPUs can be run
// where none exists. Enabled like any explicit layer:
//
//   VK_ADD_LAYER_PATH=<build>/tests/sim_gpu
//   VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation:VK_LAYER_RMS_sim_gpu
//
// (the validation layer first, so that it sits above this one and checks the
// program against the simulated device). SIM_GPU_PROFILE picks the device:
//
// discrete (the default)
//   device type DISCRETE_GPU; three heaps and four memory types:
//     heap 0  VRAM    1 GiB    DEVICE_LOCAL           type 0 DEVICE_LOCAL
//     heap 1  system  2 GiB    -                      type 1 HOST_VISIBLE|HOST_COHERENT
//                                                     type 2 HOST_VISIBLE|HOST_CACHED (not coherent)
//     heap 2  BAR     256 MiB  DEVICE_LOCAL           type 3 DEVICE_LOCAL|HOST_VISIBLE|HOST_COHERENT
//   Allocations are counted per heap: one past a heap's free space fails
//   with VK_ERROR_OUT_OF_DEVICE_MEMORY; VK_EXT_memory_budget reports the
//   heap sizes as budgets and the counts as usage. Mapping memory of a type
//   that is not host-visible fails with VK_ERROR_MEMORY_MAP_FAILED.
//   Timestamps: timestampPeriod 2.5 ns and 40 valid bits; the results of
//   timestamp queries are the driver's nanoseconds in 2.5 ns ticks, modulo
//   2^40, offset so that the counter wraps SIM_GPU_WRAP_MS milliseconds
//   (default 100) after the first timestamp the program reads back.
//   VK_KHR_pipeline_executable_properties: one executable per pipeline with
//   four fixed statistics, one of each format: "Registers" (uint64, 32),
//   "Spilled registers" (int64, 0), "Occupancy" (float64, 0.75) and
//   "Uses shared memory" (bool32, false).
//   VK_EXT_calibrated_timestamps is hidden (its clock would not match).
//
// unified
//   device type INTEGRATED_GPU; one 2 GiB heap, DEVICE_LOCAL, and one type
//   with DEVICE_LOCAL|HOST_VISIBLE|HOST_COHERENT|HOST_CACHED; sizes enforced
//   as above; timestamps and the rest as the driver has them.
//
// Limits: one instance at a time; vkCmdCopyQueryPoolResults is not
// translated (the GPU writes the driver's values). Test equipment, not a
// product: no attempt at completeness beyond what compute_bench calls.
#include <vulkan/vk_layer.h>
#include <vulkan/vulkan.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// The name the loader uses for this layer; EnumerateDeviceExtensionProperties answers a query for
// this name with zero extensions.
constexpr const char* kLayerName = "VK_LAYER_RMS_sim_gpu";
// Heap sizes below are written as multiples of this, so 1024 * kMiB is 1 GiB.
constexpr uint64_t kMiB = 1024ull * 1024;

// ---------------------------------------------------------------------------
// Profiles

struct Profile {
    // True unless SIM_GPU_PROFILE is exactly "unified". It selects the device type, the heap
    // layout, timestamp translation, the executable-properties entry points and hiding calibrated
    // timestamps.
    bool discrete = true;
    // Reported to the program in place of the driver's layout, and used to count allocations per
    // heap; the driver never sees these indices.
    VkPhysicalDeviceMemoryProperties mem{};
    // Nanoseconds per simulated tick. It becomes limits.timestampPeriod and divides the driver's
    // nanoseconds in to_ticks.
    double period = 0;        // 0: the driver's timestamps as they are
    // When nonzero, it replaces each queue family's nonzero timestampValidBits and sets the mask
    // width in to_ticks.
    uint32_t valid_bits = 0;  // with period
    // Nanoseconds, taken from SIM_GPU_WRAP_MS multiplied by 1e6.
    uint64_t wrap_ns = 0;     // the counter wraps this long after the first read
};

// Appends a heap at index memoryHeapCount, so heaps are numbered in call order: the first call is
// heap 0.
void add_heap(VkPhysicalDeviceMemoryProperties& m, uint64_t size, VkMemoryHeapFlags flags)
{
    m.memoryHeaps[m.memoryHeapCount++] = {size, flags};
}

// Appends a type that points at an already-added heap; type indices, as the program sees them,
// follow call order.
void add_type(VkPhysicalDeviceMemoryProperties& m, uint32_t heap, VkMemoryPropertyFlags flags)
{
    m.memoryTypes[m.memoryTypeCount++] = {flags, heap};
}

// Builds the profile from the environment. Only profile() calls it, once, so later changes to the
// variables have no effect.
Profile make_profile()
{
    Profile p;
    const char* name = std::getenv("SIM_GPU_PROFILE");
    // Unset, empty or any other name gives discrete; only "unified" gives the integrated layout.
    // For example "discrete" and "foo" both give true.
    p.discrete = !name || !*name || std::strcmp(name, "unified") != 0;
    // Warns only for a non-empty name that is neither of the two known ones; the choice itself was
    // already made above.
    if (name && *name && std::strcmp(name, "unified") != 0 && std::strcmp(name, "discrete") != 0)
        std::fprintf(stderr, "sim_gpu: unknown SIM_GPU_PROFILE '%s', using discrete\n", name);
    constexpr VkMemoryPropertyFlags local = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    constexpr VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    constexpr VkMemoryPropertyFlags coherent = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    constexpr VkMemoryPropertyFlags cached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    VkPhysicalDeviceMemoryProperties& m = p.mem;
    // The unified profile returns here, so period and valid_bits stay 0 and every timestamp path
    // passes the driver's values through unchanged.
    if (!p.discrete) {
        add_heap(m, 2048 * kMiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT);
        add_type(m, 0, local | visible | coherent | cached);
        return p;
    }
    // Three heaps in this order give VRAM as heap 0, system memory as heap 1 and BAR as heap 2,
    // matching the types added below.
    add_heap(m, 1024 * kMiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT);
    add_heap(m, 2048 * kMiB, 0);
    add_heap(m, 256 * kMiB, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT);
    // Type order fixes the indices the program allocates with: 0 device-local only, 1 coherent
    // system, 2 cached system, 3 host-visible BAR.
    add_type(m, 0, local);
    add_type(m, 1, visible | coherent);
    add_type(m, 1, visible | cached);
    add_type(m, 2, local | visible | coherent);
    p.period = 2.5;
    p.valid_bits = 40;
    const char* wrap = std::getenv("SIM_GPU_WRAP_MS");
    // Milliseconds to nanoseconds: unset or empty gives 100 ms, which is 1e8 ns;
    // SIM_GPU_WRAP_MS=50 gives 5e7 ns.
    p.wrap_ns = static_cast<uint64_t>((wrap && *wrap ? std::atof(wrap) : 100.0) * 1e6);
    return p;
}

// Every hook reads the profile through here. The function-local static is built on the first call,
// and C++ makes that initialisation happen once even across threads.
const Profile& profile()
{
    static const Profile p = make_profile();
    return p;
}

// ---------------------------------------------------------------------------
// Dispatch

void* key(const void* handle)
{
    // A dispatchable Vulkan handle begins with the loader's dispatch-table pointer. A device and
    // the objects it dispatches for share that pointer, so it serves as the key in g_devices.
    return *static_cast<void* const*>(handle);
}

// The next layer's instance-level entry points, captured in CreateInstance; the hooks call these
// and then adjust what comes back.
struct Instance {
    VkInstance handle = VK_NULL_HANDLE;
    // The next layer's lookup. sim_gipa falls back to it for any name this layer does not
    // intercept; it is null when no instance exists.
    PFN_vkGetInstanceProcAddr gipa = nullptr;
    PFN_vkDestroyInstance destroy = nullptr;
    PFN_vkGetPhysicalDeviceProperties props = nullptr;
    PFN_vkGetPhysicalDeviceProperties2 props2 = nullptr;
    // Gives the driver's real memory layout. driver_type uses it to translate profile type
    // indices, since GetPhysicalDeviceMemoryProperties never reports it.
    PFN_vkGetPhysicalDeviceMemoryProperties mem = nullptr;
    PFN_vkGetPhysicalDeviceMemoryProperties2 mem2 = nullptr;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties queues = nullptr;
    PFN_vkGetPhysicalDeviceQueueFamilyProperties2 queues2 = nullptr;
    PFN_vkGetPhysicalDeviceFeatures2 features2 = nullptr;
    PFN_vkEnumerateDeviceExtensionProperties extensions = nullptr;
};

// One live allocation, kept so FreeMemory and DestroyDevice can return its bytes to the heap count
// and MapMemory can check its type.
struct Memory {
    // Index into the profile's heaps, not the driver's.
    uint32_t heap = 0;
    // The profile type index the program asked for, not the translated driver index, so host
    // visibility is judged by the profile.
    uint32_t type = 0;
    VkDeviceSize size = 0;
};

struct Device {
    VkDevice handle = VK_NULL_HANDLE;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    // Forwarding target for device-level names this layer does not intercept.
    PFN_vkGetDeviceProcAddr gdpa = nullptr;
    PFN_vkDestroyDevice destroy = nullptr;
    PFN_vkAllocateMemory allocate = nullptr;
    PFN_vkFreeMemory free = nullptr;
    PFN_vkMapMemory map = nullptr;
    PFN_vkGetBufferMemoryRequirements buffer_req = nullptr;
    PFN_vkGetBufferMemoryRequirements2 buffer_req2 = nullptr;
    PFN_vkGetDeviceBufferMemoryRequirements device_buffer_req = nullptr;
    PFN_vkCreateQueryPool create_pool = nullptr;
    PFN_vkDestroyQueryPool destroy_pool = nullptr;
    PFN_vkGetQueryPoolResults results = nullptr;
    // Keyed by the driver's memory handle; read and changed only under g_lock.
    std::unordered_map<VkDeviceMemory, Memory> memory;
    // Holds every pool this device created successfully: true for timestamp pools, false
    // otherwise. Only true entries have their results translated.
    std::unordered_map<VkQueryPool, bool> timestamp_pools;
    // The driver's subgroup size, read once at device creation and reported as the simulated
    // executable's subgroup size.
    uint32_t subgroup_size = 0;
};

// Guards g_devices and each Device's memory and timestamp_pools maps; g_heap_used is atomic and
// does not need it.
std::mutex g_lock;
// CreateInstance overwrites it and DestroyInstance resets it to empty.
Instance g_instance;  // one at a time
// Owns the Device objects: new in CreateDevice, deleted in DestroyDevice. Keyed by dispatch key.
std::unordered_map<void*, Device*> g_devices;
// Bytes currently allocated in each profile heap, summed over all devices. Static storage starts
// them at zero; being atomic lets AllocateMemory reserve without taking g_lock.
std::atomic<uint64_t> g_heap_used[VK_MAX_MEMORY_HEAPS];

// Returns null for a handle whose device this layer never recorded. The lock covers only the
// lookup; the pointer is used after it is released.
Device* device_of(const void* handle)
{
    std::lock_guard<std::mutex> hold(g_lock);
    auto it = g_devices.find(key(handle));
    return it == g_devices.end() ? nullptr : it->second;
}

// Walks a pNext chain and returns the first structure whose sType matches, or null for an empty
// chain or no match.
template <class T>
T* find_in_chain(void* next, VkStructureType type)
{
    for (auto* s = static_cast<VkBaseOutStructure*>(next); s; s = s->pNext)
        if (s->sType == type)
            return reinterpret_cast<T*>(s);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Instance and physical-device queries

VKAPI_ATTR VkResult VKAPI_CALL CreateInstance(const VkInstanceCreateInfo* ci,
                                              const VkAllocationCallbacks* alloc, VkInstance* out)
{
    // The loader puts its layer-link structure somewhere in the pNext chain; this walk finds it
    // among the program's own structures.
    auto* link = static_cast<VkLayerInstanceCreateInfo*>(const_cast<void*>(ci->pNext));
    while (link && !(link->sType == VK_STRUCTURE_TYPE_LOADER_INSTANCE_CREATE_INFO &&
                     link->function == VK_LAYER_LINK_INFO))
        link = static_cast<VkLayerInstanceCreateInfo*>(const_cast<void*>(link->pNext));
    // No link info means the layer was not loaded through the loader's layer chain, so creation
    // cannot proceed.
    if (!link)
        return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    // Advances the chain before calling down, so the next layer finds its own link entry rather
    // than this one's.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    // vkCreateInstance is looked up with a null instance, as it exists before any instance does.
    auto create = reinterpret_cast<PFN_vkCreateInstance>(gipa(nullptr, "vkCreateInstance"));
    VkResult r = create(ci, alloc, out);
    // On failure g_instance is left as it was and nothing is recorded.
    if (r != VK_SUCCESS)
        return r;
    Instance& in = g_instance;
    in.handle = *out;
    in.gipa = gipa;
// Fetches each entry point from the next layer for the new instance, casting to its typed pointer
// by pasting PFN_ onto the name.
#define SIM_LOAD(field, name) in.field = reinterpret_cast<PFN_##name>(gipa(*out, #name))
    SIM_LOAD(destroy, vkDestroyInstance);
    SIM_LOAD(props, vkGetPhysicalDeviceProperties);
    SIM_LOAD(props2, vkGetPhysicalDeviceProperties2);
    SIM_LOAD(mem, vkGetPhysicalDeviceMemoryProperties);
    SIM_LOAD(mem2, vkGetPhysicalDeviceMemoryProperties2);
    SIM_LOAD(queues, vkGetPhysicalDeviceQueueFamilyProperties);
    SIM_LOAD(queues2, vkGetPhysicalDeviceQueueFamilyProperties2);
    SIM_LOAD(features2, vkGetPhysicalDeviceFeatures2);
    SIM_LOAD(extensions, vkEnumerateDeviceExtensionProperties);
#undef SIM_LOAD
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyInstance(VkInstance inst, const VkAllocationCallbacks* alloc)
{
    // The destroy pointer is taken before the reset below clears it.
    PFN_vkDestroyInstance destroy = g_instance.destroy;
    // Clearing the record makes sim_gipa stop forwarding, since gipa becomes null.
    g_instance = Instance{};
    destroy(inst, alloc);
}

// Applied after the driver has filled the structure, so only these two fields differ from the
// driver's answer.
void adjust_props(VkPhysicalDeviceProperties& p)
{
    const Profile& prof = profile();
    p.deviceType = prof.discrete ? VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU
                                 : VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    // Only the discrete profile has a period, so there timestampPeriod becomes 2.5; unified keeps
    // the driver's value.
    if (prof.period > 0)
        p.limits.timestampPeriod = static_cast<float>(prof.period);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties(VkPhysicalDevice pd,
                                                       VkPhysicalDeviceProperties* p)
{
    g_instance.props(pd, p);
    adjust_props(*p);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceProperties2(VkPhysicalDevice pd,
                                                        VkPhysicalDeviceProperties2* p)
{
    // The driver fills the whole chain; only the core properties are adjusted, and extension
    // structures in pNext pass through unchanged.
    g_instance.props2(pd, p);
    adjust_props(p->properties);
}

// Overrides the VK_EXT_memory_budget structure if the caller chained one.
void fill_budget(void* chain)
{
    auto* budget = find_in_chain<VkPhysicalDeviceMemoryBudgetPropertiesEXT>(
        chain, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT);
    if (!budget)
        return;
    const VkPhysicalDeviceMemoryProperties& m = profile().mem;
    // Writes all VK_MAX_MEMORY_HEAPS entries, with zeros past the profile's heap count. Discrete
    // heap 2, for example, gets a 256 MiB budget and its current counted bytes as usage.
    for (uint32_t i = 0; i < VK_MAX_MEMORY_HEAPS; i++) {
        const bool there = i < m.memoryHeapCount;
        budget->heapBudget[i] = there ? m.memoryHeaps[i].size : 0;
        // Usage counts allocations from every device of this process, not only the queried one.
        budget->heapUsage[i] = there ? g_heap_used[i].load() : 0;
    }
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceMemoryProperties(VkPhysicalDevice,
                                                             VkPhysicalDeviceMemoryProperties* p)
{
    *p = profile().mem;
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceMemoryProperties2(VkPhysicalDevice pd,
                                                              VkPhysicalDeviceMemoryProperties2* p)
{
    // The driver is called first so that any other structures in the caller's chain are filled;
    // then the core layout and the budget are overwritten.
    g_instance.mem2(pd, p);
    p->memoryProperties = profile().mem;
    fill_budget(p->pNext);
}

// Zero from the driver means the family cannot write timestamps, and it stays zero. Otherwise
// discrete reports 40; unified keeps the driver's count, since its valid_bits is 0.
uint32_t valid_bits(uint32_t driver_bits)
{
    return driver_bits && profile().valid_bits ? profile().valid_bits : driver_bits;
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties(VkPhysicalDevice pd,
                                                                  uint32_t* count,
                                                                  VkQueueFamilyProperties* p)
{
    g_instance.queues(pd, count, p);
    // A null array is the count-only call, so the loop body does not run.
    for (uint32_t i = 0; p && i < *count; i++)
        p[i].timestampValidBits = valid_bits(p[i].timestampValidBits);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceQueueFamilyProperties2(VkPhysicalDevice pd,
                                                                   uint32_t* count,
                                                                   VkQueueFamilyProperties2* p)
{
    g_instance.queues2(pd, count, p);
    for (uint32_t i = 0; p && i < *count; i++)
        p[i].queueFamilyProperties.timestampValidBits =
            valid_bits(p[i].queueFamilyProperties.timestampValidBits);
}

VKAPI_ATTR void VKAPI_CALL GetPhysicalDeviceFeatures2(VkPhysicalDevice pd,
                                                      VkPhysicalDeviceFeatures2* f)
{
    g_instance.features2(pd, f);
    // Only pipelineExecutableInfo is touched, and only in the discrete profile, where this layer
    // answers the executable-properties calls itself.
    auto* exec = find_in_chain<VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR>(
        f->pNext, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR);
    if (exec && profile().discrete)
        exec->pipelineExecutableInfo = VK_TRUE;
}

// The driver's device extensions as the profile shows them: the executable
// properties added, calibrated timestamps hidden (discrete only).
std::vector<VkExtensionProperties> device_extensions(VkPhysicalDevice pd, bool* driver_has_exec)
{
    // The usual two calls: first the count, then the array.
    uint32_t n = 0;
    g_instance.extensions(pd, nullptr, &n, nullptr);
    std::vector<VkExtensionProperties> all(n);
    g_instance.extensions(pd, nullptr, &n, all.data());
    // Trims the list in case the second call reported fewer than the first.
    all.resize(n);
    bool has_exec = false;
    std::vector<VkExtensionProperties> shown;
    for (const VkExtensionProperties& e : all) {
        // Records whether the driver itself advertises executable properties; CreateDevice needs
        // this to filter what it passes down.
        has_exec |=
            std::strcmp(e.extensionName, VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME) == 0;
        // Calibrated timestamps are dropped only in the discrete profile; unified shows every
        // driver extension.
        if (!(profile().discrete &&
              std::strcmp(e.extensionName, VK_EXT_CALIBRATED_TIMESTAMPS_EXTENSION_NAME) == 0))
            shown.push_back(e);
    }
    // The out parameter is optional; EnumerateDeviceExtensionProperties passes null.
    if (driver_has_exec)
        *driver_has_exec = has_exec;
    // Added only when the driver lacks it, so the list never holds the name twice.
    if (!has_exec && profile().discrete) {
        VkExtensionProperties e{};
        std::strcpy(e.extensionName, VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME);
        e.specVersion = VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_SPEC_VERSION;
        shown.push_back(e);
    }
    return shown;
}

VKAPI_ATTR VkResult VKAPI_CALL EnumerateDeviceExtensionProperties(VkPhysicalDevice pd,
                                                                  const char* layer,
                                                                  uint32_t* count,
                                                                  VkExtensionProperties* out)
{
    // A query for this layer's own device extensions: it provides none.
    if (layer && std::strcmp(layer, kLayerName) == 0) {
        *count = 0;
        return VK_SUCCESS;
    }
    // Another layer's name is passed down unchanged.
    if (layer)
        return g_instance.extensions(pd, layer, count, out);
    // Rebuilt on every call from the same driver answer, so the count from the first call fits the
    // array of the second.
    std::vector<VkExtensionProperties> shown = device_extensions(pd, nullptr);
    if (!out) {
        *count = static_cast<uint32_t>(shown.size());
        return VK_SUCCESS;
    }
    // Copies at most what the caller has room for: with *count 3 and 5 shown, 3 are written and
    // VK_INCOMPLETE returned.
    const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(shown.size()));
    std::memcpy(out, shown.data(), n * sizeof(VkExtensionProperties));
    *count = n;
    return n < shown.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// ---------------------------------------------------------------------------
// The device

void load_device(Device& d, VkDevice dev, PFN_vkGetDeviceProcAddr gdpa)
{
    d.handle = dev;
    d.gdpa = gdpa;
// Each entry point is fetched from the next layer for this device.
#define SIM_LOAD(field, name) d.field = reinterpret_cast<PFN_##name>(gdpa(dev, #name))
    SIM_LOAD(destroy, vkDestroyDevice);
    SIM_LOAD(allocate, vkAllocateMemory);
    SIM_LOAD(free, vkFreeMemory);
    SIM_LOAD(map, vkMapMemory);
    SIM_LOAD(buffer_req, vkGetBufferMemoryRequirements);
    SIM_LOAD(buffer_req2, vkGetBufferMemoryRequirements2);
    SIM_LOAD(device_buffer_req, vkGetDeviceBufferMemoryRequirements);
    SIM_LOAD(create_pool, vkCreateQueryPool);
    SIM_LOAD(destroy_pool, vkDestroyQueryPool);
    SIM_LOAD(results, vkGetQueryPoolResults);
#undef SIM_LOAD
}

VKAPI_ATTR VkResult VKAPI_CALL CreateDevice(VkPhysicalDevice pd, const VkDeviceCreateInfo* ci,
                                            const VkAllocationCallbacks* alloc, VkDevice* out)
{
    // The same link-chain search as in CreateInstance, for the device's loader info.
    auto* link = static_cast<VkLayerDeviceCreateInfo*>(const_cast<void*>(ci->pNext));
    while (link && !(link->sType == VK_STRUCTURE_TYPE_LOADER_DEVICE_CREATE_INFO &&
                     link->function == VK_LAYER_LINK_INFO))
        link = static_cast<VkLayerDeviceCreateInfo*>(const_cast<void*>(link->pNext));
    if (!link)
        return VK_ERROR_INITIALIZATION_FAILED;
    PFN_vkGetInstanceProcAddr gipa = link->u.pLayerInfo->pfnNextGetInstanceProcAddr;
    PFN_vkGetDeviceProcAddr gdpa = link->u.pLayerInfo->pfnNextGetDeviceProcAddr;
    // Advanced before the call down, so the next layer sees its own link entry.
    link->u.pLayerInfo = link->u.pLayerInfo->pNext;
    // vkCreateDevice is looked up through the instance recorded by CreateInstance.
    auto create = reinterpret_cast<PFN_vkCreateDevice>(gipa(g_instance.handle, "vkCreateDevice"));

    // A driver without the executable properties must not see them asked for.
    bool driver_has_exec = true;
    // Called only to learn driver_has_exec; the list it returns is not needed here.
    device_extensions(pd, &driver_has_exec);
    std::vector<const char*> names;
    // The program may ask for executable properties because the discrete profile advertises them;
    // when the driver lacks the extension, its name is left out of the list passed down.
    for (uint32_t i = 0; i < ci->enabledExtensionCount; i++)
        if (driver_has_exec ||
            std::strcmp(ci->ppEnabledExtensionNames[i],
                        VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME) != 0)
            names.push_back(ci->ppEnabledExtensionNames[i]);
    // A copy, so the caller's create info keeps its own extension list.
    VkDeviceCreateInfo mine = *ci;
    // names must outlive the create call below, since mine points into it.
    mine.enabledExtensionCount = static_cast<uint32_t>(names.size());
    mine.ppEnabledExtensionNames = names.data();
    // Nor its feature structure: unlinked for the call, then put back.
    VkBaseOutStructure* before = nullptr;
    // Runs only when the driver lacks the extension. It starts at mine, whose pNext is the
    // caller's chain, and finds the structure just before the executable-properties features
    // struct.
    for (auto* s = reinterpret_cast<VkBaseOutStructure*>(&mine); s->pNext && !driver_has_exec;
         s = s->pNext)
        if (s->pNext->sType ==
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR) {
            // before may be mine itself or one of the caller's structures.
            before = s;
            break;
        }
    VkBaseOutStructure* exec = before ? before->pNext : nullptr;
    // Unlinking may change a caller-owned structure for the length of the call; the step after the
    // call restores it.
    if (exec)
        before->pNext = exec->pNext;
    VkResult r = create(pd, &mine, alloc, out);
    // Restored whether the call succeeded or not, before any return.
    if (exec)
        before->pNext = exec;
    // On failure no Device is recorded.
    if (r != VK_SUCCESS)
        return r;

    // Owned through g_devices until DestroyDevice deletes it.
    auto* d = new Device;
    d->pd = pd;
    load_device(*d, *out, gdpa);
    // Queried straight from the driver, not through this layer's hook, to read the real subgroup
    // size.
    VkPhysicalDeviceSubgroupProperties sg{};
    sg.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES;
    VkPhysicalDeviceProperties2 p2{};
    p2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
    p2.pNext = &sg;
    g_instance.props2(pd, &p2);
    d->subgroup_size = sg.subgroupSize;
    std::lock_guard<std::mutex> hold(g_lock);
    // Registered under the dispatch key, so any handle of this device finds it through device_of.
    g_devices[key(*out)] = d;
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL DestroyDevice(VkDevice dev, const VkAllocationCallbacks* alloc)
{
    Device* d = device_of(dev);
    // A device this layer did not record is neither forwarded nor destroyed here.
    if (!d)
        return;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // Memory still allocated when the device goes away is taken off the heap counts, so other
        // devices see the bytes as free again.
        for (const auto& [mem, m] : d->memory)
            g_heap_used[m.heap] -= m.size;
        // Removed before the device is destroyed, so no later lookup finds a device that is being
        // torn down.
        g_devices.erase(key(dev));
    }
    // The destroy pointer is read before the record is deleted.
    d->destroy(dev, alloc);
    delete d;
}

// ---------------------------------------------------------------------------
// Memory

// The driver's memory type that stands in for the profile's type `t`: the
// first with all of its flags, else the first.
uint32_t driver_type(Device& d, uint32_t t)
{
    // Asks the driver for its real layout on each call.
    VkPhysicalDeviceMemoryProperties real{};
    g_instance.mem(d.pd, &real);
    const VkMemoryPropertyFlags want = profile().mem.memoryTypes[t].propertyFlags;
    // Picks the first driver type whose flags include all of the profile type's flags. Profile
    // type 1 (visible and coherent), for example, maps to the first driver type with both bits.
    for (uint32_t i = 0; i < real.memoryTypeCount; i++)
        if ((real.memoryTypes[i].propertyFlags & want) == want)
            return i;
    // Falls back to driver type 0 when no driver type has all the flags.
    return 0;
}

// One bit for each profile type: four types give 0b1111 (15), one type gives 1.
uint32_t all_types()
{
    return (1u << profile().mem.memoryTypeCount) - 1;
}

VKAPI_ATTR VkResult VKAPI_CALL AllocateMemory(VkDevice dev, const VkMemoryAllocateInfo* ai,
                                              const VkAllocationCallbacks* alloc,
                                              VkDeviceMemory* out)
{
    Device* d = device_of(dev);
    const VkPhysicalDeviceMemoryProperties& m = profile().mem;
    // An index beyond the profile's types is refused before any counting.
    if (ai->memoryTypeIndex >= m.memoryTypeCount)
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    // The heap is taken from the profile, so limits follow the simulated layout, not the driver's.
    const uint32_t heap = m.memoryTypes[ai->memoryTypeIndex].heapIndex;
    const uint64_t size = ai->allocationSize;
    // Reserve first, so that two threads cannot both take the last bytes.
    const uint64_t before = g_heap_used[heap].fetch_add(size);
    // Example: heap 2 holds 256 MiB. With 200 MiB used, a 64 MiB request gives 264 > 256 and
    // fails, and the reservation is undone. A request that fills the heap exactly succeeds.
    if (before + size > m.memoryHeaps[heap].size) {
        g_heap_used[heap] -= size;
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VkMemoryAllocateInfo mine = *ai;
    // The driver gets its own type index; the program's index is kept only in the record.
    mine.memoryTypeIndex = driver_type(*d, ai->memoryTypeIndex);
    VkResult r = d->allocate(dev, &mine, alloc, out);
    // A driver failure returns the reserved bytes before the result is passed back.
    if (r != VK_SUCCESS) {
        g_heap_used[heap] -= size;
        return r;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    // Records the profile type, which MapMemory checks later.
    d->memory[*out] = {heap, ai->memoryTypeIndex, size};
    return VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL FreeMemory(VkDevice dev, VkDeviceMemory mem,
                                      const VkAllocationCallbacks* alloc)
{
    Device* d = device_of(dev);
    // A null handle has nothing to take off the counts but is still passed down, as Vulkan permits
    // freeing null.
    if (mem != VK_NULL_HANDLE) {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = d->memory.find(mem);
        // A handle with no record changes no count.
        if (it != d->memory.end()) {
            g_heap_used[it->second.heap] -= it->second.size;
            d->memory.erase(it);
        }
    }
    d->free(dev, mem, alloc);
}

VKAPI_ATTR VkResult VKAPI_CALL MapMemory(VkDevice dev, VkDeviceMemory mem, VkDeviceSize offset,
                                         VkDeviceSize size, VkMemoryMapFlags flags, void** out)
{
    Device* d = device_of(dev);
    // A handle with no record is judged as profile type 0.
    uint32_t type = 0;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = d->memory.find(mem);
        if (it != d->memory.end())
            type = it->second.type;
    }
    // In the discrete profile type 0 is device-local only, so mapping it fails; types 1 to 3 pass.
    // Every unified type is host-visible.
    if (!(profile().mem.memoryTypes[type].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT))
        return VK_ERROR_MEMORY_MAP_FAILED;
    return d->map(dev, mem, offset, size, flags, out);
}

// The driver's bits refer to driver type indices. A nonzero mask is replaced by all profile types,
// so every simulated type is accepted; zero stays zero.
void fix_types(VkMemoryRequirements& req)
{
    if (req.memoryTypeBits)
        req.memoryTypeBits = all_types();
}

VKAPI_ATTR void VKAPI_CALL GetBufferMemoryRequirements(VkDevice dev, VkBuffer buf,
                                                       VkMemoryRequirements* req)
{
    // The driver answers first; only the type mask is then rewritten. The same holds for the two
    // variants below.
    device_of(dev)->buffer_req(dev, buf, req);
    fix_types(*req);
}

VKAPI_ATTR void VKAPI_CALL GetBufferMemoryRequirements2(VkDevice dev,
                                                        const VkBufferMemoryRequirementsInfo2* info,
                                                        VkMemoryRequirements2* req)
{
    device_of(dev)->buffer_req2(dev, info, req);
    fix_types(req->memoryRequirements);
}

VKAPI_ATTR void VKAPI_CALL GetDeviceBufferMemoryRequirements(
    VkDevice dev, const VkDeviceBufferMemoryRequirements* info, VkMemoryRequirements2* req)
{
    device_of(dev)->device_buffer_req(dev, info, req);
    fix_types(req->memoryRequirements);
}

// ---------------------------------------------------------------------------
// Timestamps

// The driver's nanoseconds as the simulated counter: ticks of the period,
// modulo 2^valid_bits, wrapping wrap_ns after the first value seen.
uint64_t to_ticks(uint64_t ns)
{
    // The first value ever converted anchors the counter, for all devices and pools.
    static std::once_flag once;
    static uint64_t first = 0;
    std::call_once(once, [&] { first = ns; });
    const Profile& p = profile();
    // With 40 valid bits the mask is 2^40 - 1.
    const uint64_t mask = (1ull << p.valid_bits) - 1;
    // The counter's value at the first read, set so that wrap_ns later it reaches 2^40. For 100
    // ms: 1e8 / 2.5 = 4e7 ticks, so start = 2^40 - 4e7.
    const uint64_t start = mask + 1 - static_cast<uint64_t>(p.wrap_ns / p.period);
    // Signed difference, so a timestamp earlier than the first one read gives a negative count
    // rather than a huge one.
    const double since = static_cast<double>(static_cast<int64_t>(ns - first));
    // floor rounds negative fractions down, so -1 ns becomes tick -1, not 0.
    const auto ticks = static_cast<int64_t>(std::floor(since / p.period));
    // Example: 100 ms after the first read, start + 4e7 = 2^40, which masks to 0, the wrap.
    return (start + static_cast<uint64_t>(ticks)) & mask;
}

VKAPI_ATTR VkResult VKAPI_CALL CreateQueryPool(VkDevice dev, const VkQueryPoolCreateInfo* ci,
                                               const VkAllocationCallbacks* alloc, VkQueryPool* out)
{
    Device* d = device_of(dev);
    VkResult r = d->create_pool(dev, ci, alloc, out);
    if (r == VK_SUCCESS) {
        std::lock_guard<std::mutex> hold(g_lock);
        // Every successfully created pool is recorded; only timestamp pools are marked true.
        d->timestamp_pools[*out] = ci->queryType == VK_QUERY_TYPE_TIMESTAMP;
    }
    return r;
}

VKAPI_ATTR void VKAPI_CALL DestroyQueryPool(VkDevice dev, VkQueryPool pool,
                                            const VkAllocationCallbacks* alloc)
{
    Device* d = device_of(dev);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        // Erased before the driver destroys the pool, so a reused handle starts without a stale
        // entry.
        d->timestamp_pools.erase(pool);
    }
    d->destroy_pool(dev, pool, alloc);
}

VKAPI_ATTR VkResult VKAPI_CALL GetQueryPoolResults(VkDevice dev, VkQueryPool pool, uint32_t first,
                                                   uint32_t count, size_t size, void* data,
                                                   VkDeviceSize stride, VkQueryResultFlags flags)
{
    Device* d = device_of(dev);
    // The driver writes its results first; timestamp values are then rewritten in place.
    VkResult r = d->results(dev, pool, first, count, size, data, stride, flags);
    bool timestamps = false;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        auto it = d->timestamp_pools.find(pool);
        timestamps = it != d->timestamp_pools.end() && it->second;
    }
    // Results pass through unchanged for non-timestamp pools, the unified profile, and any result
    // other than success or not-ready.
    if (!timestamps || profile().period <= 0 || (r != VK_SUCCESS && r != VK_NOT_READY))
        return r;
    // The 64-bit flag sets the width of each value, and of its availability word, to 8 bytes
    // instead of 4.
    const bool wide = flags & VK_QUERY_RESULT_64_BIT;
    const bool avail = flags & VK_QUERY_RESULT_WITH_AVAILABILITY_BIT;
    for (uint32_t i = 0; i < count; i++) {
        // Query i sits at byte offset i * stride in the caller's buffer.
        auto* at = static_cast<char*>(data) + i * stride;
        // Without availability words a value counts as ready only when the driver returned
        // VK_SUCCESS, meaning all results were written.
        uint64_t v = 0, ready = r == VK_SUCCESS;
        if (wide)
            std::memcpy(&v, at, 8);
        else
            std::memcpy(&v, at, 4);
        // The availability word follows its value at the same width; zero means the driver wrote
        // no value for that query.
        if (avail) {
            ready = 0;
            std::memcpy(&ready, at + (wide ? 8 : 4), wide ? 8 : 4);
        }
        // Values not yet available stay as the driver left them.
        if (!ready)
            continue;
        v = to_ticks(v);
        // Written back at the width it was read.
        std::memcpy(at, &v, wide ? 8 : 4);
    }
    return r;
}

// ---------------------------------------------------------------------------
// Pipeline executable properties, fixed

void copy_name(char* to, const char* from)
{
    // snprintf stops at VK_MAX_DESCRIPTION_SIZE bytes, terminator included, which is the size of
    // the name and description arrays.
    std::snprintf(to, VK_MAX_DESCRIPTION_SIZE, "%s", from);
}

// The Vulkan two-call idiom for arrays of output structures: a null array asks for the count.
template <class T>
VkResult fill(uint32_t* count, T* out, const std::vector<T>& have)
{
    if (!out) {
        *count = static_cast<uint32_t>(have.size());
        return VK_SUCCESS;
    }
    // With *count 2 and 4 statistics, 2 are written and VK_INCOMPLETE returned.
    const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(have.size()));
    for (uint32_t i = 0; i < n; i++) {
        // The caller's pNext is kept, since copying the prepared structure would overwrite it with
        // null.
        void* next = out[i].pNext;
        out[i] = have[i];
        out[i].pNext = next;
    }
    *count = n;
    return n < have.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

// The pipeline is not inspected: every pipeline reports the same single compute executable.
VKAPI_ATTR VkResult VKAPI_CALL GetPipelineExecutablePropertiesKHR(
    VkDevice dev, const VkPipelineInfoKHR*, uint32_t* count, VkPipelineExecutablePropertiesKHR* out)
{
    VkPipelineExecutablePropertiesKHR e{};
    e.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR;
    e.stages = VK_SHADER_STAGE_COMPUTE_BIT;
    copy_name(e.name, "Compute shader");
    copy_name(e.description, "The simulated GPU's compiled compute shader");
    // The driver's subgroup size, saved by CreateDevice.
    e.subgroupSize = device_of(dev)->subgroup_size;
    return fill(count, out, std::vector<VkPipelineExecutablePropertiesKHR>{e});
}

// The value is left zero; the caller sets the union member that matches format.
VkPipelineExecutableStatisticKHR statistic(const char* name, const char* what,
                                           VkPipelineExecutableStatisticFormatKHR format)
{
    VkPipelineExecutableStatisticKHR s{};
    s.sType = VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR;
    copy_name(s.name, name);
    copy_name(s.description, what);
    s.format = format;
    return s;
}

VKAPI_ATTR VkResult VKAPI_CALL
GetPipelineExecutableStatisticsKHR(VkDevice, const VkPipelineExecutableInfoKHR*, uint32_t* count,
                                   VkPipelineExecutableStatisticKHR* out)
{
    // The same four statistics for any executable, one of each format, in a fixed order.
    std::vector<VkPipelineExecutableStatisticKHR> s;
    s.push_back(statistic("Registers", "Registers per invocation",
                          VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR));
    s.back().value.u64 = 32;
    s.push_back(statistic("Spilled registers", "Registers spilled to memory",
                          VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_INT64_KHR));
    s.back().value.i64 = 0;
    s.push_back(statistic("Occupancy", "Share of the waves the core can hold",
                          VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_FLOAT64_KHR));
    s.back().value.f64 = 0.75;
    s.push_back(statistic("Uses shared memory", "Whether the shader uses shared memory",
                          VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR));
    s.back().value.b32 = VK_FALSE;
    return fill(count, out, s);
}

VKAPI_ATTR VkResult VKAPI_CALL GetPipelineExecutableInternalRepresentationsKHR(
    VkDevice, const VkPipelineExecutableInfoKHR*, uint32_t* count,
    VkPipelineExecutableInternalRepresentationKHR*)
{
    *count = 0;
    return VK_SUCCESS;
}

// ---------------------------------------------------------------------------
// Lookup

struct Entry {
    const char* name;
    PFN_vkVoidFunction fn;
};

// Casts each hook to the generic function-pointer type the lookup tables store.
#define SIM_ENTRY(name, fn)                                                                        \
    {                                                                                              \
        name, reinterpret_cast<PFN_vkVoidFunction>(fn)                                             \
    }

// Device-level hooks offered in both profiles; the KHR aliases resolve to the same functions.
const Entry kDeviceEntries[] = {
    SIM_ENTRY("vkDestroyDevice", DestroyDevice),
    SIM_ENTRY("vkAllocateMemory", AllocateMemory),
    SIM_ENTRY("vkFreeMemory", FreeMemory),
    SIM_ENTRY("vkMapMemory", MapMemory),
    SIM_ENTRY("vkGetBufferMemoryRequirements", GetBufferMemoryRequirements),
    SIM_ENTRY("vkGetBufferMemoryRequirements2", GetBufferMemoryRequirements2),
    SIM_ENTRY("vkGetBufferMemoryRequirements2KHR", GetBufferMemoryRequirements2),
    SIM_ENTRY("vkGetDeviceBufferMemoryRequirements", GetDeviceBufferMemoryRequirements),
    SIM_ENTRY("vkGetDeviceBufferMemoryRequirementsKHR", GetDeviceBufferMemoryRequirements),
    SIM_ENTRY("vkCreateQueryPool", CreateQueryPool),
    SIM_ENTRY("vkDestroyQueryPool", DestroyQueryPool),
    SIM_ENTRY("vkGetQueryPoolResults", GetQueryPoolResults),
};

// Offered only in the discrete profile, through device_function.
const Entry kExecEntries[] = {
    SIM_ENTRY("vkGetPipelineExecutablePropertiesKHR", GetPipelineExecutablePropertiesKHR),
    SIM_ENTRY("vkGetPipelineExecutableStatisticsKHR", GetPipelineExecutableStatisticsKHR),
    SIM_ENTRY("vkGetPipelineExecutableInternalRepresentationsKHR",
              GetPipelineExecutableInternalRepresentationsKHR),
};

// Instance-level hooks; sim_gipa looks these up before anything else.
const Entry kInstanceEntries[] = {
    SIM_ENTRY("vkCreateInstance", CreateInstance),
    SIM_ENTRY("vkDestroyInstance", DestroyInstance),
    SIM_ENTRY("vkCreateDevice", CreateDevice),
    SIM_ENTRY("vkGetPhysicalDeviceProperties", GetPhysicalDeviceProperties),
    SIM_ENTRY("vkGetPhysicalDeviceProperties2", GetPhysicalDeviceProperties2),
    SIM_ENTRY("vkGetPhysicalDeviceProperties2KHR", GetPhysicalDeviceProperties2),
    SIM_ENTRY("vkGetPhysicalDeviceMemoryProperties", GetPhysicalDeviceMemoryProperties),
    SIM_ENTRY("vkGetPhysicalDeviceMemoryProperties2", GetPhysicalDeviceMemoryProperties2),
    SIM_ENTRY("vkGetPhysicalDeviceMemoryProperties2KHR", GetPhysicalDeviceMemoryProperties2),
    SIM_ENTRY("vkGetPhysicalDeviceQueueFamilyProperties", GetPhysicalDeviceQueueFamilyProperties),
    SIM_ENTRY("vkGetPhysicalDeviceQueueFamilyProperties2", GetPhysicalDeviceQueueFamilyProperties2),
    SIM_ENTRY("vkGetPhysicalDeviceQueueFamilyProperties2KHR",
              GetPhysicalDeviceQueueFamilyProperties2),
    SIM_ENTRY("vkGetPhysicalDeviceFeatures2", GetPhysicalDeviceFeatures2),
    SIM_ENTRY("vkGetPhysicalDeviceFeatures2KHR", GetPhysicalDeviceFeatures2),
    SIM_ENTRY("vkEnumerateDeviceExtensionProperties", EnumerateDeviceExtensionProperties),
};

#undef SIM_ENTRY

// Linear search for an exact name; returns null when it is absent.
template <size_t N>
PFN_vkVoidFunction lookup(const Entry (&table)[N], const char* name)
{
    for (const Entry& e : table)
        if (std::strcmp(e.name, name) == 0)
            return e.fn;
    return nullptr;
}

PFN_vkVoidFunction device_function(const char* name)
{
    if (PFN_vkVoidFunction fn = lookup(kDeviceEntries, name))
        return fn;
    // In the unified profile these names are not intercepted and fall through to the next layer.
    return profile().discrete ? lookup(kExecEntries, name) : nullptr;
}

// Under their own names: the exported ones would resolve to the loader's
// own entry points, which the executable has already brought in.
PFN_vkVoidFunction VKAPI_CALL sim_gdpa(VkDevice dev, const char* name)
{
    if (PFN_vkVoidFunction fn = device_function(name))
        return fn;
    // Null for a device this layer never recorded.
    Device* d = device_of(dev);
    return d ? d->gdpa(dev, name) : nullptr;
}

PFN_vkVoidFunction VKAPI_CALL sim_gipa(VkInstance inst, const char* name)
{
    if (PFN_vkVoidFunction fn = lookup(kInstanceEntries, name))
        return fn;
    // Gives back this layer's device lookup, so device functions found through the instance still
    // pass through these hooks.
    if (std::strcmp(name, "vkGetDeviceProcAddr") == 0)
        return reinterpret_cast<PFN_vkVoidFunction>(sim_gdpa);
    // Device hooks are also answered at instance level, as loaders may resolve them that way.
    if (PFN_vkVoidFunction fn = device_function(name))
        return fn;
    // Without a live instance there is no next layer to ask, and null is returned.
    return g_instance.gipa ? g_instance.gipa(inst, name) : nullptr;
}

}  // namespace

extern "C" {

// Exported entry point; it only delegates to sim_gdpa.
VK_LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetDeviceProcAddr(VkDevice dev,
                                                                             const char* name)
{
    return sim_gdpa(dev, name);
}

// Exported entry point; it only delegates to sim_gipa.
VK_LAYER_EXPORT VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vkGetInstanceProcAddr(VkInstance inst,
                                                                               const char* name)
{
    return sim_gipa(inst, name);
}

VK_LAYER_EXPORT VKAPI_ATTR VkResult VKAPI_CALL
vkNegotiateLoaderLayerInterfaceVersion(VkNegotiateLayerInterface* v)
{
    // Caps the interface at version 2; a loader asking for less keeps its own number.
    if (v->loaderLayerInterfaceVersion > 2)
        v->loaderLayerInterfaceVersion = 2;
    v->pfnGetInstanceProcAddr = sim_gipa;
    v->pfnGetDeviceProcAddr = sim_gdpa;
    // No physical-device-level hooks are provided.
    v->pfnGetPhysicalDeviceProcAddr = nullptr;
    return VK_SUCCESS;
}

}  // extern "C"
