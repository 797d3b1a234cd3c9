#pragma once
// The play queue and the gapless settings.
#include "lib/commands/arg_records.hpp"
#include "records/playlist_entry.hpp"

namespace zorvi::audio {
class AudioEngine;
}

namespace zorvi::lib::commands {

struct EntryArg {
    records::PlaylistEntry entry;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<EntryArg>("EntryArg", j::field("entry", &EntryArg::entry));
    }
};

struct IndexArg {
    std::uint64_t index = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<IndexArg>("IndexArg", j::field("index", &IndexArg::index).usize());
    }
};

struct MoveArgs {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<MoveArgs>("MoveArgs", j::field("from", &MoveArgs::from).usize(),
                                   j::field("to", &MoveArgs::to).usize());
    }
};

struct GaplessConfigArg {
    records::GaplessConfig config;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<GaplessConfigArg>("GaplessConfigArg",
                                           j::field("config", &GaplessConfigArg::config));
    }
};

// True when a slot was removed or moved (the page is told and the queue is stored).
bool queue_remove(audio::AudioEngine &e, const IndexArg &a);
bool queue_reorder(audio::AudioEngine &e, const MoveArgs &a);
// Takes the head, announces the change and loads the head's file paused; no table write.
void queue_load_next(audio::AudioEngine &e, const DeckArg &a);
records::GaplessConfig get_gapless_config(audio::AudioEngine &e);
void set_gapless_config(audio::AudioEngine &e, const GaplessConfigArg &a);

} // namespace zorvi::lib::commands
