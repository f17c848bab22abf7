#include "engine/session.h"

#include "base/text.h"
#include "shaders/glsl_compile.h"  // job_id
#include "shaders/shader_check.h"
#include "shaders/shader_features.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace engine {

using namespace base;
using namespace shaders;

std::string stage_key(const Stage& st, size_t index)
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

std::string past_limits(const Ctx& c, const Config& cfg)
{
    const VkPhysicalDeviceLimits& lim = c.props.limits;
    const uint32_t max_binds =
        std::min(lim.maxPerStageDescriptorStorageBuffers, lim.maxDescriptorSetStorageBuffers);
    char buf[512];
    for (size_t i = 0; i < cfg.stages.size(); i++) {
        const Stage& st = cfg.stages[i];
        const std::string where = "stage " + std::to_string(i + 1) + " (" + printable(st.spv) + ")";
        if (4 * st.push.size() > lim.maxPushConstantsSize) {
            std::snprintf(buf, sizeof buf,
                          "%s: %zu push bytes exceed the device's limit of %u bytes", where.c_str(),
                          4 * st.push.size(), lim.maxPushConstantsSize);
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
                              static_cast<unsigned long long>(it->second.size),
                              lim.maxStorageBufferRange);
                return buf;
            }
        }
        const uint32_t* most = lim.maxComputeWorkGroupCount;
        for (const Dispatch3& d : st.dispatches) {
            if (d.x > most[0] || d.y > most[1] || d.z > most[2]) {
                std::snprintf(
                    buf, sizeof buf,
                    "%s: dispatch %u %u %u exceeds the device's workgroup counts %u %u %u",
                    where.c_str(), d.x, d.y, d.z, most[0], most[1], most[2]);
                return buf;
            }
        }
    }
    return "";
}

base::Status load_stages(Session& s, Point& pt, Features& needs)
{
    for (Stage& st : pt.cfg.stages) {
        for (const std::string& name : st.binds)
            if (pt.cfg.specs.count(name) == 0)
                return base::Error{"unknown buffer " + printable(name)};
        if (st.code.empty()) {
            auto it = s.spirv.find(st.spv);
            if (it == s.spirv.end()) {
                base::Result<std::vector<uint32_t>> words = load_spirv(st.spv);
                if (!words)
                    return words.error;
                it = s.spirv.emplace(st.spv, std::move(*words)).first;
            }
            st.code = it->second;
        }
        const std::string id = job_id(st);
        if (s.needs_seen.insert(id).second)
            add_needs(needs, features_needed(st.code));
    }
    return {};
}

StageVerdict check_refusal(Session& s, const Point& pt)
{
    StageVerdict out;
    for (size_t i = 0; i < pt.cfg.stages.size(); i++) {
        const Stage& st = pt.cfg.stages[i];
        const std::vector<uint64_t> bytes = bound_bytes(pt.cfg, st);
        std::string key = stage_key(st, i) + " bytes";
        for (uint64_t b : bytes)
            key += ' ' + std::to_string(b);
        auto v = s.verdicts.find(key);
        if (v == s.verdicts.end()) {
            StageVerdict verdict = check_stage(s.c, st, i, bytes);
            for (std::string& w : verdict.warnings)
                out.warnings.push_back(std::move(w));
            v = s.verdicts.emplace(key, verdict.refusal).first;
        }
        if (!v->second.empty()) {
            out.refusal = v->second;
            break;
        }
    }
    return out;
}

base::Status make_buffers(Session& s, const std::vector<Point>& points)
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
    for (const std::string& name : order) {
        base::Result<Buffer> b = make_buffer(s.c, most[name]);
        if (!b)
            return b.error;
        s.buffers[name] = *b;
    }
    return {};
}

std::map<std::string, Buffer> prepare_buffers(const Session& s, const Point& pt)
{
    std::map<std::string, Buffer> views;
    for (const auto& [name, bs] : pt.cfg.specs) {
        Buffer view = s.buffers.at(name);
        view.size = bs.size;
        views[name] = view;
    }
    return views;
}

base::Result<std::vector<StageRun>> prepare_stages(Session& s, const Point& pt)
{
    std::vector<StageRun> stages;
    for (size_t i = 0; i < pt.cfg.stages.size(); i++) {
        const Stage& st = pt.cfg.stages[i];
        const std::string key = stage_key(st, i);
        auto it = s.pipelines.find(key);
        if (it == s.pipelines.end()) {
            uint32_t push_size = std::max<uint32_t>(4, static_cast<uint32_t>(4 * st.push.size()));
            base::Result<PipelineCore> core =
                make_pipeline_core(s.c, st.code, st.spec, static_cast<uint32_t>(st.binds.size()),
                                   st.full_subgroups, st.subgroup_size, push_size);
            if (!core)
                return core.error;
            it = s.pipelines.emplace(key, *core).first;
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
        sr.check = st.check;
        stages.push_back(std::move(sr));
    }
    return stages;
}

base::Result<PointRun> prepare(Session& s, const Point& pt)
{
    PointRun run;
    run.buffers = prepare_buffers(s, pt);
    base::Result<std::vector<StageRun>> stages = prepare_stages(s, pt);
    if (!stages)
        return stages.error;
    run.stages = std::move(*stages);
    return run;
}

std::map<std::string, HostBytes> host_views(const PointRun& run)
{
    std::map<std::string, HostBytes> views;
    for (const auto& [name, b] : run.buffers)
        views[name] = host_bytes(b);
    return views;
}

std::vector<std::vector<ExecutableStats>> stage_stats(const Session& s, const Point& pt)
{
    std::vector<std::vector<ExecutableStats>> out;
    bool any = false;
    for (size_t i = 0; i < pt.cfg.stages.size(); i++) {
        auto it = s.pipelines.find(stage_key(pt.cfg.stages[i], i));
        out.push_back(it == s.pipelines.end() ? std::vector<ExecutableStats>{} : it->second.stats);
        any = any || !out.back().empty();
    }
    return any ? out : std::vector<std::vector<ExecutableStats>>{};
}

DeviceFacts device_facts(const Ctx& c)
{
    const uint32_t v = c.props.apiVersion;
    DeviceFacts d;
    d.name = c.props.deviceName;
    d.vendor_id = c.props.vendorID;
    d.device_id = c.props.deviceID;
    d.driver_version = c.props.driverVersion;
    d.api_version = version_text(v);
    const MemoryInfo m = memory_info(c.pd);
    for (const HeapInfo& h : m.heaps)
        d.heaps.push_back({h.size, h.device_local});
    for (const MemoryTypeInfo& t : m.types)
        d.memory_types.push_back({t.heap, memory_flag_names(t.flags)});
    return d;
}

}  // namespace engine
