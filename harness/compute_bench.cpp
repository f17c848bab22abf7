// compute_bench: run compute shaders (SPIR-V, or GLSL and HLSL compiled in
// the process) from a small run config and print the buffers they write,
// time them (RMS_BENCH), or report the device's subgroup capabilities (`caps`).
#include "bench_stats.h"
#include "cli.h"
#include "config_paths.h"
#include "expect_run.h"
#include "glsl_compile.h"
#include "run_config.h"
#include "vk_timeout.h"
#ifndef RMS_SKIP_SHADER_CHECKS
#include "shader_check.h"
#endif
#include "vk_util.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// Writes a buffer's initial contents; false after saying why it cannot.
static bool init_buffer(const Buffer& b, const std::string& init)
{
    // The buffer must already be mapped: every initialiser writes straight through this pointer,
    // across all b.size bytes.
    uint8_t* dst = static_cast<uint8_t*>(b.map);
    if (init == "zero") {
        std::memset(dst, 0x00, b.size);
    } else if (init == "ff") {
        std::memset(dst, 0xFF, b.size);
    } else if (init.compare(0, 5, "file:") == 0) {
        std::string path = init.substr(5);
        std::ifstream f(path);
        // The directory test catches a path that the stream alone may not refuse; either failure
        // ends the process with status 1 at once rather than returning false.
        if (!f || is_directory(path)) {
            std::fprintf(stderr, "cannot open %s\n", printable(path).c_str());
            std::exit(1);
        }
        // Reads at most the buffer's size in words, rounded up: a 10-byte buffer reads up to
        // (10+3)/4 = 3 words, and the copy below keeps min(12, 10) = 10 bytes of them.
        std::vector<uint32_t> words = read_words(f, (b.size + 3) / 4);
        // Zeroing first means a short file leaves the tail zero: two words into a 16-byte buffer
        // fill bytes 0 to 7, and bytes 8 to 15 stay 0.
        std::memset(dst, 0, b.size);
        // An empty file leaves data() null, which memcpy must never see.
        if (!words.empty())
            std::memcpy(dst, words.data(), std::min<uint64_t>(4 * words.size(), b.size));
    } else if (std::string err; typed_initialiser(init, dst, b.size, err)) {
        if (!err.empty()) {
            std::fprintf(stderr, "%s\n", printable(err).c_str());
            return false;
        }
    } else {
        std::fprintf(stderr, "bad init %s\n", printable(init).c_str());
        return false;
    }
    return true;
}

// Device limits that a config can go past. Past them a call is invalid
// usage that drivers may run anyway, cut short or crash on, so the run stops
// before anything is created.
static bool within_limits(const Ctx& c, const Config& cfg)
{
    const VkPhysicalDeviceLimits& lim = c.props.limits;
    // All bound buffers share one descriptor set, so a stage must fit both the per-stage and the
    // per-set count; the smaller of the two is the bound.
    const uint32_t max_binds =
        std::min(lim.maxPerStageDescriptorStorageBuffers, lim.maxDescriptorSetStorageBuffers);
    for (size_t i = 0; i < cfg.stages.size(); i++) {
        const Stage& st = cfg.stages[i];
        const std::string where = "stage " + std::to_string(i + 1) + " (" + printable(st.spv) + ")";
        // Push words are 4 bytes each: 33 words make 132 bytes, past a 128-byte limit.
        if (4 * st.push.size() > lim.maxPushConstantsSize) {
            std::fprintf(stderr, "%s: %zu push words exceed the device's limit of %u bytes\n",
                         where.c_str(), st.push.size(), lim.maxPushConstantsSize);
            return false;
        }
        if (st.binds.size() > max_binds) {
            std::fprintf(stderr, "%s: %zu bound buffers exceed the device's limit of %u\n",
                         where.c_str(), st.binds.size(), max_binds);
            return false;
        }
        for (const std::string& name : st.binds) {
            auto it = cfg.specs.find(name);
            // A name with no spec is passed over here; run reports it as an unknown buffer after
            // this check.
            if (it != cfg.specs.end() && it->second.size > lim.maxStorageBufferRange) {
                std::fprintf(stderr,
                             "%s: buffer %s of %llu bytes exceeds the device's storage buffer "
                             "range of %u bytes\n",
                             where.c_str(), printable(name).c_str(),
                             static_cast<unsigned long long>(it->second.size),
                             lim.maxStorageBufferRange);
                return false;
            }
        }
        // Each axis is held to its own limit; a dispatch of 1 1 70000 fails on z alone.
        const uint32_t* most = lim.maxComputeWorkGroupCount;
        for (const Dispatch3& d : st.dispatches) {
            if (d.x > most[0] || d.y > most[1] || d.z > most[2]) {
                std::fprintf(stderr,
                             "%s: dispatch %u %u %u exceeds the device's workgroup counts %u %u %u\n",
                             where.c_str(), d.x, d.y, d.z, most[0], most[1], most[2]);
                return false;
            }
        }
    }
    return true;
}

