/*
 * Builds the studio's services in dependency order, opens the master output stream and takes it
 * all down again. `create` settles the audio host, constructs the engine and opens the default
 * device; a later device switch goes through the same `open_output_stream`, which gives the render
 * callback a state of shared handles and publishes the new rate only once the stream has started.
 * A background thread writes the log records queued by stream callbacks and frees snapshots the
 * render replaced. Teardown relies on its order: the decks' loader, the streams, the log thread,
 * then the recorder.
 */
#include "studio/audio_engine.hpp"
#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"
#include "audio/engine/audio_devices.hpp"
#include "audio/engine/audio_log_queue.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/emitter.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/engine/mixer_state.hpp"
#include "audio/engine/on_air.hpp"
#include "audio/engine/render_callback.hpp"
#include "audio/input_slots/input_sources.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "audio/pfl/pfl_state.hpp"
#include "audio/recorder/master_recorder.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "audio/talkback/talkback.hpp"
#include "db/station_store.hpp"
#include "platform/audio_host/audio_host.hpp"
#include "records/slot_pad_records.hpp"
#include "studio/content/library.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/content/playlist_store.hpp"
#include "studio/content/smart_playlist_store.hpp"
#include "studio/midi_service.hpp"
#include "studio/now_playing.hpp"

#include <chrono>
#include <cstdlib>

#include "platform/audio_host/config_order.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"

