#include "platform/feed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace zorvi::platform {
namespace {

using namespace std::chrono_literals;

// Every consumer of a chain gets every item although only one is woken per round, also when
// consumers leave halfway, when some fall behind, and when some look without sleeping (so
// they are often awake, or waking on their own, while the chain passes). A lost wake-up shows
// as a consumer still waiting at the end.
TEST(FeedConcurrency, ChainReachesEveryConsumer) {
    constexpr int kConsumers = 8;
    constexpr int kItems = 3000;
    constexpr int kLeaveAfter = kItems / 2;
    enum Kind { kSleeper, kSlow, kLooker, kLeaver };
    const Kind kinds[kConsumers] = {kSleeper, kSlow, kLeaver, kLooker,
                                    kSleeper, kSlow, kLooker, kLeaver};
    FeedChain<int> chain;
    std::vector<FeedSender<int>> senders;
    std::vector<std::future<std::vector<int>>> got;
    for (Kind kind : kinds) {
        auto [tx, rx] = bounded_feed<int>(kItems, chain.group());
        senders.push_back(std::move(tx));
        got.push_back(std::async(std::launch::async, [kind, rx = std::move(rx)]() mutable {
            std::vector<int> seen;
            // hang bound: a looker's spin ends once the feed closes, microseconds after the
            // last item; a feed never seen closed ends it short, and the check below fails.
            const auto until = std::chrono::steady_clock::now() + 60s;
            for (;;) {
                std::optional<int> v;
                if (kind == kLooker && seen.size() % 3 != 0) {
                    auto [status, item] = rx.try_recv();
                    if (status == RecvStatus::Closed || std::chrono::steady_clock::now() > until)
                        break;
                    if (!item) {
                        std::this_thread::yield();
                        continue;
                    }
                    v = item;
                } else if (!(v = rx.recv())) {
                    break;
                }
                seen.push_back(*v);
                if (kind == kLeaver && seen.size() == kLeaveAfter)
                    break; // drops the receiver while the chain may still pass through it
                if (kind == kSlow && *v % 100 == 0)
                    std::this_thread::sleep_for(1ms);
            }
            return seen;
        }));
    }
    for (int i = 0; i < kItems; ++i) {
        for (auto &tx : senders)
            (void)chain.offer(tx, i);
        chain.ring();
        if (i % 10 == 0)
            std::this_thread::sleep_for(50us); // let the consumers fall asleep
    }
    senders.clear(); // closes every feed once drained
    for (int r = 0; r < kConsumers; ++r) {
        // hang bound: the consumers drain what is left once the feeds close.
        ASSERT_EQ(got[r].wait_for(60s), std::future_status::ready) << "consumer " << r;
        auto seen = got[r].get();
        const int want = kinds[r] == kLeaver ? kLeaveAfter : kItems;
        ASSERT_EQ(seen.size(), static_cast<size_t>(want)) << "consumer " << r;
        for (int i = 0; i < want; ++i)
            ASSERT_EQ(seen[i], i) << "consumer " << r;
    }
}

// The last item of a run must not wait for a next ring: a chain whose later consumers are
// still asleep when the run stops still wakes them.
TEST(FeedConcurrency, ChainWakesTheWholeChainWithoutAnotherRing) {
    constexpr int kConsumers = 8;
    FeedChain<int> chain;
    std::vector<FeedSender<int>> senders;
    std::vector<FeedReceiver<int>> receivers;
    for (int r = 0; r < kConsumers; ++r) {
        auto [tx, rx] = bounded_feed<int>(4, chain.group());
        senders.push_back(std::move(tx));
        receivers.push_back(std::move(rx));
    }
    std::vector<std::future<std::optional<int>>> got;
    for (auto &rx : receivers)
        got.push_back(std::async(std::launch::async, [&rx] { return rx.recv(); }));
    std::this_thread::sleep_for(20ms); // all asleep
    for (auto &tx : senders)
        ASSERT_EQ(chain.offer(tx, 42), SendStatus::Ok);
    chain.ring();
    for (auto &g : got) {
        // hang bound: every sleeping consumer wakes on the one ring.
        ASSERT_EQ(g.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(g.get(), 42);
    }
}

// Feeds removed while linked: the producer drops a sender halfway (its consumer drains and
// ends) and a consumer leaves early, while the others go on getting every item.
TEST(FeedConcurrency, ChainGoesOnPastFeedsRemovedWhileLinked) {
    constexpr int kConsumers = 6;
    constexpr int kItems = 2000;
    constexpr int kDropped = 1, kLeaver = 4;
    FeedChain<int> chain;
    std::vector<FeedSender<int>> senders;
    std::vector<std::future<std::vector<int>>> got;
    for (int r = 0; r < kConsumers; ++r) {
        auto [tx, rx] = bounded_feed<int>(kItems, chain.group());
        senders.push_back(std::move(tx));
        got.push_back(std::async(std::launch::async, [r, rx = std::move(rx)]() mutable {
            std::vector<int> seen;
            while (auto v = rx.recv()) {
                seen.push_back(*v);
                if (r == kLeaver && *v == kItems / 4)
                    break;
            }
            return seen;
        }));
    }
    for (int i = 0; i < kItems; ++i) {
        if (i == kItems / 2)
            senders[kDropped].reset();
        for (auto &tx : senders)
            (void)chain.offer(tx, i);
        chain.ring();
        if (i % 10 == 0)
            std::this_thread::sleep_for(50us);
    }
    senders.clear();
    for (int r = 0; r < kConsumers; ++r) {
        // hang bound: the consumers drain what is left once the feeds close.
        ASSERT_EQ(got[r].wait_for(60s), std::future_status::ready) << "consumer " << r;
        auto seen = got[r].get();
        const int want = r == kDropped ? kItems / 2 : r == kLeaver ? kItems / 4 + 1 : kItems;
        ASSERT_EQ(seen.size(), static_cast<size_t>(want)) << "consumer " << r;
        for (int i = 0; i < want; ++i)
            ASSERT_EQ(seen[i], i) << "consumer " << r;
    }
}

// A producer held up by a full feed gets through as the consumer drains it, and nothing is
// lost or sent twice on the way.
TEST(FeedConcurrency, FullFeedLosesAndDuplicatesNothing) {
    constexpr int kItems = 20'000;
    auto [tx, rx] = bounded_feed<int>(8);
    std::thread producer([&tx] {
        for (int i = 0; i < kItems; ++i) {
            SendStatus sent = SendStatus::Full;
            // hang bound: the consumer makes room within microseconds.
            const auto until = std::chrono::steady_clock::now() + 60s;
            if (i % 2 == 0) {
                sent = tx.send_timeout(i, 60s);
            } else {
                while ((sent = tx.try_send(i)) == SendStatus::Full &&
                       std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
            }
            if (sent != SendStatus::Ok) {
                ADD_FAILURE() << "no room for " << i;
                break;
            }
        }
        tx.reset();
    });
    int next = 0;
    while (auto v = rx.recv()) {
        ASSERT_EQ(*v, next);
        ++next;
    }
    producer.join();
    EXPECT_EQ(next, kItems);
}

} // namespace
} // namespace zorvi::platform
