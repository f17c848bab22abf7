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
                        "unknown buffer option size: buffer a 16 zero size=4 (line 1)\n"},
        ConfigErrorCase{
            "UnknownMemory", "buffer a 16 zero memory=vram\n",
            "memory= takes host or device, not vram: buffer a 16 zero memory=vram (line 1)\n"},
        ConfigErrorCase{"EmptyMemory", "buffer a 16 zero memory=\n",
                        "memory= takes host or device, not : buffer a 16 zero memory= (line 1)\n"},
        ConfigErrorCase{
            "AddressOfU32", "buffer a 16 fill:u32:addr:a\n",
            "an address fills u64 elements, not u32: buffer a 16 fill:u32:addr:a (line 1)\n"},
        ConfigErrorCase{
            "AddressOffsetNotANumber", "buffer a 16 zero\nstage x.spv 0 0\npush addr:a+four\n",
            "addr:<buffer>+<bytes> needs a byte count, not four: push addr:a+four (line 3)\n"},
        ConfigErrorCase{"AddressWithoutName", "buffer a 16 zero\nstage x.spv 0 0\npush addr:\n",
                        "addr: needs a buffer name: push addr: (line 3)\n"}),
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

// A stage that writes through an address into a buffer no binding writes
// (t is bound nowhere): t counts as written all the same, so each point's
// checked pass of a timed sweep sees t's initial word again, mapped or
// staged. Left as a read-only buffer, the second point would read 8.
TEST(Addresses, BufferWrittenThroughAnAddressRestored)
{
    for (const std::string memory : {"", " memory=device"}) {
        CaseDir c;
        const std::string config =
            "axis K 1 2 3\nbuffer pad {$K * 4} zero\nbuffer t 16 fill:u32:7" + memory +
            "\nbuffer out 16 zero\nstage @SHADERS@/bump.spv 0 0\n"
            "push addr:t\nbind out\ndispatch 1 1 1\nexpect out u32 7 0 0 0\n";
        const Result r = c.run_config(config, {{"RMS_BENCH", "3"}, {"RMS_WARMUP", "1"}});
        EXPECT_EQ(r.status, 0) << memory << show(r);
        EXPECT_EQ(r.out.find("wrong"), std::string::npos) << memory << show(r);
        size_t ok = 0;
        for (const std::string& l : out_lines(r.out))
            ok += l.find(" ok ") != std::string::npos;
        EXPECT_EQ(ok, 3u) << memory << show(r);
    }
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

// Each buffer's placement in the JSON device record, in name order: a
// staged buffer (memory=device), a standard one and a memory=host one.
// llvmpipe and the unified profile have one memory type in one heap. The
// discrete profile: VRAM is heap 0 (type 0), system memory heap 1 (type 1
// coherent, type 2 cached and not coherent), the BAR heap 2 (type 3); the
// standard buffer fits the BAR and is mapped there, the host-side copy is
// the cached type, the host buffer the coherent one.
TEST(Placement, NamedInJson)
{
    struct Where {
        const char* placement;
        int heap, type;
        const char* flags;
        int copy_heap = 0, copy_type = 0;  // staged
    };
    const bool discrete = g_sim_profile == "discrete";
    const char* one = "device-local host-visible host-coherent host-cached";
    const std::vector<Where> want =
        discrete ? std::vector<Where>{{"staged", 0, 0, "device-local", 1, 2},
                                      {"mapped", 2, 3, "device-local host-visible host-coherent"},
                                      {"mapped", 1, 1, "host-visible host-coherent"}}
                 : std::vector<Where>{
                       {"staged", 0, 0, one, 0, 0}, {"mapped", 0, 0, one}, {"mapped", 0, 0, one}};
    CaseDir c;
    c.write("run.txt",
            c.subst("buffer src 64 series:u32:1:1 memory=host\nbuffer dst 64 zero memory=device\n"
                    "buffer mid 16 zero\n" +
                    kAdd + "dump dst\n"));
    const Result run = c.run({"--json", "r.json", "run.txt"}, {});
    ASSERT_EQ(run.status, 0) << show(run);
    EXPECT_EQ(run.out, line("dst", {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21}));
    std::ifstream f(c.dir() / "r.json");
    const nlohmann::json doc = nlohmann::json::parse(f);
    const nlohmann::json& bufs = doc.at("device").at("buffers");
    ASSERT_EQ(bufs.size(), 3u) << bufs.dump();
    const char* names[] = {"dst", "mid", "src"};
    const int sizes[] = {64, 16, 64};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(bufs[i].at("name"), names[i]);
        EXPECT_EQ(bufs[i].at("size"), sizes[i]);
        EXPECT_EQ(bufs[i].at("placement"), want[i].placement);
        EXPECT_EQ(bufs[i].at("heap"), want[i].heap);
        EXPECT_EQ(bufs[i].at("type"), want[i].type);
        // The type's flags, as the device record lists its memory types.
        std::string flags;
        for (const nlohmann::json& w :
             doc.at("device").at("memory_types").at(want[i].type).at("flags"))
            flags += (flags.empty() ? "" : " ") + w.get<std::string>();
        EXPECT_EQ(flags, want[i].flags);
        if (std::string(want[i].placement) == "staged")
            EXPECT_EQ(bufs[i].at("host_copy"),
                      (nlohmann::json{{"heap", want[i].copy_heap}, {"type", want[i].copy_type}}));
        else
            EXPECT_FALSE(bufs[i].contains("host_copy"));
    }
}

