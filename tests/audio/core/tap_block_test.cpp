// Tap blocks: pool hand-out and return, the three send answers, and the receiver's end.
#include <gtest/gtest.h>

#include "audio/core/tap_block.hpp"

namespace zorvi::audio {
namespace {

TEST(TapBlockTest, HandlesReturnToTheirPool) {
    auto pool = TapPool::create(2, 480);
    EXPECT_EQ(pool->available(), 2u);
    TapBlockHandle a = pool->acquire(480);
    TapBlockHandle b = pool->acquire(100);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->samples.size(), 960u);
    EXPECT_EQ(b->samples.size(), 200u);
    EXPECT_EQ(b->frames(), 100u);
    EXPECT_FALSE(pool->acquire(480)); // empty pool
    a.release();
    EXPECT_FALSE(a);
    EXPECT_EQ(pool->available(), 1u);
    TapBlockHandle moved = std::move(b);
    EXPECT_EQ(pool->available(), 1u);
    { TapBlockHandle gone = std::move(moved); }
    EXPECT_EQ(pool->available(), 2u);
}

TEST(TapBlockTest, LongerPeriodGrowsTheBlock) {
    auto pool = TapPool::create(1, 16);
    auto h = pool->acquire(4096);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->samples.size(), 8192u);
}

TEST(TapBlockTest, SendAnswersSentFullAndReceiverGone) {
    auto pool = TapPool::create(8, 480);
    auto [tx, rx] = tap_channel(2);
    EXPECT_EQ(tx.send(pool->acquire(480)), TapSendStatus::Sent);
    EXPECT_EQ(tx.send(pool->acquire(480)), TapSendStatus::Sent);
    EXPECT_EQ(tx.send(pool->acquire(480)), TapSendStatus::Full);
    // The refused block went straight back; two wait in the channel.
    EXPECT_EQ(pool->available(), 6u);
    EXPECT_EQ(rx.size(), 2u);
    { TapReceiver dropped = std::move(rx); }
    EXPECT_EQ(pool->available(), 8u); // queued blocks handed back with the receiver
    EXPECT_EQ(tx.send(pool->acquire(480)), TapSendStatus::ReceiverGone);
    EXPECT_EQ(pool->available(), 8u);
}

TEST(TapBlockTest, ReceiverDrainsThenEndsWhenEverySenderIsGone) {
    auto pool = TapPool::create(4, 2);
    auto [tx, rx] = tap_channel(4);
    TapSender second = tx;
    // hang bound: not a bound, nothing is sent, so any wait ends in the timeout.
    EXPECT_FALSE(rx.recv_timeout(std::chrono::milliseconds(1))); // empty, senders left: timeout
    EXPECT_FALSE(rx.closed());
    auto h = pool->acquire(2);
    h->samples = {1, 2, 3, 4};
    h->sample_rate = 44100;
    ASSERT_EQ(tx.send(std::move(h)), TapSendStatus::Sent);
    tx.reset();
    EXPECT_FALSE(rx.closed());
    second.reset();
    EXPECT_TRUE(rx.closed());
    auto got = rx.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->samples, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ((*got)->sample_rate, 44100u);
    EXPECT_FALSE(rx.recv());
    // hang bound: a drained channel without senders answers at once.
    EXPECT_FALSE(rx.recv_timeout(std::chrono::seconds(5)));
}

TEST(TapBlockTest, EmptySenderAnswersReceiverGone) {
    TapSender none;
    auto pool = TapPool::create(1, 2);
    EXPECT_EQ(none.send(pool->acquire(2)), TapSendStatus::ReceiverGone);
    EXPECT_EQ(pool->available(), 1u);
}

} // namespace
} // namespace zorvi::audio
