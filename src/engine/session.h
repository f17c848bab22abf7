// One device for a whole run and everything its points share: SPIR-V files
// read once, each stage checked once per distinct module, constants and
// settings, each pipeline built once, and one buffer per name, as large as
// the largest point needs. A point gets its own descriptor sets over those
// buffers, each range as large as the point declares.
#pragma once

#include "config/points.h"
#include "shaders/glsl_compile.h"  // job_id
#include "base/refusal.h"
#include "shaders/shader_features.h"
#include "vulkan/vk_util.h"
#ifndef RMS_SKIP_SHADER_CHECKS
#include "shaders/shader_check.h"
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

struct StageRun {
    VkPipeline pipe = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet ds = VK_NULL_HANDLE;
    std::vector<uint32_t> push;  // at least one word: a push of zero bytes is invalid
    std::vector<Dispatch3> dispatches;
};

// A point ready to record: its stages, and its buffers as it sees them.
struct PointRun {
    std::vector<StageRun> stages;
    std::map<std::string, Buffer> buffers;  // views of the session's buffers at the point's sizes
};

struct Session {
    Ctx c;
    std::map<std::string, std::vector<uint32_t>> spirv;  // SPIR-V files by path
    std::map<std::string, std::string> verdicts;         // check key -> refusal, "" when fine
    std::set<std::string> needs_seen;                    // modules whose features are counted
    std::map<std::string, PipelineCore> pipelines;
    std::map<std::string, Buffer> buffers;
};

// Everything a stage's check and pipeline depend on besides the device.
inline std::string stage_key(const Stage& st, size_t index)
{
    std::string k = std::to_string(index) + '\n' + st.spv + '\n';
    for (const std::string& d : st.defines)
        k += d + '\n';
    k += std::to_string(st.full_subgroups) + ' ' + std::to_string(st.subgroup_size) + ' ' +
         std::to_string(st.push.size()) + ' ' + std::to_string(st.binds.size()) + ':';
    for (uint32_t v : st.spec)
        k += ' ' + std::to_string(v);
    return k;
}

// Device limits that a config can go past. Past them a call is invalid
// usage that drivers may run anyway, cut short or crash on, so the point is
// refused before anything is created for it.
inline std::string past_limits(const Ctx& c, const Config& cfg)
{
    const VkPhysicalDeviceLimits& lim = c.props.limits;
    const uint32_t max_binds =
        std::min(lim.maxPerStageDescriptorStorageBuffers, lim.maxDescriptorSetStorageBuffers);
    char buf[512];
    for (size_t i = 0; i < cfg.stages.size(); i++) {
        const Stage& st = cfg.stages[i];
        const std::string where = "stage " + std::to_string(i + 1) + " (" + printable(st.spv) + ")";
        if (4 * st.push.size() > lim.maxPushConstantsSize) {
            std::snprintf(buf, sizeof buf, "%s: %zu push words exceed the device's limit of %u bytes",
                          where.c_str(), st.push.size(), lim.maxPushConstantsSize);
            return buf;
        }
        if (st.binds.size() > max_binds) {
            std::snprintf(buf, sizeof buf, "%s: %zu bound buffers exceed the device's limit of %u",
                          where.c_str(), st.binds.size(), max_binds);
            return buf;
        }
        for (const std::string& name : st.binds) {
            auto it = cfg.specs.find(name);
            if (it != cfg.specs.end() && it->second.size > lim.maxStorageBufferRange) {
                std::snprintf(buf, sizeof buf,
                              "%s: buffer %s of %llu bytes exceeds the device's storage buffer "
                              "range of %u bytes",
                              where.c_str(), printable(name).c_str(),
                              static_cast<unsigned long long>(it->second.size), lim.maxStorageBufferRange);
                return buf;
            }
        }
        const uint32_t* most = lim.maxComputeWorkGroupCount;
        for (const Dispatch3& d : st.dispatches) {
            if (d.x > most[0] || d.y > most[1] || d.z > most[2]) {
                std::snprintf(buf, sizeof buf,
                              "%s: dispatch %u %u %u exceeds the device's workgroup counts %u %u %u",
                              where.c_str(), d.x, d.y, d.z, most[0], most[1], most[2]);
                return buf;
            }
        }
    }
    return "";
}