static int run(Config& cfg)
{
    ExpectFiles expect_files;
    // Reference files are read before any compile or device work, so a missing file fails without
    // opening Vulkan.
    if (!load_expect_files(cfg, expect_files))
        return 1;
    // Source stages compile while the instance and device are created.
    Compiles compiles;
    // Only source stages start compiling here; the worker runs while make_ctx creates the instance
    // and device.
    start_compiles(cfg, compiles);
    Ctx c = make_ctx();
    // Joins the worker and moves each compiled module into its stage's code.
    if (!finish_compiles(cfg, compiles))
        return 1;
    if (!within_limits(c, cfg))
        return 1;
    // Every stage's module is read and checked against its config before
    // any buffer is made: names first, then the file, then the interface.
    for (size_t i = 0; i < cfg.stages.size(); i++) {
        Stage& st = cfg.stages[i];
        for (const std::string& name : st.binds) {
            if (cfg.specs.count(name) == 0) {
                std::fprintf(stderr, "unknown buffer %s\n", printable(name).c_str());
                return 1;
            }
        }
        // Empty code means a SPIR-V stage that nothing compiled, so its file is read here.
        if (st.code.empty())
            st.code = load_spirv(st.spv);
#ifndef RMS_SKIP_SHADER_CHECKS
        if (!check_stage(c, st, i))
            return 1;
#endif
    }

    // std::map keeps its elements in place while `bound` points into it.
    std::map<std::string, Buffer> buffers;
    for (const std::string& name : cfg.buffer_names) {
        const BufSpec& bs = cfg.specs.at(name);
        Buffer b = make_buffer(c, bs.size);
        if (!init_buffer(b, bs.init))
            return 1;
        // Each buffer is initialised before it enters the map; a failed initialiser returns before
        // any pipeline exists.
        buffers[name] = b;
    }

    for (Stage& st : cfg.stages) {
        // Binding k of the stage is buffer st.binds[k], in the config's order.
        std::vector<const Buffer*> bound;
        for (const std::string& name : st.binds)
            bound.push_back(&buffers.at(name));
        // At least 4 bytes: a stage without push words gets a one-word range, matching the zero
        // word pushed below and the range that the shader checks assume.
        uint32_t push_size = std::max<uint32_t>(4, static_cast<uint32_t>(4 * st.push.size()));
        st.pipeline = make_pipeline(c, st.code, st.spec, bound, st.full_subgroups,
                                    st.subgroup_size, push_size);
        // A push of zero bytes is invalid; such a stage pushes one zero word.
        if (st.push.empty())
            st.push.push_back(0);
    }

    VkCommandPoolCreateInfo cpi{};
    cpi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    cpi.queueFamilyIndex = c.qfam;
    VkCommandPool pool;
    VK_CHECK(vkCreateCommandPool(c.dev, &cpi, nullptr, &pool));

    VkCommandBufferAllocateInfo cbai{};
    cbai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    cbai.commandPool = pool;
    cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cbai.commandBufferCount = 1;
    VkCommandBuffer cb;
    // One primary command buffer holds every pass, warm-up and timed alike.
    VK_CHECK(vkAllocateCommandBuffers(c.dev, &cbai, &cb));

    VkCommandBufferBeginInfo cbbi{};
    cbbi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    VK_CHECK(vkBeginCommandBuffer(cb, &cbbi));

    // One pass over every stage; the barrier after each dispatch is the only
    // thing ordering one dispatch's writes before the next one's reads.
    auto record = [&cfg, cb]() {
        // Reads each stage's pipeline and push words as the loop above left them, so it must run
        // after every pipeline is made.
        for (const Stage& st : cfg.stages) {
            vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, st.pipeline.pipe);
            vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, st.pipeline.layout,
                                    0, 1, &st.pipeline.ds, 0, nullptr);
            vkCmdPushConstants(cb, st.pipeline.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0,
                               static_cast<uint32_t>(4 * st.push.size()), st.push.data());
            for (const Dispatch3& d : st.dispatches) {
                vkCmdDispatch(cb, d.x, d.y, d.z);
                VkMemoryBarrier mb{};
                mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
                // Both masks hold reads and writes, so a later dispatch's writes also wait for
                // earlier reads of the same buffer.
                mb.srcAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
                mb.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
                vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                     VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1, &mb, 0,
                                     nullptr, 0, nullptr);
            }
        }
    };

    const char* bench_env = std::getenv("RMS_BENCH");
    // An unset or non-numeric RMS_BENCH gives 0: one untimed pass, then the dumps and the
    // expectation checks.
    uint32_t n = bench_env ? static_cast<uint32_t>(std::strtoul(bench_env, nullptr, 10)) : 0;
    // Statistics need a timestamp after every timed pass: n + 1 queries.
    const char* stats_env = std::getenv("RMS_BENCH_STATS");
    // Statistics need RMS_BENCH above zero and RMS_BENCH_STATS exactly "1"; any other value leaves
    // them off.
    const bool stats = n != 0 && stats_env != nullptr && std::strcmp(stats_env, "1") == 0;
    VkQueryPool qpool = VK_NULL_HANDLE;
    if (n == 0) {
        record();
    } else {
        uint32_t fam_count = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(c.pd, &fam_count, nullptr);
        std::vector<VkQueueFamilyProperties> fams(fam_count);
        vkGetPhysicalDeviceQueueFamilyProperties(c.pd, &fam_count, fams.data());
        // Without valid bits the two timestamps would be meaningless.
        if (fams[c.qfam].timestampValidBits == 0) {
            std::fprintf(stderr, "timestamps not supported on this queue\n");
            return 1;
        }

        const char* warm_env = std::getenv("RMS_WARMUP");
        // Warm-up passes are recorded before the first timestamp, so they run but are not timed;
        // the default is 30.
        uint32_t warmup =
            warm_env ? static_cast<uint32_t>(std::strtoul(warm_env, nullptr, 10)) : 30;

        // A query count is 32 bits wide.
        if (stats && n == UINT32_MAX) {
            std::fprintf(stderr, "RMS_BENCH_STATS takes at most %u passes\n", UINT32_MAX - 1);
            return 1;
        }
        // Without statistics only two queries exist, the start and the end of all n passes.
        const uint32_t queries = stats ? n + 1 : 2;

        VkQueryPoolCreateInfo qpci{};
        qpci.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        qpci.queryType = VK_QUERY_TYPE_TIMESTAMP;
        qpci.queryCount = queries;
        VK_CHECK(vkCreateQueryPool(c.dev, &qpci, nullptr, &qpool));

        // The reset is recorded in the same command buffer, ahead of the first timestamp that uses
        // the queries.
        vkCmdResetQueryPool(cb, qpool, 0, queries);
        for (uint32_t i = 0; i < warmup; i++)
            record();
        vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, qpool, 0);
        for (uint32_t i = 0; i < n; i++) {
            record();
            if (stats)
                vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, qpool, i + 1);
        }
        if (!stats)
            vkCmdWriteTimestamp(cb, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, qpool, 1);
    }

    VkMemoryBarrier mb{};
    mb.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    mb.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
    mb.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
    // Makes the shaders' last writes visible to host reads of the mapped memory once the queue is
    // idle.
    vkCmdPipelineBarrier(cb, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_HOST_BIT,
                         0, 1, &mb, 0, nullptr, 0, nullptr);
    VK_CHECK(vkEndCommandBuffer(cb));

    VkSubmitInfo sub{};
    sub.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    sub.commandBufferCount = 1;
    sub.pCommandBuffers = &cb;
    const char* timeout_env = std::getenv("RMS_TIMEOUT");
    const uint64_t limit_ns = timeout_ns(timeout_env);
    // A limit of 0 means no timeout: submit and wait for the queue without bound.
    if (limit_ns == 0) {
        VK_CHECK(vkQueueSubmit(c.queue, 1, &sub, VK_NULL_HANDLE));
        VK_CHECK(vkQueueWaitIdle(c.queue));
    } else {
        submit_within(c, sub, limit_ns, timeout_env);
    }

    if (n != 0) {
        uint64_t ts[2] = {0, 0};
        std::vector<uint64_t> every;  // with statistics: all n + 1 timestamps
        if (stats) {
            every.resize(static_cast<size_t>(n) + 1);
            // The wait bit blocks until every query has a value; stride 8 matches the 64-bit
            // results.
            VK_CHECK(vkGetQueryPoolResults(c.dev, qpool, 0, n + 1, every.size() * 8, every.data(), 8, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT));
            ts[0] = every.front();
            ts[1] = every.back();
        } else {
            VK_CHECK(vkGetQueryPoolResults(c.dev, qpool, 0, 2, sizeof(ts), ts, 8, VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WAIT_BIT));
        }
        // Ticks become microseconds per pass: 2,000,000 ticks at a timestampPeriod of 1.0 ns are
        // 2,000 µs, and over n = 10 passes print "bench 200.000".
        double t = static_cast<double>(ts[1] - ts[0]);
        t = t * static_cast<double>(c.props.limits.timestampPeriod);
        t = t / 1000.0;
        t = t / n;
        std::printf("bench %.3f\n", t);
        if (stats) {
            const double period = static_cast<double>(c.props.limits.timestampPeriod);
            // The statistics come from the gaps between consecutive timestamps, one per timed
            // pass.
            std::fputs(stats_line(bench_stats(pass_times(every, period))).c_str(), stdout);
        }
        // A bench run ends here: no buffer is dumped and no expectation is checked.
        return validation_status(0);
    }

    for (size_t d = 0; d < cfg.dumps.size(); d++) {
        const std::string& name = cfg.dumps[d];
        auto it = cfg.specs.find(name);
        // A dump with a declared type prints through the typed formatter instead of raw words.
        if (it != cfg.specs.end() && cfg.dump_types[d]) {
            const uint8_t* bytes = static_cast<const uint8_t*>(buffers.at(name).map);
            std::fputs(typed_dump_line(name, *cfg.dump_types[d], bytes, it->second.size).c_str(), stdout);
            continue;
        }
        std::printf("%s", name.c_str());
        // An undeclared name has no buffer; it prints alone.
        if (it != cfg.specs.end()) {
            const uint32_t* words = static_cast<const uint32_t*>(buffers.at(name).map);
            // Whole words only: a 10-byte buffer prints two words, and its last two bytes are not
            // shown.
            for (uint64_t i = 0; i < it->second.size / 4; i++)
                std::printf(" %08x", words[i]);
        }
        std::printf("\n");
    }
    auto bytes_of = [&buffers](const std::string& name) {
        return static_cast<const uint8_t*>(buffers.at(name).map);
    };
    // Any failing expectation makes the exit status 1, passed through validation_status like the
    // other returns.
    const bool expected = report_expectations(check_expectations(cfg, bytes_of, expect_files));
    return validation_status(expected ? 0 : 1);
}

