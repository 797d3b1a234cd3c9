/*
 * Starts, changes and stops the broadcast, and keeps its profile. A start turns the configuration
 * into a running pipeline, places it in a shared slot, and connects a tap channel whose receiver
 * feeds the encoder thread; a stop closes the channel, joins that thread and only then stops the
 * pipeline. While broadcast_running is set, single outputs are added to or removed from the
 * pipeline under the slot's lock. The live profile sits in its own locked slot and is saved as a
 * setting or as named rows in the station database.
 */
#include "audio/engine/broadcast_control.hpp"

#include "audio/broadcast_pipeline/output_factory.hpp"
#include "audio/engine/reporter.hpp"
#include "audio/engine/station_db_slot.hpp"
#include "db/settings_keys.hpp"
#include "platform/ids.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "records/app_settings.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <future>
#include <thread>

namespace zorvi::audio {

namespace {

constexpr std::string_view kTarget = "app_lib::audio::engine";

// A kind the registry does not know counts as not encoded.
bool is_encoded_kind(std::string_view kind) {
    const OutputKind *row = output_registry().find(kind);
    return row && row->encoded;
}

// The live profile; a fresh engine starts with the default one.
std::shared_ptr<BroadcastProfileSlot> profile_slot_locked(AudioEngine &engine) {
    // The caller must hold the broadcast_profile mutex, both for this first-use creation and for
    // as long as it uses the returned slot's cfg.
    auto &slot = *engine.broadcast_profile;
    if (!slot.value)
        slot.value =
            std::make_shared<BroadcastProfileSlot>(BroadcastProfileSlot{default_broadcast_cfg()});
    return slot.value;
}

// The engine's mutex guards only the creation and reading of this pointer; the pipeline inside has
// the slot's own mutex. Later calls return the same slot, so the encoder thread and the control
// functions share one lock.
std::shared_ptr<BroadcastPipelineSlot> pipeline_slot(AudioEngine &engine) {
    std::lock_guard lock(engine.pipeline->mutex);
    if (!engine.pipeline->value)
        engine.pipeline->value = std::make_shared<BroadcastPipelineSlot>();
    return engine.pipeline->value;
}

// Returns the database handle by value and lets the lock go. Callers lock the same mutex again for
// their queries, so call this before taking it: a std::mutex cannot be locked twice by one thread.
std::optional<db::StationDb> station_db(AudioEngine &engine) {
    std::lock_guard lock(engine.station_db->mutex);
    if (!engine.station_db->value)
        return std::nullopt;
    return engine.station_db->value->db;
}

uint32_t engine_rate(AudioEngine &engine) {
    const uint32_t rate = engine.sample_rate ? engine.sample_rate->load() : 0;
    // 48000 stands in until the engine has a rate.
    return rate == 0 ? 48000 : rate;
}

// Looks up the deck before taking the slot's lock, and does nothing when no deck is on air or the
// pipeline has already been taken away.
void send_first_metadata(AudioEngine &engine, PipelineSlot &slot, bool skip_without_path) {
    auto deck = dominant_deck_meta(engine);
    if (!deck)
        return;
    if (skip_without_path && deck->path.empty())
        return;
    std::lock_guard lock(slot.mutex);
    if (slot.pipeline)
        slot.pipeline->update_metadata(deck->title, deck->artist);
}

} // namespace

records::BroadcastCfg default_broadcast_cfg() {
    records::BroadcastCfg cfg;
    cfg.encoder.encoder_type = "mp3";
    cfg.encoder.bitrate_kbps = 128;
    cfg.encoder.quality = 3;
    cfg.encoder.bits_per_sample = 16;
    cfg.encoder.bit_depth = 16;
    return cfg;
}

// Lists every output of the profile as Stopped, whether enabled or not; get_broadcast_status uses
// the entries to fill in what a pipeline does not report.
std::vector<records::OutputStatus> collect_output_statuses(const records::BroadcastCfg &cfg) {
    std::vector<records::OutputStatus> out;
    out.reserve(cfg.outputs.size());
    for (const auto &o : cfg.outputs) {
        records::OutputStatus s;
        s.id = o.id;
        s.label = o.label;
        s.output_type = o.output_type;
        s.state = records::OutputState::Stopped;
        out.push_back(std::move(s));
    }
    return out;
}

// The first enabled output of an encoded kind decides, and the search ends there even if it sets
// nothing. An empty codec or a bitrate of 0 keeps the profile's value: over mp3 at 128, an output
// with codec "opus" and bitrate 0 gives opus at 128.
records::BroadcastCfg apply_encoder_override(records::BroadcastCfg cfg) {
    for (const auto &o : cfg.outputs) {
        if (!o.enabled || !is_encoded_kind(o.output_type))
            continue;
        if (o.codec && !o.codec->empty())
            cfg.encoder.encoder_type = *o.codec;
        if (o.codec_bitrate_kbps && *o.codec_bitrate_kbps != 0)
            cfg.encoder.bitrate_kbps = *o.codec_bitrate_kbps;
        break;
    }
    return cfg;
}

void configure_broadcast(AudioEngine &engine, records::BroadcastCfg cfg) {
    std::string text;
    {
        std::lock_guard lock(engine.broadcast_profile->mutex);
        auto slot = profile_slot_locked(engine);
        slot->cfg = std::move(cfg);
        // Serialised under the lock, so the saved text is exactly the profile just installed, even
        // if another call replaces it at once.
        text = slot->cfg.to_json_text();
    }
    std::shared_ptr<db::SettingsWriter> writer;
    std::optional<db::StationDb> db;
    {
        // The profile's lock is already released here, so the two locks are never held together.
        // Without a database the new profile lives in memory only.
        std::lock_guard lock(engine.station_db->mutex);
        if (!engine.station_db->value)
            return;
        writer = engine.station_db->value->writer;
        db = engine.station_db->value->db;
    }
    if (writer) {
        writer->submit(db::keys::kBroadcastConfig, std::move(text));
        return;
    }
    // No settings writer: one short-lived thread; the database layer logs a failed write.
    std::thread([db = std::move(*db), text = std::move(text)] {
        (void)db.setting_set(db::keys::kBroadcastConfig, text);
    }).detach();
}

records::BroadcastCfg get_broadcast_config(AudioEngine &engine) {
    std::lock_guard lock(engine.broadcast_profile->mutex);
    return profile_slot_locked(engine)->cfg;
}

std::optional<DeckAnnouncement> dominant_deck_meta(AudioEngine &engine) {
    const float position = engine.mixer->crossfader();
    const auto on_air = dominant_deck(engine.decks->a()->playing.load(),
                                      engine.decks->b()->playing.load(), position);
    // Neither deck counts as on air, so there is nothing to announce.
    if (!on_air)
        return std::nullopt;
    const DeckTrackMeta meta = engine.decks->track_meta(size_t(*on_air));
    DeckAnnouncement out;
    out.title = now_playing_title(meta.title, meta.path);
    out.artist = meta.artist;
    out.path = meta.path;
    return out;
}

Result<void> start_broadcast(AudioEngine &engine, records::BroadcastCfg cfg) {
    if (engine.broadcast_running->load())
        return fail("Broadcast already running");
    auto built = validate_broadcast_cfg(cfg, engine_rate(engine));
    if (!built)
        return std::unexpected(built.error());
    std::unique_ptr<BroadcastPipeline> pipeline = std::move(*built);
    // Nothing in the engine has changed up to this point, so a refused configuration or a failed
    // start leaves its slots as they were.
    if (auto started = pipeline->start(); !started)
        return std::unexpected(started.error());

    auto slot = pipeline_slot(engine);
    {
        std::lock_guard lock(slot->mutex);
        slot->pipeline = std::move(pipeline);
        slot->encoder_type = cfg.encoder.encoder_type;
    }
    auto [sender, receiver] = tap_channel(kBroadcastTapCapacity);
    {
        std::lock_guard lock(engine.tap_sender->mutex);
        engine.tap_sender->sender = std::move(sender);
    }
    std::thread thread;
    try {
        // The thread shares ownership of the receiver and the slot, so both outlive this
        // function's locals for as long as the loop runs.
        auto rx = std::make_shared<TapReceiver>(std::move(receiver));
        std::shared_ptr<PipelineSlot> shared = slot;
        thread = std::thread([rx, shared] {
            platform::set_current_thread_name("zorvi-broadcast-encoder");
            platform::run_guarded("zorvi-broadcast-encoder",
                                  [&] { broadcast_encoder_loop(std::move(*rx), shared); });
        });
    } catch (const std::system_error &e) {
        {
            // The thread could not be created, so the steps above are undone: first the sender, so
            // that no audio is queued for a missing reader, then the pipeline. broadcast_running
            // has not been set yet and needs no reset.
            std::lock_guard lock(engine.tap_sender->mutex);
            engine.tap_sender->sender.reset();
        }
        std::unique_ptr<BroadcastPipeline> dropped;
        {
            std::lock_guard lock(slot->mutex);
            dropped = std::move(slot->pipeline);
        }
        if (dropped)
            dropped->stop();
        return fail(fmt::format("failed to start broadcast worker: {}", e.what()));
    }
    {
        // Stored before broadcast_running is set: stop_broadcast acts on that flag and joins the
        // thread it finds here, so with the flag first it could find none and leave the encoder
        // running.
        std::lock_guard lock(engine.encoder_thread.mutex);
        engine.encoder_thread.thread = std::move(thread);
    }
    engine.broadcast_running->store(true);

    // A deck without a file path is not announced at start.
    send_first_metadata(engine, *slot, true);

    const auto enabled = std::count_if(cfg.outputs.begin(), cfg.outputs.end(),
                                       [](const auto &o) { return o.enabled; });
    log::info(kTarget, "[broadcast] Pipeline started — encoder={}, outputs={}",
              cfg.encoder.encoder_type, enabled);
    // Failing to get the guard is only logged; the broadcast goes on without it.
    if (sleep_prevention_wanted(engine))
        acquire_sleep_guard(engine);
    return {};
}

Result<void> start_broadcast_with_stored_config(AudioEngine &engine) {
    return start_broadcast(engine, apply_encoder_override(get_broadcast_config(engine)));
}

void stop_broadcast(AudioEngine &engine) {
    // The exchange lets exactly one of several simultaneous callers do the teardown. The others
    // return at once, possibly before it has finished.
    if (!engine.broadcast_running->exchange(false))
        return;
    {
        std::lock_guard lock(engine.tap_sender->mutex);
        // The sender must go before the join below: while it exists the encoder loop can still
        // expect audio, and the join could wait without end.
        engine.tap_sender->sender.reset();
    }
    {
        std::lock_guard lock(engine.encoder_thread.mutex);
        if (engine.encoder_thread.thread.joinable())
            engine.encoder_thread.thread.join();
    }
    auto slot = pipeline_slot(engine);
    std::unique_ptr<BroadcastPipeline> pipeline;
    {
        std::lock_guard lock(slot->mutex);
        // Taken out under the lock but stopped outside it, so a status request does not wait while
        // the outputs shut down. The encoder thread, which shares this slot, has already been
        // joined.
        pipeline = std::move(slot->pipeline);
    }
    if (pipeline) {
        pipeline->stop();
        pipeline.reset();
    }
    release_sleep_guard(engine);
    log::info(kTarget, "[broadcast] Pipeline stopped");
}

// Without a running broadcast this starts one with just the named output; otherwise it adds the
// output to the running pipeline. Either way it works on a copy, so the stored profile keeps its
// enabled flags.
Result<void> start_output(AudioEngine &engine, std::string_view id) {
    records::BroadcastCfg copy = get_broadcast_config(engine);
    const auto not_found = [&] {
        return fail(fmt::format("Output '{}' not found in broadcast configuration", id));
    };
    if (!engine.broadcast_running->load()) {
        bool matched = false;
        for (auto &o : copy.outputs) {
            // Overwrites the flag on every output: with a, b and c in the profile and id b, only b
            // stays enabled, even if a was enabled before.
            o.enabled = o.id == id;
            if (!o.enabled)
                continue;
            matched = true;
            if (o.codec && !o.codec->empty())
                copy.encoder.encoder_type = *o.codec;
            if (o.codec_bitrate_kbps && *o.codec_bitrate_kbps != 0)
                copy.encoder.bitrate_kbps = *o.codec_bitrate_kbps;
        }
        if (!matched)
            return not_found();
        return start_broadcast(engine, std::move(copy));
    }

    // Searched in the profile, not the pipeline, so an output configured after the broadcast began
    // can be started too.
    auto it = std::find_if(copy.outputs.begin(), copy.outputs.end(),
                           [&](const auto &o) { return o.id == id; });
    if (it == copy.outputs.end())
        return not_found();
    auto slot = pipeline_slot(engine);
    // Held to the end, so that checking, removing and rebuilding the output happen as one step for
    // everyone else who uses the slot.
    std::lock_guard lock(slot->mutex);
    if (!slot->pipeline)
        return fail("Broadcast pipeline is not running");
    BroadcastPipeline &pipeline = *slot->pipeline;
    const auto statuses = pipeline.statuses();
    const bool present =
        std::any_of(statuses.begin(), statuses.end(), [&](const auto &s) { return s.id == id; });
    if (present) {
        if (pipeline.is_output_active(id)) {
            log::info(kTarget, "[broadcast] Output '{}' is already running", id);
            return {};
        }
        log::info(kTarget,
                  "[broadcast] Output '{}' was in stopped/failed state — replacing with fresh "
                  "worker",
                  id);
        // The old entry is removed first, so the id is not listed twice once the new worker is
        // added.
        pipeline.remove_output(id);
    }
    // Passes the encoder type recorded when the broadcast started, because the profile in copy may
    // have been changed since then.
    if (auto built = build_output(pipeline, *it, copy, engine_rate(engine), slot->encoder_type);
        !built)
        return built;
    log::info(kTarget, "[broadcast] Dynamically started output '{}' ({}) on running pipeline",
              it->label, it->id);
    // send_first_metadata cannot be used here: it locks the slot's mutex, which this function
    // already holds.
    if (auto deck = dominant_deck_meta(engine))
        pipeline.update_metadata(deck->title, deck->artist);
    return {};
}

void stop_output(AudioEngine &engine, std::string_view id) {
    if (!engine.broadcast_running->load())
        return;
    auto slot = pipeline_slot(engine);
    bool have_pipeline = false;
    size_t left = 0;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->pipeline) {
            have_pipeline = true;
            slot->pipeline->remove_output(id);
            left = slot->pipeline->statuses().size();
        }
    }
    // Decided after the slot's lock is released, because stop_broadcast takes that same mutex. The
    // count was read under the lock, right after the removal.
    if (have_pipeline && left == 0) {
        stop_broadcast(engine);
        log::info(kTarget, "[broadcast] All outputs stopped — stopped broadcast pipeline");
        return;
    }
    log::info(kTarget, "[broadcast] Dynamically stopped output '{}' on running pipeline", id);
}

