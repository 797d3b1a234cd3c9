#pragma once
// One deck's shared state: the installed samples behind the sample lock (the render callback
// only try-locks it), the play position and flags as atomics, the track details and the load
// generation.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/event_payloads.hpp"

namespace zorvi::audio {

struct DeckTrackMeta {
    std::string path;
    std::string title;
    std::string artist;
    std::string album;
    double duration_secs = 0.0;
    uint32_t sample_rate = 0; // 0 while nothing is installed

    DeckTrackMeta clone() const { return *this; }
};

struct LoadedTrack {
    std::string path;
    std::string title;
    std::string artist;
    std::string album;
    std::shared_ptr<const std::vector<float>> samples; // interleaved stereo
    uint64_t frames = 0;
    double duration_secs = 0.0;
    uint32_t sample_rate = 0;
};

struct DeckState {
    static std::shared_ptr<DeckState> create() { return std::make_shared<DeckState>(); }

    // Transport; the render callback picks the changes up on its next period.
    void install_track(LoadedTrack track);
    void play();
    void pause();
    void stop();
    void seek_seconds(double seconds);
    void unload();
    records::DeckStatePayload payload(std::string_view label);

    std::mutex sample_lock;
    std::shared_ptr<const std::vector<float>> samples; // guarded by sample_lock
    std::atomic<uint64_t> position{0};                 // frames
    // A position set off the render thread, which reads and writes `position` each period: it
    // is also left here for the render thread to apply at its next period's start, so a seek or
    // stop landing mid-period is not overwritten by that period's write-back.
    static constexpr uint64_t kNoPositionRequest = UINT64_MAX;
    std::atomic<uint64_t> position_request{kNoPositionRequest};
    void request_position(uint64_t frame) {
        position.store(frame);
        position_request.store(frame);
    }
    std::atomic<uint64_t> length{0};                   // frames; 0 = nothing installed

    std::mutex meta_lock;
    DeckTrackMeta meta;

    std::mutex pending_lock;
    std::optional<LoadedTrack> pending_track;

    std::atomic<bool> playing{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> pre_decode_pending{false};

    // Every load onto the deck takes the next generation and only the newest may install, so the
    // last request wins however long older decodes take. Held across taking a generation and its
    // "loading" event, and across a loader's check, install and outcome event, so a superseded
    // track never shows between them. Order: load_lock, then the app handle, then meta_lock.
    std::mutex load_lock;
    uint64_t load_generation = 0; // guarded by load_lock
};

} // namespace zorvi::audio
