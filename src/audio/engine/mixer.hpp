#pragma once
// The mixer service: master and deck gains, the crossfader and its curve, the monitor mute and
// the meter levels.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "audio/core/snapshot_cell.hpp"
#include "audio/engine/mixer_state.hpp"

namespace zorvi::audio {

// Threads: the setters and getters from any thread (commands, restore, session writer,
// reporter); the render callback calls only the render_ methods and store_meter_levels, which
// never wait. Every edit is published to the render callback as one gains snapshot when the
// gains lock is let go. Lock order: the gains lock, then the snapshot cell's writer lock inside
// it; nothing else is taken under it.
class Mixer {
public:
    static constexpr size_t kDeckA = 0;
    static constexpr size_t kDeckB = 1;

    Mixer();
    Mixer(const Mixer &) = delete;
    Mixer &operator=(const Mixer &) = delete;

    GainSettings gains() const;
    float crossfader() const { return gains().crossfader; }
    void set_master_gain(float value);
    void set_deck_gain(size_t deck, float value);
    void set_crossfader(float position, uint8_t curve);
    // Edits several values at once: `edit(GainSettings &)` runs under the gains lock and the
    // render callback sees its changes together once it returns (the restore sets them so).
    template <class F> void edit(F &&edit) {
        std::lock_guard lock(mutex_);
        edit(values_);
    }

    bool monitor_muted() const { return monitor_muted_.load(); }
    void set_monitor_muted(bool muted) { monitor_muted_.store(muted); }

    std::array<float, kMeterLevelCount> meter_levels() const { return meters_.snapshot(); }
    // The render callback's period levels (tests store their own); never blocks.
    bool store_meter_levels(const std::array<float, kMeterLevelCount> &levels) noexcept {
        return meters_.store(levels);
    }

    // Render thread, inside a RenderReader period.
    const GainSettings &render_gains() const noexcept { return *published_.read(); }
    bool render_monitor_muted() const noexcept {
        return monitor_muted_.load(std::memory_order_relaxed);
    }

private:
    void publish(); // with the gains lock held

    mutable PublishingMutex mutex_;
    GainSettings values_; // guarded by mutex_
    SnapshotCell<GainSettings> published_;
    std::atomic<bool> monitor_muted_{true};
    MeterLevels meters_;
};

} // namespace zorvi::audio
