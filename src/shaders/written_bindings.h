// Which storage bindings of set 0 a module may write: all of them but those
// whose every access path is NonWritable. A binding the module does not
// declare cannot be written through it.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

namespace shaders {

// Bindings of set 0 declared by a Uniform or StorageBuffer variable that is
// not NonWritable itself and whose block has a member without NonWritable.
// Words that do not parse as a module make every binding count as written
// (`all_written`).
struct WrittenBindings {
    bool all_written = false;
    std::set<uint32_t> bindings;
    bool writes(uint32_t binding) const { return all_written || bindings.count(binding) != 0; }
};

WrittenBindings written_bindings(const std::vector<uint32_t>& words);

}  // namespace shaders
