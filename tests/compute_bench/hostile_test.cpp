// End-to-end tests of compute_bench. Hostile inputs: configs and files past
// what the device allows.

#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace cb {
namespace {

// ---------------------------------------------------------------------------
// Hostile inputs: each ends with one line on stderr and status 1, before the
// driver sees a call that goes past what the device allows.

std::string words(size_t count, const std::string& word)
{
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += " " + word;
    return s;
}

TEST(Hostile, ConfigFileItself)
{
    CaseDir c;
    fs::create_directory(c.dir() / "conf.d");
    expect_early_error(c.run({"conf.d"}), "cannot open conf.d\n");
    // Binary bytes: the first token is echoed with its control bytes escaped.
    c.write("bin.txt", std::string("\x01\x1b[31mred\x7f\0x 1 2\n", 15) + "\xff\xfe\n");
    expect_early_error(c.run({"bin.txt"}),
                       "'\\x01\\x1b[31mred\\x7f\\x00x' before any stage (line 1)\n");
    c.write("nul.txt", std::string("stage k.spv 0 0\nfrob\0nicate\n", 28));
    expect_early_error(c.run({"nul.txt"}), "unknown keyword frob\\x00nicate (line 2)\n");
    // A megabyte of comment on one line is skipped like any comment.
    expect_ok(c.run_config("#" + std::string(1 << 20, 'x') + "\nbuffer a 16 ff\ndump a\n"),
              repeat_line("a", 4, ~0u));
}

TEST(Hostile, DeviceLimits)
{
    const Limits l = llvmpipe_limits();
    ASSERT_GT(l.push_bytes, 0u) << "no llvmpipe device to read limits from";
    const std::string stage = "stage @SHADERS@/push3.spv 0 0\n";
    const std::string where = "stage 1 (@SHADERS@/push3.spv): ";
    char msg[256];
    struct Case {
        std::string name, config, err;
    };
    std::vector<Case> cases;
    // A megabyte-long push line once crashed the driver.
    const size_t mega = (1u << 20) / 2;
    // Four bytes a word.
    std::snprintf(msg, sizeof msg, "%zu push bytes exceed the device's limit of %u bytes\n",
                  4 * mega, l.push_bytes);
    cases.push_back({"MegabytePushLine",
                     "buffer o 16 zero\n" + stage + "push" + words(mega, "1") + "\nbind o\n",
                     where + msg});
    const size_t over = l.push_bytes / 4 + 1;
    std::snprintf(msg, sizeof msg, "%zu push bytes exceed the device's limit of %u bytes\n",
                  4 * over, l.push_bytes);
    cases.push_back({"OnePushWordTooMany",
                     "buffer o 16 zero\n" + stage + "push" + words(over, "1") + "\nbind o\n",
                     where + msg});
    std::snprintf(msg, sizeof msg, "%u bound buffers exceed the device's limit of %u\n",
                  l.binds + 1, l.binds);
    cases.push_back({"OneBindingTooMany",
                     "buffer o 16 zero\n" + stage + "bind" + words(l.binds + 1, "o") + "\n",
                     where + msg});
    for (int axis = 0; axis < 3; ++axis) {
        uint32_t g[3] = {1, 1, 1};
        g[axis] = l.groups[axis] + 1;
        std::snprintf(msg, sizeof msg,
                      "dispatch %u %u %u exceeds the device's workgroup counts %u %u %u\n", g[0],
                      g[1], g[2], l.groups[0], l.groups[1], l.groups[2]);
        cases.push_back({"GroupCountPastLimit" + std::to_string(axis),
                         "buffer o 16 zero\n" + stage + "bind o\ndispatch 1 1 1\ndispatch " +
                             std::to_string(g[0]) + " " + std::to_string(g[1]) + " " +
                             std::to_string(g[2]) + "\ndump o\n",
                         where + msg});
    }
    const uint64_t range = uint64_t{l.storage_range} + 4;
    std::snprintf(
        msg, sizeof msg,
        "buffer big of %llu bytes exceeds the device's storage buffer range of %u bytes\n",
        static_cast<unsigned long long>(range), l.storage_range);
    cases.push_back({"BoundBufferPastStorageRange",
                     "buffer o 16 zero\nbuffer big " + std::to_string(range) + " zero\n" + stage +
                         "bind o big\n",
                     where + msg});
    // Not bound, so only the heap limits it; nothing is allocated. Past
    // every host-visible heap it is staged where that is possible, and
    // refused by the largest device-local heap, heap 0 on both devices.
    const uint64_t huge = l.heap + 0x10000;
    std::snprintf(msg, sizeof msg,
                  "buffer a (%llu bytes) needs %llu bytes of memory heap 0 (device-local) of %llu "
                  "bytes\n",
                  static_cast<unsigned long long>(huge), static_cast<unsigned long long>(huge),
                  static_cast<unsigned long long>(l.device_heap));
    cases.push_back(
        {"BufferPastHeap", "buffer a " + std::to_string(huge) + " zero\ndump a\n", msg});

    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CaseDir c;
        expect_run_error(c.run_config(k.config), c.subst(k.err));
    }
}

