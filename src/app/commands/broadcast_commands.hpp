/*
 * Describes the arguments of the broadcast and manual now-playing commands and declares the
 * handlers that take them. Each record ties the page's keys to its members in json_record. The
 * stored profile takes another route: the codec at the end hands its JSON to the profile's own
 * reader, and configure_broadcast moves the result into the broadcast.
 */
#pragma once
// Broadcast profile, start/stop, live status, stored profiles and manual now-playing.
#include "app/commands/adapter.hpp"
#include "app/commands/arg_records.hpp"
#include "app/results.hpp"
#include "records/broadcast_cfg.hpp"
#include "records/broadcast_config_row.hpp"

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

// The profile of `configure_broadcast`, read by the profile's own reader. It carries
// passwords: neither it nor its reader's error is logged.
struct BroadcastCfgValue {
    records::BroadcastCfg cfg;
};

struct ConfigureBroadcastArgs {
    BroadcastCfgValue config;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = ConfigureBroadcastArgs;
        return j::record<A>("ConfigureBroadcastArgs", j::field("config", &A::config));
    }
};

// Shared by start_broadcast_output and stop_broadcast_output, so a change of key affects both
// commands.
struct OutputIdArg {
    std::string output_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<OutputIdArg>("OutputIdArg", j::field("outputId", &OutputIdArg::output_id));
    }
};

struct NameArg {
    std::string name;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<NameArg>("NameArg", j::field("name", &NameArg::name));
    }
};

struct NowPlayingArgs {
    std::string title;
    std::string artist;
    std::optional<std::string> album;
    // When unset, the handler puts 0.0 into the payload.
    std::optional<double> duration_secs;
    std::optional<std::string> cover_art;
    // When unset, the handler sends "MANUAL" as the deck, which marks an entry that came from no
    // deck.
    std::optional<std::string> deck;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = NowPlayingArgs;
        return j::record<A>("NowPlayingArgs", j::field("title", &A::title),
                            j::field("artist", &A::artist), j::field("album", &A::album),
                            j::field("durationSecs", &A::duration_secs),
                            j::field("coverArt", &A::cover_art), j::field("deck", &A::deck));
    }
};

// Takes the record by value so that the profile can be moved into the broadcast instead of copied.
void configure_broadcast(studio::AudioEngine &e, ConfigureBroadcastArgs a);
// The stored profile and the profile list, by their records' own writers.
JsonBody get_broadcast_config(studio::AudioEngine &e);
JsonBody list_broadcast_profiles(studio::AudioEngine &e);
// Built from a single status() call, so the counts and the list of outputs come from the same
// answer of the broadcast.
BroadcastStatus get_broadcast_status(studio::AudioEngine &e);
Result<std::string> save_broadcast_profile(studio::AudioEngine &e, NameArg a);
bool load_broadcast_profile(studio::AudioEngine &e, IdArg a);
Result<bool> delete_broadcast_profile(studio::AudioEngine &e, IdArg a);

void broadcast_update_now_playing(studio::AudioEngine &e, NowPlayingArgs a);

} // namespace zorvi::app::commands

// Stands outside the commands namespace because a specialization must be declared in a namespace
// that encloses its template. It has to be visible before a reader of ConfigureBroadcastArgs is
// instantiated, so it belongs in this header.
template <> struct zorvi::records::json::JsonCodec<zorvi::app::commands::BroadcastCfgValue> {
    static Result<void> from_value(const JsonValue &v, zorvi::app::commands::BroadcastCfgValue &out,
                                   Hint = {}) {
        // A profile that does not parse leaves here with the reader's own error. The hint goes
        // unused, as that reader takes only the JSON value.
        ZORVI_TRY(out.cfg, BroadcastCfg::from_json_value(v));
        return {};
    }
};
