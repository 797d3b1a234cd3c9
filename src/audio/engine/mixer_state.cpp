/*
 * Passes meter levels from the writer to its readers through a sequence counter, without a lock,
 * and builds the list of level names.
 */
#include "audio/engine/mixer_state.hpp"

namespace zorvi::audio {

bool MeterLevels::store(const std::array<float, kMeterLevelCount> &levels) noexcept {
    if (writing_.exchange(true, std::memory_order_acquire))
        return false;
    // A relaxed load is enough, as only the holder of writing_ changes the count.
    const uint64_t s = sequence_.load(std::memory_order_relaxed);
    sequence_.store(s + 1, std::memory_order_relaxed);
    // Release on every cell keeps the odd count ahead of the values for a reader.
    for (size_t i = 0; i < kMeterLevelCount; ++i)
        cells_[i].store(levels[i], std::memory_order_release);
    // From 4, the count is 5 during the writes and 6 afterwards. A reader that started at 4 and
    // ends at 6 copies again.
    sequence_.store(s + 2, std::memory_order_release);
    writing_.store(false, std::memory_order_release);
    return true;
}

std::array<float, kMeterLevelCount> MeterLevels::snapshot() const noexcept {
    std::array<float, kMeterLevelCount> out{};
    // The bound keeps a reader from spinning forever; when it runs out, the result is zeros or the
    // last copy taken.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const uint64_t before = sequence_.load(std::memory_order_acquire);
        if (before % 2 == 1)
            continue;
        for (size_t i = 0; i < kMeterLevelCount; ++i)
            out[i] = cells_[i].load(std::memory_order_acquire);
        // The acquire loads above keep this second look at the count after the copy.
        if (sequence_.load(std::memory_order_relaxed) == before)
            break;
    }
    return out;
}

const std::array<std::string, kMeterLevelCount> &meter_level_names() {
    static const std::array<std::string, kMeterLevelCount> names = [] {
        std::array<std::string, kMeterLevelCount> n;
        const char *graph[18] = {
            "deck_a_l", "deck_a_r", "deck_b_l", "deck_b_r", "master_l",      "master_r",
            "peak_a_l", "peak_a_r", "peak_b_l", "peak_b_r", "peak_master_l", "peak_master_r",
            "rms_a_l",  "rms_a_r",  "rms_b_l",  "rms_b_r",  "rms_master_l",  "rms_master_r"};
        for (size_t i = 0; i < 18; ++i)
            n[i] = graph[i];
        for (size_t slot = 1; slot <= db::keys::kInputSlotCount; ++slot) {
            std::string d = std::to_string(slot);
            // Slot 1 starts at 18 and slot 8 at 60, so the last name lands at index 65.
            size_t at = 18 + (slot - 1) * 6;
            n[at + 0] = "mic" + d + "_l";
            n[at + 1] = "mic" + d + "_r";
            n[at + 2] = "peak_mic" + d + "_l";
            n[at + 3] = "peak_mic" + d + "_r";
            n[at + 4] = "rms_mic" + d + "_l";
            n[at + 5] = "rms_mic" + d + "_r";
        }
        return n;
    }();
    return names;
}

} // namespace zorvi::audio
