// libFuzzer target: compare's reader of --json results, and the verdict on
// every pair of points it accepts.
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
            const bool known =
                v.word == "faster" || v.word == "slower" || v.word == "same" || v.word == "unsure";
            if (!known || !(v.p >= 0.0 && v.p <= 1.0) || v.ratio < 0.0)
                __builtin_trap();
        }
    }
    return 0;
}
