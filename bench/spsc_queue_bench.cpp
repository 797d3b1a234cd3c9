// One producer and one consumer hand items over: the lock-free queue against a mutex and deque.
#include "platform/spsc_queue.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr int kItems = 1 << 18;

void BM_SpscQueue(benchmark::State &state) {
    for (auto _ : state) {
        // A fresh queue per pass, given the same 1024 that bounds the deque below.
        zorvi::platform::SpscQueue<int> q(1024);
        std::thread consumer([&] {
            int got = 0, v = 0;
            while (got < kItems)
                if (q.try_pop(v))
                    ++got;
        });
        // The value moves on only after a successful push, so a full queue means trying the same
        // item again and none is lost.
        for (int i = 0; i < kItems;)
            if (q.try_push(i))
                ++i;
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
// Wall time, because the CPU time of the benchmark's own thread would leave out the consumer.
BENCHMARK(BM_SpscQueue)->UseRealTime();

void BM_MutexDeque(benchmark::State &state) {
    for (auto _ : state) {
        std::mutex m;
        std::deque<int> q;
        std::thread consumer([&] {
            int got = 0;
            while (got < kItems) {
                // Locked anew on each turn, even when the deque is empty, so the producer can get
                // in between.
                std::lock_guard lock(m);
                if (!q.empty()) {
                    q.pop_front();
                    ++got;
                }
            }
        });
        for (int i = 0; i < kItems;) {
            std::lock_guard lock(m);
            if (q.size() < 1024) {
                q.push_back(i);
                ++i;
            }
        }
        consumer.join();
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_MutexDeque)->UseRealTime();

} // namespace
