// libFuzzer target: the run-config parser, and the escaping that its
// messages use. No Vulkan library is linked, so no device can be opened.
#include "run_config.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    Config cfg;
    if (parse(in, cfg)) {
        // Every declared buffer can be created: it has a spec of at least
        // the 16-byte minimum.
        for (const std::string& name : cfg.buffer_names) {
            auto it = cfg.specs.find(name);
            if (it == cfg.specs.end() || it->second.size < 16)
                __builtin_trap();
        }
        for (const Stage& st : cfg.stages)
            if (st.spv.empty())
                __builtin_trap();
    }

    // A message built from any bytes is one line without control bytes.
    for (unsigned char ch : printable(text))
        if ((ch < 0x20 && ch != '\t') || ch == 0x7f)
            __builtin_trap();
    return 0;
}
