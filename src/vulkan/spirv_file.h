// Shader files as 32-bit words.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <string>
#include <vector>

namespace gpu {

using namespace base;

// The whole file as 32-bit words; a trailing partial word is left out.
// `bytes`, when given, receives the file's size so callers can tell. The
// error is `cannot open <path>`.
base::Result<std::vector<uint32_t>> read_file(const std::string& path, uint64_t* bytes = nullptr);

// The words of a SPIR-V file; `not a SPIR-V file: <path>` when it cannot be
// one.
base::Result<std::vector<uint32_t>> load_spirv(const std::string& spv);

}  // namespace gpu
