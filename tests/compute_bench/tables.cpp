/*
 * Gives the three table suites their bodies: each case runs its config in a fresh CaseDir and
 * checks the dump, an early error, or an error after the device line.
 */
#include "tables.h"

#include "runner.h"

namespace cb {

TEST_P(Run, PrintsDump)
{
    CaseDir c;
    // With g_staged set, staged_config rewrites the config first, and the trace shows the
    // rewritten text.
    const std::string config = g_staged ? staged_config(GetParam().config) : GetParam().config;
    SCOPED_TRACE("config:\n" + config);
    expect_ok(c.run_config(config), GetParam().out);
}

TEST_P(ConfigError, ReportedWithoutOpeningDevice)
{
    CaseDir c;
    SCOPED_TRACE("config:\n" + GetParam().config);
    expect_early_error(c.run_config(GetParam().config), GetParam().err);
}

TEST_P(RunError, ReportedAfterDeviceLine)
{
    CaseDir c;
    SCOPED_TRACE("config:\n" + GetParam().config);
    // Only here does err go through c.subst, to match this case's own paths.
    expect_run_error(c.run_config(GetParam().config), c.subst(GetParam().err));
}

// Not every area's executable fills every table.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Run);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ConfigError);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RunError);

}  // namespace cb
