// compute_bench's subcommands, each in a file of its own; main reads the
// arguments, picks one, prints its final error and exits with its status.
#pragma once

#include "base/result.h"

#include <optional>
#include <string>
#include <vector>

// How a subcommand ends: the exit status and the error line, if any, that
// main prints on standard error before it exits.
struct Outcome {
    int status = 0;
    std::optional<base::Error> error;
};

inline Outcome failed(base::Error e, int status = 1)
{
    return {status, std::move(e)};
}

// The options before the operand: -a NAME=v1,v2,... (any number), and the
// files written when the run ends: --json, --csv and --markdown <file>.
struct RunOptions {
    std::vector<std::string> axes;
    std::string json;
    std::string csv;
    std::string markdown;
    // Every pass's time is kept, in the order run, for the files.
    bool keeps_times() const { return !json.empty() || !csv.empty() || !markdown.empty(); }
};

// The run of a config file (run.cpp).
Outcome run_config_file(const char* path, const RunOptions& opt);

// The device's subgroup capabilities (caps.cpp).
Outcome caps_command();

// Every device with its memory, subgroups and timestamps (devices.cpp).
Outcome devices_command();

// The device's peak figures, measured and kept (peak.cpp).
Outcome peak_command();

// argv: the arguments after the word "compare" (compare.cpp). Status 1 when
// a point is slower, 2 for a file that cannot be read, wrong arguments or no
// point to compare.
Outcome compare_command(int argc, char** argv, const char* argv0);
