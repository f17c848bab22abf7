// Host memory bandwidth, to set beside `compute_bench peak` on a device
// whose memory is the host's (llvmpipe): memcpy between two buffers much
// larger than the caches, on one thread and on every hardware thread, the
// best of several rounds. Bytes count as `peak` counts a copy: read plus
// written.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

static double copy_gb_s(std::vector<char>& src, std::vector<char>& dst, unsigned threads,
                        int rounds)
{
    double best = 0.0;
    const size_t part = src.size() / threads;
    for (int r = 0; r < rounds; r++) {
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; t++)
            pool.emplace_back(
                [&, t] { std::memcpy(dst.data() + t * part, src.data() + t * part, part); });
        for (std::thread& th : pool)
            th.join();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        best = std::max(best, 2.0 * static_cast<double>(part * threads) / s / 1e9);
    }
    return best;
}

int main(int argc, char** argv)
{
    const size_t bytes = (argc > 1 ? std::strtoull(argv[1], nullptr, 0) : 256ull) << 20;
    std::vector<char> src(bytes, 1), dst(bytes, 0);
    const unsigned all = std::max(1u, std::thread::hardware_concurrency());
    std::printf("host memcpy %zu MiB: %.3f GB/s on 1 thread, %.3f GB/s on %u threads\n",
                bytes >> 20, copy_gb_s(src, dst, 1, 10), copy_gb_s(src, dst, all, 10), all);
    return 0;
}
