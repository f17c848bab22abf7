// The JSON results reader that compare uses: a --json document read back
// into the points compare matches, each with its pass times.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace report {

// One point of a results file, as compare needs it.
struct ResultPoint {
    std::string key;    // the axes with names sorted: files may list them in any order
    std::string label;  // the axes as the file lists them
    std::string status;
    bool timed = false;
    std::vector<double> times;
    std::optional<double> median;  // timing.median, for a point without times
    // The axes as the file lists them, each value as the label writes it.
    std::vector<std::pair<std::string, std::string>> axes;
};

// A whole document: its points, and its declared axes with their values in
// the order the run took them (empty when the document has none).
struct ResultDoc {
    std::vector<ResultPoint> points;
    std::vector<std::pair<std::string, std::vector<std::string>>> axes;
    bool interrupted = false;
};

// Reads a --json document from `in`, named `name` in messages; on failure
// an empty result and `error` set to one line.
std::vector<ResultPoint> read_results(std::istream& in, const std::string& name,
                                      std::string& error);

// The same from the file at `path`.
std::vector<ResultPoint> read_results(const std::string& path, std::string& error);

// The document at `path` with its axes; on failure `error` set.
ResultDoc read_document(const std::string& path, std::string& error);

}  // namespace report
