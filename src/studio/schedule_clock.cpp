/*
 * Carries out the schedule blocks that have come due. The schedule service picks them and calls
 * back into fire_block, which checks the block's queue condition, starts its file or playlist,
 * tells the page and writes an automation log row. Files and playlists go through the play queue
 * as urgent entries, except an interrupting file, which is loaded straight onto a deck. A load
 * that fails is logged separately, through a callback handed to the decks.
 */
#include "studio/schedule_clock.hpp"

#include "audio/engine/decks.hpp"
#include "audio/engine/emitter.hpp"
#include "audio/engine/mixer.hpp"
#include "db/station_store.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "records/json/writer.hpp"
#include "schedule/schedule_service.hpp"
#include "studio/audio_engine.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/content/playlist_store.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>

namespace zorvi::studio {
namespace {

constexpr std::string_view kScheduleClockLog = "app_lib::audio::engine";

struct BlockStarted {
    std::string block_type;
    std::string id;
    std::string label;
    static constexpr auto json_record() {
        namespace j = records::json;
        using B = BlockStarted;
        return j::record<B>("struct BlockStarted", j::field("blockType", &B::block_type),
                            j::field("id", &B::id), j::field("label", &B::label));
    }
};

void log_row(AudioEngine &engine, const records::ScheduleBlock &block, std::string fired_at,
             std::string action, std::string result, bool success) {
    // Without zorvi.db the store refuses the write; the clock goes on either way.
    (void)engine.station_store->append_automation(
        records::NewAutomationLogEntry{block.id, "local", std::move(fired_at), "schedule",
                                       std::move(action), std::move(result), success});
}

// The failed decode of a scheduled file gets its own row, so it does not pass as played.
void load_scheduled(AudioEngine &engine, std::size_t deck, std::string path,
                    const records::ScheduleBlock &block) {
    // The callback holds the store weakly and copies the path and block id, so a pending load
    // neither keeps the store alive nor refers to a block that may be gone. If the store has been
    // destroyed, the row is dropped.
    std::weak_ptr<db::StationStore> store = engine.station_store;
    engine.decks->schedule_load(
        deck, path, [store, path, id = block.id](const std::string &reason) {
            auto s = store.lock();
            if (!s)
                return;
            (void)s->append_automation(records::NewAutomationLogEntry{
                id, "local", platform::now_rfc3339_local(), "schedule", "play_file",
                fmt::format("Failed to load scheduled file {}: {}", path, reason), false});
        });
}

// True when the block's queue condition lets it go on; logs the skip otherwise.
bool condition_met(AudioEngine &engine, const records::ScheduleBlock &block) {
    // A block without a condition is treated like one set to Always.
    if (!block.condition || block.condition->condition_type == records::ConditionType::Always)
        return true;
    const bool empty = engine.queue->snapshot().empty();
    if (block.condition->condition_type == records::ConditionType::QueueEmpty) {
        if (empty)
            return true;
        log::info(kScheduleClockLog, "[scheduler] Skipped '{}': queue not empty", block.label);
        return false;
    }
    // What is left after Always and QueueEmpty needs entries waiting: with two entries queued the
    // block goes on, with none it is skipped.
    if (!empty)
        return true;
    log::info(kScheduleClockLog, "[scheduler] Skipped '{}': queue is empty", block.label);
    return false;
}

// The block must have a path, which fire_block checks before calling.
void play_file(AudioEngine &engine, const records::ScheduleBlock &block) {
    records::PlaylistEntry entry;
    entry.path = *block.path;
    entry.title = block.label;
    entry.artist = block.artist;
    // The queue entry counts in seconds, so a block of 3 minutes becomes 180.0.
    entry.duration_secs = static_cast<double>(block.duration_minutes) * 60.0;
    const std::size_t deck = favoured_deck(engine.mixer->crossfader());
    // An interrupting file takes the favoured deck at once, whatever is playing, and leaves the
    // queue untouched, so there is nothing to announce or store.
    if (block.interrupt) {
        load_scheduled(engine, deck, *block.path, block);
        return;
    }
    // A refused insert is only logged; the idle check below still runs and can start an entry that
    // was already waiting.
    if (auto queued = engine.queue->insert_urgent(std::move(entry)); !queued)
        log::error(kScheduleClockLog, "[scheduler] {}", queued.error().message);
    // With neither deck on air nothing else would take the queue, page or not.
    if (!engine.decks->a()->playing.load() && !engine.decks->b()->playing.load()) {
        if (auto head = engine.queue->take_head())
            load_scheduled(engine, deck, std::move(head->entry.path), block);
    }
    // Announced and stored after the head may have been taken, so neither the page nor the
    // database lists an entry that has already gone to a deck.
    engine.queue->announce();
    engine.queue->persist();
}

// The block must have a playlist id, which fire_block checks. A refused entry is logged and the
// rest still go in; the queue is announced and stored once after the loop, not per entry.
void play_playlist(AudioEngine &engine, const records::ScheduleBlock &block) {
    auto playlist = engine.playlists->get(*block.playlist_id);
    if (playlist) {
        for (auto &entry : playlist->entries) {
            if (auto queued = engine.queue->insert_urgent(std::move(entry)); !queued)
                log::error(kScheduleClockLog, "[scheduler] {}", queued.error().message);
        }
    }
    engine.queue->announce();
    engine.queue->persist();
}

void fire_block(AudioEngine &engine, const records::ScheduleBlock &block,
                const std::string &fired_at) {
    log::info(kScheduleClockLog, "[scheduler] Executing schedule block: {} ({})", block.label,
              block.block_type);
    // A skip is a normal outcome: its row is marked successful, and the page gets no start event.
    if (!condition_met(engine, block)) {
        log_row(engine, block, fired_at, "skip",
                fmt::format("Skipped block '{}': queue condition not met", block.label), true);
        return;
    }
    // These tests make it valid for the two functions to dereference the optional path and
    // playlist id.
    if (block.block_type == "file" && block.path)
        play_file(engine, block);
    else if (block.block_type == "playlist" && block.playlist_id)
        play_playlist(engine, block);
    if (auto text =
            records::json::to_json_string(BlockStarted{block.block_type, block.id, block.label}))
        (void)engine.emitter->emit("schedule-block-started", std::move(*text));
    // The action is made from the type, "file" giving "play_file". Success here means the block
    // was triggered; a file that then fails to load adds a second row with the same action and
    // false.
    log_row(engine, block, fired_at, "play_" + block.block_type,
            fmt::format("Triggered schedule block '{}' ({})", block.label, block.block_type), true);
}

} // namespace

std::size_t favoured_deck(float crossfader) {
    // A crossfader that is not a number favours B, as the on-air deck test does.
    return crossfader <= 0.5f ? Decks::kA : Decks::kB;
}

// Called from reporter_cycle, so time spent here delays the next deck and meter reports. An engine
// without a schedule service does nothing.
void run_schedule_clock(AudioEngine &engine) {
    if (!engine.schedule)
        return;
    engine.schedule->fire_due(
        [&engine](const records::ScheduleBlock &block, const std::string &fired_at) {
            fire_block(engine, block, fired_at);
        });
}

} // namespace zorvi::studio
