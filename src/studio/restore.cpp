#include "studio/restore.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/recorder/master_recorder.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/thread.hpp"
#include "records/queue_rows.hpp"
#include "schedule/schedule_service.hpp"
#include "studio/content/library.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/content/playlist_store.hpp"
#include "studio/content/smart_playlist_store.hpp"
#include "studio/dsp_ops.hpp"
#include "studio/midi_service.hpp"
#include "studio/now_playing.hpp"
#include "studio/recording_settings.hpp"

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace zorvi::studio {
using audio::DeckTrackMeta;
using audio::GainSettings;

namespace {

constexpr const char *kRestoreLog = "app_lib::audio::engine";

// Only absolute paths of existing regular files come back from storage.
bool stored_file_exists(const std::string &path) {
    std::filesystem::path p(path);
    std::error_code ec;
    return p.is_absolute() && std::filesystem::is_regular_file(p, ec);
}

void restore_queue(AudioEngine &engine, const db::StationStore &store) {
    std::vector<records::QueueRow> rows = store.load_queue();
    if (rows.empty())
        return;
    std::vector<records::QueueSlot> slots;
    for (const auto &row : rows) {
        if (!stored_file_exists(row.path)) {
            log::warn(kRestoreLog, "[restore] Queue entry missing: {}", row.path);
            continue;
        }
        slots.push_back(records::QueueSlot{row.slot_id, records::entry_from_queue_row(row),
                                           records::queue_row_is_urgent(row)
                                               ? records::QueuePriority::Urgent
                                               : records::QueuePriority::Normal});
    }
    std::size_t kept = slots.size();
    engine.queue->replace_all(std::move(slots));
    log::info(kRestoreLog, "[restore] Loaded {} queue entries from DB", kept);
}

void restore_profile(AudioEngine &engine, const db::StationStore &store) {
    auto text = store.read_setting(db::keys::kBroadcastConfig);
    if (!text || !*text)
        return;
    auto cfg = records::parse_json_broadcast_cfg(**text);
    if (!cfg)
        return;
    engine.broadcast->restore_config(std::move(*cfg));
    log::info(kRestoreLog, "[restore] Broadcast config loaded from DB");
}

void restore_session(AudioEngine &engine, const db::StationStore &store) {
    auto text = store.load_session();
    if (!text || !*text)
        return;
    auto session = records::SessionState::visit_json_map(**text);
    if (!session)
        return;
    engine.mixer->edit([&](GainSettings &g) {
        g.master_gain = session->master_gain;
        g.deck_a_gain = session->deck_a.gain;
        g.deck_b_gain = session->deck_b.gain;
        g.crossfader = session->crossfader_pos;
        g.crossfader_curve = session->crossfader_curve;
    });
    const std::pair<const char *, const records::DeckSessionState *> decks[] = {
        {"A", &session->deck_a}, {"B", &session->deck_b}};
    for (auto [label, deck] : decks) {
        if (!deck->track_path || !stored_file_exists(*deck->track_path))
            continue;
        engine.decks->load_track(label, *deck->track_path, false, deck->position_secs);
        log::info(kRestoreLog, "[restore] Deck {}: {} @ {:.1f}s", label, *deck->track_path,
                  deck->position_secs);
    }
}

void restore_recording_settings(AudioEngine &engine, const db::StationStore &store) {
    auto text = store.read_setting(db::keys::kAppSettings);
    std::optional<records::AppSettings> settings;
    if (text && *text)
        if (auto parsed = records::parse_json_app_settings(**text))
            settings = std::move(*parsed);
    // Before a new compliance segment opens, so only the last run's files are repaired.
    repair_recording_folders(settings.value_or(records::AppSettings{}));
    if (!settings)
        return;
    // May wait on a full recorder channel; the recorder takes no engine lock.
    (void)apply_recording_settings(engine, *settings);
}

// The default bank is seeded from the shipped sounds; a studio without them still restores
// the stored pads (those of the default bank fail to load and are listed so).
void restore_cart_wall(AudioEngine &engine, const db::StationStore &store) {
    auto db = store.database();
    if (!db)
        return;
    auto sounds = platform::resolve_sounds_dir();
    if (!sounds)
        log::warn(kRestoreLog, "[restore] {}", sounds.error().text());
    engine.soundboard->restore_from_db(*db, sounds ? *sounds : platform::build_sounds_dir());
}

// The stored mappings and ports; the ports are opened again, and nothing is saved.
void restore_midi(AudioEngine &engine, const db::StationStore &) {
    if (engine.midi)
        engine.midi->restore(engine.station_store);
}

// Learn runs report to the page once the restore is over; never without zorvi.db.
void give_midi_handle(AudioEngine &engine, std::shared_ptr<AppHandle> handle) {
    if (engine.midi)
        engine.midi->set_app_handle(std::move(handle));
}

// The stored state brought back once zorvi.db is open, in this order: the cart wall right after
// the library, the queue before the session, whose deck loads may announce, and the recording
// settings last.
using RestoreStep = void (*)(AudioEngine &, const db::StationStore &);
constexpr RestoreStep kRestoreSteps[] = {
    restore_cart_wall,         restore_midi,    restore_queue,
    restore_dsp_chains,        restore_profile, restore_session,
    restore_recording_settings};

// The live writes were answered (and a failure logged) when they were made; the close's own
// writes below store their values again.
bool flush_live_writes(AudioEngine &, const db::StationStore &store) {
    store.drain_writes();
    return true;
}

bool flush_queue(AudioEngine &engine, const db::StationStore &store) {
    return store
        .save_queue_from([&] { return records::collect_queue_rows(engine.queue->snapshot(), 0); })
        .has_value();
}

bool flush_profile(AudioEngine &engine, const db::StationStore &store) {
    return store
        .write_setting(db::keys::kBroadcastConfig, engine.broadcast->config().to_json_text())
        .has_value();
}

bool flush_session(AudioEngine &engine, const db::StationStore &store) {
    return store.store_session(session_snapshot(engine).to_json_text()).has_value();
}

// The close-time writes, in this order: live writes first, so the values after them are the
// last ones stored. Each answers false when its write failed (the store logged it).
using FlushStep = bool (*)(AudioEngine &, const db::StationStore &);
constexpr FlushStep kFlushSteps[] = {flush_live_writes, flush_queue, flush_dsp_chains,
                                     flush_profile, flush_session};

// Every step runs, whatever failed before it.
bool write_close_state(AudioEngine &engine, const db::StationStore &store) {
    bool stored = true;
    for (FlushStep step : kFlushSteps)
        stored = step(engine, store) && stored;
    return stored;
}

void log_all_flushed() {
    log::info(kRestoreLog, "[flush] All state flushed to DB");
}

} // namespace

void adopt_station_db(AudioEngine &engine, db::StationDb db) {
    engine.station_store->attach(std::move(db));
}

void restore_at_startup(AudioEngine &engine, std::shared_ptr<AppHandle> handle,
                        const std::optional<std::filesystem::path> &data_dir_flag) {
    attach_app_handle(engine, handle);
    auto data_dir = platform::resolve_app_data_dir(data_dir_flag);
    // Without a data folder nothing is stored or restored.
    if (!data_dir) {
        give_midi_handle(engine, std::move(handle));
        return;
    }
    std::filesystem::path zorvi_dir = *data_dir / "zorvi";
    {
        std::lock_guard lock(engine.app_data_dir.mutex);
        engine.app_data_dir.path = data_dir->string();
    }
    // Without zorvi.db the studio still plays: the steps that need it are skipped, the music
    // library and the recorder come up all the same.
    auto opened = db::StationDb::open(zorvi_dir);
    if (opened) {
        adopt_station_db(engine, *opened);
        engine.playlists->attach(PlaylistStore::load_from_db(*opened));
        if (engine.schedule)
            engine.schedule->load_from_db(*opened);
    } else {
        log::error(kRestoreLog, "[engine] Failed to open zorvi.db: {}", opened.error().message);
        log::error(db::kLogTarget,
                   "[restore] Skipped without zorvi.db: playlists, queue, broadcast config, "
                   "session, recording settings (defaults used)");
    }
    engine.library->open(zorvi_dir.string());
    // Script-mode smart playlists and the repeat windows read scripts and plays through the
    // station store adopted above.
    if (opened)
        engine.smart_playlists->attach(SmartPlaylistStore::load_from_db(*opened));
    const db::StationStore &store = *engine.station_store;
    if (!opened) {
        repair_recording_folders(records::AppSettings{});
        (void)apply_recording_settings(engine, records::AppSettings{});
        return;
    }
    for (RestoreStep step : kRestoreSteps)
        step(engine, store);
    give_midi_handle(engine, std::move(handle));
}

records::SessionState session_snapshot(AudioEngine &engine) {
    records::SessionState s;
    const GainSettings gains = engine.mixer->gains();
    s.master_gain = gains.master_gain;
    s.crossfader_pos = gains.crossfader;
    s.crossfader_curve = gains.crossfader_curve;
    const std::tuple<size_t, records::DeckSessionState *, float> decks[] = {
        {Decks::kA, &s.deck_a, gains.deck_a_gain}, {Decks::kB, &s.deck_b, gains.deck_b_gain}};
    for (auto [index, out, gain] : decks) {
        const DeckTrackMeta meta = engine.decks->track_meta(index);
        std::uint64_t frames = engine.decks->at(index)->position.load();
        out->gain = gain;
        if (!meta.path.empty())
            out->track_path = meta.path;
        out->position_secs =
            meta.sample_rate ? static_cast<double>(frames) / meta.sample_rate : 0.0;
    }
    return s;
}

bool flush_state_to_db(AudioEngine &engine) {
    const db::StationStore &store = *engine.station_store;
    if (!store.is_open())
        return true;
    const bool stored = write_close_state(engine, store);
    if (stored)
        log_all_flushed();
    return stored;
}

bool close_at_exit(AudioEngine &engine) {
    const db::StationStore &store = *engine.station_store;
    const bool open = store.is_open();
    bool stored = !open || write_close_state(engine, store);
    // The broadcast and the recordings are finished side by side, never holding the close for
    // more than 3 s in all.
    constexpr auto kCloseBound = std::chrono::seconds(3);
    const auto deadline = std::chrono::steady_clock::now() + kCloseBound;
    std::thread recordings;
    if (engine.recorder) {
        auto started = platform::try_spawn_named("zorvi-rec-close", [&engine, deadline] {
            (void)engine.recorder->finish_recordings(deadline);
        });
        if (started)
            recordings = std::move(*started);
        else
            (void)engine.recorder->finish_recordings(deadline);
    }
    engine.broadcast->stop_within(kCloseBound);
    if (engine.webhook)
        engine.webhook->stop(deadline);
    if (recordings.joinable())
        recordings.join();
    stored = checkpoint_databases(engine) && stored;
    // Only a close that lost nothing says so.
    if (open && stored)
        log_all_flushed();
    return stored;
}

bool checkpoint_databases(AudioEngine &engine) {
    // A copy of zorvi.db or library.db alone is then the whole station; the handles stay open
    // for whatever still runs until the process ends.
    engine.station_store->drain_writes();
    bool done_all = true;
    if (auto done = engine.station_store->checkpoint(); !done) {
        log::error(kRestoreLog, "[flush] zorvi.db checkpoint: {}", done.error().text());
        done_all = false;
    }
    if (auto done = engine.library->checkpoint(); !done) {
        log::error(kRestoreLog, "[flush] library.db checkpoint: {}", done.error().text());
        done_all = false;
    }
    return done_all;
}

void persist_session_text(AudioEngine &engine) {
    {
        std::lock_guard lock(engine.app_data_dir.mutex);
        if (!engine.app_data_dir.path)
            return;
    }
    if (!engine.station_store->is_open())
        return;
    (void)engine.station_store->submit_session(session_snapshot(engine).to_json_text());
}

} // namespace zorvi::studio
