#pragma once
// Lock-free single-producer/single-consumer queue of fixed capacity. Storage is allocated once
// at construction, so try_push and try_pop never allocate or block: safe on the audio thread
// as long as T's move assignment does not allocate.
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace zorvi::platform {

template <typename T> class SpscQueue {
public:
    explicit SpscQueue(size_t capacity)
        : capacity_(capacity + 1), slots_(std::make_unique<T[]>(capacity + 1)) {}
    SpscQueue(const SpscQueue &) = delete;
    SpscQueue &operator=(const SpscQueue &) = delete;

    // Producer side. False when full (the item is left untouched).
    bool try_push(T &item) noexcept {
        size_t tail = tail_.load(std::memory_order_relaxed);
        size_t next = tail + 1 == capacity_ ? 0 : tail + 1;
        if (next == head_.load(std::memory_order_acquire))
            return false;
        slots_[tail] = std::move(item);
        tail_.store(next, std::memory_order_release);
        return true;
    }
    bool try_push(T &&item) noexcept { return try_push(item); }

    // Consumer side.
    bool try_pop(T &out) noexcept {
        size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return false;
        out = std::move(slots_[head]);
        head_.store(head + 1 == capacity_ ? 0 : head + 1, std::memory_order_release);
        return true;
    }

    // Approximate when called concurrently with the other side.
    size_t size() const noexcept {
        size_t head = head_.load(std::memory_order_acquire);
        size_t tail = tail_.load(std::memory_order_acquire);
        return tail >= head ? tail - head : capacity_ - head + tail;
    }
    size_t capacity() const noexcept { return capacity_ - 1; }
    bool empty() const noexcept { return size() == 0; }

private:
    static constexpr size_t kLine = 64;
    const size_t capacity_;
    std::unique_ptr<T[]> slots_;
    alignas(kLine) std::atomic<size_t> head_{0};
    alignas(kLine) std::atomic<size_t> tail_{0};
};

} // namespace zorvi::platform
