// End-to-end tests of compute_bench. RMS_VALIDATE, and the validation layer
// itself under --validation-layer.

#include "runner.h"
#include "tables.h"

#include <gtest/gtest.h>
#include <vulkan/vulkan.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// RMS_VALIDATE=1: the program loads the validation layer itself, prints
// every message as one "validation: " line and fails a run that had any.

// A real fault: full subgroups required of a workgroup of 3 invocations,
// which no subgroup size divides. llvmpipe runs it anyway: word 0 gets the
// x size, word 1 counts the 3 invocations. The shader checks refuse it
// before the layer could see it, so the layer's side is shown on the build
// without them.
const char* const kFaultConfig = "buffer o 16 zero\nstage @SHADERS@/wg_spec.spv 1 "
                                 "0\nspec 3 1 1\nbind o\ndispatch 1 1 1\ndump o\n";
const std::string kFaultDump = line("o", {3, 3, 0, 0});
const char* const kFaultVuid = "VUID-VkPipelineShaderStageCreateInfo-flags-02759";

// Every line after the device line is a validation line, and one names
// `vuid`.
void expect_validation_lines(const Result& r, const std::string& vuid)
{
    expect_device_line(r);
    std::istringstream rest(split_device_line(r.err).rest);
    std::string l;
    bool named = false;
    int count = 0;
    while (std::getline(rest, l)) {
        ++count;
        EXPECT_EQ(l.rfind("validation: ", 0), 0u) << "not a validation line: " << l << "\n"
                                                  << show(r);
        named = named || l.find(vuid) != std::string::npos;
    }
    EXPECT_GT(count, 0) << show(r);
    EXPECT_TRUE(named) << "no line names " << vuid << "\n" << show(r);
}

TEST(Validate, FaultReportedAndRunFails)
{
    CaseDir c;
    c.program = kUnchecked;
    c.layer_may_report = true;  // the fault is the point
    Result r = c.run_config(kFaultConfig, {{"RMS_VALIDATE", "1"}});
    EXPECT_EQ(r.how, "exit") << show(r);
    EXPECT_EQ(r.status, 1) << show(r);
    // The run goes on to its normal output.
    EXPECT_EQ(r.out, kFaultDump) << show(r);
    expect_validation_lines(r, kFaultVuid);
}

TEST(Validate, FaultReportedInBenchmark)
{
    CaseDir c;
    c.program = kUnchecked;
    c.layer_may_report = true;
    Result r = c.run_config(kFaultConfig, {{"RMS_VALIDATE", "1"}, {"RMS_BENCH", "3"}});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_TRUE(is_bench_line(r.out)) << show(r);
    expect_validation_lines(r, kFaultVuid);
}

// Without RMS_VALIDATE=1 the same fault goes unnoticed, as it always has.
TEST(Validate, OnlyForExactlyOne)
{
    for (const std::optional<std::string>& value : std::vector<std::optional<std::string>>{
             std::nullopt, "0", "", "yes", "true", "01", " 1", "1 "}) {
        SCOPED_TRACE("RMS_VALIDATE=" + value.value_or("(unset)"));
        CaseDir c;
        c.program = kUnchecked;
        c.layer_may_report = true;
        expect_ok(c.run_config(kFaultConfig, {{"RMS_VALIDATE", value}}), kFaultDump);
    }
}

// With the checks the same fault never reaches the driver: refused, and the
// layer has nothing to say.
TEST(Validate, CheckedProgramRefusesTheFaultFirst)
{
    CaseDir c;
    Result r = c.run_config(kFaultConfig, {{"RMS_VALIDATE", "1"}});
    EXPECT_EQ(r.status, 1) << show(r);
    EXPECT_EQ(r.out, "") << show(r);
    expect_device_line(r);
    const Limits l = llvmpipe_limits();
    EXPECT_EQ(split_device_line(r.err).rest,
              c.subst("stage 1 (@SHADERS@/wg_spec.spv): workgroup size 3 1 1: x is not a multiple "
                      "of the device's maxSubgroupSize " +
                      std::to_string(l.max_subgroup) + ", as full subgroups require\n"))
        << show(r);
}

