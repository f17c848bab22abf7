// help.h: what --help prints after the usage line: the other synopsis lines
// and where the reference is. They are the lines of the manual page's
// SYNOPSIS (the tests hold the two together); the page says the rest.
#pragma once

inline constexpr const char* compute_bench_help =
    "       compute_bench peak\n"
    "       compute_bench devices\n"
    "       compute_bench compare <base.json> <new.json> [--min-effect <percent>] [--floor "
    "<percent>] [--markdown <file>]\n"
    "       compute_bench compare <base.json>... -- <new.json>... [--min-effect <percent>] "
    "[--floor <percent>] [--markdown <file>]\n"
    "       compute_bench compare <run.json> --by NAME [--base VALUE] [--min-effect <percent>] "
    "[--markdown <file>]\n"
    "       compute_bench plot <run.json> [-o <file.svg|.png>] [--by NAME] [--rate]\n"
    "       compute_bench plot --compare <base.json> <new.json> [-o <file.svg|.png>]\n"
    "       compute_bench -h | --help | --version\n"
    "The run config, the environment, the output and the exit status: see compute_bench(1).\n";
