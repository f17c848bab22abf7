// Source stages of compute_bench (GLSL, HLSL): compiled to SPIR-V on a
// thread of their own while the Vulkan device opens. The compiler is a module
// of its own (compute_bench_glsl.so, glslang inside), loaded only when a config
// has a source stage: a program that links glslang starts measurably slower,
// and runs of SPIR-V alone must not pay for it.
#pragma once

#include "run_config.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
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
};

// The module's only export. Both sides are built together, so the records
// cross the boundary as they are.
extern "C" {
typedef void CompileFn(const SourceJob* job, Compiled* out);
}
constexpr const char* kCompileSymbol = "compute_bench_compile";
constexpr const char* kCompilerModule = "compute_bench_glsl.so";

// The source stages of one run and the thread that compiles them.
struct Compiles {
    std::vector<SourceJob> jobs;
    std::vector<size_t> stage_of;  // index in cfg.stages of each job
    std::vector<Compiled> out;
    std::thread worker;
};

// The worker still running, if any. std::exit (a failing Vulkan call, no
// matching device) must wait for it before the module's statics go away.
inline Compiles*& running_compiles()
{
    static Compiles* running = nullptr;
    return running;
}

inline void join_running_compiles()
{
    Compiles* cs = running_compiles();
    if (cs && cs->worker.joinable())
        cs->worker.join();
    running_compiles() = nullptr;
}

// Loads the module from beside the executable, else from the installed
// layout's lib/compute_tools; one line and exit 1 when neither loads.
inline CompileFn* load_compiler()
{
    std::string exe(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    exe.resize(n > 0 ? static_cast<size_t>(n) : 0);
    const std::string dir = exe.substr(0, exe.rfind('/') + 1);
    const std::string paths[2] = {dir + kCompilerModule, dir + "../lib/compute_tools/" + kCompilerModule};
    for (const std::string& p : paths) {
        if (access(p.c_str(), F_OK) != 0)
            continue;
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

// Reads every source stage (the same one-line errors as a SPIR-V file, exit
// 1) and starts compiling them in config order. Without source stages it
// does nothing at all: no module, no thread.
inline void start_compiles(const Config& cfg, Compiles& cs)
{
    for (size_t i = 0; i < cfg.stages.size(); i++) {
        const Stage& st = cfg.stages[i];
        Language lang = stage_language(st.spv);
        if (lang == Language::spirv)
            continue;
        std::ifstream f(st.spv, std::ios::binary);
        if (!f || is_directory(st.spv)) {
            std::fprintf(stderr, "cannot open %s\n", printable(st.spv).c_str());
            std::exit(1);
        }
        SourceJob job;
        job.path = st.spv;
        job.text.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
        // Nothing to compile; the compiler's own complaint would be about a
        // missing #version and entry point, several lines for one fault.
        if (job.text.empty()) {
            std::fprintf(stderr, "empty source file: %s\n", printable(st.spv).c_str());
            std::exit(1);
        }
        job.hlsl = lang == Language::hlsl;
        job.defines = st.defines;
        cs.jobs.push_back(std::move(job));
        cs.stage_of.push_back(i);
    }
    if (cs.jobs.empty())
        return;

    CompileFn* compile = load_compiler();
    cs.out.resize(cs.jobs.size());
    running_compiles() = &cs;
    // Registered after the module was loaded, so it runs before the module's
    // own exit handlers.
    static bool registered = false;
    if (!registered) {
        std::atexit(join_running_compiles);
        registered = true;
    }
    cs.worker = std::thread([&cs, compile]() {
        // The first failing stage is the one reported; later ones would only
        // cost time.
        for (size_t i = 0; i < cs.jobs.size(); i++) {
            compile(&cs.jobs[i], &cs.out[i]);
            if (!cs.out[i].errors.empty())
                break;
        }
    });
}

// Waits for the compiles and hands each stage its words; false after
// printing the first failing stage's messages.
inline bool finish_compiles(Config& cfg, Compiles& cs)
{
    join_running_compiles();
    for (size_t i = 0; i < cs.out.size(); i++) {
        if (!cs.out[i].errors.empty()) {
            for (const std::string& e : cs.out[i].errors)
                std::fprintf(stderr, "%s\n", printable(e).c_str());
            return false;
        }
        cfg.stages[cs.stage_of[i]].code = std::move(cs.out[i].words);
    }
    return true;
}
