/*
 * Turns a point's status into its report word and averages a point's pass times.
 */
#include "engine/results.h"

namespace engine {

const char* status_text(PointStatus s)
{
    switch (s) {
    case PointStatus::ok: return "ok";
    case PointStatus::refused: return "refused";
    case PointStatus::wrong: return "wrong";
    case PointStatus::interrupted: return "interrupted";
    }
    return "ok";
}

double mean_of(const std::vector<double>& v)
{
    double sum = 0.0;
    for (double t : v)
        sum += t;
    // The empty case is tested after the loop so no points yields 0 instead of dividing by zero.
    return v.empty() ? 0.0 : sum / static_cast<double>(v.size());
}

}  // namespace engine
