#pragma once
// The studio's composition root: the one value holding every long-lived service of the back
// end (audio, content, broadcast, recording, control surfaces and scripts), built in one order
// and taken down in the reverse. Services are shared objects with their own locks; there is no
// studio-wide lock. The root holds them by declaration only: a file that uses a service
// includes that service's header.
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

#include "audio/engine/render_types.hpp"
#include "platform/error.hpp"
#include "records/automation_log_entry.hpp"
#include "records/device_errors.hpp"

namespace zorvi::platform::audio_host {
class Device;
class Host;
class Stream;
struct StreamConfig;
} // namespace zorvi::platform::audio_host

namespace zorvi::db {
class StationStore;
}

namespace zorvi::records {
struct CartPadState;
}

namespace zorvi::audio {
class AudioLogQueue;
class Broadcast;
class Decks;
class DspRegistry;
class Emitter;
class InputSources;
class MasterRecorder;
class Mixer;
class Soundboard;
struct AudioDeviceInfo;
struct AudioPerformance;
struct EngineCounters;
struct MicChannel;
struct PflState;
struct RenderShared;
struct SharedDspChain;
struct TalkbackState;
struct TalkbackStreamHolder;
} // namespace zorvi::audio

// The services of the areas above the studio: start-up builds them (the studio may not include
// their headers), and they stay null in a studio built alone.
namespace zorvi::script {
class Scripts;
}

// The schedule service, which start-up builds too (null in a studio built alone).
namespace zorvi::schedule {
class ScheduleService;
}

namespace zorvi::studio {
using audio::AudioDeviceInfo;
using audio::AudioLogQueue;
using audio::AudioPerformance;
using audio::Broadcast;
using audio::Decks;
using audio::DspRegistry;
using audio::Emitter;
using audio::EngineCounters;
using audio::InputSources;
using audio::kInputSlots;
using audio::MasterRecorder;
using audio::MicChannel;
using audio::Mixer;
using audio::PflState;
using audio::RenderClock;
using audio::RenderShared;
using audio::SharedDspChain;
using audio::Soundboard;
using audio::TalkbackState;
using audio::TalkbackStreamHolder;
using records::OutputDeviceError;

class Library;
class MidiService;
class NowPlayingWebhook;
class PlayQueue;
class PlaylistStore;
class SmartPlaylistStore;
using schedule::ScheduleService;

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
    // Null: the steady clock times the render callback (tests step their own).
    RenderClock render_clock = nullptr;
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
    std::vector<AudioDeviceInfo> list_audio_devices();
    std::vector<AudioDeviceInfo> list_input_devices();
    AudioPerformance performance() const;
    std::optional<OutputConfig> current_output_config() const;

    // Writes pending audio-thread log lines now (a background thread does so every 20 ms).
    void drain_audio_log();

    // Input slots (input_slots.cpp). Opens the slot (index 0..7) on the default capture device
    // (no source), a network stream ("http://" or "https://") or the capture device of that
    // name; on success emits "open", then stops the slot's previous source. A failure changes
    // nothing and emits nothing. A stream that fails once open is marked failed and emits
    // "failed" (its name kept, rate and channels 0); it stays so until closed or replaced.
    std::expected<void, records::MicError> open_mic(size_t slot,
                                                    const std::optional<std::string> &source);
    // Clears the slot, stops its source and emits "closed" (also for a closed slot).
    void close_mic(size_t slot);
    // "mic-state-changed" for the slot; nothing before start-up attaches the page.
    void emit_mic_state_changed(size_t slot, std::string_view state, std::string_view device_name,
                                uint32_t sample_rate_hz, uint32_t channels);

    // Writes the mixer and deck session to the station database.
    void persist_session_state();

    // The automation log on the station store (automation_log.cpp); without a database a read
    // is empty and a write fails. Entries are stamped with the UTC time now.
    std::vector<records::AutomationLogEntry> get_automation_log(std::int64_t limit);
    Result<void> clear_automation_log();
    Result<void> log_automation_event(std::string_view rule_id, std::string_view station_id,
                                      std::string_view trigger_type, std::string_view action_type,
                                      std::string_view result, bool success);

    // Set by the shell while an authenticated page is connected: the page's segue engine then
    // takes the queue head, and the end-of-track advance leaves the queue alone.
    std::atomic<bool> page_consumes_queue{false};

    // Parts.
    // Decks and transport with their loader; built once the emitter exists.
    std::unique_ptr<Decks> decks;
    std::shared_ptr<Mixer> mixer;
    // The one way events reach the page; services share it.
    std::shared_ptr<Emitter> emitter;
    std::shared_ptr<std::atomic<uint32_t>> sample_rate;
    std::array<std::shared_ptr<MicChannel>, kInputSlots> inputs;
    std::shared_ptr<InputSources> input_streams;
    std::shared_ptr<Soundboard> soundboard;
    // The cart wall's bank check and bank pads (the wall changes nothing for either).
    bool switch_soundboard_bank(std::string_view bank_id) const;
    std::vector<records::CartPadState> get_soundboard_bank_pads(std::string_view bank_id) const;
    std::shared_ptr<PflState> pfl;
    StreamHolder pfl_stream;
    // The playlists and the decks' places in them (playlist_store.hpp); the play queue
    // (play_queue.hpp).
    std::shared_ptr<PlaylistStore> playlists;
    std::shared_ptr<PlayQueue> queue;
    // library.db and its scans (library.hpp).
    std::shared_ptr<Library> library;
    std::shared_ptr<SmartPlaylistStore> smart_playlists;
    // The schedule service (schedule_service.hpp), built by start-up.
    std::shared_ptr<ScheduleService> schedule;
    // The profile, the pipeline, its encoder thread and tap, and the sleep guard (broadcast.hpp).
    std::shared_ptr<Broadcast> broadcast;
    // The now-playing webhook's worker (now_playing.hpp), stopped at close.
    std::shared_ptr<NowPlayingWebhook> webhook;
    std::shared_ptr<SharedDspChain> master_chain;
    std::unique_ptr<const DspRegistry> dsp_registry;
    std::shared_ptr<MidiService> midi;
    std::shared_ptr<TalkbackState> talkback;
    std::shared_ptr<script::Scripts> scripts;
    std::unique_ptr<TalkbackStreamHolder> talkback_stream;
    struct {
        mutable std::mutex mutex;
        std::optional<std::string> path;
    } app_data_dir;
    // zorvi.db: settings, session, queue, logs, profiles.
    std::shared_ptr<db::StationStore> station_store;
    // The render's performance counters, never reset; the performance report reads them.
    std::shared_ptr<EngineCounters> counters;
    std::shared_ptr<MasterRecorder> recorder;
    StreamHolder output_stream;
    struct {
        mutable std::mutex mutex;
        std::optional<OutputConfig> config;
    } output_config;
    std::shared_ptr<platform::audio_host::Host> host;

    struct Private;
    AudioEngine(Private, std::shared_ptr<platform::audio_host::Host> host,
                RenderClock render_clock);

private:
    RenderShared render_shared() const;
    void start_log_drain();

    RenderClock render_clock_;
    std::shared_ptr<AudioLogQueue> log_queue_;
    std::mutex drain_mutex_;
    std::mutex open_mutex_; // one stream opening at a time
    struct LogDrain;
    std::shared_ptr<LogDrain> log_drain_;
    std::thread log_thread_;
};

} // namespace zorvi::studio
