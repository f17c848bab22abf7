// Source stages of compute_bench (GLSL, HLSL): compiled to SPIR-V on a
// thread of their own while the Vulkan device opens. The compiler is a module
// of its own (compute_bench_glsl.so, glslang inside), loaded only when a config
// has a source stage: a program that links glslang starts measurably slower,
// and runs of SPIR-V alone must not pay for it.
#pragma once

#include "shaders/module_cache.h"
#include "config/points.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <map>
#include <thread>
#include <vector>

// One source stage as the module sees it.
struct SourceJob {
    std::string path;                  // as written in the config
    std::string text;                  // the file's bytes
    bool hlsl = false;
    std::vector<std::string> defines;  // NAME or NAME=VALUE, in config order
};

// The module's answer: the module's words, or the lines to print instead.
struct Compiled {
    std::vector<uint32_t> words;
    std::vector<std::string> errors;
    std::vector<std::string> includes;  // every file the source included
};

// The module's only export. Both sides are built together, so the records
// cross the boundary as they are.
extern "C" {
typedef void CompileFn(const SourceJob* job, Compiled* out);
}
constexpr const char* kCompileSymbol = "compute_bench_compile";
constexpr const char* kCompilerModule = "compute_bench_glsl.so";


// The distinct source compiles of a run and the threads that do them.
struct Compiles {
    std::vector<SourceJob> jobs;
    std::map<std::string, size_t> index;  // job_id -> job
    std::vector<std::string> keys;  // cache key of each job
    std::vector<Compiled> out;
    std::vector<bool> cached;       // words came from the cache
    std::vector<std::thread> workers;
};

// The compiles still running, if any. std::exit (a failing Vulkan call, no
// matching device) must wait for them before the module's statics go away.
inline Compiles*& running_compiles()
{
    static Compiles* running = nullptr;
    return running;
}

inline void join_running_compiles()
{
    Compiles* cs = running_compiles();
    if (cs)
        for (std::thread& t : cs->workers)
            if (t.joinable())
                t.join();
    running_compiles() = nullptr;
}

