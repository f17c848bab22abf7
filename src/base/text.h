// Text and file helpers shared by every layer.
#pragma once

#include <string>

namespace base {

// Text from a config for a message: control bytes (a binary file, a stray
// escape sequence, a NUL) become \xNN so the message stays one readable line.
std::string printable(const std::string& s);

// A directory opens as a stream on Linux (with a bogus size) and yields no
// bytes; it is never a file we can read.
bool is_directory(const std::string& path);

}  // namespace base
