/*
 * Sizes the chunks of passes in an auto-timed measurement and tracks how far the measurement has
 * come. auto_chunk asks auto_chunk_passes how many passes to run, times them, then updates the
 * accumulated GPU and wall time, the median's confidence interval and the state in AutoProgress.
 * auto_fraction turns that progress into a completed share. auto_rule_from_env and race_factor
 * read settings.
 */
#include "engine/auto_time.h"

#include "base/settings.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

namespace engine {

using namespace base;

uint64_t auto_chunk_passes(size_t done, double median_us, double gpu_s, double wall_left_s,
                           const AutoRule& rule)
{
    // The first chunk is a single pass, which gives a median for sizing later chunks.
    if (done == 0)
        return 1;
    // Until min_passes is reached, the chunk runs the remainder. After that it grows by a quarter
    // of the passes done: with min 10 and 80 done, k = 20.
    uint64_t k = done < rule.min_passes ? rule.min_passes - done
                                        : std::max<uint64_t>(rule.min_passes, done / 4);
    if (median_us > 0.0) {
        // The chunk adds enough passes to reach min_gpu_s: 0.5 s short at a 100 µs median gives
        // 5001.
        if (gpu_s < rule.min_gpu_s)
            k = std::max<uint64_t>(
                k, static_cast<uint64_t>((rule.min_gpu_s - gpu_s) * 1e6 / median_us) + 1);
        // The chunk is capped by the remaining wall time, with at least one pass.
        const double fit = std::max(wall_left_s, 0.0) * 1e6 / median_us;
        if (fit < static_cast<double>(k))
            k = std::max<uint64_t>(1, static_cast<uint64_t>(fit));
    }
    return std::min(k, kAutoMaxChunk);
}

void auto_chunk(const Ctx& c, Recorder& r, const PointRun& run, uint32_t warmup, uint32_t rewarm,
                const AutoRule& rule, const PointRun* flush, std::vector<double>& us,
                AutoProgress& p)
{
    const auto start = std::chrono::steady_clock::now();
    const uint64_t k =
        auto_chunk_passes(us.size(), p.ci.median, p.gpu_s, rule.time_s - p.wall_s, rule);
    const size_t before = us.size();
    // The full warmup runs only before the first chunk; later chunks use rewarm.
    time_passes(c, r, run, p.warmed ? rewarm : warmup, k, us, flush);
    p.warmed = true;
    for (size_t i = before; i < us.size(); i++)
        p.gpu_s += us[i] / 1e6;
    p.wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    p.ci = median_ci(us);
    p.state = auto_state(p.ci, p.gpu_s, p.wall_s, rule);
}

double auto_fraction(const AutoProgress& p, size_t passes, const AutoRule& rule)
{
    if (p.state != AutoState::more)
        return 1.0;
    double f = rule.time_s > 0.0 ? p.wall_s / rule.time_s : 0.0;
    const double half = ci_half_width_pct(p.ci);
    if (passes >= 2 && std::isfinite(half) && rule.noise_pct > 0.0) {
        const double ratio = half / rule.noise_pct;
        // The half-width shrinks roughly as 1/sqrt(passes), so passes * ratio² estimates the
        // passes needed: 100 passes at twice the target noise want 400, giving 0.25.
        const double wanted = std::max<double>(rule.min_passes, passes * ratio * ratio);
        f = std::max(f, passes / wanted);
    }
    return std::min(f, 1.0);
}

AutoRule auto_rule_from_env()
{
    AutoRule rule;
    rule.noise_pct = positive_decimal(base::settings().bench_noise.c_str(), rule.noise_pct);
    rule.time_s = positive_decimal(base::settings().bench_time.c_str(), rule.time_s);
    return rule;
}

std::optional<double> race_factor(const char* value)
{
    if (!value || !*value)
        return kDefaultRace;
    if (std::string(value) == "off")
        return 0.0;
    const std::optional<double> f = plain_decimal(value);
    // The negated test also refuses NaN.
    if (!f || !(*f >= 1.0) || !std::isfinite(*f))
        return std::nullopt;
    return f;
}

}  // namespace engine
