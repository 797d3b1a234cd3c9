#pragma once
// Log lines raised on audio threads travel as fixed-size records through a lock-free queue
// and are written by a normal thread, so no audio thread formats, allocates or locks for them.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace zorvi::audio {

struct AudioLogRecord {
    enum class Kind : uint8_t { TapQueueFull, StreamError, NonFinite, TapReceiverGone };
    Kind kind = Kind::TapQueueFull;
    uint64_t count = 0;
    uint16_t text_len = 0;
    char text[238] = {};

    void set_text(std::string_view t) noexcept {
        text_len = uint16_t(t.size() < sizeof text ? t.size() : sizeof text);
        std::memcpy(text, t.data(), text_len);
    }
    std::string_view text_view() const noexcept { return {text, text_len}; }
};

// Bounded multi-producer multi-consumer queue (per-cell sequence numbers); never blocks.
class AudioLogQueue {
public:
    explicit AudioLogQueue(size_t capacity_pow2 = 256);
    bool try_push(const AudioLogRecord &record) noexcept;
    bool try_pop(AudioLogRecord &out) noexcept;

private:
    struct Cell {
        std::atomic<size_t> sequence;
        AudioLogRecord record;
    };
    size_t mask_;
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<size_t> enqueue_{0};
    alignas(64) std::atomic<size_t> dequeue_{0};
};

// Writes the record's exact log line (target app_lib::audio::engine).
void write_audio_log_record(const AudioLogRecord &record);

} // namespace zorvi::audio
