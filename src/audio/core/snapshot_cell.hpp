#pragma once
// Configuration the audio thread reads, published by pointer swap (read-copy-update).
//
// A writer builds a new immutable snapshot and publishes it; the audio thread loads the current
// pointer once per period and never locks, allocates or frees for it. A replaced snapshot goes
// to the retire domain, which frees it on a normal thread once no period that could still see
// it is running. Periods are marked by a RenderReader: odd while a period runs, even between.
//
//   // audio thread, once per period:
//   RenderReader::Period period(reader);
//   const Gains *g = gains_cell.read();
//   // any other thread:
//   gains_cell.publish(std::make_shared<const Gains>(next));
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zorvi::audio {

// One audio thread's period marker, registered with the retire domain.
class RenderReader {
public:
    RenderReader();
    ~RenderReader();
    RenderReader(const RenderReader &) = delete;
    RenderReader &operator=(const RenderReader &) = delete;

    // Marks one period; the snapshots read inside stay alive until it ends.
    class Period {
    public:
        explicit Period(RenderReader &reader) noexcept;
        ~Period();
        Period(const Period &) = delete;
        Period &operator=(const Period &) = delete;

    private:
        RenderReader &reader_;
    };

    struct Mark {
        std::atomic<uint64_t> seq{0}; // odd while a period runs; only its reader writes it
    };

private:
    std::shared_ptr<Mark> mark_;
};

// Every replaced snapshot of the process waits here until it is safe to free. One domain for
// the whole process keeps every cell usable on its own (tests, benchmarks).
class RetireDomain {
public:
    static RetireDomain &global();

    // Takes ownership of a replaced snapshot. Never on an audio thread.
    void retire(std::shared_ptr<const void> object);
    // Frees every retired snapshot no running period can still see; returns how many.
    // Never on an audio thread.
    size_t reclaim();
    size_t pending() const;
    // Runs `wake` after each retire, outside the lock, so a thread that reclaims can sleep
    // without a timer while nothing waits. Returns an id for remove_waker.
    size_t add_waker(std::function<void()> wake);
    void remove_waker(size_t id);

private:
    friend class RenderReader;
    struct Retired {
        std::shared_ptr<const void> object;
        // The readers inside a period when the object was replaced, with their marks then.
        std::vector<std::pair<std::shared_ptr<RenderReader::Mark>, uint64_t>> busy;
    };
    void add(std::shared_ptr<RenderReader::Mark> mark);
    void remove(const RenderReader::Mark *mark);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<RenderReader::Mark>> readers_;
    std::vector<Retired> retired_;
    std::vector<std::pair<size_t, std::function<void()>>> wakers_;
    size_t next_waker_ = 1;
};

// The current snapshot of one part. Never empty.
template <typename T> class SnapshotCell {
public:
    explicit SnapshotCell(std::shared_ptr<const T> initial = std::make_shared<const T>())
        : owner_(std::move(initial)), current_(owner_.get()) {}
    ~SnapshotCell() { RetireDomain::global().retire(std::move(owner_)); }
    SnapshotCell(const SnapshotCell &) = delete;
    SnapshotCell &operator=(const SnapshotCell &) = delete;

    // Audio thread, inside a RenderReader period (or a thread that no publish races with).
    // Sequentially consistent so that it cannot be ordered before the period's mark.
    const T *read() const noexcept { return current_.load(std::memory_order_seq_cst); }

    // Any thread but an audio thread.
    std::shared_ptr<const T> snapshot() const {
        std::lock_guard lock(mutex_);
        return owner_;
    }
    void publish(std::shared_ptr<const T> next) {
        if (!next)
            return;
        std::shared_ptr<const T> previous;
        {
            std::lock_guard lock(mutex_);
            previous = std::exchange(owner_, std::move(next));
            current_.store(owner_.get(), std::memory_order_seq_cst);
            RetireDomain::global().retire(std::move(previous));
        }
        RetireDomain::global().reclaim();
    }

private:
    mutable std::mutex mutex_; // writers only
    std::shared_ptr<const T> owner_;
    std::atomic<const T *> current_;
};

// A writers' lock whose release publishes: code that edits a part under a `std::lock_guard`
// keeps doing so, and the audio thread sees the edit as one snapshot once the lock is let go.
class PublishingMutex {
public:
    explicit PublishingMutex(std::function<void()> publish) : publish_(std::move(publish)) {}
    void lock() { mutex_.lock(); }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() {
        publish_();
        mutex_.unlock();
    }

private:
    std::mutex mutex_;
    std::function<void()> publish_; // runs with the lock held
};

} // namespace zorvi::audio
