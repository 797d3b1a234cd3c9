#pragma once
// Log lines raised on audio threads travel as fixed-size records through a lock-free queue
// and are written by a normal thread, so no audio thread formats, allocates or locks for them.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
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

// Bounded multi-producer multi-consumer queue (per-cell sequence numbers); never blocks. Its
// reader sleeps in wait() until there is something to read: a push that finds the queue empty
// writes an eventfd (a system call that never blocks, no lock), so an idle studio's log thread
// does not poll.
class AudioLogQueue {
public:
    explicit AudioLogQueue(size_t capacity_pow2 = 256);
    ~AudioLogQueue();
    AudioLogQueue(const AudioLogQueue &) = delete;
    AudioLogQueue &operator=(const AudioLogQueue &) = delete;

    bool try_push(const AudioLogRecord &record) noexcept;
    bool try_pop(AudioLogRecord &out) noexcept;

    // Reader only: returns once a record may be queued, wake() was called or `timeout` passed
    // (none: no limit). It may return with nothing to read.
    void wait(std::optional<std::chrono::milliseconds> timeout) noexcept;
    // Ends the reader's current or next wait. Any thread.
    void wake() noexcept;

private:
    struct Cell {
        std::atomic<size_t> sequence;
        AudioLogRecord record;
    };
    size_t mask_;
    std::unique_ptr<Cell[]> cells_;
    alignas(64) std::atomic<size_t> enqueue_{0};
    alignas(64) std::atomic<size_t> dequeue_{0};
    // Records pushed and not yet popped; a pop may briefly take it below zero.
    alignas(64) std::atomic<int64_t> queued_{0};
    int wake_fd_ = -1;
};

// Writes the record's exact log line (target app_lib::audio::engine).
void write_audio_log_record(const AudioLogRecord &record);

} // namespace zorvi::audio