// Reads the point's SPIR-V files (once per path) and adds the device
// features its modules need to `needs`. Faults of the config itself (an
// unknown buffer, a file that is no SPIR-V) end the process as they would
// for any point.
inline void load_stages(Session& s, Point& pt, Features& needs)
{
    for (Stage& st : pt.cfg.stages) {
        for (const std::string& name : st.binds) {
            if (pt.cfg.specs.count(name) == 0) {
                std::fprintf(stderr, "unknown buffer %s\n", printable(name).c_str());
                std::exit(1);
            }
        }
        if (st.code.empty()) {
            auto it = s.spirv.find(st.spv);
            if (it == s.spirv.end())
                it = s.spirv.emplace(st.spv, load_spirv(st.spv)).first;
            st.code = it->second;
        }
        const std::string id = job_id(st);
        if (s.needs_seen.insert(id).second)
            add_needs(needs, features_needed(st.code));
    }
}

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

// One buffer per name, as large as the largest point that runs declares.
inline void make_buffers(Session& s, const std::vector<Point>& points)
{
    std::map<std::string, uint64_t> most;
    std::vector<std::string> order;
    for (const Point& pt : points) {
        if (!pt.refused.empty())
            continue;
        for (const std::string& name : pt.cfg.buffer_names) {
            uint64_t size = pt.cfg.specs.at(name).size;
            auto [it, fresh] = most.emplace(name, size);
            if (fresh)
                order.push_back(name);
            else
                it->second = std::max(it->second, size);
        }
    }
    for (const std::string& name : order)
        s.buffers[name] = make_buffer(s.c, most[name]);
}

// The session's buffers as the point sees them: its own sizes.
inline std::map<std::string, Buffer> prepare_buffers(const Session& s, const Point& pt)
{
    std::map<std::string, Buffer> views;
    for (const auto& [name, bs] : pt.cfg.specs) {
        Buffer view = s.buffers.at(name);
        view.size = bs.size;
        views[name] = view;
    }
    return views;
}

// The point's pipelines (built on first use) and descriptor sets.
inline std::vector<StageRun> prepare_stages(Session& s, const Point& pt)
{
    std::vector<StageRun> stages;
    for (size_t i = 0; i < pt.cfg.stages.size(); i++) {
        const Stage& st = pt.cfg.stages[i];
        const std::string key = stage_key(st, i);
        auto it = s.pipelines.find(key);
        if (it == s.pipelines.end()) {
            uint32_t push_size = std::max<uint32_t>(4, static_cast<uint32_t>(4 * st.push.size()));
            it = s.pipelines.emplace(key, make_pipeline_core(s.c, st.code, st.spec,
                                                             static_cast<uint32_t>(st.binds.size()),
                                                             st.full_subgroups, st.subgroup_size,
                                                             push_size)).first;
        }
        std::vector<Binding> bound;
        for (const std::string& name : st.binds) {
            const Buffer& b = s.buffers.at(name);
            const uint64_t size = pt.cfg.specs.at(name).size;
            bound.push_back({&b, size == b.size ? VK_WHOLE_SIZE : size});
        }
        StageRun sr;
        sr.pipe = it->second.pipe;
        sr.layout = it->second.layout;
        sr.ds = make_descriptor_set(s.c, it->second.dsl, bound);
        sr.push = st.push;
        if (sr.push.empty())
            sr.push.push_back(0);
        sr.dispatches = st.dispatches;
        stages.push_back(std::move(sr));
    }
    return stages;
}

inline PointRun prepare(Session& s, const Point& pt)
{
    PointRun run;
    run.buffers = prepare_buffers(s, pt);
    run.stages = prepare_stages(s, pt);
    return run;
}
