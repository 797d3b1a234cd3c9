// Benchmark entry. `--studio-allocator` runs the benchmarks under the allocator setting the
// studio itself runs with; without it the process keeps glibc's defaults. The setting cannot be
// undone within a process, so benchmarks that depend on it are run in their own process.
#include "platform/allocator.hpp"

#include <benchmark/benchmark.h>

#include <string_view>

int main(int argc, char **argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--studio-allocator")
            zorvi::platform::use_studio_allocator();
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