// What only a device with a small BAR heap and separate VRAM shows (the
// simulated discrete GPU: VRAM 1 GiB, BAR 256 MiB, system memory 2 GiB).
class Discrete : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (g_sim_profile != "discrete")
            GTEST_SKIP() << "only on the simulated discrete GPU (--sim-gpu=discrete)";
    }
};

// 512 MiB do not fit the BAR: the buffer is staged in VRAM, uploaded whole
// (its last word read back through an address is right) and the run goes
// on. Not bound: a binding is limited to llvmpipe's 128 MiB range.
TEST_F(Discrete, BufferPastTheBarIsStaged)
{
    CaseDir c;
    const Result r = c.run_config(
        "buffer big 536870912 series:u32:0:1\nbuffer ptrs 32 fill:u64:addr:big+536870908\n"
        "buffer out 32 zero\nstage @SHADERS@/chase.spv 0 0\npush addr:big+4\nbind ptrs out\n"
        "dispatch 1 1 1\ndump out\n");
    expect_ok(r, line("out", {134217727, 134217727, 134217727, 134217727, 1, 0, 0, 0}));
}

// Past VRAM: one line naming the buffers, the heap and the sizes; a timed
// run counts each staged buffer's pristine copy as well.
TEST_F(Discrete, PastVramRefused)
{
    CaseDir c;
    const std::string two = "buffer a 629145600 zero\nbuffer b 629145600 zero\ndump a\n";
    expect_run_error(c.run_config(two),
                     "buffers a (629145600 bytes), b (629145600 bytes) need 1258291200 bytes of "
                     "memory heap 0 (device-local) of 1073741824 bytes\n");
    // Sizes a multiple of any alignment, so that the sum is theirs.
    const std::string one = "buffer a 629145600 zero\nbuffer o 4096 zero\nstage "
                            "@SHADERS@/mark1.spv 0 0\nbind o\ndispatch 1 1 1\n";
    expect_ok(c.run_config(one), "");
    expect_run_error(c.run_config(one, {{"RMS_BENCH", "2"}}),
                     "buffers a (2 x 629145600 bytes), o (2 x 4096 bytes) need 1258299392 bytes of "
                     "memory heap 0 (device-local) of 1073741824 bytes\n");
}

// peak's two 128 MiB buffers do not fit the BAR together: staged, as a
// config's would be, and measured.
TEST_F(Discrete, PeakStaged)
{
    CaseDir c;
    const Result r = c.run({"peak"}, {{"RMS_PEAK_BYTES", "134217728"},
                                      {"RMS_BENCH_TIME", "0.2"},
                                      {"RMS_WARMUP", "0"},
                                      {"XDG_CACHE_HOME", c.subst("@DIR@/cache")}});
    EXPECT_EQ(r.status, 0) << show(r);
    EXPECT_EQ(r.out.rfind("peak read ", 0), 0u) << show(r);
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
