// What compute_bench and its compiler module (compute_bench_glsl.so) hand
// each other: one source stage in, its words or its messages out. Both
// sides are built together, so the records cross the boundary as they are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace shaders {

// One source stage as the module sees it.
struct SourceJob {
    std::string path;  // as written in the config
    std::string text;  // the file's bytes
    bool hlsl = false;
    std::vector<std::string> defines;  // NAME or NAME=VALUE, in config order
};

// The module's answer: the module's words, or the lines to print instead.
struct Compiled {
    std::vector<uint32_t> words;
    std::vector<std::string> errors;
    std::vector<std::string> includes;  // every file the source included
};

// The module's only export.
extern "C" {
typedef void CompileFn(const SourceJob* job, Compiled* out);
}
constexpr const char* kCompileSymbol = "compute_bench_compile";
constexpr const char* kCompilerModule = "compute_bench_glsl.so";

}  // namespace shaders
