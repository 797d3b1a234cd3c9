// Two producers (as during a device switch) and one consumer on one tap channel.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "audio/core/tap_block.hpp"

namespace zorvi::audio {
namespace {

TEST(TapBlockConcurrencyTest, EveryBlockIsReceivedOrRefusedAndReturned) {
    auto pool = TapPool::create(24, 64);
    auto [tx, rx] = tap_channel(16);
    std::atomic<uint64_t> sent{0}, refused{0};
    auto produce = [&](TapSender sender, float tag) {
        for (int i = 0; i < 20000; ++i) {
            // An empty pool gives no block, which counts as refused like a failed send, so each
            // pass adds to exactly one counter.
            TapBlockHandle h = pool->acquire(64);
            if (!h) {
                refused.fetch_add(1);
                continue;
            }
            std::fill(h->samples.begin(), h->samples.end(), tag);
            if (sender.send(std::move(h)) == TapSendStatus::Sent)
                sent.fetch_add(1);
            else
                refused.fetch_add(1);
        }
        sender.reset();
    };
    std::thread a(produce, tx, 1.0f);
    // The last sender is moved, not copied: one left in this function would keep the channel open,
    // and recv below would never end.
    std::thread b(produce, std::move(tx), 2.0f);
    uint64_t received = 0;
    bool intact = true;
    while (auto block = rx.recv()) {
        ++received;
        // A block holding both 1.0 and 2.0 was written by two producers at once.
        float tag = (*block)->samples.front();
        for (float s : (*block)->samples)
            intact = intact && s == tag;
    }
    a.join();
    b.join();
    EXPECT_TRUE(intact);
    EXPECT_EQ(received, sent.load());
    EXPECT_EQ(sent.load() + refused.load(), 40000u);
    // The loop's last handle is gone and the queue is drained, so all 24 blocks are back.
    EXPECT_EQ(pool->available(), 24u);
}

} // namespace
} // namespace zorvi::audio
