// libFuzzer target: the initialiser-file reader. The first byte sets how
// many words the buffer holds; the rest is the file.
#include "config/run_config.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using namespace config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint64_t max_words = data[0];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::vector<uint32_t> words = read_words(in, max_words);
    // Never more words than the buffer holds, however long the file.
    if (words.size() > max_words)
        __builtin_trap();
    return 0;
}
