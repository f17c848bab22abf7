// backend_check's library built as for a ggml whose headers define neither
// GGML_OP_TRI nor GGML_OP_TOP_K (ggml_release.cpp without the RMS_GGML_HAS_*
// definitions): it must build, the two cases must report "not supported" on
// every back end, and the others run.
#include "backend_check/cases.h"
#include "backend_check/checks.h"
#include "backend_check/ggml_release.h"
#include "backend_check/report.h"

#include <ggml-backend.h>
#include <ggml-cpu.h>
#include <ggml-vulkan.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace bcheck;

const Case& case_named(const char* name)
{
    for (const Case& c : case_table())
        if (std::strcmp(c.name, name) == 0)
            return c;
    throw std::runtime_error(std::string("no case ") + name);
}

TEST(MissingOps, CasesWithoutTheirOperationAreNotSupported)
{
    ASSERT_FALSE(has_op_tri()) << "this test is built without the feature definitions";
    ASSERT_FALSE(has_op_top_k()) << "this test is built without the feature definitions";
    ggml_backend* cpu = ggml_backend_cpu_init();
    ASSERT_NE(cpu, nullptr);
    ASSERT_GT(ggml_backend_vk_get_device_count(), 0);
    ggml_backend* vk = ggml_backend_vk_init(0);
    ASSERT_NE(vk, nullptr);
    for (ggml_backend* backend : {vk, cpu}) {
        const char* side = backend == vk ? "Vulkan" : "CPU";
        for (auto check : {check_tri_f16, check_top_k1_negative}) {
            std::string detail = "stale";
            EXPECT_TRUE(check(backend, detail)) << side;
            EXPECT_EQ(detail, "not supported") << side;
        }
    }
    // through the case table and the report as the program runs them
    char* buf = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buf, &size);
    const std::vector<Case>& cases = case_table();
    const Case& tri = case_named("tri_f16");
    const Case& top_k = case_named("top_k1_negative");
    EXPECT_EQ(report(cases, "tri_f16", vk, cpu, out), 0);
    EXPECT_EQ(report(cases, "top_k1_negative", vk, cpu, out), 0);
    std::fclose(out);
    const std::string text(buf, size);
    std::free(buf);
    EXPECT_EQ(text, std::string(tri.name) + ": " + tri.description + "\n" +
                        "  Vulkan  ok       not supported\n\n" + top_k.name + ": " +
                        top_k.description + "\n" +
                        "  Vulkan  ok       not supported\n"
                        "  CPU     ok       not supported\n\n");
    // the rest still compute: argmax on the CPU keeps the last maximum
    std::string detail;
    EXPECT_TRUE(check_argmax_ties(cpu, detail));
    EXPECT_EQ(detail, "argmax = 33 (ggml leaves ties open)");

    // their families likewise: every member ok as not supported, and said so
    out = open_memstream(&buf, &size);
    EXPECT_EQ(report_families(cases, "tri_f16", vk, cpu, out), 0);
    EXPECT_EQ(report_families(cases, "top_k1_negative", vk, cpu, out), 0);
    std::fclose(out);
    EXPECT_EQ(std::string(buf, size),
              "family tri_f16: 64 of 64 ok\n"
              "  not supported: 64 of 64 (counted as ok, as in the plain run)\n\n"
              "family top_k1_negative: 384 of 384 ok\n"
              "  not supported: 384 of 384 (counted as ok, as in the plain run)\n"
              "family top_k1_negative (CPU): 384 of 384 ok\n"
              "  not supported: 384 of 384 (counted as ok, as in the plain run)\n\n");
    std::free(buf);
    ggml_backend_free(vk);
    ggml_backend_free(cpu);
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("GGML_VK_VISIBLE_DEVICES", "0", 0);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