namespace zorvi::studio {
using audio::AudioLogRecord;
using audio::BroadcastParts;
using audio::enumerate_audio_devices;
using audio::enumerate_input_devices;
using audio::find_output_device;
using audio::make_default_dsp_registry;
using audio::master_render_callback;
using audio::RenderState;
using audio::RetireDomain;
using audio::steady_render_clock;
using audio::write_audio_log_record;

namespace ah = platform::audio_host;

namespace {
constexpr std::string_view kAudioEngineLog = "app_lib::audio::engine";

// For the 48 kHz probe stream, whose errors must not reach the underrun counter or the log.
void discard_stream_error(const std::string &) {}

Result<std::shared_ptr<ah::Host>> default_host() {
    const char *env = std::getenv("ZORVI_AUDIO_HOST");
    // Unset and empty both mean "auto". A word that does not parse is an error rather than a
    // fallback to "auto", so a misspelt setting stops the engine from being created.
    std::string_view text = env && *env ? env : "auto";
    auto choice = ah::parse_host_choice(text);
    if (!choice)
        return fail(
            fmt::format("Unknown audio host \"{}\" (expected auto, system or virtual)", text));
    return ah::make_host(*choice);
}

// What the broadcast announces: the dominant playing deck's title, artist and path.
std::optional<audio::DeckAnnouncement> dominant_deck_announcement(const Decks &decks,
                                                                  const Mixer &mixer) {
    // Empty when no deck counts as on air; the broadcast then gets no announcement at all instead
    // of one with empty fields.
    const auto on_air_deck = audio::dominant_deck(decks.a()->playing.load(),
                                                  decks.b()->playing.load(), mixer.crossfader());
    if (!on_air_deck)
        return std::nullopt;
    const audio::DeckTrackMeta meta = decks.track_meta(size_t(*on_air_deck));
    audio::DeckAnnouncement out;
    out.title = audio::now_playing_title(meta.title, meta.path);
    out.artist = meta.artist;
    out.path = meta.path;
    return out;
}
} // namespace

// The header only declares this type, so although the constructor is public for `make_shared`,
// code elsewhere cannot make the argument it needs and has to go through `create`.
struct AudioEngine::Private {};

// Shared by the log thread and the destructor. `retire_waker` is written before the thread is
// spawned and not changed afterwards, so it needs no atomic; `stop` is set while the thread runs
// and does.
struct AudioEngine::LogDrain {
    std::atomic<bool> stop{false};
    size_t retire_waker = 0;
};

Result<ah::StreamConfig> choose_output_config(const ah::Device &device) {
    auto ranges = device.supported_configs(ah::Direction::Output);
    // A failed range query ends the choice, while a failed default query matters only when the
    // device lists no ranges: otherwise the rate is picked without it.
    if (!ranges)
        return std::unexpected(ranges.error());
    auto def = device.default_config(ah::Direction::Output);
    if (ranges->empty()) {
        if (!def)
            return std::unexpected(def.error());
        return *def;
    }
    // Each range is paired with its score, so the sort orders by score and the front entry wins;
    // the list is not empty here, which `front` requires.
    std::vector<std::pair<uint32_t, ah::ConfigRange>> keyed;
    for (const auto &r : *ranges)
        keyed.emplace_back(ah::output_config_score(r), r);
    ah::sort_u32_keyed_insert_tail(keyed);
    const ah::ConfigRange &best = keyed.front().second;
    // Both ends count as inside, so a range with equal minimum and maximum still accepts its
    // single rate.
    auto inside = [&](uint32_t rate) { return best.min_rate <= rate && rate <= best.max_rate; };
    // The maximum stands only if nothing below fits. For a best range of 44100 to 96000, a default
    // of 44100 is kept and a default of 192000 gives 48000; a range of 8000 to 32000 with a
    // default of 48000 matches no preferred rate and ends at 32000.
    uint32_t rate = best.max_rate;
    if (def && inside(def->sample_rate)) {
        rate = def->sample_rate;
    } else {
        for (uint32_t preferred : {48000u, 44100u, 96000u, 88200u}) {
            if (inside(preferred)) {
                rate = preferred;
                break;
            }
        }
    }
    return ah::StreamConfig{best.channels, rate, 0, best.format};
}

AudioEngine::AudioEngine(Private, std::shared_ptr<ah::Host> chosen_host, RenderClock render_clock)
    : mixer(std::make_shared<Mixer>()), emitter(std::make_shared<Emitter>()),
      input_streams(std::make_shared<InputSources>()),
      smart_playlists(std::make_shared<SmartPlaylistStore>()),
      dsp_registry(std::make_unique<const DspRegistry>(make_default_dsp_registry())),
      talkback(TalkbackState::create()), talkback_stream(std::make_unique<TalkbackStreamHolder>()),
      station_store(std::make_shared<db::StationStore>()), host(std::move(chosen_host)),
      render_clock_(render_clock ? render_clock : &steady_render_clock),
      log_queue_(std::make_shared<AudioLogQueue>(256)) {
    // 1. The mixer and the emitter are member-initialized; the rate and the decks.
    sample_rate = std::make_shared<std::atomic<uint32_t>>(48000);
    // The decks keep the emitter and the rate cell, so both must exist first. The cell itself is
    // shared, so a later device switch changes the value and never the pointer.
    decks = std::make_unique<Decks>(emitter, sample_rate);
    // 2. Input slots.
    for (auto &slot : inputs)
        slot = MicChannel::create();
    // 3. Cart wall, pre-fade listen (the monitor starts muted in the mixer).
    soundboard = Soundboard::create();
    pfl = PflState::create();
    // 4. Content services.
    playlists = std::make_shared<PlaylistStore>(decks.get(), station_store, smart_playlists);
    // The stores take the station database object now, although nothing here opens it.
    queue = std::make_shared<PlayQueue>(emitter, station_store);
    library = std::make_shared<Library>(emitter);
    // Smart playlists are member-initialized; the schedule is built by start-up.
    // 5. Broadcast side: built after the station database slot below.
    // 6. Master chain (the registry is member-initialized).
    master_chain = std::make_shared<SharedDspChain>();
    // 7. MIDI, playout log, talkback, station database, counters.
    // MIDI and scripts are built by start-up; talkback is member-initialized.
    counters = std::make_shared<EngineCounters>();
    // The decks are owned by the engine, which outlives every call that reads them.
    broadcast = std::make_shared<Broadcast>(BroadcastParts{
        sample_rate,
        [decks = decks.get(), mixer = mixer] { return dominant_deck_announcement(*decks, *mixer); },
        station_store, host});
    webhook = std::make_shared<NowPlayingWebhook>();
    // 8. The recorder, whose thread starts now.
    recorder = MasterRecorder::create([rate = sample_rate] { return rate->load(); });
    // Last, when every member the thread touches through `this` is in place.
    start_log_drain();
}

AudioEngine::~AudioEngine() {
    // The loader first, so no decode installs into a deck while the rest goes down.
    decks->shutdown();
    // Then the streams: their callbacks hold clones of the recorder's block sender.
    {
        // The lock keeps this reset from crossing with a swap of the same holder.
        std::lock_guard lock(output_stream.mutex);
        output_stream.stream.reset();
    }
    {
        std::lock_guard lock(pfl_stream.mutex);
        pfl_stream.stream.reset();
    }
    {
        std::lock_guard lock(talkback_stream->mutex);
        talkback_stream->stream.reset();
    }
    // Capture streams stop; stream threads are told to and get a moment to end.
    input_streams->stop_all(std::chrono::seconds(1));
    // The flag is stored before the wake: the thread may be waiting without a time limit, and once
    // woken it must find the flag set or it would wait again and the join would hang.
    if (log_drain_) {
        log_drain_->stop.store(true, std::memory_order_release);
        log_queue_->wake();
    }
    if (log_thread_.joinable())
        log_thread_.join();
    // Catches records queued after the thread's last pass, such as errors raised while the streams
    // stopped.
    drain_audio_log();
    // The streams are gone by now, and with them the block senders held by their render states.
    recorder.reset();
}

std::vector<AudioDeviceInfo> AudioEngine::list_audio_devices() {
    return enumerate_audio_devices(*host);
}

std::vector<AudioDeviceInfo> AudioEngine::list_input_devices() {
    return enumerate_input_devices(*host);
}

bool AudioEngine::switch_soundboard_bank(std::string_view bank_id) const {
    return soundboard->has_bank(bank_id);
}

std::vector<records::CartPadState>
AudioEngine::get_soundboard_bank_pads(std::string_view bank_id) const {
    return soundboard->bank_pads(bank_id);
}

Result<std::shared_ptr<AudioEngine>> AudioEngine::create(AudioEngineOptions options) {
    std::shared_ptr<ah::Host> chosen = options.host;
    if (!chosen) {
        ZORVI_TRY(chosen, default_host());
    }
    // From here each failure drops the only reference, so the destructor runs and joins the log
    // thread before the error reaches the caller.
    auto engine = std::make_shared<AudioEngine>(Private{}, std::move(chosen), options.render_clock);
    // 10. The default output device.
    auto device = engine->host->default_output_device();
    if (!device)
        return fail(OutputDeviceError::no_output_device().fmt());
    // 11. Open the master stream on it.
    if (auto opened = engine->open_output_stream(*device); !opened)
        return fail(opened.error().fmt());
    return engine;
}

void AudioEngine::start_log_drain() {
    log_drain_ = std::make_shared<LogDrain>();
    // A retire wakes the thread; it then polls only while a replaced snapshot waits for a
    // period of the render callback to end.
    std::weak_ptr<AudioLogQueue> queue = log_queue_;
    // The retire domain is global and can outlive this engine, so its waker holds the queue weakly
    // and does nothing once the queue is gone.
    log_drain_->retire_waker = RetireDomain::global().add_waker([queue] {
        if (auto q = queue.lock())
            q->wake();
    });
    // The raw `this` is valid because the destructor joins the thread before any member is
    // destroyed.
    log_thread_ = platform::spawn_named(
        "zorvi-audio-log",
        [this] {
            RetireDomain &retired = RetireDomain::global();
            while (!log_drain_->stop.load(std::memory_order_acquire)) {
                drain_audio_log();
                // Snapshots the render callback replaced are freed here, never on its thread.
                retired.reclaim();
                // A stop that arrived during the drain or the reclaim ends the loop here rather
                // than after another wait.
                if (log_drain_->stop.load(std::memory_order_acquire))
                    break;
                // With a snapshot still pending the wait is capped at 20 ms, so the reclaim is
                // tried again soon; with none pending no limit is given and a wake ends it.
                log_queue_->wait(retired.pending() > 0
                                     ? std::optional(std::chrono::milliseconds(20))
                                     : std::nullopt);
            }
            retired.remove_waker(log_drain_->retire_waker);
        },
        "failed to spawn thread");
}

void AudioEngine::drain_audio_log() {
    // The method is public and the log thread calls it too; the lock leaves one reader at a time,
    // so records are written in the order they are popped.
    std::lock_guard lock(drain_mutex_);
    AudioLogRecord record;
    while (log_queue_->try_pop(record))
        write_audio_log_record(record);
}

// Collects the parts the render callback works on. The callback holds these handles and no pointer
// to the engine, so the parts stay alive as long as a stream still uses them.
RenderShared AudioEngine::render_shared() const {
    RenderShared s;
    s.mixer = mixer;
    s.deck_a = decks->a();
    s.deck_b = decks->b();
    s.inputs = inputs;
    s.soundboard = soundboard;
    s.pfl = pfl;
    s.master_chain = master_chain;
    s.recorder_active = recorder->recording_active();
    s.recorder_drops = recorder->dropped_blocks();
    s.broadcast_tap = broadcast->tap();
    s.clock = render_clock_;
    s.counters = counters;
    s.log_queue = log_queue_;
    return s;
}

std::expected<void, OutputDeviceError> AudioEngine::open_output_stream(ah::Device &device) {
    using Kind = OutputDeviceError::Kind;
    // Held for the whole opening, so two device switches cannot mix one's stream with the other's
    // rate or recorded configuration.
    std::lock_guard serial(open_mutex_);
    auto config = choose_output_config(device);
    if (!config)
        return std::unexpected(OutputDeviceError{Kind::NoOutputDevice, {}});
    uint32_t rate = config->sample_rate;
    const uint16_t channels = config->channels;

    if (rate != 48000) {
        // The probe is built but not started, and its callback writes nothing. A device that
        // reports 44100 Hz runs at 48000 if this build succeeds and stays at 44100 if it is
        // refused.
        auto probe = host->build_output_stream(
            device, ah::StreamConfig{channels, 48000, 0, ah::SampleFormat::F32},
            [](float *, size_t) {}, discard_stream_error);
        if (probe) {
            // Released before the real stream is built, so the two do not hold the device
            // together.
            probe->reset();
            log::info(
                kAudioEngineLog,
                "[audio] Device reported {} Hz; CoreAudio accepted 48 000 Hz — using 48 000 Hz",
                config->sample_rate);
            rate = 48000;
        } else {
            log::info(kAudioEngineLog,
                      "[audio] Device reported {} Hz; 48 000 Hz probe failed — keeping {} Hz",
                      config->sample_rate, config->sample_rate);
        }
    }

    // The stream is built and started before anything of the engine changes, so a failed open
    // (or switch) leaves the running stream, the rates and the chains as they were.
    auto state = std::make_shared<RenderState>(render_shared(), rate, channels,
                                               recorder->clone_block_sender());
    // Copies for the error callback, which then does not depend on the engine object.
    auto error_counters = counters;
    auto error_queue = log_queue_;
    // The stream asks for 32-bit float whatever format the chosen configuration names, because the
    // render callback writes `float` samples.
    auto built = host->build_output_stream(
        device, ah::StreamConfig{channels, rate, 0, ah::SampleFormat::F32},
        [state](float *samples, size_t count) { master_render_callback(*state, samples, count); },
        [error_counters, error_queue](const std::string &text) {
            // A stream error counts as an underrun in the performance report. The text is only
            // queued here; the log thread writes it.
            error_counters->underrun_count.fetch_add(1, std::memory_order_relaxed);
            AudioLogRecord r;
            r.kind = AudioLogRecord::Kind::StreamError;
            r.set_text(text);
            error_queue->try_push(r);
        });
    if (!built)
        return std::unexpected(OutputDeviceError{Kind::BuildStream, built.error().message});
    std::unique_ptr<ah::Stream> stream = std::move(*built);
    // On a failed start the new stream is dropped and the previous one is still running, as
    // nothing has been swapped yet.
    if (auto started = stream->start(); !started) {
        stream.reset();
        return std::unexpected(OutputDeviceError{Kind::StartStream, started.error().message});
    }
    auto name = device.name();
    log::info(kAudioEngineLog, "[audio] Output stream started — {} Hz, {} ch ({})", rate, channels,
              name ? *name : std::string("unknown"));

    // Nothing below can return an error. The render state already carries its own rate; this cell
    // informs the decks, the broadcast and the recorder.
    sample_rate->store(rate);
    soundboard->sample_rate.store(rate);
    // Every chain processes the internal stereo bus.
    {
        std::lock_guard lock(master_chain->mutex);
        master_chain->chain.prepare(rate, 2);
    }
    // Closed slots are prepared too, so one opened later finds its chain at the current rate.
    for (auto &slot : inputs) {
        std::lock_guard lock(slot->dsp->mutex);
        slot->dsp->chain.prepare(rate, 2);
    }
    // Null on the first opening. On a switch the old stream plays on until its reset below, so
    // both streams run for a moment.
    std::unique_ptr<ah::Stream> previous;
    {
        std::lock_guard lock(output_stream.mutex);
        previous = std::move(output_stream.stream);
        output_stream.stream = std::move(stream);
    }
    previous.reset(); // stops the old stream outside the holder's lock
    {
        std::lock_guard lock(output_config.mutex);
        // Records what was really opened, not what the device reported: a stereo 44100 Hz device
        // that took 48000 is stored as 0, 48000, 2.
        output_config.config = OutputConfig{0, rate, channels};
    }
    return {};
}

// An unknown name fails before anything is opened, and the error carries that name.
std::expected<void, OutputDeviceError> AudioEngine::select_output_device(std::string_view name) {
    auto device = find_output_device(*host, name);
    if (!device)
        return std::unexpected(
            OutputDeviceError{OutputDeviceError::Kind::DeviceNotFound, std::string(name)});
    return open_output_stream(*device);
}

AudioPerformance AudioEngine::performance() const {
    // Each value is loaded on its own while the render goes on, so the figures may come from
    // different callback periods.
    AudioPerformance p;
    p.underrun_count = counters->underrun_count.load();
    p.overrun_count = counters->overrun_count.load();
    p.dropped_broadcast_frames = counters->dropped_broadcast_frames.load();
    p.max_callback_time_us = counters->max_callback_time_us.load();
    p.last_callback_time_us = counters->last_callback_time_us.load();
    p.active_sample_rate = sample_rate->load();
    return p;
}

// Empty until a first stream has opened; an engine returned by `create` has one.
std::optional<OutputConfig> AudioEngine::current_output_config() const {
    std::lock_guard lock(output_config.mutex);
    return output_config.config;
}

} // namespace zorvi::studio
