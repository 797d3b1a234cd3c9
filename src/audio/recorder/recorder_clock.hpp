#pragma once
// The clocks of the recorder thread: monotonic for segment lengths, purge intervals, retries and
// the free-space checks; calendar for file names and file ages. Tests pass fixed ones.
#include "audio/encoders/wav/wav_writer.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace zorvi::audio {

struct RecorderClock {
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    std::function<std::chrono::system_clock::time_point()> calendar;

    // The system clocks; `offset_ns` (when given) is added to the monotonic one.
    static RecorderClock system(std::shared_ptr<const std::atomic<int64_t>> offset_ns = nullptr);

    std::tm local_now() const {
        const std::time_t t = std::chrono::system_clock::to_time_t(calendar());
        std::tm local{};
        localtime_r(&t, &local);
        return local;
    }
};

// What the recorder thread takes from its surroundings besides the clocks.
struct RecorderEnvironment {
    // Free bytes on the file system of a folder; none when it cannot be measured.
    std::function<std::optional<uint64_t>(const std::filesystem::path &)> disk_free;
    // The rate new files open at before a block has shown one (the engine's rate).
    std::function<uint32_t()> rate_hint;
    // The largest value a WAV size field may reach (lowered by tests).
    uint64_t wav_size_field_max = kWavSizeFieldMax;
};

} // namespace zorvi::audio