static int caps()
{
    // caps needs only a device, no config or buffers.
    Ctx c = make_ctx();
    SubgroupCaps sg = query_subgroups(c.pd);
    std::printf("subgroups min %u max %u size %u control %u full %u\n", sg.min, sg.max,
                sg.size, sg.control, sg.full);
    return validation_status(0);
}

int main(int argc, char** argv)
{
    const Cli cli{"compute_bench", COMPUTE_TOOLS_VERSION, "<config.txt|caps>", compute_bench_help, 1, false};
    const int option = handle_options(argc, argv, cli);
    // A non-negative result is the exit status for an option handled here.
    if (option >= 0)
        return option;
    // Exactly one argument is taken, a config path or the word caps.
    if (argc != 2) {
        print_usage(stderr, argc > 0 ? argv[0] : "compute_bench", cli);
        return 1;
    }
    // "caps" is tested before any file is opened, so a config file named caps in the current
    // directory cannot be run by that name.
    if (std::strcmp(argv[1], "caps") == 0)
        return caps();

    std::ifstream in(argv[1]);
    if (!in || is_directory(argv[1])) {
        std::fprintf(stderr, "cannot open %s\n", printable(argv[1]).c_str());
        return 1;
    }
    Config cfg;
    if (!parse(in, cfg))
        return 1;
    // Resolution happens before run, which reads every file the config names.
    resolve_paths(cfg, argv[1]);
    return run(cfg);
}
