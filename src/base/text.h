// Text and file helpers shared by every layer.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

// Text from a config for a message: control bytes (a binary file, a stray
// escape sequence, a NUL) become \xNN so the message stays one readable line.
inline std::string printable(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (unsigned char ch : s) {
        if (ch < 0x20 || ch == 0x7f) {
            // Tabs are printed as typed.
            if (ch == '\t') {
                out += '\t';
                continue;
            }
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\x%02x", ch);
            out += esc;
        } else {
            out += static_cast<char>(ch);
        }
    }
    return out;
}

// A directory opens as a stream on Linux (with a bogus size) and yields no
// bytes; it is never a file we can read.
inline bool is_directory(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}
