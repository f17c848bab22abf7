// The simulated GPU as the program sees it: run once per profile, with the
// layer enabled from the environment (SIM_GPU_PROFILE, VK_ADD_LAYER_PATH,
// VK_INSTANCE_LAYERS) and SIM_GPU_WRAP_MS=1000.
#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sizes below are in MiB: 1024 * kMiB is the first heap of the discrete profile.
constexpr uint64_t kMiB = 1024ull * 1024;

// Value-initializes a Vulkan struct and sets its sType, so every other field, pNext included,
// starts at zero and callers fill in only what a call needs.
template <class T>
T make(VkStructureType type)
{
    T x{};
    x.sType = type;
    return x;
}

// Filled once by gpu(). Each handle stays VK_NULL_HANDLE when a step before it fails, which is why
// every test starts by asserting dev.
struct Gpu {
    VkInstance inst = VK_NULL_HANDLE;
    VkPhysicalDevice pd = VK_NULL_HANDLE;
    VkDevice dev = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t qfam = 0;
};

// Any profile but "unified", an unset SIM_GPU_PROFILE included, counts as discrete.
bool discrete()
{
    const char* p = std::getenv("SIM_GPU_PROFILE");
    return !p || std::strcmp(p, "unified") != 0;
}

// One device for the whole program: the layer anchors its counter at the
// first timestamp read, once per process.
Gpu& gpu()
{
    // A function-local static, so creation runs on the first call only. After a failed step the
    // partly filled Gpu is kept, and later calls get it back without a retry.
    static Gpu g = [] {
        Gpu g;
        auto ai = make<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
        ai.apiVersion = VK_API_VERSION_1_3;
        auto ici = make<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
        ici.pApplicationInfo = &ai;
        // Without an instance every handle stays null, and each test stops at its
        // ASSERT_TRUE(g.dev).
        if (vkCreateInstance(&ici, nullptr, &g.inst) != VK_SUCCESS)
            return g;
        uint32_t n = 0;
        vkEnumeratePhysicalDevices(g.inst, &n, nullptr);
        std::vector<VkPhysicalDevice> pds(n);
        vkEnumeratePhysicalDevices(g.inst, &n, pds.data());
        for (VkPhysicalDevice pd : pds) {
            VkPhysicalDeviceProperties p;
            vkGetPhysicalDeviceProperties(pd, &p);
            // The layer's device is picked by a name containing "llvmpipe"; with several matches
            // the last one wins.
            if (std::strstr(p.deviceName, "llvmpipe"))
                g.pd = pd;
        }
        if (!g.pd)
            return g;
        // The extension and its feature struct are handed to vkCreateDevice only on the discrete
        // profile.
        const char* ext = VK_KHR_PIPELINE_EXECUTABLE_PROPERTIES_EXTENSION_NAME;
        auto exec = make<VkPhysicalDevicePipelineExecutablePropertiesFeaturesKHR>(
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PIPELINE_EXECUTABLE_PROPERTIES_FEATURES_KHR);
        exec.pipelineExecutableInfo = VK_TRUE;
        float prio = 1;
        // queueFamilyIndex stays 0 from make, so the single queue comes from family 0, the family
        // the Timestamps test reads as fams[0].
        auto q = make<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
        q.queueCount = 1;
        q.pQueuePriorities = &prio;
        auto dci = make<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
        // The feature chain and the extension count both follow discrete(). The unified device
        // gets no extensions, and with a count of 0 the names pointer is not read.
        dci.pNext = discrete() ? &exec : nullptr;
        dci.queueCreateInfoCount = 1;
        dci.pQueueCreateInfos = &q;
        dci.enabledExtensionCount = discrete() ? 1 : 0;
        dci.ppEnabledExtensionNames = &ext;
        // The queue is fetched only after vkCreateDevice succeeds; otherwise dev and queue both
        // stay null.
        if (vkCreateDevice(g.pd, &dci, nullptr, &g.dev) == VK_SUCCESS)
            vkGetDeviceQueue(g.dev, 0, 0, &g.queue);
        return g;
    }();
    return g;
}

// Returns the raw VkResult, so tests can expect VK_ERROR_OUT_OF_DEVICE_MEMORY as well as success.
// type is a memory type index.
VkResult allocate(uint32_t type, uint64_t size, VkDeviceMemory* mem)
{
    auto ai = make<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    ai.allocationSize = size;
    ai.memoryTypeIndex = type;
    return vkAllocateMemory(gpu().dev, &ai, nullptr, mem);
}

