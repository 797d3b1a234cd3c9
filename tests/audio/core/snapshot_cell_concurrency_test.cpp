// Readers running periods against a writer that publishes without pause and a thread that
// frees what was replaced: a freed snapshot read by a period shows up as a torn canary here
// and as a use-after-free or a race under the sanitizers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audio/core/snapshot_cell.hpp"

namespace zorvi::audio {
namespace {

struct Canary {
    uint64_t value = 0;
    uint64_t check = ~uint64_t(0);
};

TEST(SnapshotCellConcurrencyTest, PeriodsNeverSeeAFreedSnapshot) {
    SnapshotCell<Canary> cell(std::make_shared<const Canary>());
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> torn{0};
    std::atomic<uint64_t> periods{0};
    // Two readers, as two streams render for a moment during a device switch.
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            RenderReader reader;
            while (!stop.load()) {
                RenderReader::Period period(reader);
                const Canary *c = cell.read();
                for (int i = 0; i < 64; ++i)
                    if (c->check != ~c->value)
                        torn.fetch_add(1);
                periods.fetch_add(1);
            }
        });
    }
    std::thread reclaimer([&] {
        while (!stop.load()) {
            RetireDomain::global().reclaim();
            std::this_thread::yield();
        }
    });
    // hang bound: the readers start within milliseconds; readers that never get through a
    // period stop the publishing here, and the count below fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (uint64_t i = 1;
         i <= 20000 || (periods.load() < 2000 && std::chrono::steady_clock::now() < until); ++i)
        cell.publish(std::make_shared<const Canary>(Canary{i, ~i}));
    stop = true;
    for (auto &t : readers)
        t.join();
    reclaimer.join();
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_GE(periods.load(), 2000u);
    RetireDomain::global().reclaim();
    EXPECT_EQ(RetireDomain::global().pending(), 0u);
}

} // namespace
} // namespace zorvi::audio
