// Command selection over the whole command set: the dispatcher's length-then-compare lookup
// against std::unordered_map<std::string_view, …>::find of the same names in the same binary.
// Allocations per lookup are counted by a global operator new hook and reported as a counter.
#include "app/dispatch.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The replaced operator new allocates with malloc, so its delete frees with free: a matched pair
// that g++ cannot see through the inlined library calls.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
std::atomic<std::size_t> g_allocations{0};
}

void *operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

// The names as a caller holds them: separate strings, not the table's own storage.
const std::vector<std::string> &names() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> v;
        for (const auto &e : zorvi::app::command_set())
            v.emplace_back(e.name);
        return v;
    }();
    return all;
}

void BM_DispatcherSelection(benchmark::State &state) {
    const auto &all = names();
    std::size_t before = g_allocations.load();
    std::size_t found = 0;
    for (auto _ : state) {
        for (const auto &n : all) {
            const auto *e = zorvi::app::find_command(n);
            benchmark::DoNotOptimize(e);
            found += e != nullptr;
        }
    }
    state.counters["allocs_per_call"] = benchmark::Counter(double(g_allocations.load() - before) /
                                                           double(state.iterations() * all.size()));
    state.SetItemsProcessed(state.iterations() * all.size());
    if (found != state.iterations() * all.size())
        state.SkipWithError("a name was not found");
}
BENCHMARK(BM_DispatcherSelection);

void BM_UnorderedMapSelection(benchmark::State &state) {
    const auto &all = names();
    std::unordered_map<std::string_view, const zorvi::app::CommandEntry *> map;
    for (const auto &e : zorvi::app::command_set())
        map.emplace(e.name, &e);
    std::size_t before = g_allocations.load();
    for (auto _ : state) {
        for (const auto &n : all) {
            auto it = map.find(n);
            benchmark::DoNotOptimize(it);
        }
    }
    state.counters["allocs_per_call"] = benchmark::Counter(double(g_allocations.load() - before) /
                                                           double(state.iterations() * all.size()));
    state.SetItemsProcessed(state.iterations() * all.size());
}
BENCHMARK(BM_UnorderedMapSelection);

} // namespace
