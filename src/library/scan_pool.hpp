#pragma once
// The worker threads that read tags and analyse audio for the scans, several files at once, and
// compute the backfill's waveform peaks when no scan work waits.
//
// Threads: submit from any thread; a job runs once, on a worker or on a thread that claims it
// first (a scan that would otherwise wait for it), and a second time only when a waiting thread
// asks for it with `run_here_too`. The pool's lock is taken alone.
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace zorvi::library {

class ScanJob {
public:
    explicit ScanJob(std::function<void()> fn) : fn_(std::move(fn)) {}

    // Runs the job on this thread unless another thread has it; false then.
    bool run_if_unclaimed();
    // Makes sure the job never runs; false when it already runs or ran.
    bool cancel() { return !claimed_.exchange(true); }

    // The CPU time so far of the thread that claimed the job (its whole life's: only the
    // difference of two readings means anything); none before a claim or when unreadable.
    std::optional<std::chrono::nanoseconds> runner_cpu_time() const;
    // Runs the job on this thread as well, for a waiter whose runner makes no headway. The job
    // must take the second run (its first result to arrive is kept).
    void run_here_too() const { fn_(); }

private:
    std::atomic<bool> claimed_{false};
    std::atomic<bool> has_runner_clock_{false};
    clockid_t runner_clock_ = 0; // set before has_runner_clock_
    const std::function<void()> fn_;
};

class ScanPool {
public:
    enum class Priority { Scan, Backfill };

    // `workers` threads (at least 1), started by the first submit. The first runs at batch
    // priority, nice 10, and alone takes backfill jobs; the others run on idle time only.
    explicit ScanPool(std::size_t workers);
    ~ScanPool();
    ScanPool(const ScanPool &) = delete;
    ScanPool &operator=(const ScanPool &) = delete;

    // As many as the cores this process may run on.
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
