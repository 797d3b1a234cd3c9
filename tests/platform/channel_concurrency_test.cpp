#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace zorvi::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChannelConcurrency, ManyProducersOneConsumerLoseAndDuplicateNothing) {
    constexpr int kProducers = 6;
    constexpr int kEach = 20'000;
    auto [tx, rx] = bounded_channel<int>(8); // small, so senders block and try_send sees Full
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([p, tx = tx]() mutable {
            for (int i = 0; i < kEach; ++i) {
                int v = p * kEach + i;
                if (i % 2 == 0) {
                    tx.send(v);
                    continue;
                }
                // hang bound: the consumer makes room within microseconds.
                const auto until = std::chrono::steady_clock::now() + 60s;
                SendStatus sent;
                while ((sent = tx.try_send(v)) == SendStatus::Full &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                if (sent != SendStatus::Ok) {
                    ADD_FAILURE() << "no room for " << v;
                    return;
                }
            }
        });
    }
    tx.reset(); // only the producers' copies keep the channel open now

    std::vector<int> seen(kProducers * kEach, 0);
    std::vector<int> last(kProducers, -1);
    bool per_producer_order = true;
    while (auto v = rx.recv()) {
        ++seen[static_cast<size_t>(*v)];
        int p = *v / kEach;
        if (*v <= last[static_cast<size_t>(p)])
            per_producer_order = false;
        last[static_cast<size_t>(p)] = *v;
    }
    for (auto &t : producers)
        t.join();

    size_t wrong = 0;
    for (int count : seen)
        if (count != 1)
            ++wrong;
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(per_producer_order);
}

TEST(ChannelConcurrency, WaitingRecvWakesClosedWhenLastSenderGoes) {
    auto [tx, rx] = bounded_channel<int>(1);
    Sender<int> copy = tx;
    auto waiting = std::async(std::launch::async, [&r = rx] { return r.recv(); });
    std::this_thread::sleep_for(20ms); // let the receiver block first
    tx.reset();
    // hang bound: not a bound, the window in which the receiver must stay blocked.
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout); // `copy` still open
    std::thread dropper([c = std::move(copy)]() mutable { c.reset(); });
    dropper.join();
    // hang bound: the receiver wakes once the last sender has gone.
    ASSERT_EQ(waiting.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::nullopt);
}

TEST(ChannelConcurrency, BlockedSendWakesClosedWhenReceiverGoes) {
    auto [tx, rx] = bounded_channel<int>(1);
    ASSERT_EQ(tx.send(1), SendStatus::Ok);
    auto blocked = std::async(std::launch::async, [tx = tx]() mutable { return tx.send(2); });
    std::this_thread::sleep_for(20ms);
    { auto gone = std::move(rx); }
    // hang bound: the sender wakes once the receiver has gone.
    ASSERT_EQ(blocked.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), SendStatus::Closed);
}

TEST(ChannelConcurrency, RecvTimeoutGetsItemSentWhileWaiting) {
    auto [tx, rx] = bounded_channel<int>(1);
    std::thread sender([tx = tx]() mutable {
        std::this_thread::sleep_for(20ms);
        tx.send(7);
    });
    // hang bound: the item comes 20 ms after the wait starts.
    auto [status, item] = rx.recv_timeout(60s);
    sender.join();
    EXPECT_EQ(status, RecvStatus::Ok);
    EXPECT_EQ(item, 7);
}

} // namespace
} // namespace zorvi::platform