EngineBroadcastStatus get_broadcast_status(AudioEngine &engine) {
    EngineBroadcastStatus status;
    auto slot = pipeline_slot(engine);
    // Lock order is profile, then slot. Code that holds the slot's lock must not ask for the
    // profile, or two threads could wait for each other. The profile's lock stays held to the end
    // because cfg refers into its slot.
    std::lock_guard profile_lock(engine.broadcast_profile->mutex);
    const records::BroadcastCfg &cfg = profile_slot_locked(engine)->cfg;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->pipeline) {
            status.outputs = slot->pipeline->statuses();
            // Live states come first, then the profile's outputs that the pipeline does not list.
            // If it reports a and b and the profile has a, b and c, then c is added as Stopped.
            for (const auto &s : collect_output_statuses(cfg)) {
                const bool listed = std::any_of(status.outputs.begin(), status.outputs.end(),
                                                [&](const auto &o) { return o.id == s.id; });
                if (!listed)
                    status.outputs.push_back(s);
            }
        } else {
            status.outputs = collect_output_statuses(cfg);
        }
    }
    status.running = engine.broadcast_running->load();
    status.encoder_type = cfg.encoder.encoder_type;
    status.output_count = cfg.outputs.size();
    // Counts outputs by their reported state, not by the enabled flag in the profile.
    status.enabled_output_count = static_cast<std::uint64_t>(
        std::count_if(status.outputs.begin(), status.outputs.end(),
                      [](const auto &o) { return records::output_state_is_active(o.state); }));
    return status;
}

