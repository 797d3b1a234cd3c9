#include "platform/feed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace zorvi::platform {
namespace {

using namespace std::chrono_literals;

// Sends and takes in runs that carry the positions over the end of the slots several times:
// every item comes out once, in order, and a full feed refuses exactly the one too many.
TEST(Feed, KeepsOrderAndItsBoundAcrossTheWrap) {
    struct Case {
        const char *name;
        size_t capacity;
        int send, take; // per round
    };
    const Case cases[] = {
        {"one slot", 1, 1, 1},
        {"fill and drain", 3, 3, 3},
        {"half at a time", 4, 2, 2},
        {"fill, drain in part", 5, 5, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto [tx, rx] = bounded_feed<int>(c.capacity);
        int next_sent = 0, next_taken = 0;
        size_t held = 0;
        for (int round = 0; round < 20; ++round) {
            for (int i = 0; i < c.send; ++i) {
                SendStatus want = held < c.capacity ? SendStatus::Ok : SendStatus::Full;
                ASSERT_EQ(tx.try_send(next_sent), want) << "round " << round;
                if (want == SendStatus::Ok) {
                    ++next_sent;
                    ++held;
                }
            }
            for (int i = 0; i < c.take && held > 0; ++i, --held)
                ASSERT_EQ(rx.try_recv().second, next_taken++) << "round " << round;
        }
        EXPECT_GT(next_taken, static_cast<int>(3 * c.capacity));
    }
}

TEST(Feed, AnswersClosedEachWayAndLetsGoOfWhatIsLeft) {
    auto [tx, rx] = bounded_feed<std::shared_ptr<int>>(2);
    auto item = std::make_shared<int>(7);
    EXPECT_EQ(tx.try_send(item), SendStatus::Ok);
    EXPECT_EQ(tx.try_send(item), SendStatus::Ok);
    // hang bound: not a bound, nothing receives, so any wait ends Full.
    EXPECT_EQ(tx.send_timeout(item, 10ms), SendStatus::Full);
    EXPECT_EQ(item.use_count(), 3);
    { auto gone = std::move(rx); }
    EXPECT_EQ(item.use_count(), 1); // the receiver's end drops what it never took
    EXPECT_EQ(tx.try_send(item), SendStatus::Closed);
    // hang bound: no receiver: answered at once.
    EXPECT_EQ(tx.send_timeout(item, 10ms), SendStatus::Closed);
    FeedSender<int> none;
    EXPECT_EQ(none.try_send(1), SendStatus::Closed);

    auto [tx2, rx2] = bounded_feed<std::string>(4);
    EXPECT_EQ(rx2.try_recv().first, RecvStatus::Empty);
    EXPECT_EQ(tx2.try_send("a"), SendStatus::Ok);
    EXPECT_EQ(tx2.try_send("b"), SendStatus::Ok);
    tx2.reset();
    EXPECT_EQ(rx2.recv(), "a"); // drained before it reads closed
    EXPECT_EQ(rx2.try_recv().second, "b");
    EXPECT_EQ(rx2.try_recv().first, RecvStatus::Closed);
    EXPECT_EQ(rx2.recv(), std::nullopt);
}

// An offer is a try_send without the wake: same answers, and the item is there at once.
TEST(Feed, ChainOfferAnswersAsTrySend) {
    FeedChain<int> chain;
    auto [tx, rx] = bounded_feed<int>(1, chain.group());
    EXPECT_EQ(chain.offer(tx, 1), SendStatus::Ok);
    EXPECT_EQ(chain.offer(tx, 2), SendStatus::Full);
    chain.ring(); // nobody sleeps: nothing to wake
    EXPECT_EQ(rx.try_recv().second, 1);
    { auto gone = std::move(rx); }
    EXPECT_EQ(chain.offer(tx, 3), SendStatus::Closed);
    FeedSender<int> none;
    EXPECT_EQ(chain.offer(none, 4), SendStatus::Closed);
    chain.ring();
}

} // namespace
} // namespace zorvi::platform
