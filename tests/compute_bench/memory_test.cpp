// End-to-end tests of where buffers live: memory=host|device on buffer
// lines, staged buffers moved by GPU copies (uploaded, restored from their
// pristine copies, read back), the heaps' room checked before anything is
// allocated, and buffer device addresses in push words and initialisers.
// On llvmpipe every placement is the one memory type, so what shows is the
// data moving right, the layer's silence and the placement named in JSON.

#include "runner.h"
#include "tables.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

namespace cb {
namespace {

// add: dst[i] = src[i] + k over the first 16 words.
const std::string kAdd = "stage @SHADERS@/add.spv 0 0\npush 5\nbind src dst\ndispatch 1 1 1\n";

// Each placement gives the same dumps: mapped, staged, host, and mixed
// within one stage; and a buffer both read and written (src = dst).
INSTANTIATE_TEST_SUITE_P(
    Placements, Run,
    ::testing::Values(
        RunCase{"DeviceBoth",
                "buffer src 64 series:u32:1:1 memory=device\nbuffer dst 64 ff memory=device\n" +
                    kAdd + "dump dst\ndump src\n",
                line("dst", {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}) +
                    line("src", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})},
        RunCase{"HostAndDevice",
                "buffer src 64 series:u32:1:1 memory=host\nbuffer dst 64 zero memory=device\n" +
                    kAdd + "dump dst\n",
                line("dst", {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21})},
        RunCase{"OtherExtraWordsIgnored",
                "buffer src 64 series:u32:1:1 memory=device scratch\nbuffer dst 64 zero\n" + kAdd +
                    "dump dst\n",
                line("dst", {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21})},
        // In place: the stage reads and writes the one staged buffer.
        RunCase{"InPlace",
                "buffer src 64 fill:u32:1 memory=device\nstage @SHADERS@/add.spv 0 0\npush 2\n"
                "bind src src\ndispatch 1 1 1\ndispatch 1 1 1\ndump src\n",
                repeat_line("src", 16, 5)},
        // Addresses: the push word's, and those an initialiser holds, into
        // a staged and a mapped buffer; offsets in bytes.
        RunCase{"AddressesFollowed",
                "buffer data 32 series:u32:10:1 memory=device\n"
                "buffer more 16 series:u32:100:1\n"
                "buffer ptrs 32 fill:u64:addr:data+8\nbuffer out 32 zero\n"
                "stage @SHADERS@/chase.spv 0 0\npush addr:more+12\nbind ptrs out\n"
                "dispatch 1 1 1\ndump out\n",
                line("out", {12, 12, 12, 12, 103, 0, 0, 0})},
        RunCase{"AddressWithoutOffset",
                "buffer data 16 series:u32:7:1\nbuffer ptrs 32 fill:u64:addr:data\n"
                "buffer out 32 zero memory=device\nstage @SHADERS@/chase.spv 0 0\n"
                "push addr:data+0x4\nbind ptrs out\ndispatch 1 1 1\ndump out\n",
                line("out", {7, 7, 7, 7, 8, 0, 0, 0})}),
    case_name<RunCase>);

INSTANTIATE_TEST_SUITE_P(
    BufferOptions, ConfigError,
    ::testing::Values(
        ConfigErrorCase{"UnknownKey", "buffer a 16 zero size=4\n",
                        "unknown buffer option size: buffer a 16 zero size=4\n"},
        ConfigErrorCase{"UnknownMemory", "buffer a 16 zero memory=vram\n",
                        "memory= takes host or device, not vram: buffer a 16 zero memory=vram\n"},
        ConfigErrorCase{"EmptyMemory", "buffer a 16 zero memory=\n",
                        "memory= takes host or device, not : buffer a 16 zero memory=\n"},
        ConfigErrorCase{"AddressOfU32", "buffer a 16 fill:u32:addr:a\n",
                        "an address fills u64 elements, not u32: buffer a 16 fill:u32:addr:a\n"},
        ConfigErrorCase{"AddressOffsetNotANumber",
                        "buffer a 16 zero\nstage x.spv 0 0\npush addr:a+four\n",
                        "addr:<buffer>+<bytes> needs a byte count, not four: push addr:a+four\n"},
        ConfigErrorCase{"AddressWithoutName", "buffer a 16 zero\nstage x.spv 0 0\npush addr:\n",
                        "addr: needs a buffer name: push addr:\n"}),
    case_name<ConfigErrorCase>);

INSTANTIATE_TEST_SUITE_P(
    Addresses, RunError,
    ::testing::Values(
        // The module follows an address that the config never gives.
        RunErrorCase{"ModuleWithoutAddress",
                     "buffer o 16 zero\nstage @SHADERS@/address.spv 0 0\npush 0 0\nbind o\n"
                     "dispatch 1 1 1\ndump o\n",
                     "stage 1 (@SHADERS@/address.spv) uses buffer device addresses but the "
                     "config gives none: push addr:<buffer>, or fill a buffer with "
                     "fill:u64:addr:<buffer>\n"},
        RunErrorCase{"UnknownBuffer",
                     "buffer o 16 zero\nstage @SHADERS@/address.spv 0 0\npush addr:p\nbind o\n"
                     "dispatch 1 1 1\n",
                     "unknown buffer p\n"},
        RunErrorCase{"UnknownBufferInInit",
                     "buffer o 16 fill:u64:addr:p\nstage @SHADERS@/add.spv 0 0\nbind o o\n"
                     "dispatch 1 1 1\n",
                     "unknown buffer p\n"},
        // A raw address far past anything mapped: llvmpipe runs the
        // shader on the host's threads, where it faults.
        RunErrorCase{"BadAddressFollowed",
                     "buffer data 16 zero\nbuffer ptrs 32 fill:u64:addr:data\nbuffer out 32 zero\n"
                     "stage @SHADERS@/chase.spv 0 0\npush 0 10\nbind ptrs out\ndispatch 1 1 1\n",
                     "the driver crashed while running GPU work (SIGSEGV): a shader may have used "
                     "a bad address\n"},
        RunErrorCase{"OffsetPastTheEnd",
                     "buffer o 16 zero\nstage @SHADERS@/address.spv 0 0\npush addr:o+17\nbind o\n"
                     "dispatch 1 1 1\n",
                     "push addr:o+17 is past the end of buffer o (16 bytes)\n"}),
    case_name<RunErrorCase>);

// A timed sweep whose points share a staged buffer: each point's checked
// pass starts from the buffer's initial contents, restored from the
// pristine copy by a GPU copy (word 4 counts the passes that saw the
// buffer), and a point of another size uploads its own.
TEST(Staged, EveryCheckedPassStartsFresh)
{
    CaseDir c;
    const std::string config =
        "axis P 1 2 3\naxis S 32 64\nbuffer out $S zero memory=device\n"
        "stage @SOURCES@/sweep.comp 0 0\nspec 1 7\npush $P\nbind out\ndispatch 1 1 1\n"
        "expect out u32 1 0 7 $P 1 0 0 0\n";
    const Result r = c.run_config(config, {{"RMS_BENCH", "4"}});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out.find("wrong"), std::string::npos) << show(r);
    // All six points timed.
    size_t ok = 0;
    for (const std::string& l : out_lines(r.out))
        ok += l.find(" ok ") != std::string::npos;
    EXPECT_EQ(ok, 6u) << show(r);
}

