// One device for a whole run and everything its points share: SPIR-V files
// read once, each stage checked once per distinct module, constants and
// settings, each pipeline built once, and one buffer per name, as large as
// the largest point needs. A point gets its own descriptor sets over those
// buffers, each range as large as the point declares.
#pragma once

#include "base/result.h"
#include "config/points.h"
#include "engine/phases.h"
#include "engine/results.h"
#include "shaders/pipeline_cache.h"
#include "shaders/shader_check.h"  // StageVerdict
#include "vulkan/vk_util.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace engine {

using namespace base;
using namespace config;
using namespace gpu;
using namespace shaders;

struct StageRun {
    VkPipeline pipe = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    VkDescriptorSet ds = VK_NULL_HANDLE;
    std::vector<uint32_t> push;  // at least one word: a push of zero bytes is invalid
    std::vector<Dispatch3> dispatches;
    bool check = false;  // only in the checked pass
};

// A point ready to record: its stages, and its buffers as it sees them.
struct PointRun {
    std::vector<StageRun> stages;
    std::map<std::string, Buffer> buffers;  // views of the session's buffers at the point's sizes
    std::set<std::string> written;          // the buffers a stage may write
};

// The run's distinct pipelines, built on worker threads while the session
// goes on; each is taken, in the points' order, as it is needed. The
// workers are joined when it goes, the builds not yet started skipped.
struct PipelineBuilds {
    std::map<std::string, std::shared_future<base::Result<PipelineCore>>> ready;  // by stage key
    std::vector<std::thread> workers;
    std::atomic<bool> stop{false};
    ~PipelineBuilds();
};

struct Session {
    Ctx c;
    std::map<std::string, std::vector<uint32_t>> spirv;  // SPIR-V files by path
    std::map<std::string, std::string> verdicts;         // check key -> refusal, "" when fine
    std::map<std::string, StageVerdict> ahead;           // check key -> verdict made by check_ahead
    std::set<std::string> needs_seen;                    // modules whose features are counted
    std::set<std::string> addressing;                    // modules that use buffer addresses
    std::map<std::string, PipelineCore> pipelines;
    std::map<std::string, Buffer> buffers;
    MemoryRoom memory;
    std::map<std::string, Placement> placement;  // by buffer, once planned
    PhaseClock clock;
    PipelineCacheFile pcache_file;
    std::unique_ptr<PipelineBuilds> builds;  // last: its workers are joined first
};

// Everything a stage's check and pipeline depend on besides the device.
std::string stage_key(const Stage& st, size_t index);

// Device limits that a config can go past. Past them a call is invalid
// usage that drivers may run anyway, cut short or crash on, so the point is
// refused before anything is created for it.
std::string past_limits(const Ctx& c, const Config& cfg);

// Reads the point's SPIR-V files (once per path) and adds the device
// features its modules need to `needs`. A fault of the config itself (an
// unknown buffer) is the run's error, as it would be for any point.
base::Status load_stages(Session& s, Point& pt, Features& needs);

// Checks every distinct stage of the points that may run, on worker
// threads, into s.ahead; check_refusal then takes the verdicts in the
// points' order, so the lines and refusals are those of checking one by one.
void check_ahead(Session& s, const std::vector<Point>& points);

// Why the point's stages cannot run on the device as created ("" when they
// may), each stage checked once per key; the warnings are those of the
// checks run for the first time here. Buffer addresses last: the device
// must have them when the config gives one, and a module that uses them
// needs the config to give one.
StageVerdict check_refusal(Session& s, const Point& pt);

// Where the run's buffers live (s.placement), planned from the points that
// are not refused, and for each point the reason its own buffers do not
// fit the device's heaps ("" when they do). With `timed`, a staged buffer
// keeps a pristine copy on the device for re-initialisation.
std::vector<std::string> plan_memory(Session& s, const std::vector<Point>& points, bool timed);

// One buffer per name, as large as the largest point that runs declares,
// where plan_memory placed it; an error when they do not fit together.
base::Status make_buffers(Session& s, const std::vector<Point>& points, bool timed);

// The session's buffers as the point sees them: its own sizes.
std::map<std::string, Buffer> prepare_buffers(const Session& s, const Point& pt);

// The pipeline cache loaded, then the distinct pipelines of the points that
// may run started on worker threads (one vkCreateComputePipelines call per
// thread at a time). With RMS_VALIDATE they are built on first use instead,
// so that the layer's lines come in the order of the points.
void start_pipelines(Session& s, const std::vector<Point>& points);

// Waits for the builds that started, then writes the pipeline cache back
// when it grew.
void end_pipelines(Session& s);

// The buffers that a stage of the point may write: bound at a binding its
// module does not declare NonWritable throughout.
std::set<std::string> written_buffers(const Point& pt);

// The point's pipelines (built on first use) and descriptor sets.
base::Result<std::vector<StageRun>> prepare_stages(Session& s, const Point& pt);

base::Result<PointRun> prepare(Session& s, const Point& pt);

// Per stage of a prepared point, its pipeline's statistics; none at all
// where the device reports none.
std::vector<std::vector<ExecutableStats>> stage_stats(const Session& s, const Point& pt);

// The bytes of each of the run's buffers, by name, as the host sees them.
std::map<std::string, HostBytes> host_views(const PointRun& run);

// The device as the results name it.
DeviceFacts device_facts(const Ctx& c);

// Where each of the session's buffers lives, in name order, for the results.
std::vector<BufferPlacement> buffer_placements(const Session& s);

}  // namespace engine
