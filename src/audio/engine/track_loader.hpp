#pragma once
// One deck's loader lane: a worker that runs that deck's loads, end-of-track advances and
// pre-decodes in the order they were asked for. Each deck has its own, so a long decode on one
// deck never delays the other. Which request still counts is the deck's business (its load
// generation); the worker only runs jobs.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zorvi::audio {

class TrackLoader {
public:
    // Starts the worker thread under `name`.
    explicit TrackLoader(const char *name);
    // Same as shutdown().
    ~TrackLoader();
    TrackLoader(const TrackLoader &) = delete;
    TrackLoader &operator=(const TrackLoader &) = delete;

    // Queues a job; after shutdown it is dropped. Any thread may post.
    void post(std::function<void()> job);
    // Drops the jobs not yet started, lets the running one finish and joins the thread. Not from
    // a job; a second call does nothing.
    void shutdown();

private:
    void run();

    const char *name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_; // guarded by mutex_
    bool stopping_ = false;                  // guarded by mutex_
    std::thread thread_;
};

} // namespace zorvi::audio
