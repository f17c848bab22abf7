#include "base/text.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace base {

std::string printable(const std::string& s)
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

bool is_directory(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

}  // namespace base
