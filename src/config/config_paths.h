// Files named in a config (stages, initialiser and expectation files) are
// also found beside the config, so a config and its data can move together
// and run from anywhere. A path that opens from the working directory is
// used as written, as it always was.
#pragma once

#include "config/run_config.h"

#include <string>

namespace config {

// `path` when it is absolute or opens from here; else the same relative
// path under the config's directory, when that opens; else `path`, so that
// the message names the file as written.
std::string beside_config(const std::string& path, const std::string& config_dir);

// Every file of cfg looked for beside the config at config_path too.
void resolve_paths(Config& cfg, const std::string& config_path);

}  // namespace config
