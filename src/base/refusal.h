// The one line that refuses a stage. A single run prints it and stops; a
// sweep keeps it as the point's reason and goes on, so the checks write it
// here rather than to standard error.
#pragma once

#include <string>

// Where refuse_line writes while a sweep checks a point; null: standard error.
std::string*& refusal_sink();

void refuse_line(const std::string& line);
