#pragma once
// Mixer settings and meter levels shared between the commands and the render callback.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zorvi::audio {

struct MixerGains {
    static std::shared_ptr<MixerGains> create() { return std::make_shared<MixerGains>(); }

    std::mutex mutex;
    float master_gain = 1.0f;
    float deck_a_gain = 1.0f;
    float deck_b_gain = 1.0f;
    float crossfader = 0.5f;
    uint8_t crossfader_curve = 1;
};

inline constexpr size_t kMeterLevelCount = 66;

// deck_a_l … rms_master_r, then mic1_l, mic1_r, peak_mic1_l, peak_mic1_r, rms_mic1_l,
// rms_mic1_r and the same for slots 2 to 8.
const std::array<std::string, kMeterLevelCount> &meter_level_names();

struct MeterLevels {
    static std::shared_ptr<MeterLevels> create() { return std::make_shared<MeterLevels>(); }

    std::array<float, kMeterLevelCount> snapshot() {
        std::lock_guard lock(mutex);
        return levels;
    }

    std::mutex mutex;
    std::array<float, kMeterLevelCount> levels{};
};

// The engine's performance counters; never reset.
struct EngineCounters {
    std::atomic<uint64_t> underrun_count{0};
    std::atomic<uint64_t> overrun_count{0};
    std::atomic<uint64_t> dropped_broadcast_frames{0};
    std::atomic<uint64_t> max_callback_time_us{0};
    std::atomic<uint64_t> last_callback_time_us{0};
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
