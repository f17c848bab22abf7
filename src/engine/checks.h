// The shader checks of a point's stages. Included by the program's run
// alone, for now, so that the build without the checks (compute_bench_
// unchecked, RMS_SKIP_SHADER_CHECKS) can still leave them out.
#pragma once

#include "engine/session.h"
#ifndef RMS_SKIP_SHADER_CHECKS
#include "base/refusal.h"
#include "shaders/shader_check.h"
#endif

#include <string>

// Why the point's stages cannot run on the device as created, or "".
inline std::string check_refusal(Session& s, Point& pt)
{
#ifndef RMS_SKIP_SHADER_CHECKS
    for (size_t i = 0; i < pt.cfg.stages.size(); i++) {
        const Stage& st = pt.cfg.stages[i];
        const std::vector<uint64_t> bytes = bound_bytes(pt.cfg, st);
        std::string key = stage_key(st, i) + " bytes";
        for (uint64_t b : bytes)
            key += ' ' + std::to_string(b);
        auto v = s.verdicts.find(key);
        if (v == s.verdicts.end()) {
            std::string line;
            refusal_sink() = &line;
            check_stage(s.c, st, i, bytes);
            refusal_sink() = nullptr;
            v = s.verdicts.emplace(key, line).first;
        }
        if (!v->second.empty())
            return v->second;
    }
#else
    (void)s;
    (void)pt;
#endif
    return "";
}
