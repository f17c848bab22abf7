/*
 * For each buffer name a stage binds, in binding order, gives that spec's size from the config, or
 * 0 when no spec has that name.
 */
#include "shaders/shader_check.h"

#include "config/run_config.h"

namespace shaders {

using namespace config;

std::vector<uint64_t> bound_bytes(const Config& cfg, const Stage& st)
{
    std::vector<uint64_t> bytes;
    for (const std::string& name : st.binds) {
        auto it = cfg.specs.find(name);
        bytes.push_back(it != cfg.specs.end() ? it->second.size : 0);
    }
    return bytes;
}

}  // namespace shaders