// Returns false when the limit passes, but the stop carries on in its detached thread. That thread
// shares ownership of the engine and the promise, so both stay valid after the caller has given
// up.
bool stop_broadcast_within(const std::shared_ptr<AudioEngine> &engine,
                           std::chrono::milliseconds limit) {
    if (!engine->broadcast_running->load())
        return true;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    std::thread([engine, done] {
        stop_broadcast(*engine);
        done->set_value();
    }).detach();
    return finished.wait_for(limit) == std::future_status::ready;
}

// Returns the new row's id, or nothing if there is no database, no id could be made or the insert
// failed. The row is stored as not active; only load_broadcast_profile marks one active.
std::optional<std::string> save_broadcast_profile(AudioEngine &engine, std::string_view name) {
    const std::string text = get_broadcast_config(engine).to_json_text();
    auto db = station_db(engine);
    if (!db)
        return std::nullopt;
    auto id = platform::new_uuid_v4();
    if (!id) {
        log::error(kTarget, "[engine] save_broadcast_profile: {}", id.error().text());
        return std::nullopt;
    }
    records::BroadcastConfigRow row{*id, std::string(name), text, false};
    std::lock_guard lock(engine.station_db->mutex);
    if (auto stored = db->broadcast_config_insert(row); !stored) {
        log::error(kTarget, "[engine] save_broadcast_profile: {}", stored.error().text());
        return std::nullopt;
    }
    return *id;
}

