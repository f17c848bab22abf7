// The shader checks left out: every stage may run, so that the validation
// layer, not compute_bench, reports what a check would have refused, and
// bench/shader_checks can time a run without them.
#include "shaders/shader_check.h"

namespace shaders {

StageVerdict check_stage(const Ctx&, const Stage&, size_t, const std::vector<uint64_t>&)
{
    return {};
}

}  // namespace shaders