TEST(SimGpu, DeviceTypeAndMemory)
{
    Gpu& g = gpu();
    ASSERT_TRUE(g.dev) << "no device through the layer";
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(g.pd, &p);
    VkPhysicalDeviceMemoryProperties m;
    vkGetPhysicalDeviceMemoryProperties(g.pd, &m);
    const VkMemoryPropertyFlags L = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                                V = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT,
                                C = VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                                K = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    // The expected propertyFlags and heapIndex of one memory type.
    struct Type {
        VkMemoryPropertyFlags flags;
        uint32_t heap;
    };
    const bool d = discrete();
    EXPECT_EQ(p.deviceType,
              d ? VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU : VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU);
    const std::vector<uint64_t> heaps =
        d ? std::vector<uint64_t>{1024 * kMiB, 2048 * kMiB, 256 * kMiB}
          : std::vector<uint64_t>{2048 * kMiB};
    // Discrete puts VRAM on heap 0 and two host types (coherent, and cached) on heap 1. It also
    // has a device-local, host-visible type on the 256 MiB heap 2. Unified has one type with all
    // four flags on its only heap.
    const std::vector<Type> types =
        d ? std::vector<Type>{{L, 0}, {V | C, 1}, {V | K, 1}, {L | V | C, 2}}
          : std::vector<Type>{{L | V | C | K, 0}};
    // The counts are asserted first, so the loops below never index past what the device reports.
    ASSERT_EQ(m.memoryHeapCount, heaps.size());
    for (size_t i = 0; i < heaps.size(); i++)
        EXPECT_EQ(m.memoryHeaps[i].size, heaps[i]) << "heap " << i;
    ASSERT_EQ(m.memoryTypeCount, types.size());
    for (size_t i = 0; i < types.size(); i++) {
        EXPECT_EQ(m.memoryTypes[i].propertyFlags, types[i].flags) << "type " << i;
        EXPECT_EQ(m.memoryTypes[i].heapIndex, types[i].heap) << "type " << i;
        // A heap has VK_MEMORY_HEAP_DEVICE_LOCAL_BIT exactly when the type on it is device-local.
        // Discrete type 1 (V|C) needs heap 1 without the bit, and type 3 needs heap 2 with it.
        EXPECT_EQ(m.memoryHeaps[types[i].heap].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT,
                  (types[i].flags & L) ? uint32_t{VK_MEMORY_HEAP_DEVICE_LOCAL_BIT} : 0u);
    }

    // A buffer may live in any of them.
    auto bi = make<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    bi.size = 4096;
    bi.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buf;
    ASSERT_EQ(vkCreateBuffer(g.dev, &bi, nullptr, &buf), VK_SUCCESS);
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(g.dev, buf, &req);
    // One bit per memory type: the four discrete types give (1 << 4) - 1 = 0xF, and the single
    // unified type gives 1.
    EXPECT_EQ(req.memoryTypeBits, (1u << types.size()) - 1);
    vkDestroyBuffer(g.dev, buf, nullptr);
}

// Heap sizes are enforced, freed memory counts again, and the budget shows
// what is in use.
TEST(SimGpu, HeapsAreEnforced)
{
    Gpu& g = gpu();
    ASSERT_TRUE(g.dev);
    const uint32_t vram = 0;  // both profiles: type 0 on the first heap
    // The size of heap 0, the heap type 0 draws from.
    const uint64_t heap = discrete() ? 1024 * kMiB : 2048 * kMiB;
    VkDeviceMemory big = VK_NULL_HANDLE, rest = VK_NULL_HANDLE, more = VK_NULL_HANDLE;
    // One byte over the whole heap fails. heap - 64 MiB then leaves exactly 64 MiB free, so 64 MiB
    // + 4096 fails and exactly 64 MiB fills the heap.
    EXPECT_EQ(allocate(vram, heap + 1, &more), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    ASSERT_EQ(allocate(vram, heap - 64 * kMiB, &big), VK_SUCCESS);
    EXPECT_EQ(allocate(vram, 64 * kMiB + 4096, &more), VK_ERROR_OUT_OF_DEVICE_MEMORY);
    ASSERT_EQ(allocate(vram, 64 * kMiB, &rest), VK_SUCCESS);

    // The budget struct is chained through pNext and filled in place, so querying the same m2
    // again refreshes it.
    auto budget = make<VkPhysicalDeviceMemoryBudgetPropertiesEXT>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_BUDGET_PROPERTIES_EXT);
    auto m2 = make<VkPhysicalDeviceMemoryProperties2>(
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MEMORY_PROPERTIES_2);
    m2.pNext = &budget;
    vkGetPhysicalDeviceMemoryProperties2(g.pd, &m2);
    EXPECT_EQ(budget.heapBudget[0], heap);
    EXPECT_EQ(budget.heapUsage[0], heap);

    vkFreeMemory(g.dev, big, nullptr);
    // Freeing big frees heap - 64 MiB, so 128 MiB fits. Usage is then rest's 64 plus 128 = 192
    // MiB.
    EXPECT_EQ(allocate(vram, 128 * kMiB, &more), VK_SUCCESS);
    vkGetPhysicalDeviceMemoryProperties2(g.pd, &m2);
    EXPECT_EQ(budget.heapUsage[0], 192 * kMiB);
    // Every test shares one device, so heap 0 is emptied before the test ends.
    vkFreeMemory(g.dev, rest, nullptr);
    vkFreeMemory(g.dev, more, nullptr);

    if (discrete()) {
        // The BAR heap holds 256 MiB, whatever VRAM has free.
        VkDeviceMemory bar = VK_NULL_HANDLE;
        // Type 3 sits on heap 2, so its 256 MiB limit holds even though heap 0 is empty now.
        EXPECT_EQ(allocate(3, 256 * kMiB + 4096, &bar), VK_ERROR_OUT_OF_DEVICE_MEMORY);
        ASSERT_EQ(allocate(3, 256 * kMiB, &bar), VK_SUCCESS);
        vkFreeMemory(g.dev, bar, nullptr);
    }
}