// Exactly at the limits the run goes ahead: push3 sums its three words.
TEST(Hostile, AtTheLimitsRuns)
{
    const Limits l = llvmpipe_limits();
    ASSERT_GT(l.push_bytes, 0u) << "no llvmpipe device to read limits from";
    CaseDir c;
    expect_ok(c.run_config("buffer o 16 zero\nstage @SHADERS@/push3.spv 0 0\npush" +
                           words(l.push_bytes / 4, "2") + "\nbind" + words(l.binds, "o") +
                           "\ndispatch 1 1 1\ndump o\n"),
              line("o", {2, 2, 2, 0}));
}

TEST(Hostile, InitialiserFiles)
{
    CaseDir c;
    fs::create_directory(c.dir() / "words.d");
    expect_run_error(c.run_config("buffer a 16 file:words.d\ndump a\n"), "cannot open words.d\n");
    // A file far longer than its buffer: the first four words are used.
    std::string many = "1 2 3 4";
    for (int i = 0; i < 200000; ++i)
        many += " ffffffff";
    c.write("many.hex", many);
    expect_ok(c.run_config("buffer a 16 file:many.hex\ndump a\n"), line("a", {1, 2, 3, 4}));
}

// Shaders the driver would refuse are refused before it sees them: a module
// whose entry point is not "main", and a valid header followed by noise. The
// validation layer, which spins on the noise and crashes after reporting the
// missing entry point, never gets them either.
TEST(Hostile, ShaderTheDriverRejects)
{
    std::string renamed = read_bytes(shader("mark1"));
    const size_t at = renamed.find(std::string("main\0", 5));
    ASSERT_NE(at, std::string::npos);
    renamed.replace(at, 4, "mian");
    std::string noise = read_bytes(shader("mark1")).substr(0, 20);
    uint32_t x = 12345;
    for (int i = 0; i < 64; ++i) {
        x = x * 1103515245u + 12345u;
        noise.append(reinterpret_cast<const char*>(&x), 4);
    }
    const std::string config =
        "buffer a 16 zero\nstage k.spv 0 0\nbind a\ndispatch 1 1 1\ndump a\n";
    {
        CaseDir c;
        c.write("k.spv", renamed);
        expect_run_error(
            c.run_config(config),
            "stage 1 (k.spv): no compute entry point named main; the module has mian\n");
    }
    {
        CaseDir c;
        c.write("k.spv", noise);
        Result r = c.run_config(config);
        expect_device_line(r);
        EXPECT_EQ(r.status, 1) << show(r);
        EXPECT_EQ(r.out, "") << show(r);
        // The validator's own words follow, on the same line.
        const std::string rest = split_device_line(r.err).rest;
        const std::string head = "stage 1 (k.spv): invalid SPIR-V: ";
        EXPECT_EQ(rest.compare(0, head.size(), head), 0) << show(r);
        EXPECT_GT(rest.size(), head.size() + 1) << show(r);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << show(r);
    }
}

}  // namespace
}  // namespace cb
