// Unit tests of the Vulkan layer's file reading: every fault comes back as
// an error naming the path, nothing is printed and the process goes on.
#include "vulkan/spirv_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace gpu;

namespace {

namespace fs = std::filesystem;

// A fresh directory for the files of one test.
fs::path scratch_dir()
{
    fs::path d = fs::temp_directory_path() / ("vulkan_test." + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

void write_words(const fs::path& p, const std::vector<uint32_t>& words, size_t extra_bytes = 0)
{
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(words.data()),
            static_cast<std::streamsize>(4 * words.size()));
    for (size_t i = 0; i < extra_bytes; i++)
        f.put('\x7f');
}

// The five-word header of a module; nothing past it.
const std::vector<uint32_t> kHeader = {0x07230203u, 0x00010500u, 0, 8, 0};

TEST(SpirvFile, LoadSpirvSaysWhatIsWrong)
{
    const fs::path d = scratch_dir();
    write_words(d / "header.spv", kHeader);
    write_words(d / "short.spv", {0x07230203u, 0x00010500u, 0, 8});
    write_words(d / "cut.spv", kHeader, 3);
    write_words(d / "magic.spv", {0x03022307u, 0x00010500u, 0, 8, 0});
    std::ofstream(d / "empty.spv").close();
    fs::create_directories(d / "dir.spv");
    struct Case {
        std::string name;
        std::string error;  // "" for a module
    };
    const std::string p = d.string() + "/";
    const std::vector<Case> cases = {
        {"header.spv", ""},
        {"missing.spv", "cannot open " + p + "missing.spv"},
        {"dir.spv", "cannot open " + p + "dir.spv"},
        {"empty.spv", "not a SPIR-V file: " + p + "empty.spv"},
        {"short.spv", "not a SPIR-V file: " + p + "short.spv"},  // under the 5-word header
        {"cut.spv", "not a SPIR-V file: " + p + "cut.spv"},      // a size that is no whole word
        {"magic.spv", "not a SPIR-V file: " + p + "magic.spv"},  // the magic number byte-swapped
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ::testing::internal::CaptureStderr();
        const base::Result<std::vector<uint32_t>> words = load_spirv(p + k.name);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(words.ok(), k.error.empty());
        if (words.ok())
            EXPECT_EQ(*words, kHeader);
        else
            EXPECT_EQ(words.error.message, k.error);
    }
    fs::remove_all(d);
}

// read_file leaves out a trailing partial word and tells the size in bytes;
// a path's control bytes are escaped in the message.
TEST(SpirvFile, ReadFileWordsAndSize)
{
    const fs::path d = scratch_dir();
    write_words(d / "seven", {0x11223344u}, 3);
    uint64_t bytes = 0;
    const base::Result<std::vector<uint32_t>> words = read_file((d / "seven").string(), &bytes);
    ASSERT_TRUE(words.ok());
    EXPECT_EQ(*words, std::vector<uint32_t>{0x11223344u});
    EXPECT_EQ(bytes, 7u);
    const base::Result<std::vector<uint32_t>> none = read_file(d.string() + "/no\x1b" + "file");
    EXPECT_EQ(none.error.message, "cannot open " + d.string() + "/no\\x1bfile");
    fs::remove_all(d);
}

}  // namespace
