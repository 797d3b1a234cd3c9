#include "platform/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace zorvi::platform {
namespace {

using namespace std::chrono_literals;

TEST(Channel, TrySendAnswersFullThenClosedOnceReceiverIsGone) {
    auto [tx, rx] = bounded_channel<int>(2);
    EXPECT_EQ(tx.try_send(1), SendStatus::Ok);
    EXPECT_EQ(tx.try_send(2), SendStatus::Ok);
    EXPECT_EQ(tx.try_send(3), SendStatus::Full);
    // hang bound: not a bound, nothing receives, so any wait ends Full.
    EXPECT_EQ(tx.send_timeout(3, 10ms), SendStatus::Full);
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(tx.try_send(3), SendStatus::Ok);
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.try_send(4), SendStatus::Closed);
    EXPECT_EQ(tx.send(5), SendStatus::Closed);
    // hang bound: no receiver: answered at once.
    EXPECT_EQ(tx.send_timeout(6, 10ms), SendStatus::Closed);
}

TEST(Channel, ClosesOnlyWhenEveryCopyIsGoneAndDrainsFirst) {
    auto [tx, rx] = bounded_channel<std::string>(4);
    Sender<std::string> copy = tx;
    Sender<std::string> assigned;
    assigned = copy;
    EXPECT_EQ(tx.send("a"), SendStatus::Ok);
    tx.reset();
    copy.reset();
    EXPECT_EQ(rx.try_recv().first, RecvStatus::Ok);
    EXPECT_EQ(rx.try_recv().first, RecvStatus::Empty); // `assigned` still counts
    EXPECT_EQ(assigned.send("b"), SendStatus::Ok);
    Sender<std::string> moved = std::move(assigned);
    moved.reset();
    // hang bound: an item waits: answered at once.
    auto [status, item] = rx.recv_timeout(1s);
    EXPECT_EQ(status, RecvStatus::Ok);
    EXPECT_EQ(item, "b");
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.try_recv().first, RecvStatus::Closed);
    // hang bound: closed and drained: answered at once.
    EXPECT_EQ(rx.recv_timeout(1s).first, RecvStatus::Closed);
}

TEST(Channel, RecvTimeoutReturnsAfterItsTimeout) {
    auto [tx, rx] = bounded_channel<int>(1);
    auto start = std::chrono::steady_clock::now();
    // hang bound: a lower bound: the timeout is waited out in full, nothing is sent; a slow machine
    // only waits longer.
    auto [status, item] = rx.recv_timeout(50ms);
    EXPECT_EQ(status, RecvStatus::Timeout);
    EXPECT_FALSE(item);
    // hang bound: the lower bound above, which holds however slow the machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

} // namespace
} // namespace zorvi::platform
