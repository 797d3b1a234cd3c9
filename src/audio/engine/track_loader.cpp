#include "audio/engine/track_loader.hpp"

#include "platform/thread.hpp"

#include <utility>

namespace zorvi::audio {

TrackLoader::TrackLoader(const char *name) : name_(name) {
    thread_ = platform::spawn_named(
        name_, [this] { run(); }, "failed to spawn thread");
}

TrackLoader::~TrackLoader() {
    shutdown();
}

void TrackLoader::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void TrackLoader::shutdown() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    // `dropped` releases what its jobs captured here, off the lock.
}

void TrackLoader::run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // A throwing job is logged as the loader's panic; the next job still runs.
        (void)platform::run_guarded(name_, job);
    }
}

} // namespace zorvi::audio
