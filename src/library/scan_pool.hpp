#pragma once
// The worker threads that read tags and analyse audio for the scans, several files at once, and
// compute the backfill's waveform peaks when no scan work waits.
//
// Threads: submit from any thread; a job runs exactly once, on a worker or on a thread that
// claims it first (a scan that would otherwise wait for it). The pool's lock is taken alone.
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace zorvi::library {

class ScanJob {
public:
    explicit ScanJob(std::function<void()> fn) : fn_(std::move(fn)) {}

    // Runs the job on this thread unless another thread has it; false then.
    bool run_if_unclaimed();
    // Makes sure the job never runs; false when it already runs or ran.
    bool cancel() { return !claimed_.exchange(true); }

private:
    std::atomic<bool> claimed_{false};
    std::function<void()> fn_;
};

class ScanPool {
public:
    enum class Priority { Scan, Backfill };

    // `workers` threads (at least 1), started by the first submit.
    explicit ScanPool(std::size_t workers);
    ~ScanPool();
    ScanPool(const ScanPool &) = delete;
    ScanPool &operator=(const ScanPool &) = delete;

    // One fewer than the cores this process may run on, at least 1: the scan thread keeps one.
    static std::size_t default_workers();

    std::size_t workers() const { return count_; }
    // Backfill jobs are taken only while no scan job waits.
    void submit(std::shared_ptr<ScanJob> job, Priority priority);

private:
    struct State;
    // Shared with the workers, so a worker that drops the last handle of the pool (through
    // a job's captures) can still finish its loop.
    std::shared_ptr<State> state_;
    const std::size_t count_;
};

} // namespace zorvi::library
