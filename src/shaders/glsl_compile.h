// Source stages of compute_bench (GLSL, HLSL): compiled to SPIR-V on a
// thread of their own while the Vulkan device opens. The compiler is a module
// of its own (compute_bench_glsl.so, glslang inside), loaded only when a config
// has a source stage: a program that links glslang starts measurably slower,
// and runs of SPIR-V alone must not pay for it.
#pragma once

#include "base/result.h"
#include "shaders/compiler_abi.h"

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace config {
struct Point;
struct Stage;
}  // namespace config

namespace shaders {

using namespace config;

using namespace base;

// The distinct source compiles of a run and the threads that do them.
struct Compiles {
    std::vector<SourceJob> jobs;
    std::map<std::string, size_t> index;  // job_id -> job
    std::vector<std::string> keys;        // cache key of each job
    std::vector<Compiled> out;
    std::vector<bool> cached;  // words came from the cache
    std::vector<std::thread> workers;
};

// Waits for the compiles still running, if any. An exit (a failing Vulkan
// call) does so before the module's statics go away; a caller that gives up
// on the run before finish_compiles does so before its Compiles go away.
void join_running_compiles();

// The job of a source stage: what the words depend on.
std::string job_id(const Stage& st);

// Reads every distinct source stage of the points that run, takes what the
// cache has, and starts compiling the rest on several threads. Without
// source stages it does nothing at all: no module, no thread. An error
// (`cannot open <path>`, `empty source file: <path>`, a compiler that
// cannot be loaded) before any thread starts.
base::Status start_compiles(const std::vector<Point>& points, Compiles& cs);

// Waits for the compiles, keeps new results in the cache and hands every
// source stage its words. The error is the messages of the first failing
// source, in config order, one line each.
base::Status finish_compiles(std::vector<Point>& points, Compiles& cs);

}  // namespace shaders
