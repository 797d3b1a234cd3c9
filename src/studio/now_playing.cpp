/*
 * Sends one now-playing record to the broadcast metadata, the page event and, if an address
 * resolves, a webhook. The calling thread does the first two itself and only queues the third; a
 * worker sends the queued posts in turn. Callers, worker and stopper meet in one shared block,
 * whose mutex guards the queue and flags and whose condition variable signals both new work and
 * the worker's end. Stopping is final: later posts are ignored.
 */
#include "studio/now_playing.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/engine/emitter.hpp"
#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "platform/http/http_post.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "records/app_settings.hpp"
#include "records/text/unicode_case.hpp"
#include "studio/app_handle.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace zorvi::studio {

namespace {

constexpr std::string_view kNowPlayingLog = "app_lib::audio::engine";
constexpr std::chrono::milliseconds kWebhookLimit{5000};

std::string payload_json(const records::NowPlayingPayload &payload) {
    records::json::JsonWriter w;
    records::write_now_playing(w, payload);
    auto text = std::move(w).finish();
    return text ? std::move(*text) : std::string();
}

} // namespace

struct NowPlayingWebhook::Shared {
    struct Post {
        std::string address;
        records::NowPlayingPayload payload;
    };
    Shared(std::size_t capacity, Send send) : capacity(capacity), send(std::move(send)) {}

    const std::size_t capacity;
    const Send send;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Post> waiting; // guarded by mutex
    bool stopping = false;    // guarded by mutex
    bool ended = false;       // guarded by mutex
    bool warned = false;      // guarded by mutex: a drop was logged since the queue last drained

    // The worker's body; it holds only this, so a worker that was let go ends safely.
    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            // The predicate is tested before sleeping, so a post queued before the worker first
            // gets the lock is not missed.
            changed.wait(lock, [&] { return stopping || !waiting.empty(); });
            if (stopping)
                break;
            Post next = std::move(waiting.front());
            waiting.pop_front();
            // With a capacity of 1 each taken post empties the queue, so one warning covers every
            // drop during a single long send.
            if (waiting.empty())
                warned = false;
            // Sending unlocked lets post and stop proceed during a slow request. The post has
            // already left the queue, so neither can drop it.
            lock.unlock();
            send(std::move(next.address), std::move(next.payload));
            lock.lock();
        }
        // Set under the lock as the last step, this gives stop something to wait for with a
        // deadline, which std::thread::join cannot do.
        ended = true;
        changed.notify_all();
    }
};

// A capacity of 0 is raised to 1; otherwise post would pop from an empty queue.
NowPlayingWebhook::NowPlayingWebhook(std::size_t capacity, Send send)
    : shared_(std::make_shared<Shared>(std::max<std::size_t>(capacity, 1),
                                       send ? std::move(send) : Send(&send_now_playing_webhook))) {}

NowPlayingWebhook::~NowPlayingWebhook() {
    // The extra second lets a request that has just begun reach its own time limit before the
    // worker is let go.
    stop(std::chrono::steady_clock::now() + kWebhookLimit + std::chrono::seconds(1));
}

void NowPlayingWebhook::post(std::string address, records::NowPlayingPayload payload) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping)
        return;
    // The lock is held while the thread starts, so the worker first looks at the queue once this
    // post is in it. A failed start loses this post, but the next one tries again.
    if (!thread_.joinable()) {
        auto started = platform::try_spawn_named("zorvi-webhook", [s = shared_] { s->run(); });
        if (!started) {
            log::warn(kNowPlayingLog, "[engine] now-playing webhook not sent: {}",
                      started.error().text());
            return;
        }
        thread_ = std::move(*started);
    }
    // With a capacity of 1, while A is being sent and B waits, C pushes B out and goes next.
    if (shared_->waiting.size() >= shared_->capacity) {
        shared_->waiting.pop_front();
        if (!shared_->warned)
            log::warn(kNowPlayingLog,
                      "[engine] now-playing webhook queue full ({} waiting): dropping the "
                      "oldest post",
                      shared_->capacity);
        shared_->warned = true;
    }
    shared_->waiting.push_back({std::move(address), std::move(payload)});
    shared_->changed.notify_all();
}

bool NowPlayingWebhook::stop(std::chrono::steady_clock::time_point deadline) {
    bool ended;
    {
        std::unique_lock lock(shared_->mutex);
        shared_->stopping = true;
        shared_->waiting.clear();
        shared_->changed.notify_all();
        // Without a running worker nobody would set the end flag, and the wait would last until
        // the deadline.
        if (!thread_.joinable())
            return true;
        ended = shared_->changed.wait_until(lock, deadline, [&] { return shared_->ended; });
    }
    if (!ended) {
        log::warn(kNowPlayingLog, "[engine] zorvi-webhook did not end in time; leaving it running");
        platform::let_go(thread_, platform::Unjoined::BoundedStop);
        return false;
    }
    thread_.join();
    return true;
}

std::optional<std::string> resolve_webhook_address(AudioEngine &engine) {
    const auto profile_url = engine.broadcast->config().webhook_url;
    if (profile_url)
        return profile_url;
    auto text = engine.station_store->read_setting(db::keys::kAppSettings);
    // A failed read, an absent setting and, below, unparsable settings all count as having no
    // address, so the webhook is skipped without a log.
    if (!text || !*text)
        return std::nullopt;
    auto settings = records::parse_json_app_settings(**text);
    if (!settings)
        return std::nullopt;
    return settings->now_playing_webhook_url;
}

void send_now_playing_webhook(std::string address, records::NowPlayingPayload payload) {
    // Log lines show this form, without any user name or password, while the request uses the full
    // address.
    const std::string shown = platform::http::strip_userinfo(address);
    auto sent =
        platform::http::post(address, "application/json", payload_json(payload), kWebhookLimit);
    if (!sent) {
        log::warn(kNowPlayingLog, "[engine] now-playing webhook error for {}: {}", shown,
                  sent.error().text());
        return;
    }
    log::debug(kNowPlayingLog, "[engine] now-playing webhook sent to {}", shown);
}

void publish_now_playing(AudioEngine &engine, const records::NowPlayingPayload &payload) {
    engine.broadcast->update_metadata(payload.title, payload.artist);
    (void)engine.emitter->emit("broadcast-now-playing", payload_json(payload));
    // Resolved anew for each title, so a changed address counts from the next publish, while a
    // post already queued keeps its own.
    auto address = resolve_webhook_address(engine);
    if (!address || records::text::is_blank(*address))
        return;
    engine.webhook->post(std::move(*address), payload);
}

void update_now_playing(AudioEngine &engine, records::NowPlayingPayload payload) {
    if (payload.timestamp_ms == 0) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
        // A clock set before 1970 gives a negative count, which the unsigned cast would turn into
        // a huge time; it becomes 0.
        payload.timestamp_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    }
    publish_now_playing(engine, payload);
}

} // namespace zorvi::studio
