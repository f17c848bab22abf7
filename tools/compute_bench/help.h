// compute_bench --help: what follows the usage line. It repeats what the
// manual page says at more length; keep them in step (the tests check the
// keywords and variables).
#pragma once

inline constexpr const char* compute_bench_help = R"(
Runs the compute stages of a run config on one Vulkan device and prints the
buffers they wrote, times them (RMS_BENCH), or, given the word caps, prints
the device's subgroup capabilities.

  compute_bench peak     measure the device's read, write and copy bandwidth
                         and f32 FMA rate; kept per device and driver in
                         ${XDG_CACHE_HOME:-~/.cache}/compute_bench/
  compute_bench compare <base.json> <new.json> [--min-effect <percent>]
                         two --json results point by point: faster, slower,
                         same or unsure (Mann-Whitney U, alpha 0.01, minimum
                         effect default 2 %); status 1 when any point is
                         slower, 2 when a file cannot be read

Run config: one keyword per line, '#' starts a comment.
  buffer <name> <size> <init>  storage buffer; <init>: zero, ff, file:<path>
                               (hex words), bin:<path> (raw bytes),
                               fill:<type>:<value>,
                               series:<type>:<start>:<step>,
                               random:<type>:<lo>:<hi>:<seed>
  stage <file> <full> <size>   new stage: SPIR-V, or GLSL (.comp, .glsl) or
                               HLSL (.hlsl) source compiled in-process;
                               <full> 1 = full subgroups; <size> 0 = any
  define NAME[=VALUE]...       preprocessor macros of the stage's source
  spec <value>...              specialisation constants, constant_id 0, 1, ...
  push <word>...               push-constant words from offset 0: hex, or
                               u32: i32: f32: (one word), u64: i64: f64:
                               (two words, low first), e.g. u32:4096
  bind <name>...               buffers at set 0, bindings 0, 1, ...
  dispatch <x> <y> <z>         one dispatch of the stage, then a barrier
  dump <name> [<type>]         print the buffer after the run: hex words,
                               or its elements as decimal numbers
  expect <name> <type> <value>... [abs=<x>] [rel=<x>] [ulp=<n>] [rmse=<x>]
                               after the run the first elements must equal
                               the values (file:<path>, bin:<path> or
                               buffer:<name> in place of the values compare
                               the whole buffer); checked before timing
  axis <NAME> <value>...       a sweep parameter; axes make their product
  require <expression>         keep only the points where it holds
  bytes <n>                    per pass: bytes moved to and from memory,
  flops <n>                    floating-point operations,
  elements <n>                 elements processed; with timing, a
                               throughput line from the median
A value may be $NAME or {expression}: + - * / % min max cdiv, parentheses.
Types: u8 i8 u16 i16 u32 i32 u64 i64 f16 f32 f64, little-endian, packed.
Relative files not found from the working directory are looked for beside
the config.

Options before the config:
  -a NAME=v1,v2,...   replace an axis's values
  --json <file>       also write the results as one JSON document

Environment:
  RMS_DEVICE=<text>   first device whose name contains <text>
                      (unset: the first device that is not a CPU)
  RMS_BENCH=<n>       time n passes; prints the mean GPU microseconds per pass
  RMS_BENCH=auto      time until the median's 95 % interval is within
                      RMS_BENCH_NOISE % of it (default 1), after at least
                      10 passes and 0.1 s of GPU time, or until
                      RMS_BENCH_TIME seconds (default 10) are spent; bench,
                      stats and ci <low> <high> lines
  RMS_BENCH_NOISE=<p> auto mode's target in percent of the median
  RMS_BENCH_TIME=<s>  auto mode's wall-time budget per point in seconds
  RMS_WARMUP=<n>      warm-up passes before the timed ones (default 30)
  RMS_BENCH_STATS=1   with RMS_BENCH, a stats line after the bench line
  RMS_BENCH_COLD=1    with RMS_BENCH, a cache flush before every timed pass
  RMS_FLUSH_BYTES=<n> the flush's scratch buffer (default 256 MiB, capped
                      at the device's limits)
  RMS_PEAK_BYTES=<n>  buffer size of peak (default 256 MiB, capped)
  RMS_VALIDATE=1      run under the Khronos validation layer; any message
                      fails the run
  RMS_TIMEOUT=<s>     limit in seconds on the run, from the first Vulkan
                      call to the end of the wait for GPU work (pipeline
                      builds included)
  RMS_SEED=<n>        seed of a timed sweep's round order (default 1)
  RMS_NO_CACHE=1      compile source stages without the module cache

Exit status: 0 on success, 1 on any error or failed expectation.
Options: -h, --help (this text), --version.  See compute_bench(1).
)";
