/*
 * Prepares one device session for a list of points and shares work among them. load_stages reads
 * modules and gathers needed features; past_limits, check_ahead and check_refusal decide which
 * points are refused; plan_memory then make_buffers place and create one buffer per name.
 * start_pipelines builds pipelines on worker threads, and prepare collects them together with
 * per-point descriptor sets. Checks are cached by check key and pipelines by stage key, so a stage
 * repeated across points is checked and built once; end_pipelines joins the builders before
 * writing the pipeline cache back.
 */
#include "engine/session.h"

#include "base/text.h"
#include "shaders/glsl_compile.h"  // job_id
#include "shaders/shader_check.h"
#include "shaders/shader_features.h"
#include "shaders/written_bindings.h"
#include "vulkan/vk_validation.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace engine {

using namespace base;
using namespace shaders;

// Two stages share a key only at the same index with the same module path, defines, subgroup
// settings, spec constants and counts of push words and bindings; push values and buffer names are
// left out, so points differing only there share a pipeline.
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

// Returns the first limit crossed, scanning stages in order and within each stage push size,
// binding count, buffer sizes and dispatches; "" when none is. A message longer than the 512-byte
// buffer is cut short by snprintf.
std::string past_limits(const Ctx& c, const Config& cfg)
{
    const VkPhysicalDeviceLimits& lim = c.props.limits;
    // A stage's bindings all go into one descriptor set, so both the per-stage and per-set storage
    // buffer limits apply and the smaller one counts.
    const uint32_t max_binds =
        std::min(lim.maxPerStageDescriptorStorageBuffers, lim.maxDescriptorSetStorageBuffers);
    char buf[512];
    for (size_t i = 0; i < cfg.stages.size(); i++) {
        const Stage& st = cfg.stages[i];
        const std::string where = "stage " + std::to_string(i + 1) + " (" + printable(st.spv) + ")";
        // Push words are 4 bytes each; e.g. 33 words are 132 bytes, past a 128-byte limit.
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
            // Each axis is compared with its own maximum, so 65536 1 1 fails where the x limit is
            // 65535.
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
    // Unknown buffers fail the whole run: addressed ones first, then each stage's bindings before
    // its file is read.
    const std::vector<std::string> addressed = addressed_buffers(pt.cfg);
    for (const std::string& name : addressed)
        if (pt.cfg.specs.count(name) == 0)
            return base::Error{"unknown buffer " + printable(name)};
    if (!addressed.empty())
        needs.v12.bufferDeviceAddress = VK_TRUE;
    for (Stage& st : pt.cfg.stages) {
        for (const std::string& name : st.binds)
            if (pt.cfg.specs.count(name) == 0)
                return base::Error{"unknown buffer " + printable(name)};
        // A stage that already has code keeps it; otherwise the file is read once per path and
        // later stages with that path copy the cached words.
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
        // Features are added only the first time a module id is seen, and a module needing buffer
        // addresses is remembered for address_refusal.
        if (s.needs_seen.insert(id).second) {
            const Features f = features_needed(st.code);
            if (f.v12.bufferDeviceAddress)
                s.addressing.insert(id);
            add_needs(needs, f);
        }
    }
    return {};
}

// What a stage's check depends on besides the device.
static std::string check_key(const Stage& st, size_t index, const std::vector<uint64_t>& bytes)
{
    // The same stage bound to buffers of other sizes gets another check key, since the check is
    // given those byte counts.
    std::string key = stage_key(st, index) + " bytes";
    for (uint64_t b : bytes)
        key += ' ' + std::to_string(b);
    return key;
}

namespace {

struct CheckJob {
    // Points at a stage inside the points vector, which must outlive the workers; check_ahead
    // joins them before returning.
    const Stage* st;
    size_t index;
    std::vector<uint64_t> bytes;
    std::string key;
};

}  // namespace

void check_ahead(Session& s, const std::vector<Point>& points)
{
    std::vector<CheckJob> jobs;
    std::set<std::string> queued;
    for (const Point& pt : points) {
        if (!pt.refused.empty())
            continue;
        for (size_t i = 0; i < pt.cfg.stages.size(); i++) {
            CheckJob j{&pt.cfg.stages[i], i, bound_bytes(pt.cfg, pt.cfg.stages[i]), ""};
            j.key = check_key(*j.st, i, j.bytes);
            // Duplicate keys across points are dropped, so each distinct check runs once.
            if (queued.insert(j.key).second)
                jobs.push_back(std::move(j));
        }
    }
    // One check is made where it is needed, without a thread.
    if (jobs.size() < 2)
        return;
    // Each worker writes only the slots of indices it took, so results need no lock and land in
    // job order.
    std::vector<StageVerdict> made(jobs.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    // At least one thread even when hardware_concurrency reports 0, and at most one per job.
    const size_t threads =
        std::min<size_t>(jobs.size(), std::max(1u, std::thread::hardware_concurrency()));
    for (size_t t = 0; t < threads; t++)
        workers.emplace_back([&] {
            // The shared counter hands each index to exactly one worker; a worker stops once the
            // counter passes the last job.
            for (size_t i; (i = next++) < jobs.size();)
                made[i] = check_stage(s.c, *jobs[i].st, jobs[i].index, jobs[i].bytes);
        });
    for (std::thread& t : workers)
        t.join();
    // Filled after the join, so only this thread touches s.ahead.
    for (size_t i = 0; i < jobs.size(); i++)
        s.ahead[jobs[i].key] = std::move(made[i]);
}

// Why the point's buffer addresses cannot work, or "".
static std::string address_refusal(const Session& s, const Point& pt)
{
    const Config& cfg = pt.cfg;
    const std::vector<std::string> addressed = addressed_buffers(cfg);
    // The order matters: the device must support addresses when the config asks for any; each push
    // address offset must lie within its buffer, an offset equal to the size still passing; only a
    // config with no addressed buffers is then refused for a module that uses them.
    if (!addressed.empty() && !s.c.features.v12.bufferDeviceAddress)
        return "the device has no buffer device addresses (bufferDeviceAddress)";
    for (const Stage& st : cfg.stages)
        for (const auto& [word, ref] : st.push_addrs)
            if (ref.offset > cfg.specs.at(ref.buffer).size)
                return "push addr:" + printable(ref.buffer) + "+" + std::to_string(ref.offset) +
                       " is past the end of buffer " + printable(ref.buffer) + " (" +
                       std::to_string(cfg.specs.at(ref.buffer).size) + " bytes)";
    if (!addressed.empty())
        return "";
    for (size_t i = 0; i < cfg.stages.size(); i++)
        if (s.addressing.count(job_id(cfg.stages[i])))
            return "stage " + std::to_string(i + 1) + " (" + printable(cfg.stages[i].spv) +
                   ") uses buffer device addresses but the config gives none: push "
                   "addr:<buffer>, or fill a buffer with fill:u64:addr:<buffer>";
    return "";
}

StageVerdict check_refusal(Session& s, const Point& pt)
{
    StageVerdict out;
    for (size_t i = 0; i < pt.cfg.stages.size(); i++) {
        const Stage& st = pt.cfg.stages[i];
        const std::vector<uint64_t> bytes = bound_bytes(pt.cfg, st);
        const std::string key = check_key(st, i, bytes);
        // The verdict cache keeps only the refusal text, so a stage's warnings reach the first
        // point that checks it and never again.
        auto v = s.verdicts.find(key);
        if (v == s.verdicts.end()) {
            auto a = s.ahead.find(key);
            // A verdict made ahead is moved out rather than copied; the verdict cache entry made
            // below keeps the emptied entry from being read again.
            StageVerdict verdict =
                a != s.ahead.end() ? std::move(a->second) : check_stage(s.c, st, i, bytes);
            for (std::string& w : verdict.warnings)
                out.warnings.push_back(std::move(w));
            v = s.verdicts.emplace(key, verdict.refusal).first;
        }
        // The first refusing stage ends the scan, leaving later stages unchecked and the address
        // check skipped.
        if (!v->second.empty()) {
            out.refusal = v->second;
            return out;
        }
    }
    out.refusal = address_refusal(s, pt);
    return out;
}

static MemoryWish wish_of(MemoryAsk a)
{
    return a == MemoryAsk::host     ? MemoryWish::host
           : a == MemoryAsk::device ? MemoryWish::device
                                    : MemoryWish::standard;
}

// Each buffer once, as large as the largest of the points that may run
// declares it (all points when `refused` is null), in first-seen order.
static std::vector<BufferAsk> session_asks(const std::vector<Point>& points,
                                           const std::vector<std::string>* refused)
{
    std::vector<BufferAsk> asks;
    std::map<std::string, size_t> at;
    for (size_t p = 0; p < points.size(); p++) {
        // A point is skipped when refused already or, with refused given, refused there at the
        // same index.
        if (!points[p].refused.empty() || (refused && !(*refused)[p].empty()))
            continue;
        for (const std::string& name : points[p].cfg.buffer_names) {
            const BufSpec& spec = points[p].cfg.specs.at(name);
            // The first point declaring a name fixes its memory wish; later points only grow its
            // size, e.g. 1024 then 4096 bytes give one ask of 4096.
            auto [it, fresh] = at.emplace(name, asks.size());
            if (fresh)
                asks.push_back({name, spec.size, wish_of(spec.memory)});
            else
                asks[it->second].size = std::max(asks[it->second].size, spec.size);
        }
    }
    return asks;
}

static void keep_placement(Session& s, const std::vector<BufferAsk>& asks)
{
    // Cleared first so that names no longer asked for lose their old placement.
    const std::vector<Placement> place = place_buffers(s.memory, asks);
    s.placement.clear();
    for (size_t i = 0; i < asks.size(); i++)
        s.placement[asks[i].name] = place[i];
}

std::vector<std::string> plan_memory(Session& s, const std::vector<Point>& points, bool timed)
{
    s.memory = memory_room(s.c);
    // This first placement counts every point not already refused, so each point is judged against
    // where all buffers would go together.
    keep_placement(s, session_asks(points, nullptr));
    std::vector<std::string> refusals(points.size());
    for (size_t p = 0; p < points.size(); p++) {
        if (!points[p].refused.empty())
            continue;
        std::vector<BufferAsk> asks;
        std::vector<Placement> place;
        for (const std::string& name : points[p].cfg.buffer_names) {
            const BufSpec& spec = points[p].cfg.specs.at(name);
            asks.push_back({name, spec.size, wish_of(spec.memory)});
            place.push_back(s.placement.at(name));
        }
        // Each point is judged on its own sizes but the shared placement; points skipped above
        // keep "" here.
        refusals[p] = heap_refusal(s.memory, asks, place, timed);
    }
    // Without the refused points the rest may fit mapped memory after all.
    keep_placement(s, session_asks(points, &refusals));
    return refusals;
}

base::Status make_buffers(Session& s, const std::vector<Point>& points, bool timed)
{
    const std::vector<BufferAsk> asks = session_asks(points, nullptr);
    std::vector<Placement> place;
    // Placements come from plan_memory's last pass; each name asked for here must have one there,
    // or at throws.
    for (const BufferAsk& a : asks)
        place.push_back(s.placement.at(a.name));
    // Each point fits, but the largest of each buffer together may not.
    const std::string why = heap_refusal(s.memory, asks, place, timed);
    if (!why.empty())
        return base::Error{why};
    std::set<std::string> addressed;
    // A buffer is made addressable when any running point addresses it, since all points share the
    // buffer by name.
    for (const Point& pt : points)
        if (pt.refused.empty())
            for (const std::string& name : addressed_buffers(pt.cfg))
                addressed.insert(name);
    for (size_t i = 0; i < asks.size(); i++) {
        BufferUse use;
        use.address = addressed.count(asks[i].name) != 0;
        use.pristine = timed;
        // On a failure the buffers already made stay in s.buffers.
        base::Result<Buffer> b = make_buffer(s.c, asks[i].size, place[i], use);
        if (!b)
            return b.error;
        s.buffers[asks[i].name] = *b;
    }
    return {};
}

std::vector<BufferPlacement> buffer_placements(const Session& s)
{
    std::vector<BufferPlacement> out;
    for (const auto& [name, b] : s.buffers) {
        BufferPlacement p;
        p.name = name;
        p.size = b.size;
        p.staged = b.place.staged;
        p.heap = b.place.heap;
        p.type = b.place.type;
        p.stage_heap = b.place.stage_heap;
        p.stage_type = b.place.stage_type;
        out.push_back(p);
    }
    return out;
}

std::map<std::string, Buffer> prepare_buffers(const Session& s, const Point& pt)
{
    std::map<std::string, Buffer> views;
    for (const auto& [name, bs] : pt.cfg.specs) {
        // Every buffer the point declares must exist in the session; the view copies the session's
        // Buffer and narrows only its size, e.g. a 4096-byte buffer seen as 1024 bytes.
        Buffer view = s.buffers.at(name);
        view.size = bs.size;
        views[name] = view;
    }
    return views;
}

PipelineBuilds::~PipelineBuilds()
{
    // Set before joining so each worker takes no new job after its current build; jobs not yet
    // started are never built.
    stop = true;
    for (std::thread& t : workers)
        t.join();
}

namespace {

// One pipeline to build, with its own copy of what it is built from.
struct PipelineJob {
    // Copies of the stage's code and constants, so a worker reads nothing from the points after
    // start_pipelines returns.
    std::vector<uint32_t> code, spec;
    uint32_t binds = 0, push_size = 4, subgroup_size = 0;
    bool full_subgroups = false;
    // Fulfilled by the worker that builds the job; its shared future sits in
    // PipelineBuilds::ready.
    std::promise<base::Result<PipelineCore>> done;
};

PipelineJob job_of(const Stage& st)
{
    PipelineJob j;
    j.code = st.code;
    j.spec = st.spec;
    j.binds = static_cast<uint32_t>(st.binds.size());
    // At least 4 bytes even with no push words, matching the single zero word prepare_stages
    // pushes; 3 words give 12.
    j.push_size = std::max<uint32_t>(4, static_cast<uint32_t>(4 * st.push.size()));
    j.subgroup_size = st.subgroup_size;
    j.full_subgroups = st.full_subgroups;
    return j;
}

base::Result<PipelineCore> build(const Ctx& c, const PipelineJob& j)
{
    return make_pipeline_core(c, j.code, j.spec, j.binds, j.full_subgroups, j.subgroup_size,
                              j.push_size);
}

}  // namespace

void start_pipelines(Session& s, const std::vector<Point>& points)
{
    s.pcache_file = open_pipeline_cache(s.c);
    s.builds = std::make_unique<PipelineBuilds>();
    // Under validation nothing is queued, so ready stays empty and taken_or_built builds each
    // pipeline when first needed.
    if (validation_requested())
        return;
    auto jobs = std::make_shared<std::vector<PipelineJob>>();
    for (const Point& pt : points) {
        if (!pt.refused.empty())
            continue;
        for (size_t i = 0; i < pt.cfg.stages.size(); i++) {
            const std::string key = stage_key(pt.cfg.stages[i], i);
            if (s.builds->ready.count(key))
                continue;
            jobs->push_back(job_of(pt.cfg.stages[i]));
            // ready is filled before any worker starts, so workers never touch the map; a repeated
            // key reuses the first job's future.
            s.builds->ready[key] = jobs->back().done.get_future().share();
        }
    }
    // In the points' order, so that the first point's pipelines come first.
    auto next = std::make_shared<std::atomic<size_t>>(0);
    const size_t threads =
        std::min<size_t>(jobs->size(), std::max(1u, std::thread::hardware_concurrency()));
    PipelineBuilds* b = s.builds.get();
    const Ctx* c = &s.c;
    for (size_t t = 0; t < threads; t++)
        b->workers.emplace_back([jobs, next, b, c] {
            for (size_t i; !b->stop && (i = (*next)++) < jobs->size();)
                (*jobs)[i].done.set_value(build(*c, (*jobs)[i]));
        });
}

void end_pipelines(Session& s)
{
    // Resetting joins the workers, so no build is still running when the cache is saved.
    s.builds.reset();
    save_pipeline_cache(s.c, s.pcache_file);
}

std::set<std::string> written_buffers(const Point& pt)
{
    // A stage may write any buffer whose address it is given.
    std::set<std::string> out;
    for (const std::string& name : addressed_buffers(pt.cfg))
        out.insert(name);
    for (const Stage& st : pt.cfg.stages) {
        const WrittenBindings w = written_bindings(st.code);
        // Binding numbers are positions in st.binds, so the module's binding i is the i-th bound
        // name.
        for (size_t i = 0; i < st.binds.size(); i++)
            if (w.writes(static_cast<uint32_t>(i)))
                out.insert(st.binds[i]);
    }
    return out;
}

// The pipeline built ahead for the key, or built now when none was.
static base::Result<PipelineCore> taken_or_built(Session& s, const Stage& st,
                                                 const std::string& key)
{
    // With s.builds null, or for a key never queued, the pipeline is built on this thread.
    if (s.builds) {
        auto f = s.builds->ready.find(key);
        if (f != s.builds->ready.end())
            return f->second.get();
    }
    return build(s.c, job_of(st));
}

base::Result<std::vector<StageRun>> prepare_stages(Session& s, const Point& pt)
{
    std::vector<StageRun> stages;
    for (size_t i = 0; i < pt.cfg.stages.size(); i++) {
        const Stage& st = pt.cfg.stages[i];
        const std::string key = stage_key(st, i);
        // A pipeline stays in s.pipelines after first use, so later points with the same stage key
        // skip both the build and the ready lookup.
        auto it = s.pipelines.find(key);
        if (it == s.pipelines.end()) {
            base::Result<PipelineCore> core = taken_or_built(s, st, key);
            if (!core)
                return core.error;
            it = s.pipelines.emplace(key, *core).first;
        }
        std::vector<Binding> bound;
        for (const std::string& name : st.binds) {
            const Buffer& b = s.buffers.at(name);
            const uint64_t size = pt.cfg.specs.at(name).size;
            // VK_WHOLE_SIZE when the point uses the entire buffer; otherwise the range is the
            // point's size, e.g. 1024 of a 4096-byte buffer.
            bound.push_back({&b, size == b.size ? VK_WHOLE_SIZE : size});
        }
        StageRun sr;
        sr.pipe = it->second.pipe;
        sr.layout = it->second.layout;
        // A new descriptor set is made on each call, even when the pipeline is reused.
        sr.ds = make_descriptor_set(s.c, it->second.dsl, bound);
        sr.push = st.push;
        for (const auto& [word, ref] : st.push_addrs) {
            // The 64-bit address is written low word first: address 0x200000010 puts 0x10 at word
            // and 0x2 at word+1.
            const VkDeviceAddress a = s.buffers.at(ref.buffer).addr + ref.offset;
            sr.push[word] = static_cast<uint32_t>(a);
            sr.push[word + 1] = static_cast<uint32_t>(a >> 32);
        }
        // Matches the 4-byte push range job_of gives a pipeline with no push words.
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
    run.written = written_buffers(pt);
    base::Result<std::vector<StageRun>> stages = prepare_stages(s, pt);
    // A failed stage discards the buffer views and written set made above.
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
        // A stage with no pipeline in s.pipelines gets an empty list.
        out.push_back(it == s.pipelines.end() ? std::vector<ExecutableStats>{} : it->second.stats);
        any = any || !out.back().empty();
    }
    // When no stage has statistics the outer list is empty too, not a list of empty lists.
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
    // Heaps and memory types come from a memory_info query on the physical device, not from
    // s.memory.
    const MemoryInfo m = memory_info(c.pd);
    for (const HeapInfo& h : m.heaps)
        d.heaps.push_back({h.size, h.device_local});
    for (const MemoryTypeInfo& t : m.types)
        d.memory_types.push_back({t.heap, memory_flag_names(t.flags)});
    return d;
}

}  // namespace engine
