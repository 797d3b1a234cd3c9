#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "studio/now_playing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace zorvi::studio {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A receiver the test holds: each post waits until the test lets it through, so the queue
// behind it is exactly what the test posted meanwhile.
class HeldReceiver {
public:
    NowPlayingWebhook::Send sender() {
        return [this](std::string address, records::NowPlayingPayload payload) {
            std::unique_lock lock(mutex_);
            arrived_.push_back(address + " " + payload.title);
            threads_.push_back(platform::current_thread_name());
            changed_.notify_all();
            changed_.wait(lock, [&] { return released_ >= arrived_.size(); });
        };
    }
    // hang bound: the worker takes the next post as soon as the last one was let through.
    bool wait_arrived(size_t n, Clock::duration bound = 60s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return arrived_.size() >= n; });
    }
    // The next post to arrive is held again.
    void hold_next() {
        std::lock_guard lock(mutex_);
        released_ = arrived_.size();
    }
    void release_all() {
        std::lock_guard lock(mutex_);
        released_ = SIZE_MAX;
        changed_.notify_all();
    }
    std::vector<std::string> arrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    std::vector<std::string> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> arrived_;
    std::vector<std::string> threads_;
    size_t released_ = 0;
};

records::NowPlayingPayload titled(std::string title) {
    records::NowPlayingPayload p;
    p.title = std::move(title);
    return p;
}

std::string queue_full(size_t capacity) {
    return "[engine] now-playing webhook queue full (" + std::to_string(capacity) +
           " waiting): dropping the oldest post";
}

TEST(NowPlayingWebhook, PostsGoInTurnOnOneThreadAndAFullQueueDropsTheOldest) {
    struct Case {
        const char *name;
        size_t capacity;
        std::vector<std::string> posted; // the first is held by the receiver while the rest queue
        std::vector<std::string> sent;
        size_t warnings;
    } cases[] = {
        {"room for all", 4, {"A", "B", "C"}, {"A", "B", "C"}, 0},
        {"one over", 2, {"A", "B", "C", "D"}, {"A", "C", "D"}, 1},
        {"many over, one warning", 2, {"A", "B", "C", "D", "E", "F"}, {"A", "E", "F"}, 1},
        {"room for one", 1, {"A", "B", "C"}, {"A", "C"}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        log::CaptureSink logs;
        HeldReceiver receiver;
        NowPlayingWebhook webhook(c.capacity, receiver.sender());
        webhook.post("http://hook", titled(c.posted.front()));
        ASSERT_TRUE(receiver.wait_arrived(1));
        for (size_t i = 1; i < c.posted.size(); ++i)
            webhook.post("http://hook", titled(c.posted[i]));
        receiver.release_all();
        ASSERT_TRUE(receiver.wait_arrived(c.sent.size()));
        // hang bound: the worker is idle once the last post arrived and was let through.
        EXPECT_TRUE(webhook.stop(Clock::now() + 60s));
        std::vector<std::string> expected;
        for (const auto &t : c.sent)
            expected.push_back("http://hook " + t);
        EXPECT_EQ(receiver.arrived(), expected);
        for (const auto &name : receiver.threads())
            EXPECT_EQ(name, "zorvi-webhook");
        EXPECT_EQ(logs.count(queue_full(c.capacity)), c.warnings);
    }
}

TEST(NowPlayingWebhook, AWarningAgainOnlyAfterTheQueueDrained) {
    log::CaptureSink logs;
    HeldReceiver receiver;
    NowPlayingWebhook webhook(1, receiver.sender());
    for (int round = 0; round < 2; ++round) {
        const std::string r = std::to_string(round);
        webhook.post("http://hook", titled("held" + r));
        ASSERT_TRUE(receiver.wait_arrived(static_cast<size_t>(round) * 2 + 1));
        webhook.post("http://hook", titled("dropped" + r));
        webhook.post("http://hook", titled("kept" + r));
        receiver.release_all();
        ASSERT_TRUE(receiver.wait_arrived(static_cast<size_t>(round) * 2 + 2));
        EXPECT_EQ(logs.count(queue_full(1)), round + 1u);
        receiver.hold_next();
    }
}

TEST(NowPlayingWebhook, StopDropsWaitingPostsAndGivesUpOnAStalledOneAtItsDeadline) {
    // The close promises to end within its bound however stalled the receiver: stop waits for
    // the post in flight until the deadline, then leaves it.
    log::CaptureSink logs;
    auto receiver = std::make_shared<HeldReceiver>();
    NowPlayingWebhook webhook(4, [receiver](std::string a, records::NowPlayingPayload p) {
        receiver->sender()(std::move(a), std::move(p));
    });
    webhook.post("http://hook", titled("stalled"));
    ASSERT_TRUE(receiver->wait_arrived(1));
    webhook.post("http://hook", titled("waiting"));
    EXPECT_FALSE(webhook.stop(Clock::now() + 100ms));
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "[engine] zorvi-webhook did not end in time; leaving it running",
                              "app_lib::audio::engine"));
    webhook.post("http://hook", titled("after stop"));
    receiver->release_all();
    // The let-go worker sends nothing more: what waited was dropped, later posts refused.
    EXPECT_FALSE(receiver->wait_arrived(2, 200ms)); // hang bound: not a bound, nothing comes
    EXPECT_EQ(receiver->arrived(), std::vector<std::string>{"http://hook stalled"});
}

} // namespace
} // namespace zorvi::studio
