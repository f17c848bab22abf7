/*
 * Reads and writes one device's peak figures as a small JSON file. cached_peak returns an unknown
 * Peak for any missing, unreadable or mismatched file. store_peak writes a temporary file and
 * renames it over the target.
 */
#include "report/peak_file.h"

#include "base/text.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace report {

using namespace base;

Peak cached_peak(const std::string& path, const DeviceFacts& device)
{
    Peak p;
    if (path.empty())
        return p;
    std::ifstream in(path);
    if (!in)
        return p;
    // With exceptions off, malformed text yields a discarded value, which the object check below
    // rejects.
    const nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
    auto positive = [&j](const char* key, double& out) {
        if (!j.contains(key) || !j[key].is_number() || !(j[key].get<double>() > 0.0))
            return false;
        out = j[key].get<double>();
        return true;
    };
    // Only the device name is compared; the other identifying fields that store_peak writes are
    // not read here.
    if (!j.is_object() || !j.contains("device") || j["device"] != device.name)
        return p;
    // The && chain stops at the first missing or non-positive figure, so known is true only when
    // all four are above zero.
    p.known = positive("read_gb_per_s", p.read) && positive("write_gb_per_s", p.write) &&
              positive("copy_gb_per_s", p.copy) && positive("fma_gflop_per_s", p.fma);
    return p;
}

base::Status store_peak(const std::string& path, const DeviceFacts& device, const Peak& p)
{
    if (path.empty())
        return base::Error{
            "no cache directory: neither XDG_CACHE_HOME nor HOME is an absolute path"};
    std::error_code ec;
    // A failure here is kept in ec and not checked; it surfaces when the temporary file cannot be
    // written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    nlohmann::ordered_json j;
    j["device"] = device.name;
    j["vendor_id"] = device.vendor_id;
    j["device_id"] = device.device_id;
    j["driver_version"] = device.driver_version;
    j["read_gb_per_s"] = p.read;
    j["write_gb_per_s"] = p.write;
    j["copy_gb_per_s"] = p.copy;
    j["fma_gflop_per_s"] = p.fma;
    // Written whole under another name, then renamed: a reader never sees
    // half a file.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << j.dump(2) << "\n";
        f.close();
        if (!f)
            return base::Error{"cannot write " + printable(tmp)};
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec)
        return base::Error{"cannot write " + printable(path)};
    return {};
}

}  // namespace report
