// Unit tests of the shader checks' feature rules: check_stage on the
// software device's context with one enabled feature taken away, as on a
// device that lacks it. The end-to-end tests cannot show these, since
// llvmpipe has every feature that features.comp needs.
#include "shader_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const Ctx& software_ctx() {
  static const Ctx c = make_ctx();
  return c;
}

// features.comp as a stage: it binds two buffers and pushes one word.
Stage features_stage() {
  Stage st;
  st.spv = "features.spv";
  st.code = load_spirv(std::string(CB_SHADER_DIR) + "/features.spv");
  st.binds = {"h", "o"};
  st.push = {3};
  return st;
}

std::string refusal(const Ctx& c, const Stage& st) {
  ::testing::internal::CaptureStderr();
  const bool ok = check_stage(c, st, 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ok, err.empty()) << err;
  return err;
}

TEST(CapabilityFeatures, AllEnabledPasses) {
  EXPECT_EQ(refusal(software_ctx(), features_stage()), "");
}

TEST(CapabilityFeatures, MissingFeatureNamesItsCapability) {
  struct Case {
    std::string capability;
    std::function<void(Features&)> take_away;
  };
  const std::vector<Case> cases = {
      {"Int64", [](Features& f) { f.core.shaderInt64 = VK_FALSE; }},
      {"Int16", [](Features& f) { f.core.shaderInt16 = VK_FALSE; }},
      {"Int8", [](Features& f) { f.v12.shaderInt8 = VK_FALSE; }},
      {"Float16", [](Features& f) { f.v12.shaderFloat16 = VK_FALSE; }},
      {"StorageBuffer16BitAccess", [](Features& f) { f.v11.storageBuffer16BitAccess = VK_FALSE; }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.capability);
    Ctx c = software_ctx();
    k.take_away(c.features);
    EXPECT_EQ(refusal(c, features_stage()),
              "stage 1 (features.spv): capability " + k.capability + " needs a device feature that is not enabled\n");
  }
}

// Features the module does not use change nothing.
TEST(CapabilityFeatures, UnrelatedFeatureIgnored) {
  Ctx c = software_ctx();
  c.features.v12.storageBuffer8BitAccess = VK_FALSE;
  c.features.v13.computeFullSubgroups = VK_FALSE;
  EXPECT_EQ(refusal(c, features_stage()), "");
}

// The stage's index and path start the line, the path shown printable.
TEST(CapabilityFeatures, LineNamesStage) {
  Ctx c = software_ctx();
  c.features.core.shaderInt64 = VK_FALSE;
  Stage st = features_stage();
  st.spv = "dir/k\x1b.spv";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(check_stage(c, st, 6));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "stage 7 (dir/k\\x1b.spv): capability Int64 needs a device feature that is not enabled\n");
}

}  // namespace
