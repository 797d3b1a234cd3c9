#pragma once
// One deck's state: the installed samples behind the sample lock (the render callback only
// try-locks it), the play position and flags as atomics, the track details and the load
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

class Decks;

// Part of the Decks service: the service alone takes a deck's load generation; the render
// callback reads the samples only through the try_ methods, which never wait.
class DeckState {
public:
    static std::shared_ptr<DeckState> create() { return std::make_shared<DeckState>(); }

    // Transport; the render callback picks the changes up on its next period.
    void install_track(LoadedTrack track);
    void play();
    void pause();
    void stop();
    void seek_seconds(double seconds);
    void unload();
    records::DeckStatePayload payload(std::string_view label);

    DeckTrackMeta track_meta();

    // The track pre-decoded for this deck's next advance.
    void set_pending(LoadedTrack track);
    std::optional<LoadedTrack> take_pending();
    bool has_pending();

    // Render thread: `f(samples)` when the samples are not held elsewhere and a track is in.
    template <class F> bool try_with_samples(F &&f) noexcept {
        std::unique_lock lock(sample_lock_, std::try_to_lock);
        if (!lock.owns_lock() || !samples_)
            return false;
        f(*samples_);
        return true;
    }
    // Render thread: the samples' identity, or `busy` when they are held elsewhere.
    const void *try_samples_identity(const void *busy) noexcept {
        std::unique_lock lock(sample_lock_, std::try_to_lock);
        return lock.owns_lock() ? samples_.get() : busy;
    }

    std::atomic<uint64_t> position{0}; // frames
    // A position set off the render thread, which reads and writes `position` each period: it
    // is also left here for the render thread to apply at its next period's start, so a seek or
    // stop landing mid-period is not overwritten by that period's write-back.
    static constexpr uint64_t kNoPositionRequest = UINT64_MAX;
    std::atomic<uint64_t> position_request{kNoPositionRequest};
    void request_position(uint64_t frame) {
        position.store(frame);
        position_request.store(frame);
    }
    std::atomic<uint64_t> length{0}; // frames; 0 = nothing installed

    std::atomic<bool> playing{false};
    std::atomic<bool> ended{false};
    std::atomic<bool> pre_decode_pending{false};

private:
    friend class Decks;

    std::mutex sample_lock_;
    std::shared_ptr<const std::vector<float>> samples_; // guarded by sample_lock_

    std::mutex meta_lock_;
    DeckTrackMeta meta_; // guarded by meta_lock_

    std::mutex pending_lock_;
    std::optional<LoadedTrack> pending_track_; // guarded by pending_lock_

    // Every load onto the deck takes the next generation and only the newest may install, so the
    // last request wins however long older decodes take. Held across taking a generation and its
    // "loading" event, and across a loader's check, install and outcome event, so a superseded
    // track never shows between them. Order: load_lock_, then the app handle, then meta_lock_.
    std::mutex load_lock_;
    uint64_t load_generation_ = 0; // guarded by load_lock_
    // The newest pre-decode asked for; an older one that finishes late is dropped, so a stale
    // copy never becomes the next track.
    uint64_t predecode_ticket_ = 0; // guarded by load_lock_
    // The entry that newest pre-decode was made for, while it runs or waits in the pending slot.
    std::string predecode_path_; // guarded by load_lock_
    // Set when the track ended while that pre-decode was still running: it then installs and
    // plays on arrival, as long as no load came in since (this is the generation it took).
    std::optional<uint64_t> awaited_generation_; // guarded by load_lock_
};

} // namespace zorvi::audio
