/*
 * Carries log records from audio threads to a reader through a ring of cells. Each cell's sequence
 * number says whose turn it is: equal to a push position means free, one more means filled, and a
 * pop moves it one lap ahead. Beside the ring, queued_ and the eventfd serve only to let the
 * reader sleep in wait().
 */
#include "audio/engine/audio_log_queue.hpp"

#include "platform/log.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace zorvi::audio {

// The capacity must be a power of two, since the mask replaces a division: 256 gives mask 255, and
// position 257 lands in cell 1.
AudioLogQueue::AudioLogQueue(size_t capacity_pow2)
    : mask_(capacity_pow2 - 1), cells_(std::make_unique<Cell[]>(capacity_pow2)) {
    // A sequence equal to the cell's own index marks it free for the first lap.
    for (size_t i = 0; i < capacity_pow2; ++i)
        cells_[i].sequence.store(i, std::memory_order_relaxed);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

AudioLogQueue::~AudioLogQueue() {
    if (wake_fd_ >= 0)
        ::close(wake_fd_);
}

void AudioLogQueue::wake() noexcept {
    if (wake_fd_ < 0)
        return;
    const uint64_t one = 1;
    // A full counter already wakes the reader.
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
}

void AudioLogQueue::wait(std::optional<std::chrono::milliseconds> timeout) noexcept {
    if (wake_fd_ < 0) {
        // No eventfd: poll as a timer would.
        ::poll(nullptr, 0, timeout ? int(timeout->count()) : 20);
        return;
    }
    // Counted before sleeping, so a record pushed while the reader drained is not slept on.
    if (queued_.load(std::memory_order_acquire) > 0)
        return;
    pollfd p{wake_fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout ? int(timeout->count()) : -1) > 0) {
        uint64_t count;
        // Reading sets the eventfd's counter back to zero; left unread, it would make every later
        // poll return at once.
        [[maybe_unused]] auto got = ::read(wake_fd_, &count, sizeof count);
    }
}

bool AudioLogQueue::try_push(const AudioLogRecord &record) noexcept {
    size_t pos = enqueue_.load(std::memory_order_relaxed);
    for (;;) {
        Cell &cell = cells_[pos & mask_];
        size_t seq = cell.sequence.load(std::memory_order_acquire);
        auto diff = intptr_t(seq) - intptr_t(pos);
        if (diff == 0) {
            // Winning this exchange reserves the cell for this thread. On failure pos is reloaded
            // with the current position and the loop tries again.
            if (enqueue_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
                cell.record = record;
                // The release store publishes the record: a reader that sees pos + 1 also sees the
                // whole record, so the copy must come first.
                cell.sequence.store(pos + 1, std::memory_order_release);
                // Counted after it is readable: a reader that took it first leaves the count
                // at -1 here, and no wake is needed.
                if (queued_.fetch_add(1, std::memory_order_acq_rel) == 0)
                    wake();
                return true;
            }
        } else if (diff < 0) {
            // Full: the cell has not been freed since the last lap. With 256 cells, position 256
            // finds cell 0 still at sequence 1, a difference of -255. The record is dropped, not
            // waited for.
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
                // Frees the cell for the next lap: popping position 0 of 256 stores 256, the value
                // the push at position 256 looks for. The record must be copied out before this.
                cell.sequence.store(pos + mask_ + 1, std::memory_order_release);
                queued_.fetch_sub(1, std::memory_order_acq_rel);
                return true;
            }
        } else if (diff < 0) {
            // Empty, or a producer has reserved the cell but not yet published its record.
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
