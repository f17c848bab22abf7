#include "vulkan/spirv_file.h"

#include "base/text.h"

#include <fstream>

namespace gpu {

using namespace base;

base::Result<std::vector<uint32_t>> read_file(const std::string& path, uint64_t* bytes)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::streamoff size = f ? static_cast<std::streamoff>(f.tellg()) : -1;
    f.seekg(0);
    if (size < 0 || is_directory(path))
        return base::Error{"cannot open " + printable(path)};
    if (bytes)
        *bytes = static_cast<uint64_t>(size);
    std::vector<uint32_t> words(static_cast<size_t>(size) / 4);
    f.read(reinterpret_cast<char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    return words;
}

base::Result<std::vector<uint32_t>> load_spirv(const std::string& spv)
{
    uint64_t bytes = 0;
    base::Result<std::vector<uint32_t>> words = read_file(spv, &bytes);
    if (!words)
        return words;
    // llvmpipe reads past the code of a module shorter than the 5-word
    // header, and text or a file cut mid-word is never a shader: say so
    // instead of handing it to the driver.
    if (words->size() < 5 || bytes % 4 != 0 || (*words)[0] != 0x07230203u)
        return base::Error{"not a SPIR-V file: " + printable(spv)};
    return words;
}

}  // namespace gpu
