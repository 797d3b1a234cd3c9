#pragma once
// Lock-free single-producer/single-consumer ring of float samples with storage allocated once.
// Every operation is noexcept and never allocates or blocks, so the render callback may use
// either side. When the ring is full the newest samples are dropped: what is queued stays in
// order and the caller learns how much was lost.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>

namespace zorvi::platform {

class FloatRing {
public:
    explicit FloatRing(size_t capacity)
        : capacity_(capacity), data_(std::make_unique<float[]>(capacity)) {}
    FloatRing(const FloatRing &) = delete;
    FloatRing &operator=(const FloatRing &) = delete;

    // Producer side. Queues as many samples as fit and returns how many were dropped.
    size_t push(const float *samples, size_t count) noexcept {
        const size_t write = write_.load(std::memory_order_relaxed);
        const size_t read = read_.load(std::memory_order_acquire);
        const size_t room = capacity_ - (write - read);
        const size_t n = std::min(count, room);
        copy_in(write, samples, n);
        write_.store(write + n, std::memory_order_release);
        return count - n;
    }
    size_t push(std::span<const float> samples) noexcept {
        return push(samples.data(), samples.size());
    }

    // Producer side, for a writer that makes its samples in place (no staging copy): the room
    // for up to `count` samples as two runs (the second past the wrap, often empty), then
    // commit() queues the first `n` of them. Nothing is visible to the consumer before commit.
    struct Room {
        std::span<float> first, second;
        size_t size() const noexcept { return first.size() + second.size(); }
    };
    Room room(size_t count) noexcept {
        const size_t write = write_.load(std::memory_order_relaxed);
        const size_t read = read_.load(std::memory_order_acquire);
        const size_t n = std::min(count, capacity_ - (write - read));
        if (n == 0)
            return {};
        const size_t at = write % capacity_;
        const size_t first = std::min(n, capacity_ - at);
        return {{&data_[at], first}, {&data_[0], n - first}};
    }
    void commit(size_t n) noexcept {
        write_.store(write_.load(std::memory_order_relaxed) + n, std::memory_order_release);
    }

    // Consumer side. Moves up to `max` of the oldest samples into `out`; returns how many.
    size_t pop(float *out, size_t max) noexcept {
        const size_t read = read_.load(std::memory_order_relaxed);
        const size_t write = write_.load(std::memory_order_acquire);
        const size_t n = std::min(max, write - read);
        copy_out(read, out, n);
        read_.store(read + n, std::memory_order_release);
        return n;
    }
    size_t pop(std::span<float> out) noexcept { return pop(out.data(), out.size()); }

    // Consumer side. Discards up to `n` of the oldest samples; returns how many.
    size_t skip(size_t n) noexcept {
        const size_t read = read_.load(std::memory_order_relaxed);
        const size_t write = write_.load(std::memory_order_acquire);
        const size_t k = std::min(n, write - read);
        read_.store(read + k, std::memory_order_release);
        return k;
    }

    // Samples queued now; exact on either side's own thread, a snapshot elsewhere.
    size_t size() const noexcept {
        const size_t read = read_.load(std::memory_order_acquire);
        const size_t write = write_.load(std::memory_order_acquire);
        return write - read;
    }
    size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size() == 0; }

private:
    // Positions count samples since construction and only grow; the slot is position % capacity.
    void copy_in(size_t pos, const float *src, size_t n) noexcept {
        if (n == 0)
            return;
        const size_t at = pos % capacity_;
        const size_t first = std::min(n, capacity_ - at);
        std::memcpy(&data_[at], src, first * sizeof(float));
        std::memcpy(&data_[0], src + first, (n - first) * sizeof(float));
    }
    void copy_out(size_t pos, float *dst, size_t n) const noexcept {
        if (n == 0)
            return;
        const size_t at = pos % capacity_;
        const size_t first = std::min(n, capacity_ - at);
        std::memcpy(dst, &data_[at], first * sizeof(float));
        std::memcpy(dst + first, &data_[0], (n - first) * sizeof(float));
    }

    static constexpr size_t kLine = 64;
    const size_t capacity_;
    std::unique_ptr<float[]> data_;
    alignas(kLine) std::atomic<size_t> write_{0};
    alignas(kLine) std::atomic<size_t> read_{0};
};

} // namespace zorvi::platform
