#include "platform/spsc_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace zorvi::platform {
namespace {

// Blocks of samples as the render callback hands them over: the consumer must see every
// block once, in order, with its contents intact.
TEST(SpscQueueConcurrency, EveryBlockArrivesOnceInOrder) {
    constexpr uint32_t kBlocks = 100'000;
    SpscQueue<std::vector<uint32_t>> queue(16);

    // hang bound: the whole run takes well under a second; a side still waiting for the other
    // after this gives up, and the count below fails.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto late = [&until] { return std::chrono::steady_clock::now() > until; };
    std::thread producer([&] {
        std::vector<uint32_t> block;
        for (uint32_t i = 0; i < kBlocks; ++i) {
            block.assign(4, i);
            while (!queue.try_push(block)) {
                if (late())
                    return;
                std::this_thread::yield();
            }
        }
    });

    uint32_t expected = 0;
    bool intact = true;
    std::vector<uint32_t> got;
    while (expected < kBlocks && !late()) {
        if (!queue.try_pop(got)) {
            std::this_thread::yield();
            continue;
        }
        if (got != std::vector<uint32_t>(4, expected))
            intact = false;
        ++expected;
    }
    producer.join();
    EXPECT_EQ(expected, kBlocks);
    EXPECT_TRUE(intact);
    EXPECT_TRUE(queue.empty());
}

TEST(SpscQueue, FullQueueRefusesAndLeavesItem) {
    SpscQueue<std::unique_ptr<int>> queue(2);
    EXPECT_TRUE(queue.try_push(std::make_unique<int>(1)));
    EXPECT_TRUE(queue.try_push(std::make_unique<int>(2)));
    auto third = std::make_unique<int>(3);
    EXPECT_FALSE(queue.try_push(third));
    ASSERT_NE(third, nullptr);
    std::unique_ptr<int> out;
    ASSERT_TRUE(queue.try_pop(out));
    EXPECT_EQ(*out, 1);
    EXPECT_TRUE(queue.try_push(third));
    EXPECT_EQ(queue.size(), 2u);
}

} // namespace
} // namespace zorvi::platform
