/*
 * Helpers for messages and output paths. printable escapes control bytes. is_directory asks the
 * filesystem without throwing. why_unwritable tests writability by creating a real temporary file
 * where the output would go.
 */
#include "base/text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace base {

std::string printable(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (unsigned char ch : s) {
        // Bytes 0x80 and above pass through unchanged; a NUL becomes \x00.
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

std::string why_unwritable(const std::string& path)
{
    if (is_directory(path))
        return std::strerror(EISDIR);
    // A file already there must take the writing itself.
    if (access(path.c_str(), F_OK) == 0 && access(path.c_str(), W_OK) != 0)
        return std::strerror(errno);
    // For "out/r.txt" the probe is "out/.rms-write-XXXXXX", and for a bare "r.txt" it is
    // "./.rms-write-XXXXXX". mkstemp replaces the X's with a unique name.
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    std::string probe = (slash == std::string::npos ? "./" : dir) + ".rms-write-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return std::strerror(errno);
    close(fd);
    unlink(probe.c_str());
    return "";
}

}  // namespace base