// The single point, timed: checked, restored, timed; the bench line.
TEST(Staged, TimedPointWithExpectation)
{
    CaseDir c;
    const Result r = c.run_config("buffer src 64 series:u32:1:1 memory=device\n"
                                  "buffer dst 64 zero memory=device\n" +
                                      kAdd +
                                      "expect dst u32 6 7 8 9 10 11 12 13 14 15 16 17 "
                                      "18 19 20 21\n",
                                  {{"RMS_BENCH", "5"}});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_TRUE(is_bench_line(r.out)) << show(r);
    EXPECT_EQ(split_device_line(r.err).rest, "expect dst: 16 u32 elements ok\n") << show(r);
}

// Each buffer's placement in the JSON device record. llvmpipe has one
// memory type in one heap, so a staged buffer's host-side copy is there too.
TEST(Placement, NamedInJson)
{
    CaseDir c;
    c.write("run.txt",
            c.subst("buffer src 64 series:u32:1:1 memory=host\nbuffer dst 64 zero memory=device\n"
                    "buffer mid 16 zero\n" +
                    kAdd));
    const Result run = c.run({"--json", "r.json", "run.txt"}, {});
    ASSERT_EQ(run.status, 0) << show(run);
    std::ifstream f(c.dir() / "r.json");
    const nlohmann::json doc = nlohmann::json::parse(f);
    const nlohmann::json& bufs = doc.at("device").at("buffers");
    ASSERT_EQ(bufs.size(), 3u) << bufs.dump();
    // In name order.
    EXPECT_EQ(bufs[0].at("name"), "dst");
    EXPECT_EQ(bufs[0].at("placement"), "staged");
    EXPECT_EQ(bufs[0].at("host_copy"), (nlohmann::json{{"heap", 0}, {"type", 0}}));
    EXPECT_EQ(bufs[1].at("name"), "mid");
    EXPECT_EQ(bufs[1].at("placement"), "mapped");
    EXPECT_EQ(bufs[2].at("name"), "src");
    EXPECT_EQ(bufs[2].at("placement"), "mapped");
    for (const nlohmann::json& b : bufs) {
        EXPECT_EQ(b.at("heap"), 0);
        EXPECT_EQ(b.at("type"), 0);
        EXPECT_NE(b.at("flags").get<std::string>().find("device-local"), std::string::npos);
    }
    EXPECT_EQ(bufs[0].at("size"), 64);
    EXPECT_EQ(bufs[1].at("size"), 16);
}

// A point whose buffer is past the heap is refused before anything is
// allocated; the sweep goes on.
TEST(Heaps, PointPastTheHeapRefused)
{
    const uint64_t heap = llvmpipe_limits().heap;
    ASSERT_GT(heap, 0u);
    const std::string past = std::to_string(heap + 0x10000);
    const uint64_t room = llvmpipe_limits().device_heap;
    CaseDir c;
    // Not bound, so only the heap limits it.
    const Result r = c.run_config("axis S 64 " + past +
                                  "\nbuffer big $S zero\nbuffer src 64 series:u32:1:1\n"
                                  "buffer dst 64 zero\n" +
                                  kAdd + "dump dst\n");
    EXPECT_EQ(r.status, 0) << show(r);
    const std::string refused =
        "# S=" + past + " refused: buffers big (" + past +
        " bytes), src (64 bytes), dst (64 bytes) need " + std::to_string(heap + 0x10000 + 128) +
        " bytes of memory heap 0 (device-local) of " + std::to_string(room) + " bytes";
    EXPECT_EQ(
        r.out.rfind("# S=64\n" +
                        line("dst", {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}) +
                        refused,
                    0),
        0u)
        << show(r);
}

}  // namespace
}  // namespace cb
