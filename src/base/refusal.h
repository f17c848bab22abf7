// The one line that refuses a stage. A single run prints it and stops; a
// sweep keeps it as the point's reason and goes on, so the checks write it
// here rather than to standard error.
#pragma once

#include <cstdio>
#include <string>

inline std::string*& refusal_sink()
{
    static std::string* sink = nullptr;
    return sink;
}

inline void refuse_line(const std::string& line)
{
    if (refusal_sink())
        *refusal_sink() = line;
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}
