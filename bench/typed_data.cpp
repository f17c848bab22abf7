// Timings of typed data as compute_bench runs it, without a device: 16 MiB
// initialised through a hex file:, through bin: and by random:f32, and an
// expectation of 4 M f32 elements read from a bin: file and checked. The
// reference differs from the data by one ulp in every element, so that each
// element is compared in full (identical bytes would take a shortcut). Each
// figure is the median of rounds that take the initialisers in turn, so a
// change in the machine's load hits all of them. Writes its data files into
// the directory given, where bench/typed_data runs the whole program on them.
//
//   typed_data <dir> [rounds]
#include "engine/buffer_init.h"
#include "engine/expect_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace engine;

namespace {

double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <dir> [rounds]\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    const uint64_t size = 16u << 20;
    const std::string random = "random:f32:-1:1:7";

    std::vector<uint8_t> mem(size);
    Buffer b;
    b.map = mem.data();
    b.size = size;
    InitFiles none;
    init_buffer(b, random, none);
    const std::vector<uint8_t> data = mem;

    // The same data as a hex file (eight words a line) and as raw bytes.
    FILE* hex = std::fopen((dir + "/y.hex").c_str(), "w");
    FILE* bin = std::fopen((dir + "/y.bin").c_str(), "wb");
    FILE* ref = std::fopen((dir + "/ref.bin").c_str(), "wb");
    if (!hex || !bin || !ref) {
        std::fprintf(stderr, "cannot write in %s\n", dir.c_str());
        return 1;
    }
    const uint32_t* words = reinterpret_cast<const uint32_t*>(data.data());
    for (uint64_t i = 0; i < size / 4; i++)
        std::fprintf(hex, "%08x%c", words[i], i % 8 == 7 ? '\n' : ' ');
    std::fwrite(data.data(), 1, size, bin);
    // The next float away from zero: within rel=1e-6 of every value here.
    std::vector<uint32_t> nudged(words, words + size / 4);
    for (uint32_t& w : nudged)
        w += 1;
    std::fwrite(nudged.data(), 4, nudged.size(), ref);
    std::fclose(hex);
    std::fclose(bin);
    std::fclose(ref);

    const std::vector<std::string> inits = {"file:" + dir + "/y.hex", "bin:" + dir + "/y.bin",
                                            random};
    std::vector<std::vector<double>> init_ms(inits.size());
    std::vector<double> load_ms, check_ms;

    std::istringstream text("buffer y 16777216 zero\nexpect y f32 bin:" + dir +
                            "/ref.bin rel=1e-6\n");
    Config cfg;
    if (const base::Status st = parse(text, cfg); !st) {
        std::fprintf(stderr, "%s\n", st.error->message.c_str());
        return 1;
    }
    auto bytes_of = [&mem](const std::string&) { return static_cast<const uint8_t*>(mem.data()); };

    for (int r = 0; r < rounds; r++) {
        for (size_t k = 0; k < inits.size(); k++) {
            InitFiles files;  // nothing kept from the round before
            std::fill(mem.begin(), mem.end(), 0);
            const auto t0 = std::chrono::steady_clock::now();
            if (!init_buffer(b, inits[k], files))
                return 1;
            init_ms[k].push_back(ms_since(t0));
            if (mem != data) {
                std::fprintf(stderr, "%s gave other data\n", inits[k].c_str());
                return 1;
            }
        }
        ExpectFiles expected;
        auto t0 = std::chrono::steady_clock::now();
        if (!load_expect_files(cfg, expected))
            return 1;
        load_ms.push_back(ms_since(t0));
        t0 = std::chrono::steady_clock::now();
        const std::vector<ExpectResult> res = check_expectations(cfg, bytes_of, expected);
        check_ms.push_back(ms_since(t0));
        if (res.size() != 1 || !res[0].ok) {
            std::fprintf(stderr, "the check failed: %s\n", res.empty() ? "" : res[0].text.c_str());
            return 1;
        }
    }

    const double file = median(init_ms[0]), binary = median(init_ms[1]), rnd = median(init_ms[2]);
    std::printf("init 16 MiB, median of %d: file: %.1f ms, bin: %.1f ms, random:f32 %.1f ms\n",
                rounds, file, binary, rnd);
    std::printf("  bin: / file: = %.3f, random:f32 / file: = %.3f (limit 0.1)\n", binary / file,
                rnd / file);
    std::printf("expect 4 M f32 (bin:, rel=): read %.1f ms, check %.1f ms (limit 50 ms together)\n",
                median(load_ms), median(check_ms));
    const bool ok =
        binary <= 0.1 * file && rnd <= 0.1 * file && median(load_ms) + median(check_ms) <= 50.0;
    return ok ? 0 : 1;
}
