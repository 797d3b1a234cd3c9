#include "app/commands/broadcast_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "audio/broadcast_pipeline/broadcast.hpp"
#include "records/event_payloads.hpp"
#include "studio/audio_engine.hpp"
#include "studio/now_playing.hpp"

#include <utility>

namespace zorvi::app::commands {

namespace {

// Commands that are one call of the broadcast.
auto start_broadcast(studio::AudioEngine &e) {
    return e.broadcast->start_with_stored_config();
}

auto start_broadcast_output(studio::AudioEngine &e, const OutputIdArg &a) {
    return e.broadcast->start_output(a.output_id);
}

void stop_broadcast(studio::AudioEngine &e) {
    e.broadcast->stop();
}

void stop_broadcast_output(studio::AudioEngine &e, const OutputIdArg &a) {
    e.broadcast->stop_output(a.output_id);
}

} // namespace

void configure_broadcast(studio::AudioEngine &e, ConfigureBroadcastArgs a) {
    e.broadcast->configure(std::move(a.config.cfg));
}

JsonBody get_broadcast_config(studio::AudioEngine &e) {
    records::json::JsonWriter w;
    e.broadcast->config().serialize_json(w);
    return {std::move(w).finish()};
}

JsonBody list_broadcast_profiles(studio::AudioEngine &e) {
    // Without a usable database the list is empty.
    const auto rows =
        e.broadcast->list_profiles().value_or(std::vector<records::BroadcastConfigRow>{});
    records::json::JsonWriter w;
    w.raw('[');
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i)
            w.raw(',');
        rows[i].serialize_json(w);
    }
    w.raw(']');
    return {std::move(w).finish()};
}

BroadcastStatus get_broadcast_status(studio::AudioEngine &e) {
    audio::EngineBroadcastStatus s = e.broadcast->status();
    BroadcastStatus status{
        s.running, std::move(s.encoder_type), s.output_count, s.enabled_output_count, {}};
    status.outputs.reserve(s.outputs.size());
    for (auto &o : s.outputs)
        status.outputs.push_back(OutputStatusResult{std::move(o)});
    return status;
}

// A profile that was not saved or deleted answers the service's error; one that was not loaded
// answers false (the service said why).
Result<std::string> save_broadcast_profile(studio::AudioEngine &e, NameArg a) {
    return e.broadcast->save_profile(a.name);
}

bool load_broadcast_profile(studio::AudioEngine &e, IdArg a) {
    return e.broadcast->load_profile(a.id).has_value();
}

Result<bool> delete_broadcast_profile(studio::AudioEngine &e, IdArg a) {
    return e.broadcast->delete_profile(a.id);
}

void broadcast_update_now_playing(studio::AudioEngine &e, NowPlayingArgs a) {
    records::NowPlayingPayload payload;
    payload.title = std::move(a.title);
    payload.artist = std::move(a.artist);
    payload.album = std::move(a.album);
    payload.duration_secs = a.duration_secs.value_or(0.0);
    payload.cover_art = std::move(a.cover_art);
    payload.deck = a.deck.value_or("MANUAL");
    studio::update_now_playing(e, std::move(payload));
}

// The rows of the command set for this area (app/commands/command_table.hpp). Starts and stops
// run on the pool in the broadcast lane: a stop waits up to its budget for stalled outputs,
// and a start opens files and connections.
constexpr CommandEntry kBroadcastRows[] = {
    row("broadcast_update_now_playing", Sync, &adapt<&broadcast_update_now_playing>),
    row("configure_broadcast", Sync, &adapt<&configure_broadcast>),
    row("delete_broadcast_profile", Sync, &adapt<&delete_broadcast_profile>),
    row("get_broadcast_config", Sync, &adapt<&get_broadcast_config>),
    row("get_broadcast_status", Sync, &adapt<&get_broadcast_status>),
    row("list_broadcast_profiles", Sync, &adapt<&list_broadcast_profiles>),
    row("load_broadcast_profile", Sync, &adapt<&load_broadcast_profile>),
    row("save_broadcast_profile", Sync, &adapt<&save_broadcast_profile>),
    row("start_broadcast", InOrder, Lane::Broadcast, &adapt<&start_broadcast>),
    row("start_broadcast_output", InOrder, Lane::Broadcast, &adapt<&start_broadcast_output>),
    row("stop_broadcast", InOrder, Lane::Broadcast, &adapt<&stop_broadcast>),
    row("stop_broadcast_output", InOrder, Lane::Broadcast, &adapt<&stop_broadcast_output>),
};

std::span<const CommandEntry> broadcast_rows() noexcept {
    return kBroadcastRows;
}

} // namespace zorvi::app::commands
