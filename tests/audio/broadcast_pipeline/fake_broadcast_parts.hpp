#pragma once
// Scriptable encoder and outputs for the pipeline and worker suites.
#include "audio/broadcast_pipeline/broadcast_encoder.hpp"
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/broadcast_pipeline/output_status_cell.hpp"
#include "audio/broadcast_pipeline/output_worker.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zorvi::test {

inline std::vector<uint8_t> bytes_of(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// What a fake output saw, readable from the test thread while a worker drives the output.
struct OutputJournal {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls; // "start", "stop", "write:<bytes>", "pcm:<n>", "meta:<a>|<t>"
    std::vector<audio::OutputState> states_at_start;
    std::vector<const void *> packet_buffers;
    bool block_writes = false; // while set, write_encoded waits inside the call
    bool in_write = false;
    bool destroyed = false; // the output object is gone (its worker is done with it)

    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    std::vector<std::string> snapshot() const {
        std::lock_guard lock(mutex);
        return calls;
    }
    size_t count(std::string_view prefix) const {
        std::lock_guard lock(mutex);
        size_t n = 0;
        for (const auto &c : calls)
            n += c.starts_with(prefix);
        return n;
    }
    // Bounded wait that only guards against a hang.
    bool wait_for(const std::function<bool()> &ready) {
        std::unique_lock lock(mutex);
        // hang bound: a fake's call on a worker thread of a slow, busy machine.
        return changed.wait_for(lock, std::chrono::seconds(60), ready);
    }
    void release_writes() {
        std::lock_guard lock(mutex);
        block_writes = false;
        changed.notify_all();
    }
};

class FakeOutput : public audio::BroadcastOutput {
public:
    explicit FakeOutput(std::shared_ptr<OutputJournal> journal, std::string id = "fake://out")
        : journal_(std::move(journal)), id_(std::move(id)) {}
    ~FakeOutput() override {
        std::lock_guard lock(journal_->mutex);
        journal_->destroyed = true;
        journal_->changed.notify_all();
    }

    std::deque<Result<void>> start_results; // success once empty
    std::deque<Result<void>> write_results; // success once empty
    std::deque<Result<void>> meta_results;  // success once empty
    bool throw_on_start = false;
    bool resumes = false;                 // a restart continues the same stream, as a file does
    std::atomic<bool> not_reading{false}; // what peer_not_reading answers
    audio::SharedOutputStatus watch;      // when set, the state is noted at each start

    std::string_view output_id() const override { return id_; }
    Result<void> start() override {
        if (watch) {
            std::lock_guard lock(journal_->mutex);
            journal_->states_at_start.push_back(watch->state());
        }
        journal_->add("start");
        if (throw_on_start)
            throw std::runtime_error("boom");
        return next(start_results);
    }
    Result<void> write_encoded(std::span<const uint8_t> bytes) override {
        {
            std::unique_lock lock(journal_->mutex);
            journal_->in_write = true;
            journal_->changed.notify_all();
            journal_->changed.wait(lock, [&] { return !journal_->block_writes; });
            journal_->in_write = false;
        }
        journal_->add("write:" + std::string(bytes.begin(), bytes.end()));
        return next(write_results);
    }
    Result<void> write_pcm(const audio::TapBlock &block) override {
        {
            // A stalled disk: held until the test releases it.
            std::unique_lock lock(journal_->mutex);
            journal_->in_write = true;
            journal_->changed.notify_all();
            journal_->changed.wait(lock, [&] { return !journal_->block_writes; });
            journal_->in_write = false;
        }
        journal_->add("pcm:" + std::to_string(block.samples.size()));
        return next(write_results);
    }
    void stop() override { journal_->add("stop"); }
    bool resumes_after_restart() const override { return resumes; }
    bool peer_not_reading() override { return not_reading; }
    Result<void> update_metadata(std::string_view title, std::string_view artist) override {
        journal_->add("meta:" + std::string(artist) + "|" + std::string(title));
        return next(meta_results);
    }

private:
    static Result<void> next(std::deque<Result<void>> &queue) {
        if (queue.empty())
            return {};
        auto r = queue.front();
        queue.pop_front();
        return r;
    }
    std::shared_ptr<OutputJournal> journal_;
    std::string id_;
};

// Counts its calls; encode gives "B<n>" for the n-th block, flush and header fixed texts.
class FakeEncoder : public audio::BroadcastEncoder {
public:
    struct Calls {
        std::mutex mutex;
        std::vector<std::pair<uint32_t, uint8_t>> configured;
        int encoded = 0;
        int flushed = 0;
    };
    explicit FakeEncoder(std::shared_ptr<Calls> calls, std::string tail = "TAIL",
                         std::string header = "")
        : calls_(std::move(calls)), tail_(std::move(tail)), header_(std::move(header)) {}
    bool silent = false; // encode returns no bytes
    // When set, the tail is handed out as these pieces, like an encoder that keeps a whole file.
    std::vector<std::string> pieces;

    std::string_view name() const override { return "fake"; }
    void configure(uint32_t rate, uint8_t channels) override {
        std::lock_guard lock(calls_->mutex);
        calls_->configured.emplace_back(rate, channels);
    }
    std::vector<uint8_t> encode(std::span<const float>) override {
        std::lock_guard lock(calls_->mutex);
        int n = ++calls_->encoded;
        if (silent)
            return {};
        return bytes_of("B" + std::to_string(n));
    }
    std::vector<uint8_t> flush() override {
        std::lock_guard lock(calls_->mutex);
        ++calls_->flushed;
        return bytes_of(tail_);
    }
    void flush_into(const TailSink &sink) override {
        if (pieces.empty())
            return BroadcastEncoder::flush_into(sink);
        {
            std::lock_guard lock(calls_->mutex);
            ++calls_->flushed;
        }
        for (const auto &piece : pieces)
            sink(bytes_of(piece));
    }
    std::vector<uint8_t> stream_header() const override { return bytes_of(header_); }

private:
    std::shared_ptr<Calls> calls_;
    std::string tail_;
    std::string header_;
};

// Records every requested sleep without sleeping.
struct SleepLog {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    std::function<void(size_t)> on_sleep; // called on the worker with the sleep's index

    audio::WorkerTiming timing() {
        return audio::WorkerTiming{[this](std::chrono::milliseconds d) {
            size_t index;
            {
                std::lock_guard lock(mutex);
                index = waits.size();
                waits.push_back(d);
            }
            if (on_sleep)
                on_sleep(index);
            std::this_thread::yield();
        }};
    }
    std::chrono::milliseconds total() {
        std::lock_guard lock(mutex);
        std::chrono::milliseconds sum{0};
        for (auto w : waits)
            sum += w;
        return sum;
    }
    std::vector<std::chrono::milliseconds> all() {
        std::lock_guard lock(mutex);
        return waits;
    }
};

// Polls a condition for at most 60 s (a hang guard, not a timing assertion).
inline bool eventually(const std::function<bool()> &ready) {
    // hang bound: a worker's step on a fake, seen from the test thread of a slow, busy machine.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return ready();
}

} // namespace zorvi::test
