#pragma once
// The play queue and the gapless settings.
#include "app/commands/arg_records.hpp"
#include "app/dispatch.hpp"
#include "records/playlist_entry.hpp"

#include <optional>
#include <string>

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

// `slotId`: the caller's id for the new slot (the page's item id), used when not queued yet.
struct EntryArg {
    records::PlaylistEntry entry;
    std::optional<std::string> slot_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<EntryArg>("EntryArg", j::field("entry", &EntryArg::entry),
                                   j::field("slotId", &EntryArg::slot_id));
    }
};

struct SlotIdArg {
    std::string slot_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<SlotIdArg>("SlotIdArg", j::field("slotId", &SlotIdArg::slot_id));
    }
};

struct SlotReorderArgs {
    std::string slot_id;
    std::uint64_t to = 0;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<SlotReorderArgs>("SlotReorderArgs",
                                          j::field("slotId", &SlotReorderArgs::slot_id),
                                          j::field("to", &SlotReorderArgs::to).usize());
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

// True when a slot was removed or moved (the page is told and the queue is stored). A
// `slotId` names the slot by id; without one the index forms are read.
void queue_remove(CommandContext &ctx, Invocation &inv);
void queue_reorder(CommandContext &ctx, Invocation &inv);
// Takes the head, announces the change and loads the head's file paused; no table write.
void queue_load_next(studio::AudioEngine &e, const DeckArg &a);
records::GaplessConfig get_gapless_config(studio::AudioEngine &e);
Result<void> set_gapless_config(studio::AudioEngine &e, const GaplessConfigArg &a);

} // namespace zorvi::app::commands
