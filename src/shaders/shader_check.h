// A stage's module against its run config and the device, before any Vulkan
// object of the run exists. Each refusal is a case the validation layer
// calls invalid usage; drivers crash, hang or run such a stage silently
// wrong, so compute_bench names the mismatch in one line instead.
//
// Two libraries define check_stage: rms_shader_checks, the checks, and
// rms_shader_checks_stub, which lets every stage run (a program built to
// show what the validation layer says without them). The program links one.
#pragma once

#include "vulkan/context.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace config {
struct Config;
struct Stage;
}  // namespace config

namespace shaders {

using namespace config;

using namespace gpu;

// What the checks say about one stage.
struct StageVerdict {
    std::string refusal;                // the line that refuses the stage; "" when it may run
    std::vector<std::string> warnings;  // lines to print while it runs anyway
};

// Checks stage `index` (0-based) of the config: its module in st.code,
// whether loaded from a file or compiled. The refusal names the first
// mismatch. `bytes` (bound_bytes) lets it warn about a block larger than
// its buffer.
StageVerdict check_stage(const Ctx& c, const Stage& st, size_t index,
                         const std::vector<uint64_t>& bytes = {});

// The byte size of the buffer at each binding of the stage, in bind order.
std::vector<uint64_t> bound_bytes(const Config& cfg, const Stage& st);

}  // namespace shaders
