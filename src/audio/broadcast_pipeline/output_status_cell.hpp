#pragma once
// An output's status record behind its own mutex, shared by the pipeline's entry for the
// output, its worker and nothing else. Hold the mutex only for a few field reads and writes.
#include "records/output_status.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace zorvi::audio {

using records::OutputState;
using records::OutputStatus;

struct OutputStatusCell {
    // Unlocking publishes the state to a copy of its own, so the pipeline's per-block check
    // reads a cache line the worker writes only when the state changes, without the lock.
    class Mutex {
    public:
        explicit Mutex(OutputStatusCell &cell) : cell_(cell) {}
        void lock() { mutex_.lock(); }
        bool try_lock() { return mutex_.try_lock(); }
        void unlock() {
            cell_.publish_state();
            mutex_.unlock();
        }

    private:
        std::mutex mutex_;
        OutputStatusCell &cell_;
    };

    mutable Mutex mutex{*this};
    OutputStatus status;

    // The state as of the last unlock.
    OutputState state() const { return state_.load(std::memory_order_acquire); }
    void set_state(OutputState state) {
        std::lock_guard lock(mutex);
        status.state = state;
    }
    OutputStatus snapshot() const {
        std::lock_guard lock(mutex);
        return status;
    }

private:
    void publish_state() {
        if (state_.load(std::memory_order_relaxed) != status.state)
            state_.store(status.state, std::memory_order_release);
    }

    alignas(64) std::atomic<OutputState> state_{OutputStatus{}.state};
};

using SharedOutputStatus = std::shared_ptr<OutputStatusCell>;

inline SharedOutputStatus make_output_status(std::string id, std::string label,
                                             std::string output_type) {
    auto cell = std::make_shared<OutputStatusCell>();
    cell->status.id = std::move(id);
    cell->status.label = std::move(label);
    cell->status.output_type = std::move(output_type);
    return cell;
}

} // namespace zorvi::audio
