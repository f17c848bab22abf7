// Worker processes for --op: this program again, one per piece of work, a
// few at once, their output handed back in the order of the pieces so the
// report reads as a run in one process would.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace bcheck {

struct JobResult {
    std::string out, err;  // all the worker wrote on standard output and error
    int status = 0;        // its exit status, when it exited
    int signal = 0;        // the signal that ended it, or 0
};

// Told each finished job in the order of `jobs`, as soon as it and all before
// it have ended; false stops the rest (their workers are ended).
using JobDone = std::function<bool(size_t index, const JobResult& r)>;
// Told, about ten times a second while it waits, how many jobs have ended
// and which one has been running longest.
using JobWait = std::function<void(size_t ended, size_t oldest)>;

// Runs this program (/proc/self/exe) with each argument list, at most
// `at_once` at a time, started in the order of `start` (indices into jobs),
// with `env` added to the environment. False when a worker could not be
// started (nothing more is started then).
bool run_jobs(const std::vector<std::vector<std::string>>& jobs, const std::vector<size_t>& start,
              int at_once, const std::vector<std::string>& env, const JobDone& done,
              const JobWait& wait);

// The processors this process may run on (its affinity), at least 1.
int usable_cpus();

}  // namespace bcheck
