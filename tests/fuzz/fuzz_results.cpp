// libFuzzer target: compare's reader of --json results, and the verdicts
// (by passes, and by runs) on every pair of points it accepts.
#include "report/compare.h"
#include "report/results_reader.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

using namespace report;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string error;
    const std::vector<ResultPoint> points = read_results(in, "fuzz.json", error);
    // Either points or one line of error, never both.
    if (!error.empty() && (!points.empty() || error.find('\n') != std::string::npos))
        __builtin_trap();
    for (const ResultPoint& a : points) {
        for (const ResultPoint& b : points) {
            const Verdict v = judge(a.times, b.times, 0.02);
            // Across runs: each point's times as the medians of runs.
            const Verdict r = judge_runs(a.times, b.times, 0.02, 0.5);
            for (const Verdict& x : {v, r}) {
                const bool known = x.word == "faster" || x.word == "slower" || x.word == "same" ||
                                   x.word == "unsure";
                if (!known || !(x.p >= 0.0 && x.p <= 1.0) || x.ratio < 0.0)
                    __builtin_trap();
            }
        }
    }
    return 0;
}
