/*
 * Announces the current track through the broadcast metadata, an event and, when an address is
 * set, a webhook post. The address is looked up on each publish, after the first two are done. The
 * post runs on a detached thread, and its outcome only reaches the log.
 */
#include "audio/engine/now_playing.hpp"

#include "audio/engine/app_handle.hpp"
#include "audio/engine/broadcast.hpp"
#include "db/settings_keys.hpp"
#include "platform/http/http_post.hpp"
#include "platform/log.hpp"
#include "records/app_settings.hpp"
#include "records/text/unicode_case.hpp"

#include <chrono>
#include <thread>

namespace zorvi::audio {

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

std::optional<std::string> resolve_webhook_address(AudioEngine &engine) {
    const auto profile_url = engine.broadcast->config().webhook_url;
    // A profile address that is present wins even when blank; the app settings are then not read
    // and no post is sent.
    if (profile_url)
        return profile_url;
    auto text = engine.station_store->read_setting(db::keys::kAppSettings);
    // A failed read and a missing setting both count as no address.
    if (!text || !*text)
        return std::nullopt;
    auto settings = records::parse_json_app_settings(**text);
    if (!settings)
        return std::nullopt;
    return settings->now_playing_webhook_url;
}

void send_now_playing_webhook(std::string address, records::NowPlayingPayload payload) {
    // The log lines use this copy, so a user name or password in the address stays out of them.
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
    auto address = resolve_webhook_address(engine);
    if (!address || records::text::is_blank(*address))
        return;
    // The thread gets its own address and payload, so a slow post neither delays the caller nor
    // depends on its data.
    std::thread(send_now_playing_webhook, std::move(*address), payload).detach();
}

void update_now_playing(AudioEngine &engine, records::NowPlayingPayload payload) {
    // Zero stands for no timestamp and is replaced by the current time; any other value is kept.
    if (payload.timestamp_ms == 0) {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
        payload.timestamp_ms = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
    }
    publish_now_playing(engine, payload);
}

} // namespace zorvi::audio
