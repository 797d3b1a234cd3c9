#pragma once
// What is on air, told to the stream outputs (title and artist), the page
// ("broadcast-now-playing") and an optional webhook (one JSON POST each, sent in turn by the
// engine's webhook worker).
#include "records/event_payloads.hpp"
#include "studio/audio_engine.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zorvi::studio {

// Runs on the webhook worker: one POST limited to 5 s, no retry, the outcome only logged.
void send_now_playing_webhook(std::string address, records::NowPlayingPayload payload);

// The webhook posts, sent one after another on the thread "zorvi-webhook", started by the first
// post. At most `capacity` posts wait: when full, the oldest waiting one is dropped (a warning
// once until the queue has drained), since the newest title is the one that matters. The
// studio keeps one: a stalled service holds one post, and the latest title goes out as soon as
// it answers (or the post's limit runs out), never a backlog of stale ones.
// Threads: post from any thread, stop from one at a time; the lock is taken alone.
class NowPlayingWebhook {
public:
    static constexpr std::size_t kCapacity = 1;
    using Send = std::function<void(std::string address, records::NowPlayingPayload payload)>;
    // `send` makes one post (tests give their own).
    explicit NowPlayingWebhook(std::size_t capacity = kCapacity, Send send = {});
    // Stops with a bound of one post's limit.
    ~NowPlayingWebhook();
    NowPlayingWebhook(const NowPlayingWebhook &) = delete;
    NowPlayingWebhook &operator=(const NowPlayingWebhook &) = delete;

    // Queues one post; nothing once stopped.
    void post(std::string address, records::NowPlayingPayload payload);
    // Drops the waiting posts and waits for the one being sent until `deadline`; past it the
    // thread ends on its own when that post does. False when it was let go.
    bool stop(std::chrono::steady_clock::time_point deadline);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// A present profile `webhook_url` wins (a blank one means no post); else the settings' address.
std::optional<std::string> resolve_webhook_address(AudioEngine &engine);

void publish_now_playing(AudioEngine &engine, const records::NowPlayingPayload &payload);

// Sets `timestamp_ms` when it is 0, then publishes.
void update_now_playing(AudioEngine &engine, records::NowPlayingPayload payload);

} // namespace zorvi::studio
