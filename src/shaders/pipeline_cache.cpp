#include "shaders/pipeline_cache.h"

#include "shaders/module_cache.h"
#include "vulkan/vk_check.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace shaders {

// A file: magic, the key (uuid, vendor, device, driver version), the
// driver's data with its length, the hash of all before.
constexpr char kMagic[] = "compute_bench pipelines 1\n";

static std::string key_of(const VkPhysicalDeviceProperties& p)
{
    std::string k(reinterpret_cast<const char*>(p.pipelineCacheUUID), VK_UUID_SIZE);
    put_u64(k, p.vendorID);
    put_u64(k, p.deviceID);
    put_u64(k, p.driverVersion);
    return k;
}

// The driver's own header (VkPipelineCacheHeaderVersionOne) names the same
// device: the driver checks it too, but a file is never trusted.
static bool header_matches(const std::string& data, const VkPhysicalDeviceProperties& p)
{
    uint32_t h[4];
    if (data.size() < 16 + VK_UUID_SIZE)
        return false;
    std::memcpy(h, data.data(), sizeof h);
    return h[0] >= 16 + VK_UUID_SIZE && h[1] == VK_PIPELINE_CACHE_HEADER_VERSION_ONE &&
           h[2] == p.vendorID && h[3] == p.deviceID &&
           std::memcmp(data.data() + 16, p.pipelineCacheUUID, VK_UUID_SIZE) == 0;
}

// The driver's data of the file when it is whole and for this device and
// driver, else empty.
static std::string read_data(const std::string& name, const VkPhysicalDeviceProperties& p)
{
    const size_t magic = sizeof kMagic - 1;
    const std::string key = key_of(p);
    std::string e;
    if (!read_entry(name, kMagic, magic + key.size() + 16, e) ||
        e.compare(magic, key.size(), key) != 0)
        return "";
    size_t at = magic + key.size();
    uint64_t n = 0;
    if (!get_u64(e, at, n) || n != e.size() - at - 8)
        return "";
    std::string data = e.substr(at, n);
    return header_matches(data, p) ? data : "";
}

PipelineCacheFile open_pipeline_cache(Ctx& c)
{
    PipelineCacheFile f;
    std::string data;
    if (!cache_disabled() && !cache_dir().empty()) {
        char name[64];
        std::snprintf(name, sizeof name, "pipelines-%08x-%08x.cache", c.props.vendorID,
                      c.props.deviceID);
        f.name = name;
        data = read_data(f.name, c.props);
    }
    VkPipelineCacheCreateInfo pcci{};
    pcci.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
    pcci.initialDataSize = data.size();
    pcci.pInitialData = data.empty() ? nullptr : data.data();
    if (vkCreatePipelineCache(c.dev, &pcci, nullptr, &c.pcache) != VK_SUCCESS) {
        // Data the driver refuses after all: start empty.
        pcci.initialDataSize = 0;
        pcci.pInitialData = nullptr;
        VK_CHECK(vkCreatePipelineCache(c.dev, &pcci, nullptr, &c.pcache));
        data.clear();
    }
    f.loaded = data.size();
    return f;
}

void save_pipeline_cache(const Ctx& c, const PipelineCacheFile& f)
{
    if (f.name.empty() || c.pcache == VK_NULL_HANDLE)
        return;
    size_t n = 0;
    if (vkGetPipelineCacheData(c.dev, c.pcache, &n, nullptr) != VK_SUCCESS || n <= f.loaded)
        return;
    std::vector<char> data(n);
    if (vkGetPipelineCacheData(c.dev, c.pcache, &n, data.data()) != VK_SUCCESS)
        return;
    std::string e(kMagic);
    e += key_of(c.props);
    put_u64(e, n);
    e.append(data.data(), n);
    write_entry(f.name, std::move(e));
}

}  // namespace shaders
