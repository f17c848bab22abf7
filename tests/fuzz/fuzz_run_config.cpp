// libFuzzer target: the run-config reader with its axes and expressions, the
// expansion into points, and the escaping that its messages use. No Vulkan
// library is linked, so no device can be opened.
#include "base/text.h"
#include "config/points.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using namespace base;
using namespace config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::istringstream in(text);
    Sweep sw;
    std::vector<Point> points;
    if (read_sweep(in, sw) && expand(sw, points)) {
        for (const Point& pt : points) {
            // A point that runs has every declared buffer at the 16-byte
            // minimum at least, and a file for every stage.
            if (!pt.refused.empty())
                continue;
            for (const std::string& name : pt.cfg.buffer_names) {
                auto it = pt.cfg.specs.find(name);
                if (it == pt.cfg.specs.end() || it->second.size < 16)
                    __builtin_trap();
            }
            for (const Stage& st : pt.cfg.stages)
                if (st.spv.empty())
                    __builtin_trap();
            // Every dump has its type (or none), and every expectation can
            // be held against declared buffers that hold its values.
            if (pt.cfg.dump_types.size() != pt.cfg.dumps.size())
                __builtin_trap();
            for (const Expect& e : pt.cfg.expects) {
                auto it = pt.cfg.specs.find(e.buffer);
                if (it == pt.cfg.specs.end() || e.want.size() > it->second.size)
                    __builtin_trap();
                if (e.source != Expect::Source::buffer)
                    continue;
                auto ref = pt.cfg.specs.find(e.ref);
                if (ref == pt.cfg.specs.end())
                    __builtin_trap();
                // another buffer of another length only with n= inside both
                const uint64_t n = elem_size(e.type);
                if (e.count ? *e.count > it->second.size / n || *e.count > ref->second.size / n
                            : ref->second.size != it->second.size || it->second.size % n != 0)
                    __builtin_trap();
            }
        }
        // Without axes there is one point, or none that a require keeps.
        if (sw.axes.empty() && points.size() != (sw.requires_.empty() ? 1u
                                                 : points.size() > 1  ? 0u
                                                                      : points.size()))
            __builtin_trap();
    }

    // A message built from any bytes is one line without control bytes.
    for (unsigned char ch : printable(text))
        if ((ch < 0x20 && ch != '\t') || ch == 0x7f)
            __builtin_trap();
    return 0;
}
