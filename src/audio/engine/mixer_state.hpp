#pragma once
// The mixer values of one period, the meter levels and the engine counters.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "audio/core/snapshot_cell.hpp"
#include "db/settings_keys.hpp"

namespace zorvi::audio {

// The mixer values of one render period.
struct GainSettings {
    float master_gain = 1.0f;
    float deck_a_gain = 1.0f;
    float deck_b_gain = 1.0f;
    float crossfader = 0.5f;
    uint8_t crossfader_curve = 1;
    bool operator==(const GainSettings &) const = default;
};

// 18 levels of the decks and the master, then six per input slot: 66.
inline constexpr size_t kMeterLevelCount = 18 + 6 * db::keys::kInputSlotCount;

// deck_a_l … rms_master_r, then mic1_l, mic1_r, peak_mic1_l, peak_mic1_r, rms_mic1_l,
// rms_mic1_r and the same for slots 2 to 8.
const std::array<std::string, kMeterLevelCount> &meter_level_names();

// The 66 levels behind a sequence counter: the render callback stores a period's levels without
// waiting, a reader retries until it has copied one whole period.
class MeterLevels {
public:
    static std::shared_ptr<MeterLevels> create() { return std::make_shared<MeterLevels>(); }

    // One writer at a time: a second one at the same moment (two streams during a device
    // switch) leaves this period's levels to the other and answers false. Never blocks.
    bool store(const std::array<float, kMeterLevelCount> &levels) noexcept;
    std::array<float, kMeterLevelCount> snapshot() const noexcept;

private:
    std::atomic<bool> writing_{false};
    std::atomic<uint64_t> sequence_{0}; // odd while a store runs
    std::array<std::atomic<float>, kMeterLevelCount> cells_{};
};

// The engine's performance counters; never reset.
struct EngineCounters {
    std::atomic<uint64_t> underrun_count{0};
    std::atomic<uint64_t> overrun_count{0};
    // Broadcast tap blocks (one render period each, not frames) dropped: channel full, pool
    // empty or receiver gone.
    std::atomic<uint64_t> dropped_broadcast_frames{0};
    std::atomic<uint64_t> max_callback_time_us{0};
    std::atomic<uint64_t> last_callback_time_us{0};
    // Not reported by the metrics command: samples replaced by silence because they were not
    // finite, and periods whose master chain another stream was running (device switch).
    std::atomic<uint64_t> non_finite_samples{0};
    std::atomic<uint64_t> master_chain_skips{0};
};

// Plain copy of the counters with the engine rate.
struct AudioPerformance {
    uint64_t underrun_count = 0;
    uint64_t overrun_count = 0;
    uint64_t dropped_broadcast_frames = 0;
    uint64_t max_callback_time_us = 0;
    uint64_t last_callback_time_us = 0;
    uint32_t active_sample_rate = 0;
};

} // namespace zorvi::audio
