/*
 * Sends a refusal line into the string refusal_sink points at, or to standard error when that is
 * null.
 */
#include "base/refusal.h"

#include <cstdio>

std::string*& refusal_sink()
{
    static std::string* sink = nullptr;
    return sink;
}

void refuse_line(const std::string& line)
{
    if (refusal_sink())
        *refusal_sink() = line;
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}
