#include "audio/broadcast_pipeline/broadcast.hpp"

#include "audio/broadcast_pipeline/output_factory.hpp"
#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "platform/ids.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"
#include "records/app_settings.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <future>
#include <thread>

namespace zorvi::audio {

namespace {

constexpr std::string_view kBroadcastLog = "app_lib::audio::engine";
constexpr std::string_view kNoDatabase = "Database is not ready or failed to open";

bool is_encoded_kind(std::string_view kind) {
    const OutputKind *row = output_registry().find(kind);
    return row && row->encoded;
}

// The output's codec and bit rate, when set, replace the encoder's.
void lend_codec(records::BroadcastEncoderCfg &encoder, const records::BroadcastOutputCfg &o) {
    if (o.codec && !o.codec->empty())
        encoder.encoder_type = *o.codec;
    if (o.codec_bitrate_kbps && *o.codec_bitrate_kbps != 0)
        encoder.bitrate_kbps = *o.codec_bitrate_kbps;
}

} // namespace

void run_broadcast_worker(const std::function<void()> &body) {
    try {
        body();
    } catch (const std::exception &e) {
        log::error(kBroadcastLog, "[broadcast] worker thread panicked: {}", e.what());
    } catch (...) {
        log::error(kBroadcastLog, "[broadcast] worker thread panicked: {}", "unknown exception");
    }
}

records::BroadcastCfg default_broadcast_cfg() {
    records::BroadcastCfg cfg;
    cfg.encoder.encoder_type = "mp3";
    cfg.encoder.bitrate_kbps = 128;
    cfg.encoder.quality = 3;
    cfg.encoder.bits_per_sample = 16;
    cfg.encoder.bit_depth = 16;
    return cfg;
}

records::BroadcastCfg apply_encoder_override(records::BroadcastCfg cfg) {
    for (const auto &o : cfg.outputs) {
        if (!o.enabled || !is_encoded_kind(o.output_type))
            continue;
        lend_codec(cfg.encoder, o);
        break;
    }
    return cfg;
}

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

Broadcast::Broadcast(BroadcastParts parts)
    : parts_(std::move(parts)), config_(default_broadcast_cfg()) {}

Broadcast::~Broadcast() {
    // A broadcast still on air (an engine dropped without a stop) ends with its threads joined.
    stop();
}

// ---- Live profile ----

void Broadcast::configure(records::BroadcastCfg cfg) {
    std::string text;
    {
        std::lock_guard lock(config_mutex_);
        config_ = std::move(cfg);
        text = config_.to_json_text();
    }
    // The profile is used all the same; without a database the store logs its one error line.
    (void)parts_.store->submit_setting(db::keys::kBroadcastConfig, std::move(text));
}

void Broadcast::restore_config(records::BroadcastCfg cfg) {
    std::lock_guard lock(config_mutex_);
    config_ = std::move(cfg);
}

records::BroadcastCfg Broadcast::config() const {
    std::lock_guard lock(config_mutex_);
    return config_;
}

// ---- Start and stop ----

uint32_t Broadcast::engine_rate() const {
    const uint32_t rate = parts_.sample_rate ? parts_.sample_rate->load() : 0;
    return rate == 0 ? 48000 : rate;
}

Result<void> Broadcast::start(records::BroadcastCfg cfg) {
    if (tap_->on_air())
        return fail("Broadcast already running");
    auto built = validate_broadcast_cfg(
        cfg, FactoryContext{engine_rate(), std::nullopt, parts_.store.get(), parts_.host});
    if (!built)
        return std::unexpected(built.error());
    std::shared_ptr<BroadcastPipeline> pipeline = std::move(*built);
    if (auto started = pipeline->start(); !started)
        return std::unexpected(started.error());

    {
        std::lock_guard lock(slot_->mutex);
        slot_->pipeline = pipeline;
        slot_->encoder_type = cfg.encoder.encoder_type;
        slot_->bitrate_kbps = cfg.encoder.bitrate_kbps;
    }
    auto [sender, receiver] = tap_channel(kBroadcastTapCapacity);
    tap_->set_sender(std::move(sender));
    auto rx = std::make_shared<TapReceiver>(std::move(receiver));
    auto run = std::make_shared<EncoderRun>();
    auto thread = platform::try_spawn_named("zorvi-broadcast-encoder", [rx, pipeline, run] {
        run_broadcast_worker([&] { broadcast_encoder_loop(std::move(*rx), pipeline); });
        // The tap has closed: this thread stops what it fed, within the stop's budget.
        std::optional<std::chrono::steady_clock::time_point> deadline;
        {
            std::lock_guard lock(run->mutex);
            deadline = run->deadline;
        }
        run_broadcast_worker([&] { pipeline->stop(deadline); });
        {
            std::lock_guard lock(run->mutex);
            run->done = true;
        }
        run->ended.notify_all();
    });
    if (!thread) {
        tap_->set_sender(TapSender());
        {
            std::lock_guard lock(slot_->mutex);
            slot_->pipeline.reset();
        }
        pipeline->stop();
        return fail(fmt::format("failed to start broadcast worker: {}", thread.error().text()));
    }
    {
        std::lock_guard lock(thread_mutex_);
        encoder_thread_ = std::move(*thread);
        encoder_run_ = std::move(run);
    }
    // Only now: the flag never announces a pipeline that lacks its thread.
    tap_->set_on_air();

    send_first_metadata();

    const auto enabled = std::count_if(cfg.outputs.begin(), cfg.outputs.end(),
                                       [](const auto &o) { return o.enabled; });
    log::info(kBroadcastLog, "[broadcast] Pipeline started — encoder={}, outputs={}",
              cfg.encoder.encoder_type, enabled);
    if (sleep_prevention_wanted())
        acquire_sleep_guard();
    return {};
}

Result<void> Broadcast::start_with_stored_config() {
    return start(apply_encoder_override(config()));
}

std::shared_ptr<BroadcastPipeline> Broadcast::running_pipeline() const {
    std::lock_guard lock(slot_->mutex);
    return slot_->pipeline;
}

void Broadcast::stop() {
    stop_until(std::chrono::steady_clock::now() + PipelineOptions{}.stop_wait);
}

void Broadcast::stop_until(std::chrono::steady_clock::time_point deadline) {
    if (!tap_->take_off_air())
        return;
    // Gone from the slot first: status and titles no longer reach the pipeline being stopped.
    {
        std::lock_guard lock(slot_->mutex);
        slot_->pipeline.reset();
    }
    std::thread thread;
    std::shared_ptr<EncoderRun> run;
    {
        std::lock_guard lock(thread_mutex_);
        thread = std::move(encoder_thread_);
        run = std::move(encoder_run_);
    }
    if (run) {
        std::lock_guard lock(run->mutex);
        run->deadline = deadline;
    }
    // The channel then has no sender, which ends the encoder loop once it has drained; the
    // encoder thread then stops the pipeline.
    tap_->set_sender(TapSender());
    bool done = true;
    if (run) {
        // Room past the outputs' budget for the encoder thread to report their end.
        constexpr std::chrono::milliseconds kReportRoom{300};
        std::unique_lock lock(run->mutex);
        done = run->ended.wait_until(lock, deadline + kReportRoom, [&] { return run->done; });
    }
    if (done) {
        if (thread.joinable())
            thread.join();
    } else {
        // Its encoder or an output is stuck in a call: the thread owns shares of all it touches
        // and finishes the stop on its own.
        log::warn(kBroadcastLog,
                  "[broadcast] encoder thread still stopping its outputs; left to end on its own");
        platform::let_go(thread, platform::Unjoined::BoundedStop);
    }
    release_sleep_guard();
    log::info(kBroadcastLog, "[broadcast] Pipeline stopped");
}

bool Broadcast::stop_within(std::chrono::milliseconds limit) {
    if (!on_air())
        return true;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    // Past the limit the stop goes on alone: it holds this service and reports what it finds.
    auto started = platform::try_spawn_detached(
        "zorvi-broadcast-stop", platform::Unjoined::BoundedStop, [self = shared_from_this(), done] {
            self->stop();
            done->set_value();
        });
    if (!started) {
        stop();
        return true;
    }
    return finished.wait_for(limit) == std::future_status::ready;
}

Result<void> Broadcast::start_output(std::string_view id) {
    records::BroadcastCfg copy = config();
    const auto not_found = [&] {
        return fail(fmt::format("Output '{}' not found in broadcast configuration", id));
    };
    if (!on_air()) {
        // Idle: the whole broadcast with only this output, which lends its codec (last match).
        bool matched = false;
        for (auto &o : copy.outputs) {
            o.enabled = o.id == id;
            if (!o.enabled)
                continue;
            matched = true;
            lend_codec(copy.encoder, o);
        }
        if (!matched)
            return not_found();
        return start(std::move(copy));
    }

    auto it = std::find_if(copy.outputs.begin(), copy.outputs.end(),
                           [&](const auto &o) { return o.id == id; });
    if (it == copy.outputs.end())
        return not_found();
    std::shared_ptr<BroadcastPipeline> running;
    std::string encoder_type;
    uint32_t bitrate_kbps = 0;
    {
        std::lock_guard lock(slot_->mutex);
        running = slot_->pipeline;
        encoder_type = slot_->encoder_type;
        bitrate_kbps = slot_->bitrate_kbps;
    }
    if (!running)
        return fail("Broadcast pipeline is not running");
    // No lock from here: the output is opened (a file, a device) while status and titles go on.
    BroadcastPipeline &pipeline = *running;
    const auto statuses = pipeline.statuses();
    const bool present =
        std::any_of(statuses.begin(), statuses.end(), [&](const auto &s) { return s.id == id; });
    if (present) {
        if (pipeline.is_output_active(id)) {
            log::info(kBroadcastLog, "[broadcast] Output '{}' is already running", id);
            return {};
        }
        log::info(kBroadcastLog,
                  "[broadcast] Output '{}' was in stopped/failed state — replacing with fresh "
                  "worker",
                  id);
        pipeline.remove_output(id);
    }
    // The stored profile's encoder may differ from the running one (a codec override): the
    // new output's defaults follow the packets it will carry, and an output whose own codec
    // is another one is listed failed instead of relabelled.
    copy.encoder.encoder_type = encoder_type;
    copy.encoder.bitrate_kbps = bitrate_kbps;
    auto built =
        build_output(pipeline, *it, copy,
                     FactoryContext{engine_rate(), encoder_type, parts_.store.get(), parts_.host});
    if (!built)
        return std::unexpected(built.error());
    if (built->refusal)
        return fail(*built->refusal);
    log::info(kBroadcastLog, "[broadcast] Dynamically started output '{}' ({}) on running pipeline",
              it->label, it->id);
    if (auto deck = dominant_deck_meta())
        pipeline.update_metadata(deck->title, deck->artist);
    return {};
}

void Broadcast::stop_output(std::string_view id) {
    if (!on_air())
        return;
    // One budget for the removal and, when it was the last output, the whole stop.
    const auto deadline = std::chrono::steady_clock::now() + PipelineOptions{}.stop_wait;
    auto pipeline = running_pipeline();
    size_t left = 0;
    if (pipeline) {
        pipeline->remove_output(id, deadline);
        left = pipeline->statuses().size();
    }
    if (pipeline && left == 0) {
        stop_until(deadline);
        log::info(kBroadcastLog, "[broadcast] All outputs stopped — stopped broadcast pipeline");
        return;
    }
    log::info(kBroadcastLog, "[broadcast] Dynamically stopped output '{}' on running pipeline", id);
}

EngineBroadcastStatus Broadcast::status() const {
    EngineBroadcastStatus status;
    // Read from the outputs' own status cells: never waits for a block or an output's call.
    const auto pipeline = running_pipeline();
    if (pipeline)
        status.outputs = pipeline->statuses();
    std::lock_guard config_lock(config_mutex_);
    const records::BroadcastCfg &cfg = config_;
    if (pipeline) {
        for (const auto &s : collect_output_statuses(cfg)) {
            const bool listed = std::any_of(status.outputs.begin(), status.outputs.end(),
                                            [&](const auto &o) { return o.id == s.id; });
            if (!listed)
                status.outputs.push_back(s);
        }
    } else {
        status.outputs = collect_output_statuses(cfg);
    }
    status.running = on_air();
    status.encoder_type = cfg.encoder.encoder_type;
    status.output_count = cfg.outputs.size();
    status.enabled_output_count = static_cast<std::uint64_t>(
        std::count_if(status.outputs.begin(), status.outputs.end(),
                      [](const auto &o) { return records::output_state_is_active(o.state); }));
    return status;
}

// ---- Deck metadata ----

void Broadcast::update_metadata(std::string_view title, std::string_view artist) {
    // Only the outputs' title cells are written; each worker sends its title when it can.
    if (auto pipeline = running_pipeline())
        pipeline->update_metadata(title, artist);
}

std::optional<DeckAnnouncement> Broadcast::dominant_deck_meta() const {
    return parts_.dominant_deck ? parts_.dominant_deck() : std::nullopt;
}

void Broadcast::send_first_metadata() {
    auto deck = dominant_deck_meta();
    if (!deck || deck->path.empty())
        return;
    update_metadata(deck->title, deck->artist);
}

// ---- Sleep guard ----

void Broadcast::follow_sleep_setting(bool prevent) {
    if (!on_air())
        return;
    if (prevent)
        acquire_sleep_guard();
    else
        release_sleep_guard();
}

void Broadcast::acquire_sleep_guard() {
    std::lock_guard lock(guard_mutex_);
    if (sleep_guard_.held())
        return;
    auto guard = platform::SleepGuard::acquire("zorvi", "Live audio broadcast in progress");
    if (!guard) {
        // Each settings save on air tries again; the failure is worth one line until the
        // guard is taken or no longer wanted.
        if (!guard_failing_)
            log::warn(kBroadcastLog, "[power] Failed to acquire system sleep prevention: {}",
                      guard.error().text());
        guard_failing_ = true;
        return;
    }
    guard_failing_ = false;
    sleep_guard_ = std::move(*guard);
    log::info(kBroadcastLog, "[power] Acquired system sleep prevention guard (cross-platform)");
}

void Broadcast::release_sleep_guard() {
    platform::SleepGuard held;
    {
        std::lock_guard lock(guard_mutex_);
        held = std::move(sleep_guard_);
        guard_failing_ = false;
    }
    if (held.held()) {
        held.release();
        log::info(kBroadcastLog, "[power] Released system sleep prevention guard");
    }
}

// ---- Station store: settings and stored profiles ----

void Broadcast::store_config_text(std::string text) {
    if (parts_.store->is_open())
        (void)parts_.store->submit_setting(db::keys::kBroadcastConfig, std::move(text));
}

// Whether to hold the sleep guard on air: true unless "app_settings" says otherwise.
bool Broadcast::sleep_prevention_wanted() {
    if (!parts_.store->is_open())
        return true;
    auto text = parts_.store->read_setting(db::keys::kAppSettings);
    if (!text) {
        log::error(kBroadcastLog, "[engine] failed to read app settings: {}", text.error().text());
        return true;
    }
    if (!*text)
        return true;
    auto settings = records::parse_json_app_settings(**text);
    return settings ? settings->prevent_sleep_during_broadcast : true;
}

Result<std::string> Broadcast::save_profile(std::string_view name) {
    if (!parts_.store->is_open())
        return fail(std::string(kNoDatabase));
    auto id = parts_.store->save_profile(name, config().to_json_text());
    if (!id)
        log::error(kBroadcastLog, "[engine] save_broadcast_profile: {}", id.error().text());
    return id;
}

Result<void> Broadcast::load_profile(std::string_view id) {
    if (!parts_.store->is_open())
        return fail(std::string(kNoDatabase));
    auto row = parts_.store->load_profile(id);
    if (!row)
        return std::unexpected(row.error());
    if (!*row)
        return fail(fmt::format("Broadcast profile '{}' not found", id));
    auto cfg = records::parse_json_broadcast_cfg((*row)->config_json);
    if (!cfg) {
        log::warn(kBroadcastLog, "[engine] load_broadcast_profile: failed to parse config JSON");
        return fail("failed to parse config JSON");
    }
    restore_config(std::move(*cfg));
    (void)parts_.store->activate_profile(id);
    return {};
}

Result<std::vector<records::BroadcastConfigRow>> Broadcast::list_profiles() {
    if (!parts_.store->is_open())
        return fail(std::string(kNoDatabase));
    return parts_.store->list_profiles();
}

Result<bool> Broadcast::delete_profile(std::string_view id) {
    if (!parts_.store->is_open())
        return fail(std::string(kNoDatabase));
    return parts_.store->delete_profile(id);
}

} // namespace zorvi::audio
