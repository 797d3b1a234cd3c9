/*
 * Translates broadcast commands between their argument and result records and the engine's
 * broadcast functions. Configuration and profiles leave as JSON text written here, live status as
 * a result record, and now-playing details go in as an event payload. No state is kept between
 * calls.
 */
#include "lib/commands/broadcast_commands.hpp"

#include "audio/engine/broadcast_control.hpp"
#include "audio/engine/now_playing.hpp"
#include "records/event_payloads.hpp"

#include <utility>

namespace zorvi::lib::commands {

void configure_broadcast(audio::AudioEngine &e, ConfigureBroadcastArgs a) {
    audio::configure_broadcast(e, std::move(a.config.cfg));
}

JsonBody get_broadcast_config(audio::AudioEngine &e) {
    records::json::JsonWriter w;
    audio::get_broadcast_config(e).serialize_json(w);
    return {std::move(w).finish()};
}

JsonBody list_broadcast_profiles(audio::AudioEngine &e) {
    const auto rows = audio::list_broadcast_profiles(e);
    records::json::JsonWriter w;
    w.raw('[');
    for (size_t i = 0; i < rows.size(); ++i) {
        // The comma goes before each element but the first, so no rows give [] and two rows give
        // one comma with none trailing.
        if (i)
            w.raw(',');
        rows[i].serialize_json(w);
    }
    w.raw(']');
    return {std::move(w).finish()};
}

BroadcastStatus get_broadcast_status(audio::AudioEngine &e) {
    audio::EngineBroadcastStatus s = audio::get_broadcast_status(e);
    BroadcastStatus status{
        s.running, std::move(s.encoder_type), s.output_count, s.enabled_output_count, {}};
    // The list starts empty and is sized once, then each output is moved out of the local status,
    // which is not read again.
    status.outputs.reserve(s.outputs.size());
    for (auto &o : s.outputs)
        status.outputs.push_back(OutputStatusResult{std::move(o)});
    return status;
}

void broadcast_update_now_playing(audio::AudioEngine &e, NowPlayingArgs a) {
    records::NowPlayingPayload payload;
    payload.title = std::move(a.title);
    payload.artist = std::move(a.artist);
    payload.album = std::move(a.album);
    // A missing duration becomes 0.0, so the payload cannot tell an unknown length from a zero
    // one.
    payload.duration_secs = a.duration_secs.value_or(0.0);
    payload.cover_art = std::move(a.cover_art);
    payload.deck = a.deck.value_or("MANUAL");
    audio::update_now_playing(e, std::move(payload));
}

} // namespace zorvi::lib::commands
