#pragma once
// The one value holding every long-lived part of the studio back end. Parts are shared objects
// with their own locks; there is no engine-wide lock. Parts built by later work are empty
// typed slots here.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"
#include "audio/engine/audio_devices.hpp"
#include "audio/engine/audio_log_queue.hpp"
#include "audio/engine/deck_state.hpp"
#include "audio/engine/mixer_state.hpp"
#include "audio/engine/render_callback.hpp"
#include "audio/core/tap_block.hpp"
#include "audio/engine/track_loader.hpp"
#include "audio/mic/mic_channel.hpp"
#include "audio/pfl/pfl_state.hpp"
#include "audio/recorder/master_recorder.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "platform/audio_host/audio_host.hpp"
#include "platform/error.hpp"
#include "records/automation_log_entry.hpp"
#include "records/device_errors.hpp"

namespace zorvi::audio {

using records::OutputDeviceError;

// A lock-guarded optional shared value whose type arrives with a later part of the program.
template <typename T> struct SharedSlot {
    mutable std::mutex mutex;
    std::shared_ptr<T> value;
};

// Placeholders for parts built elsewhere; each later step replaces its slot's type.
struct AppHandleSlot;
struct PlaylistStoreSlot;
struct BroadcastQueueSlot;
struct LibraryDbSlot;
struct SmartPlaylistStoreSlot;
struct StationDbSlot;
struct ScheduleStoreSlot;
struct MidiEngineSlot;
struct TalkbackStateSlot;
struct InputSourceSlot;
class Broadcast;

// The active master stream's configuration (buffer 0 = the host default).
struct OutputConfig {
    uint32_t buffer_frames = 0;
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
    bool operator==(const OutputConfig &) const = default;
};

struct StreamHolder {
    std::mutex mutex;
    std::unique_ptr<platform::audio_host::Stream> stream;
};

struct AudioEngineOptions {
    // Null: chosen by ZORVI_AUDIO_HOST ("auto" when unset).
    std::shared_ptr<platform::audio_host::Host> host;
};

// Best output configuration of a device: stereo and float ranges first, the device's default
// rate when it fits, else 48000, 44100, 96000, 88200 or the range's maximum.
Result<platform::audio_host::StreamConfig>
choose_output_config(const platform::audio_host::Device &device);

class AudioEngine {
public:
    // Builds every part with its defaults and opens the default output device.
    static Result<std::shared_ptr<AudioEngine>> create(AudioEngineOptions options = {});
    ~AudioEngine();
    AudioEngine(const AudioEngine &) = delete;
    AudioEngine &operator=(const AudioEngine &) = delete;

    // Opens the master stream on `device`; the running stream is replaced only on success.
    std::expected<void, OutputDeviceError> open_output_stream(platform::audio_host::Device &device);
    std::expected<void, OutputDeviceError> select_output_device(std::string_view name);

    // Plain accessors for commands and writers.
    std::vector<AudioDeviceInfo> list_audio_devices() { return enumerate_audio_devices(*host); }
    std::vector<AudioDeviceInfo> list_input_devices() { return enumerate_input_devices(*host); }
    std::array<float, kMeterLevelCount> meter_levels() { return meters->snapshot(); }
    AudioPerformance performance() const;
    std::optional<OutputConfig> current_output_config() const;

    // Writes pending audio-thread log lines now (a background thread does so every 20 ms).
    void drain_audio_log();

    // The deck a command's deck text names: exactly "A" is deck A, anything else deck B.
    std::shared_ptr<DeckState> deck_for(std::string_view deck) const;
    // Announces "loading", then decodes and installs the file on the loader; the outcome
    // arrives as a "deck-state-changed" event, never as a return value. A `start_secs` above 0
    // positions the deck there after the install, before that event. A later load of the same
    // deck supersedes this one: it is then dropped without an outcome event.
    void load_track(std::string_view deck, std::string path, bool auto_play,
                    double start_secs = 0.0);
    // Writes the mixer and deck session to the station database.
    void persist_session_state();

    // The automation log on the station database (automation_log.cpp); without a database a
    // read is empty and a write does nothing. Entries are stamped with the UTC time now.
    std::vector<records::AutomationLogEntry> get_automation_log(std::int64_t limit);
    void clear_automation_log();
    void log_automation_event(std::string_view rule_id, std::string_view station_id,
                              std::string_view trigger_type, std::string_view action_type,
                              std::string_view result, bool success);

    // Set by the shell while an authenticated page is connected: the page's segue engine then
    // takes the queue head, and the end-of-track advance leaves the queue alone.
    std::atomic<bool> page_consumes_queue{false};

    // Parts.
    std::shared_ptr<DeckState> deck_a = DeckState::create();
    std::shared_ptr<DeckState> deck_b = DeckState::create();
    std::shared_ptr<MixerGains> gains = MixerGains::create();
    std::shared_ptr<MeterLevels> meters = MeterLevels::create();
    std::shared_ptr<SharedSlot<AppHandleSlot>> app_handle;
    std::shared_ptr<std::atomic<uint32_t>> sample_rate;
    std::array<std::shared_ptr<MicChannel>, kInputSlots> inputs;
    std::array<SharedSlot<InputSourceSlot>, kInputSlots> input_streams;
    std::shared_ptr<Soundboard> soundboard;
    std::shared_ptr<PflState> pfl;
    StreamHolder pfl_stream;
    std::shared_ptr<std::atomic<bool>> monitor_muted;
    std::shared_ptr<SharedSlot<PlaylistStoreSlot>> playlists;
    std::shared_ptr<SharedSlot<BroadcastQueueSlot>> queue;
    std::shared_ptr<SharedSlot<LibraryDbSlot>> library;
    std::shared_ptr<SharedSlot<SmartPlaylistStoreSlot>> smart_playlists;
    std::shared_ptr<SharedSlot<StationDbSlot>> script_db;
    std::shared_ptr<SharedSlot<ScheduleStoreSlot>> schedule;
    // The profile, the pipeline, its encoder thread and tap, and the sleep guard (broadcast.hpp).
    std::shared_ptr<Broadcast> broadcast;
    std::shared_ptr<SharedDspChain> master_chain;
    const DspRegistry dsp_registry;
    std::shared_ptr<SharedSlot<MidiEngineSlot>> midi;
    std::shared_ptr<SharedSlot<StationDbSlot>> log_db;
    std::shared_ptr<SharedSlot<TalkbackStateSlot>> talkback;
    StreamHolder talkback_stream;
    struct {
        mutable std::mutex mutex;
        std::optional<std::string> path;
    } app_data_dir;
    std::shared_ptr<SharedSlot<StationDbSlot>> station_db;
    std::shared_ptr<EngineCounters> counters;
    std::shared_ptr<MasterRecorder> recorder;
    StreamHolder output_stream;
    struct {
        mutable std::mutex mutex;
        std::optional<OutputConfig> config;
    } output_config;
    std::shared_ptr<platform::audio_host::Host> host;
    // Decodes for loads, advances and pre-decodes; stopped first at shutdown.
    std::unique_ptr<TrackLoader> loader = std::make_unique<TrackLoader>();

    struct Private;
    AudioEngine(Private, std::shared_ptr<platform::audio_host::Host> host);

private:
    RenderShared render_shared() const;
    void start_log_drain();

    std::shared_ptr<AudioLogQueue> log_queue_;
    std::mutex drain_mutex_;
    std::mutex open_mutex_; // one stream opening at a time
    struct LogDrain;
    std::shared_ptr<LogDrain> log_drain_;
    std::thread log_thread_;
};

} // namespace zorvi::audio
