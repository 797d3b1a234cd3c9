#pragma once
// The engine's broadcast service: the live profile, start and stop of the whole pipeline
// (render tap -> "zorvi-broadcast-encoder" -> output workers), single outputs on air, the status
// report, stored profiles and the sleep guard held while on air.
#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"
#include "audio/broadcast_pipeline/broadcast_tap.hpp"
#include "platform/error.hpp"
#include "platform/sleep_guard/sleep_guard.hpp"
#include "records/broadcast_cfg.hpp"
#include "records/broadcast_config_row.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvi::db {
class StationDb;
}

namespace zorvi::db {
class StationStore;
}
namespace zorvi::platform::audio_host {
class Host;
}

namespace zorvi::audio {

// Body of the thread "zorvi-broadcast-encoder": an exception escaping `body` is logged as
// "[broadcast] worker thread panicked: {what}".
void run_broadcast_worker(const std::function<void()> &body);

// Encoder mp3 at 128 kbps, quality 3, 16 bits, bit depth 16, no outputs, no webhook.
records::BroadcastCfg default_broadcast_cfg();

// The first enabled output of an encoded kind lends its codec and bit rate to the encoder.
records::BroadcastCfg apply_encoder_override(records::BroadcastCfg cfg);

// One "stopped" status per profile output, in profile order.
std::vector<records::OutputStatus> collect_output_statuses(const records::BroadcastCfg &cfg);

struct EngineBroadcastStatus {
    bool running = false;
    std::string encoder_type;
    std::uint64_t output_count = 0;
    std::uint64_t enabled_output_count = 0;
    std::vector<records::OutputStatus> outputs;
};

// Title and artist of the dominant playing deck (A at a crossfader of 0.5 or less), if any.
struct DeckAnnouncement {
    std::string title;
    std::string artist;
    std::string path;
};

// What the service reads of the rest of the engine.
struct BroadcastParts {
    std::shared_ptr<std::atomic<uint32_t>> sample_rate;
    // The deck on air, read from the engine's decks and crossfader: the engine sits above the
    // broadcast, so it hands the service this reading instead of its decks.
    std::function<std::optional<DeckAnnouncement>()> dominant_deck;
    std::shared_ptr<db::StationStore> store;
    // The engine's audio host, where a local device output opens its stream.
    std::shared_ptr<platform::audio_host::Host> host;
};

// Threads: start, stop, start_output and stop_output run one at a time (the broadcast lane of
// the blocking pool; stop_within runs the stop on a thread of its own for the close path);
// configure and the profile methods run on the command thread and share only config_ with them,
// under config_mutex_; config, update_metadata, status and on_air may be called from any thread
// (the reporter pushes titles); the render thread reaches only tap(). The encoder thread owns a
// share of its pipeline and stops it when the tap closes; a stop waits for that at most its
// budget, so every stop answers within 5 s however stalled a disk or server is.
// Locks guard memory only: the slot's mutex guards the pipeline pointer and the encoder fields,
// never a call into the pipeline, so status and titles never wait for a block, an output or a
// file. config_mutex_ may be taken after the slot's mutex has been released; the tap's mutex,
// thread_mutex_ and guard_mutex_ are taken alone. The station store is called with none of them
// held.
class Broadcast : public std::enable_shared_from_this<Broadcast> {
public:
    explicit Broadcast(BroadcastParts parts);
    ~Broadcast();
    Broadcast(const Broadcast &) = delete;
    Broadcast &operator=(const Broadcast &) = delete;

    // The render callback's handle.
    const std::shared_ptr<BroadcastTap> &tap() const { return tap_; }

    // Replaces the live profile and stores it under "broadcast_config" when a database is open.
    void configure(records::BroadcastCfg cfg);
    // Replaces the live profile without storing it (the start-up restore).
    void restore_config(records::BroadcastCfg cfg);
    records::BroadcastCfg config() const;

    Result<void> start(records::BroadcastCfg cfg);
    // The stored profile with the encoder override applied.
    Result<void> start_with_stored_config();
    void stop();
    // As stop, waiting for the outputs at most until `deadline`.
    void stop_until(std::chrono::steady_clock::time_point deadline);
    // For the close path: stops a running broadcast on a thread of its own and waits for it at
    // most `limit` (a worker stuck connecting must not hold the close). True when it finished.
    bool stop_within(std::chrono::milliseconds limit);
    Result<void> start_output(std::string_view id);
    void stop_output(std::string_view id);
    bool on_air() const { return tap_->on_air(); }
    // The operator's sleep switch saved while on air takes or gives back the guard at once;
    // off air nothing changes (a start takes it when the stored setting asks for it).
    void follow_sleep_setting(bool prevent);
    EngineBroadcastStatus status() const;

    // Sends title and artist to every output of a running pipeline.
    void update_metadata(std::string_view title, std::string_view artist);

    // Stored profiles. The error says why nothing was saved, loaded, listed or deleted.
    Result<std::string> save_profile(std::string_view name);
    Result<void> load_profile(std::string_view id);
    Result<std::vector<records::BroadcastConfigRow>> list_profiles();
    // False when no row had that id.
    Result<bool> delete_profile(std::string_view id);

    // The announcement a start and an output added on air send.
    std::optional<DeckAnnouncement> dominant_deck_meta() const;

private:
    // The running pipeline and its encoder; the mutex guards these fields only.
    struct Slot {
        std::mutex mutex;
        std::shared_ptr<BroadcastPipeline> pipeline;
        std::string encoder_type;
        uint32_t bitrate_kbps = 0; // the running encoder's
    };
    // Shared with the encoder thread: the stop's deadline, and the thread's end.
    struct EncoderRun {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<std::chrono::steady_clock::time_point> deadline;
        bool done = false;
    };
    std::shared_ptr<BroadcastPipeline> running_pipeline() const;

    uint32_t engine_rate() const;
    void send_first_metadata();
    bool sleep_prevention_wanted();
    void acquire_sleep_guard();
    void release_sleep_guard();

    // Station database access (settings and stored profiles), kept here together.
    void store_config_text(std::string text);

    BroadcastParts parts_;
    std::shared_ptr<BroadcastTap> tap_ = std::make_shared<BroadcastTap>();
    std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
    mutable std::mutex config_mutex_;
    records::BroadcastCfg config_;
    std::mutex thread_mutex_;
    std::thread encoder_thread_;              // under thread_mutex_
    std::shared_ptr<EncoderRun> encoder_run_; // under thread_mutex_
    std::mutex guard_mutex_;
    platform::SleepGuard sleep_guard_;
    bool guard_failing_ = false; // under guard_mutex_: the last attempt failed and was logged
};

} // namespace zorvi::audio
