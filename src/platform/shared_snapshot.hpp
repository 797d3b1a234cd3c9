#pragma once
// A value that a few threads read often and commands replace seldom (the MIDI mappings, the test
// port's callback). A reader keeps, per thread, the last snapshot it took and the generation it
// belonged to, so a read after no replacement costs one atomic load: no lock and no reference
// count on every message.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace zorvi::platform {

// Threads: any. Generations are unique among all snapshots of one T, so a thread's kept copy
// can never be mistaken for the current one of another object, even at the same address.
template <typename T> class SharedSnapshot {
public:
    explicit SharedSnapshot(std::shared_ptr<const T> initial = nullptr)
        : current_(std::move(initial)), generation_(next_generation()) {}
    SharedSnapshot(const SharedSnapshot &) = delete;
    SharedSnapshot &operator=(const SharedSnapshot &) = delete;

    void publish(std::shared_ptr<const T> next) {
        std::shared_ptr<const T> previous; // freed after the lock is let go
        std::lock_guard lock(mutex_);
        previous = std::exchange(current_, std::move(next));
        generation_.store(next_generation(), std::memory_order_release);
    }

    std::shared_ptr<const T> snapshot() const {
        std::lock_guard lock(mutex_);
        return current_;
    }

    // The current value (null when none). The pointer stays valid until this thread reads any
    // SharedSnapshot<T> again, so it is not kept across a call that might.
    const T *read() const {
        thread_local Kept kept;
        if (generation_.load(std::memory_order_acquire) != kept.generation) {
            std::lock_guard lock(mutex_);
            kept.value = current_;
            kept.generation = generation_.load(std::memory_order_relaxed);
        }
        return kept.value.get();
    }

private:
    struct Kept {
        std::uint64_t generation = 0; // never handed out
        std::shared_ptr<const T> value;
    };
    static std::uint64_t next_generation() {
        static std::atomic<std::uint64_t> counter{0};
        return counter.fetch_add(1, std::memory_order_relaxed) + 1;
    }

    mutable std::mutex mutex_;
    std::shared_ptr<const T> current_;
    std::atomic<std::uint64_t> generation_;
};

} // namespace zorvi::platform