TEST(SimGpu, OnlyHostVisibleMemoryMaps)
{
    Gpu& g = gpu();
    ASSERT_TRUE(g.dev);
    VkPhysicalDeviceMemoryProperties m;
    vkGetPhysicalDeviceMemoryProperties(g.pd, &m);
    // Each type gets one 4096-byte allocation. Mapping must succeed exactly for host-visible types
    // and fail with VK_ERROR_MEMORY_MAP_FAILED otherwise, as for discrete type 0.
    for (uint32_t t = 0; t < m.memoryTypeCount; t++) {
        VkDeviceMemory mem;
        ASSERT_EQ(allocate(t, 4096, &mem), VK_SUCCESS);
        void* p = nullptr;
        const bool visible = m.memoryTypes[t].propertyFlags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        EXPECT_EQ(vkMapMemory(g.dev, mem, 0, 4096, 0, &p),
                  visible ? VK_SUCCESS : VK_ERROR_MEMORY_MAP_FAILED)
            << "type " << t;
        if (visible) {
            std::memset(p, 0xab, 4096);  // the memory behind it is real
            vkUnmapMemory(g.dev, mem);
        }
        vkFreeMemory(g.dev, mem, nullptr);
    }
}

// Two timestamps 20 ms apart: on the discrete profile the first read is the
// counter's start, 1000 ms before it wraps at 2^40 ticks of 2.5 ns, and the
// difference modulo 2^40 is 20 ms in ticks (give or take the sleep's slack).
TEST(SimGpu, Timestamps)
{
    Gpu& g = gpu();
    ASSERT_TRUE(g.dev);
    uint32_t n = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(g.pd, &n, nullptr);
    std::vector<VkQueueFamilyProperties> fams(n);
    vkGetPhysicalDeviceQueueFamilyProperties(g.pd, &n, fams.data());
    VkPhysicalDeviceProperties p;
    vkGetPhysicalDeviceProperties(g.pd, &p);
    // Unified expects a 64-bit counter with period 1 and stops there; only discrete reads
    // timestamps.
    if (!discrete()) {
        EXPECT_EQ(fams[0].timestampValidBits, 64u);
        EXPECT_EQ(p.limits.timestampPeriod, 1.0f);
        return;
    }
    EXPECT_EQ(fams[0].timestampValidBits, 40u);
    EXPECT_EQ(p.limits.timestampPeriod, 2.5f);

    auto qi = make<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    qi.queryType = VK_QUERY_TYPE_TIMESTAMP;
    qi.queryCount = 2;
    VkQueryPool pool;
    ASSERT_EQ(vkCreateQueryPool(g.dev, &qi, nullptr, &pool), VK_SUCCESS);
    // queueFamilyIndex stays 0, the family the queue came from.
    auto ci = make<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    VkCommandPool cp;
    ASSERT_EQ(vkCreateCommandPool(g.dev, &ci, nullptr, &cp), VK_SUCCESS);
    uint64_t ts[2] = {0, 0};
    // Each timestamp has its own submission and is read back after vkQueueWaitIdle, so the sleep
    // falls between the two GPU writes.
    for (uint32_t i = 0; i < 2; i++) {
        auto ai = make<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        ai.commandPool = cp;
        ai.commandBufferCount = 1;
        VkCommandBuffer cb;
        ASSERT_EQ(vkAllocateCommandBuffers(g.dev, &ai, &cb), VK_SUCCESS);
        auto bi = make<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
        vkBeginCommandBuffer(cb, &bi);
        // The reset covering both queries is recorded once, ahead of the first write.
        if (i == 0)
            vkCmdResetQueryPool(cb, pool, 0, 2);
        vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, pool, i);
        vkEndCommandBuffer(cb);
        auto si = make<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
        si.commandBufferCount = 1;
        si.pCommandBuffers = &cb;
        ASSERT_EQ(vkQueueSubmit(g.queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
        vkQueueWaitIdle(g.queue);
        // Reads one 64-bit result for query i with a stride of 8; WAIT_BIT blocks until it is
        // available.
        ASSERT_EQ(vkGetQueryPoolResults(g.dev, pool, i, 1, 8, &ts[i], 8,
                                        VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT),
                  VK_SUCCESS);
        if (i == 0) {
            // This holds only if this is the process's first timestamp read, since the counter is
            // anchored once.
            EXPECT_EQ(ts[0], (1ull << 40) - 400'000'000ull);  // 1000 ms / 2.5 ns
            struct timespec nap = {0, 20'000'000};
            nanosleep(&nap, nullptr);
        }
    }
    // The mask takes the difference modulo 2^40, so it stays right across a wrap: ts[0] = 2^40 -
    // 10 and ts[1] = 5 give 15.
    const uint64_t ticks = (ts[1] - ts[0]) & ((1ull << 40) - 1);
    // 20 ms at 2.5 ns per tick is 8'000'000 ticks, and nanosleep sleeps at least that long.
    EXPECT_GE(ticks, 8'000'000u);    // 20 ms
    EXPECT_LT(ticks, 400'000'000u);  // well before the wrap
    // The value must fit in the 40 valid bits the family reports.
    EXPECT_LT(ts[1], 1ull << 40);
}

TEST(SimGpu, PipelineStatistics)
{
    Gpu& g = gpu();
    ASSERT_TRUE(g.dev);
    if (!discrete())
        GTEST_SKIP() << "the discrete profile's";
    // These extension commands are looked up on the device, which enabled the extension on the
    // discrete profile only.
    auto props = reinterpret_cast<PFN_vkGetPipelineExecutablePropertiesKHR>(
        vkGetDeviceProcAddr(g.dev, "vkGetPipelineExecutablePropertiesKHR"));
    auto stats = reinterpret_cast<PFN_vkGetPipelineExecutableStatisticsKHR>(
        vkGetDeviceProcAddr(g.dev, "vkGetPipelineExecutableStatisticsKHR"));
    ASSERT_TRUE(props && stats);
    // The pipeline handle stays VK_NULL_HANDLE, and the checks below still expect exactly one
    // compute executable.
    auto pi = make<VkPipelineInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_INFO_KHR);
    uint32_t n = 0;
    ASSERT_EQ(props(g.dev, &pi, &n, nullptr), VK_SUCCESS);
    ASSERT_EQ(n, 1u);
    auto e = make<VkPipelineExecutablePropertiesKHR>(
        VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_PROPERTIES_KHR);
    ASSERT_EQ(props(g.dev, &pi, &n, &e), VK_SUCCESS);
    EXPECT_EQ(e.stages, VK_SHADER_STAGE_COMPUTE_BIT);
    EXPECT_GT(e.subgroupSize, 0u);

    // executableIndex stays 0, the only executable reported above.
    auto ei = make<VkPipelineExecutableInfoKHR>(VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_INFO_KHR);
    ASSERT_EQ(stats(g.dev, &ei, &n, nullptr), VK_SUCCESS);
    ASSERT_EQ(n, 4u);
    // Every element starts with its sType set, because the vector copies the one made value.
    std::vector<VkPipelineExecutableStatisticKHR> s(
        n, make<VkPipelineExecutableStatisticKHR>(
               VK_STRUCTURE_TYPE_PIPELINE_EXECUTABLE_STATISTIC_KHR));
    // Room for 2 of the 4 statistics must give VK_INCOMPLETE; n is then put back to 4 for the full
    // read.
    n = 2;
    EXPECT_EQ(stats(g.dev, &ei, &n, s.data()), VK_INCOMPLETE);
    n = 4;
    ASSERT_EQ(stats(g.dev, &ei, &n, s.data()), VK_SUCCESS);
    // The order is fixed: one statistic of each format, UINT64, INT64, FLOAT64 and BOOL32.
    EXPECT_STREQ(s[0].name, "Registers");
    EXPECT_EQ(s[0].format, VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_UINT64_KHR);
    EXPECT_EQ(s[0].value.u64, 32u);
    EXPECT_STREQ(s[1].name, "Spilled registers");
    EXPECT_EQ(s[1].format, VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_INT64_KHR);
    EXPECT_EQ(s[1].value.i64, 0);
    EXPECT_STREQ(s[2].name, "Occupancy");
    EXPECT_EQ(s[2].format, VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_FLOAT64_KHR);
    EXPECT_EQ(s[2].value.f64, 0.75);
    EXPECT_STREQ(s[3].name, "Uses shared memory");
    EXPECT_EQ(s[3].format, VK_PIPELINE_EXECUTABLE_STATISTIC_FORMAT_BOOL32_KHR);
    EXPECT_EQ(s[3].value.b32, VK_FALSE);
}

}  // namespace
