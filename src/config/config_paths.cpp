/*
 * Rewrites the relative file paths of a parsed Config so that a file not found from the working
 * directory is looked for beside the config file instead. This covers stage spv paths, file: and
 * bin: initialisers, and file: and bin: expectation references.
 */
#include "config/config_paths.h"

#include "base/text.h"

#include <cstring>
#include <filesystem>
#include <fstream>

namespace config {

using namespace base;

static bool opens(const std::string& path)
{
    return !is_directory(path) && std::ifstream(path).is_open();
}

std::string beside_config(const std::string& path, const std::string& config_dir)
{
    if (path.empty() || path[0] == '/' || config_dir.empty() || opens(path))
        return path;
    const std::string alt = config_dir + "/" + path;
    return opens(alt) ? alt : path;
}

void resolve_paths(Config& cfg, const std::string& config_path)
{
    // For a bare "run.cfg" the parent path is empty, and beside_config then leaves every path as
    // written.
    const std::string dir = std::filesystem::path(config_path).parent_path().string();
    for (Stage& st : cfg.stages)
        st.spv = beside_config(st.spv, dir);
    for (auto& named : cfg.specs) {
        std::string& init = named.second.init;
        for (const char* prefix : {"file:", "bin:"}) {
            const size_t n = std::strlen(prefix);
            // The prefix is kept and only the path after it is resolved; other initialiser forms
            // are left alone.
            if (init.compare(0, n, prefix) == 0)
                init = prefix + beside_config(init.substr(n), dir);
        }
    }
    for (Expect& e : cfg.expects)
        if (e.source == Expect::Source::file || e.source == Expect::Source::bin)
            e.ref = beside_config(e.ref, dir);
}

}  // namespace config
