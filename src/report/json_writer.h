// The whole run as one JSON document (--json).
#pragma once

#include "base/result.h"
#include "config/points.h"
#include "engine/results.h"

#include <string>
#include <vector>

namespace report {

using namespace base;
using namespace config;
using namespace engine;

// Writes the document to `path`, or says why it could not.
base::Status write_json(const std::string& path, const DeviceFacts& device, const Sweep& sw,
                        const std::vector<Point>& points, const std::vector<PointResult>& res,
                        const RunFacts& facts);

}  // namespace report
