#include "audio/engine/audio_log_queue.hpp"

#include "platform/log.hpp"

namespace zorvi::audio {

AudioLogQueue::AudioLogQueue(size_t capacity_pow2)
    : mask_(capacity_pow2 - 1), cells_(std::make_unique<Cell[]>(capacity_pow2)) {
    for (size_t i = 0; i < capacity_pow2; ++i)
        cells_[i].sequence.store(i, std::memory_order_relaxed);
}

bool AudioLogQueue::try_push(const AudioLogRecord &record) noexcept {
    size_t pos = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
        Cell &cell = cells_[pos & mask_];
        size_t seq = cell.sequence.load(std::memory_order_acquire);
        auto diff = intptr_t(seq) - intptr_t(pos);
        if (diff == 0) {
            if (enqueue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                cell.record = record;
                cell.sequence.store(pos + 1, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            return false;
        } else {
            pos = enqueue_.load(std::memory_order_relaxed);
        }
    }
}

bool AudioLogQueue::try_pop(AudioLogRecord &out) noexcept {
    size_t pos = dequeue_.load(std::memory_order_relaxed);
    for (;;) {
        Cell &cell = cells_[pos & mask_];
        size_t seq = cell.sequence.load(std::memory_order_acquire);
        auto diff = intptr_t(seq) - intptr_t(pos + 1);
        if (diff == 0) {
            if (dequeue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                out = cell.record;
                cell.sequence.store(pos + mask_ + 1, std::memory_order_release);
                return true;
            }
        } else if (diff < 0) {
            return false;
        } else {
            pos = dequeue_.load(std::memory_order_relaxed);
        }
    }
}

void write_audio_log_record(const AudioLogRecord &record) {
    constexpr std::string_view target = "app_lib::audio::engine";
    switch (record.kind) {
    case AudioLogRecord::Kind::TapQueueFull:
        log::warn(target, "[broadcast] tap queue full; dropped {} frame(s)", record.count);
        break;
    case AudioLogRecord::Kind::TapReceiverGone:
        log::warn(target, "[broadcast] tap receiver gone; dropped {} frame(s)", record.count);
        break;
    case AudioLogRecord::Kind::StreamError:
        log::error(target, "[audio] Output stream error: {}", record.text_view());
        break;
    case AudioLogRecord::Kind::NonFinite:
        log::warn(target, "[audio] Silenced {} non-finite sample(s) from {}", record.count,
                  record.text_view());
        break;
    }
}

} // namespace zorvi::audio
