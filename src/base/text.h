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

// Whether a file can be written at path later: a temporary file is made
// beside it and removed again. "" when it can, else why not (strerror's
// text). An existing file at path is left as it is.
std::string why_unwritable(const std::string& path);

}  // namespace base
