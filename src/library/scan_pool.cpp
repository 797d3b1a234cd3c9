#include "library/scan_pool.hpp"

#include "platform/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace zorvi::library {

bool ScanJob::run_if_unclaimed() {
    if (claimed_.exchange(true))
        return false;
    if (::pthread_getcpuclockid(::pthread_self(), &runner_clock_) == 0)
        has_runner_clock_.store(true, std::memory_order_release);
    fn_();
    return true;
}

std::optional<std::chrono::nanoseconds> ScanJob::runner_cpu_time() const {
    if (!has_runner_clock_.load(std::memory_order_acquire))
        return std::nullopt;
    timespec t{};
    if (::clock_gettime(runner_clock_, &t) != 0)
        return std::nullopt;
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

namespace {
// The first worker: far enough below the studio's own threads that they win the CPU, near
// enough that a scan and the backfill still move on a machine that other work keeps busy (at 19
// it all but stopped there).
constexpr int kSteadyWorkerNice = 10;
} // namespace

struct ScanPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<ScanJob>> scan;     // guarded by mutex
    std::deque<std::shared_ptr<ScanJob>> backfill; // guarded by mutex
    bool stopping = false;                         // guarded by mutex
    std::vector<std::thread> threads;              // guarded by mutex

    static void work(const std::shared_ptr<State> &self, bool steady) {
        // Reading and analysing files is throughput work: the command thread, the page and the
        // audio threads get the CPU whenever they want it, the workers take what is left. All
        // but the first run only on time no other thread wants and give it up the moment one
        // wakes (at batch priority, nice 10, commands still waited for a core when every core
        // had a worker); a scan whose next file such a worker holds without headway reads it
        // itself. The first one keeps the backfill moving on a busy machine.
        if (steady) {
            platform::set_current_thread_batch();
            (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kSteadyWorkerNice);
        } else {
            platform::set_current_thread_idle();
        }
        for (;;) {
            std::shared_ptr<ScanJob> job;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] {
                    return self->stopping || !self->scan.empty() ||
                           (steady && !self->backfill.empty());
                });
                if (self->stopping)
                    return;
                auto &from = self->scan.empty() ? self->backfill : self->scan;
                job = std::move(from.front());
                from.pop_front();
            }
            job->run_if_unclaimed();
        }
    }
};

ScanPool::ScanPool(std::size_t workers)
    : state_(std::make_shared<State>()), count_(std::max<std::size_t>(workers, 1)) {}

ScanPool::~ScanPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        threads = std::move(state_->threads);
    }
    state_->wake.notify_all();
    for (auto &t : threads) {
        if (t.get_id() == std::this_thread::get_id())
            // The last handle went with a job's captures on this worker.
            platform::let_go(t, platform::Unjoined::OwnerGoneHere);
        else
            t.join();
    }
}

std::size_t ScanPool::default_workers() {
    std::size_t cores = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    // The cores this process may run on, which a pinned process has fewer of than the machine.
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        cores = static_cast<std::size_t>(CPU_COUNT(&set));
    if (cores == 0)
        cores = std::thread::hardware_concurrency();
    return std::max<std::size_t>(cores, 1);
}

void ScanPool::submit(std::shared_ptr<ScanJob> job, Priority priority) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping)
            return;
        if (state_->threads.empty()) {
            for (std::size_t i = 0; i < count_; ++i)
                state_->threads.push_back(platform::spawn_named(
                    "library-worker", [s = state_, steady = i == 0] { State::work(s, steady); },
                    "failed to spawn thread"));
        }
        (priority == Priority::Scan ? state_->scan : state_->backfill).push_back(std::move(job));
    }
    // Only the first worker takes backfill work: one woken at random might not be it.
    if (priority == Priority::Scan)
        state_->wake.notify_one();
    else
        state_->wake.notify_all();
}

} // namespace zorvi::library