bool load_broadcast_profile(AudioEngine &engine, std::string_view id) {
    auto db = station_db(engine);
    if (!db)
        return false;
    std::optional<records::BroadcastConfigRow> row;
    {
        std::lock_guard lock(engine.station_db->mutex);
        row = db->broadcast_config_get(id);
    }
    if (!row)
        return false;
    // Parsed before the live profile is touched, so a row with unreadable JSON leaves the current
    // one in place.
    auto cfg = records::parse_json_broadcast_cfg(row->config_json);
    if (!cfg) {
        log::warn(kTarget, "[engine] load_broadcast_profile: failed to parse config JSON");
        return false;
    }
    {
        std::lock_guard lock(engine.broadcast_profile->mutex);
        profile_slot_locked(engine)->cfg = std::move(*cfg);
    }
    // The result is ignored: the profile is already live, so the load counts as done even if the
    // row could not be marked active. A running pipeline is not rebuilt.
    std::lock_guard lock(engine.station_db->mutex);
    (void)db->broadcast_config_set_active(id);
    return true;
}

std::vector<records::BroadcastConfigRow> list_broadcast_profiles(AudioEngine &engine) {
    auto db = station_db(engine);
    if (!db)
        return {};
    std::lock_guard lock(engine.station_db->mutex);
    return db->broadcast_config_list();
}

