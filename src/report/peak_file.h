// The figures of `compute_bench peak`, kept per device and driver as a small
// JSON file (peak_cache_path) so that throughput lines can give a share of
// them.
#pragma once

#include "base/result.h"
#include "config/throughput.h"
#include "engine/results.h"

#include <string>

namespace report {

using namespace base;
using namespace config;
using namespace engine;

// The figures kept at `path` for this device, or an unknown peak when there
// are none or the file is not one this program wrote for this device.
Peak cached_peak(const std::string& path, const DeviceFacts& device);

// Writes the figures to `path` ("" when there is no cache directory), whole
// or not at all.
base::Status store_peak(const std::string& path, const DeviceFacts& device, const Peak& p);

}  // namespace report
