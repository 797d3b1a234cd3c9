/*
 * Moves state between the station database and the live engine. Startup publishes the opened
 * database to the engine's slots, then reads back the queue, broadcast config, session and
 * recording settings; a flush writes the first three again. Saves made while running go through
 * the slot's writer instead of straight to the database. Where locks nest here, the
 * station-database mutex comes first, then the gains mutex, then a deck's meta_lock, and new code
 * must keep that order.
 */
#include "audio/engine/restore.hpp"

#include "audio/engine/broadcast.hpp"
#include "audio/engine/library_ops.hpp"
#include "audio/engine/play_queue.hpp"
#include "audio/engine/recording_settings.hpp"
#include "audio/engine/station_db_slot.hpp"
#include "audio/playlist/playlist_store.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "records/queue_rows.hpp"

#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace zorvi::audio {
namespace {

constexpr const char *kTarget = "app_lib::audio::engine";
constexpr const char *kSessionKey = "session_state";
constexpr const char *kProfileKey = "broadcast_config";
constexpr const char *kAppSettingsKey = "app_settings";

// Only absolute paths of existing regular files come back from storage.
bool stored_file_exists(const std::string &path) {
    std::filesystem::path p(path);
    std::error_code ec;
    // A relative path is refused first, because it would resolve against whatever the working
    // directory is now. The error_code overload keeps a failed lookup from throwing; it counts as
    // no file.
    return p.is_absolute() && std::filesystem::is_regular_file(p, ec);
}

void restore_queue(AudioEngine &engine, const db::StationDb &db) {
    std::vector<records::QueueRow> rows = db.queue_load();
    if (rows.empty())
        return;
    std::vector<records::QueueSlot> slots;
    for (const auto &row : rows) {
        // A missing file costs only its own entry; the others keep their order and stored slot_id.
        if (!stored_file_exists(row.path)) {
            log::warn(kTarget, "[restore] Queue entry missing: {}", row.path);
            continue;
        }
        slots.push_back(records::QueueSlot{row.slot_id, records::entry_from_queue_row(row),
                                           records::queue_row_is_urgent(row)
                                               ? records::QueuePriority::Urgent
                                               : records::QueuePriority::Normal});
    }
    // Counted before the move, which leaves slots without dependable contents.
    std::size_t kept = slots.size();
    queue_replace_all(*engine.queue, std::move(slots));
    log::info(kTarget, "[restore] Loaded {} queue entries from DB", kept);
}

void restore_profile(AudioEngine &engine, const db::StationDb &db) {
    auto text = db.setting_get(kProfileKey);
    // Both layers are tested before the double dereference: the lookup result and the text inside
    // it. A missing or unparsable value leaves the engine's current config alone.
    if (!text || !*text)
        return;
    auto cfg = records::parse_json_broadcast_cfg(**text);
    if (!cfg)
        return;
    engine.broadcast->restore_config(std::move(*cfg));
    log::info(kTarget, "[restore] Broadcast config loaded from DB");
}

void restore_session(AudioEngine &engine, const db::StationDb &db) {
    auto text = db.setting_get(kSessionKey);
    if (!text || !*text)
        return;
    auto session = records::SessionState::visit_json_map(**text);
    if (!session)
        return;
    {
        // The gains lock ends with this block, so the load_track calls below run without it.
        std::lock_guard lock(engine.gains->mutex);
        engine.gains->master_gain = session->master_gain;
        engine.gains->deck_a_gain = session->deck_a.gain;
        engine.gains->deck_b_gain = session->deck_b.gain;
        engine.gains->crossfader = session->crossfader_pos;
        engine.gains->crossfader_curve = session->crossfader_curve;
    }
    const std::pair<const char *, const records::DeckSessionState *> decks[] = {
        {"A", &session->deck_a}, {"B", &session->deck_b}};
    for (auto [label, deck] : decks) {
        // A deck with no stored track, or whose file is gone, is not loaded, though its gain was
        // restored above.
        if (!deck->track_path || !stored_file_exists(*deck->track_path))
            continue;
        engine.load_track(label, *deck->track_path, false, deck->position_secs);
        log::info(kTarget, "[restore] Deck {}: {} @ {:.1f}s", label, *deck->track_path,
                  deck->position_secs);
    }
}

void restore_recording_settings(AudioEngine &engine, const db::StationDb &db) {
    auto text = db.setting_get(kAppSettingsKey);
    if (!text || !*text)
        return;
    auto settings = records::parse_json_app_settings(**text);
    if (!settings)
        return;
    // May wait on a full recorder channel; the recorder takes no engine lock.
    (void)apply_recording_settings(engine, *settings);
}

} // namespace

