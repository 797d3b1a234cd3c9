#pragma once
// The one worker that decodes tracks for the decks: loads, end-of-track advances and pre-decodes
// run on it in the order they were asked for. Which request still counts is the deck's business
// (its load generation); the worker only runs jobs.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zorvi::audio {

class TrackLoader {
public:
    // Starts the "zorvi-loader" thread.
    TrackLoader();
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

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_; // guarded by mutex_
    bool stopping_ = false;                  // guarded by mutex_
    std::thread thread_;
};

} // namespace zorvi::audio