// Where the module is: beside the executable, else in the installed
// layout's lib/compute_tools; empty when in neither. `dir` is the program's.
inline std::string find_compiler(std::string& dir)
{
    std::string exe(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    exe.resize(n > 0 ? static_cast<size_t>(n) : 0);
    dir = exe.substr(0, exe.rfind('/') + 1);
    const std::string paths[2] = {dir + kCompilerModule, dir + "../lib/compute_tools/" + kCompilerModule};
    for (const std::string& p : paths)
        if (access(p.c_str(), F_OK) == 0)
            return p;
    return "";
}

// Which compiler would compile, for the cache key: its file's identity.
inline std::string compiler_identity()
{
    std::string dir;
    const std::string p = find_compiler(dir);
    struct stat st {};
    if (p.empty() || stat(p.c_str(), &st) != 0)
        return "none";
    return p + " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + COMPUTE_TOOLS_VERSION;
}

// Loads the module; one line and exit 1 when it cannot be loaded.
inline CompileFn* load_compiler()
{
    std::string dir;
    const std::string p = find_compiler(dir);
    if (!p.empty()) {
        void* lib = dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
        void* sym = lib ? dlsym(lib, kCompileSymbol) : nullptr;
        if (!sym) {
            std::fprintf(stderr, "cannot load the shader compiler: %s\n", dlerror());
            std::exit(1);
        }
        return reinterpret_cast<CompileFn*>(sym);
    }
    std::fprintf(stderr, "cannot load the shader compiler: no %s in %s or %s\n", kCompilerModule,
                 printable(dir).c_str(), printable(dir + "../lib/compute_tools/").c_str());
    std::exit(1);
}

// The job of a source stage: what the words depend on.
inline std::string job_id(const Stage& st)
{
    std::string id = st.spv;
    for (const std::string& d : st.defines)
        id += '\n' + d;
    return id;
}

// Reads every distinct source stage of the points that run (the same
// one-line errors as a SPIR-V file, exit 1), takes what the cache has, and
// starts compiling the rest on several threads. Without source stages it
// does nothing at all: no module, no thread.
inline void start_compiles(const std::vector<Point>& points, Compiles& cs)
{
    std::map<std::string, std::string> texts;
    for (const Point& pt : points) {
        if (!pt.refused.empty())
            continue;
        for (const Stage& st : pt.cfg.stages) {
            Language lang = stage_language(st.spv);
            if (lang == Language::spirv || !cs.index.emplace(job_id(st), cs.jobs.size()).second)
                continue;
            SourceJob job;
            job.path = st.spv;
            auto text = texts.find(st.spv);
            if (text == texts.end()) {
                std::string bytes;
                if (!read_bytes(st.spv, bytes)) {
                    std::fprintf(stderr, "cannot open %s\n", printable(st.spv).c_str());
                    std::exit(1);
                }
                // Nothing to compile; the compiler's own complaint would be
                // about a missing #version and entry point, several lines
                // for one fault.
                if (bytes.empty()) {
                    std::fprintf(stderr, "empty source file: %s\n", printable(st.spv).c_str());
                    std::exit(1);
                }
                text = texts.emplace(st.spv, std::move(bytes)).first;
            }
            job.text = text->second;
            job.hlsl = lang == Language::hlsl;
            job.defines = st.defines;
            cs.jobs.push_back(std::move(job));
        }
    }
    if (cs.jobs.empty())
        return;

    const bool use_cache = !cache_disabled();
    const std::string compiler = use_cache ? compiler_identity() : "";
    cs.out.resize(cs.jobs.size());
    cs.cached.assign(cs.jobs.size(), false);
    std::vector<size_t> todo;
    for (size_t i = 0; i < cs.jobs.size(); i++) {
        const SourceJob& job = cs.jobs[i];
        KeyHash k;
        for (const std::string& part : {compiler, job.path, std::string(job.hlsl ? "hlsl" : "glsl"), job.text})
            k.add(part);
        for (const std::string& d : job.defines)
            k.add(d);
        cs.keys.push_back(k.hex());
        if (use_cache && cache_load(cs.keys[i], cs.out[i].words))
            cs.cached[i] = true;
        else
            todo.push_back(i);
    }
    if (todo.empty())
        return;

    CompileFn* compile = load_compiler();
    running_compiles() = &cs;
    // Registered after the module was loaded, so it runs before the module's
    // own exit handlers.
    static bool registered = false;
    if (!registered) {
        std::atexit(join_running_compiles);
        registered = true;
    }
    // The device is being created meanwhile; one thread at least stays free
    // for that.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min(todo.size(), std::max<size_t>(1, cores - 1));
    for (size_t t = 0; t < threads; t++) {
        cs.workers.emplace_back([&cs, compile, todo, t, threads]() {
            for (size_t j = t; j < todo.size(); j += threads)
                compile(&cs.jobs[todo[j]], &cs.out[todo[j]]);
        });
    }
}

// Waits for the compiles, keeps new results in the cache and hands every
// source stage its words; false after printing the messages of the first
// failing source, in config order.
inline bool finish_compiles(std::vector<Point>& points, Compiles& cs)
{
    join_running_compiles();
    for (size_t i = 0; i < cs.out.size(); i++) {
        if (!cs.out[i].errors.empty()) {
            for (const std::string& e : cs.out[i].errors)
                std::fprintf(stderr, "%s\n", printable(e).c_str());
            return false;
        }
    }
    for (size_t i = 0; i < cs.jobs.size(); i++) {
        if (!cs.cached[i] && !cache_disabled())
            cache_store(cs.keys[i], cs.out[i].words, cs.out[i].includes);
    }
    for (Point& pt : points)
        if (pt.refused.empty())
            for (Stage& st : pt.cfg.stages)
                if (stage_language(st.spv) != Language::spirv)
                    st.code = cs.out[cs.index.at(job_id(st))].words;
    return true;
}