bool delete_broadcast_profile(AudioEngine &engine, std::string_view id) {
    auto db = station_db(engine);
    if (!db)
        return false;
    std::lock_guard lock(engine.station_db->mutex);
    return db->broadcast_config_delete(id);
}

// Answers yes unless stored settings that can be read and parsed say no; a missing database, a
// failed read, an absent setting and bad JSON all keep the computer awake.
bool sleep_prevention_wanted(AudioEngine &engine) {
    auto db = station_db(engine);
    if (!db)
        return true;
    Result<std::optional<std::string>> text = [&] {
        std::lock_guard lock(engine.station_db->mutex);
        return db->setting_get(db::keys::kAppSettings);
    }();
    if (!text) {
        log::error(kTarget, "[engine] failed to read app settings: {}", text.error().text());
        return true;
    }
    if (!*text)
        return true;
    auto settings = records::parse_json_app_settings(**text);
    return settings ? settings->prevent_sleep_during_broadcast : true;
}

void acquire_sleep_guard(AudioEngine &engine) {
    std::lock_guard lock(engine.sleep_guard.mutex);
    // Check and acquisition happen under one lock, so two callers cannot both take a guard; one
    // already held is kept.
    if (engine.sleep_guard.value && engine.sleep_guard.value->guard.held())
        return;
    auto guard = platform::SleepGuard::acquire("zorvi", "Live audio broadcast in progress");
    if (!guard) {
        log::warn(kTarget, "[power] Failed to acquire system sleep prevention: {}",
                  guard.error().text());
        return;
    }
    engine.sleep_guard.value = std::make_shared<SleepGuardSlot>(SleepGuardSlot{std::move(*guard)});
    log::info(kTarget, "[power] Acquired system sleep prevention guard (cross-platform)");
}

void release_sleep_guard(AudioEngine &engine) {
    std::shared_ptr<SleepGuardSlot> held;
    {
        std::lock_guard lock(engine.sleep_guard.mutex);
        // Moving the pointer out empties the slot, so a second call finds nothing to release, and
        // the release itself runs without the lock.
        held = std::move(engine.sleep_guard.value);
    }
    if (held && held->guard.held()) {
        held->guard.release();
        log::info(kTarget, "[power] Released system sleep prevention guard");
    }
}

} // namespace zorvi::audio