// A module that sizes its workgroup with LocalSizeId (what a vulkan1.3
// compile emits) runs on a device with maintenance4, which the run enables:
// three invocations (spec 3) write 0xa0 + index, and the layer is silent.
TEST(Validate, LocalSizeIdRunsWithMaintenance4)
{
    CaseDir c;
    expect_ok(c.run_config("buffer o 16 zero\nstage @SHADERS@/local_size_id.spv 0 0\nspec 3\nbind "
                           "o\ndispatch 1 1 1\ndump o\n",
                           {{"RMS_VALIDATE", "1"}}),
              line("o", {0xa0, 0xa1, 0xa2, 0}));
}

// Valid runs stay silent and succeed, with the synchronisation checks on.
TEST(Validate, ValidRunsPass)
{
    const std::vector<RunCase> cases = {
        {"TypicalRun",
         "buffer in 64 file:@FIXTURES@/in16.hex\nbuffer out 64 zero\nstage @SHADERS@/add.spv 0 0\n"
         "spec 4\npush 10\nbind in out\ndispatch 1 1 1\ndump out\n",
         line("out", {0x11, 0x12, 0x13, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        // read after write across dispatches and stages, ordered by the barriers
        {"SecondStageReadsFirst",
         "buffer a 16 file:@FIXTURES@/in16.hex\nbuffer b 16 zero\n"
         "stage @SHADERS@/add.spv 0 0\npush 1\nbind a a\ndispatch 1 1 1\ndispatch 1 1 1\n"
         "stage @SHADERS@/add.spv 0 0\npush 0x10\nbind a b\ndispatch 1 1 1\ndump b\n",
         line("b", {0x13, 0x14, 0x15, 0x16})},
        {"WithoutWork", "buffer a 16 ff\ndump a\n", repeat_line("a", 4, ~0u)},
        {"EmptyConfig", "", ""},
    };
    for (const RunCase& k : cases) {
        SCOPED_TRACE(k.name);
        CaseDir c;
        expect_ok(c.run_config(k.config, {{"RMS_VALIDATE", "1"}}), k.out);
    }
    CaseDir c;
    expect_bench_line(c.run_config(kCountConfig, {{"RMS_VALIDATE", "1"}, {"RMS_BENCH", "4"}}));
}

TEST(Validate, Caps)
{
    CaseDir c;
    Result r = c.run({"caps"}, {{"RMS_VALIDATE", "1"}});
    expect_ok(r, caps_line(lanes_of(expect_device_line(r))));
}

// A loader that finds no validation layer: one line, before any device.
TEST(Validate, LayerNotInstalled)
{
    CaseDir c;
    fs::create_directory(c.dir() / "no_layers");
    const Env env = {{"RMS_VALIDATE", "1"}, {"VK_LAYER_PATH", (c.dir() / "no_layers").string()}};
    const std::string msg = "validation layer VK_LAYER_KHRONOS_validation is not installed\n";
    expect_early_error(c.run_config(kCountConfig, env), msg);
    expect_early_error(c.run({"caps"}, env), msg);
    // Config errors still come first, and without RMS_VALIDATE nothing needs the layer.
    expect_early_error(c.run_config("frobnicate\n", env),
                       "'frobnicate' before any stage (line 1)\n");
    expect_ok(c.run_config(kCountConfig, {{"VK_LAYER_PATH", (c.dir() / "no_layers").string()}}),
              line("o", {3, 3, 1, 1}) + line("o", {3, 3, 1, 1}));
}

// ---------------------------------------------------------------------------
// The validation layer really runs: a stage whose shader reads two push
// words but gets a 4-byte range is reported. Only under --validation-layer.

TEST(ValidationLayer, ReportsPushRangeTooSmall)
{
    if (!g_validation)
        GTEST_SKIP() << "needs --validation-layer";
    CaseDir c;
    c.layer_may_report = true;
    // compute_bench itself refuses this stage; the build without its shader
    // checks hands it to the driver.
    c.program = kUnchecked;
    Result r = c.run_config(
        "buffer o 16 zero\nstage @SHADERS@/push_overrun.spv 0 0\npush 1\nbind o\ndump o\n");
    EXPECT_TRUE(has_validation_message(r.validation))
        << "the validation layer did not report; is VK_LAYER_KHRONOS_validation installed?\n"
        << show(r);
    // The log file keeps the layer out of the program's own streams.
    expect_ok(r, line("o", {0, 0, 0, 0}));
}

}  // namespace
}  // namespace cb