// Answers false only when the database fails to open; having no data folder counts as success.
// Stored values that are missing or unparsable are skipped without changing the answer.
bool restore_at_startup(AudioEngine &engine, std::shared_ptr<AppHandle> handle,
                        const std::optional<std::filesystem::path> &data_dir_flag) {
    attach_app_handle(engine, std::move(handle));
    auto data_dir = platform::resolve_app_data_dir(data_dir_flag);
    // Without a data folder nothing is stored or restored, but the pump still runs.
    if (!data_dir)
        return true;
    std::filesystem::path zorvi_dir = *data_dir / "zorvi";
    {
        // Set before the open, so the path stays known even when that fails; persist_session_text
        // therefore checks the database slot as well.
        std::lock_guard lock(engine.app_data_dir.mutex);
        engine.app_data_dir.path = data_dir->string();
    }
    auto opened = db::StationDb::open(zorvi_dir);
    if (!opened) {
        log::error(kTarget, "[engine] Failed to open zorvi.db: {}", opened.error().message);
        return false;
    }
    db::StationDb db = *opened;
    {
        std::lock_guard lock(engine.station_db->mutex);
        engine.station_db->value = std::make_shared<StationDbSlot>(
            StationDbSlot{db, std::make_shared<db::SettingsWriter>(db)});
    }
    {
        // The playout log has its own slot (same connection), so log commands never wait on
        // work that holds the station-database slot.
        std::lock_guard lock(engine.log_db->mutex);
        engine.log_db->value = std::make_shared<StationDbSlot>(StationDbSlot{db, nullptr});
    }
    {
        auto store = PlaylistStore::load_from_db(db);
        std::lock_guard lock(engine.playlists->mutex);
        engine.playlists->value = std::make_shared<PlaylistStoreSlot>();
        engine.playlists->value->store = std::move(store);
    }
    open_engine_library(engine, zorvi_dir.string());
    {
        std::lock_guard lock(engine.station_db->mutex);
        restore_queue(engine, db);
        restore_profile(engine, db);
        restore_session(engine, db);
    }
    {
        // The lock is released and retaken, so threads waiting for the slot may get in before this
        // step, which can block on the recorder.
        std::lock_guard lock(engine.station_db->mutex);
        restore_recording_settings(engine, db);
    }
    return true;
}

// Holds the gains lock throughout, so the gains, crossfader and curve come from one moment. Each
// deck's metadata is copied under that deck's own lock, nested inside.
records::SessionState session_snapshot(AudioEngine &engine) {
    records::SessionState s;
    std::lock_guard mixer(engine.gains->mutex);
    s.master_gain = engine.gains->master_gain;
    s.crossfader_pos = engine.gains->crossfader;
    s.crossfader_curve = engine.gains->crossfader_curve;
    const std::tuple<DeckState *, records::DeckSessionState *, float> decks[] = {
        {engine.deck_a.get(), &s.deck_a, engine.gains->deck_a_gain},
        {engine.deck_b.get(), &s.deck_b, engine.gains->deck_b_gain}};
    for (auto [deck, out, gain] : decks) {
        DeckTrackMeta meta;
        {
            std::lock_guard lock(deck->meta_lock);
            meta = deck->meta.clone();
        }
        std::uint64_t frames = deck->position.load();
        out->gain = gain;
        if (!meta.path.empty())
            out->track_path = meta.path;
        // Frames become seconds: 441000 frames at 44100 Hz give 10.0. The cast comes first so that
        // fractions survive, and a rate of zero yields 0.0 instead of a division by it.
        out->position_secs =
            meta.sample_rate ? static_cast<double>(frames) / meta.sample_rate : 0.0;
    }
    return s;
}

// Holds the station-database lock from the check to the last write, so the slot reference stays
// valid. Does nothing if no database was opened.
void flush_state_to_db(AudioEngine &engine) {
    std::lock_guard lock(engine.station_db->mutex);
    if (!engine.station_db->value)
        return;
    StationDbSlot &slot = *engine.station_db->value;
    // Live writes first, so the close-time values below are the last ones stored.
    if (slot.writer)
        slot.writer->drain();
    (void)slot.db.queue_save(records::collect_queue_rows(queue_snapshot(*engine.queue), 0));
    (void)slot.db.setting_set(kProfileKey, engine.broadcast->config().to_json_text());
    (void)slot.db.setting_set(kSessionKey, session_snapshot(engine).to_json_text());
    log::info(kTarget, "[flush] All state flushed to DB");
}

// Builds the text before taking the station-database lock, which then covers only the hand-over to
// the writer. Without a data folder no snapshot is taken.
void persist_session_text(AudioEngine &engine) {
    {
        std::lock_guard lock(engine.app_data_dir.mutex);
        if (!engine.app_data_dir.path)
            return;
    }
    std::string text = session_snapshot(engine).to_json_text();
    std::lock_guard lock(engine.station_db->mutex);
    if (engine.station_db->value && engine.station_db->value->writer)
        engine.station_db->value->writer->submit(kSessionKey, std::move(text));
}

} // namespace zorvi::audio
