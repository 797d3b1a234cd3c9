#pragma once
// The two places where command work runs: the command thread, which runs every synchronous
// command and plugin call one after the other in arrival order, and the blocking pool for the
// file-work commands. Neither is the I/O thread, so a long command never stalls the sockets.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zorvi::shell {

class CommandThread {
public:
    CommandThread();
    ~CommandThread(); // runs what is queued, then joins
    CommandThread(const CommandThread &) = delete;
    CommandThread &operator=(const CommandThread &) = delete;

    void post(std::function<void()> work);
    // True on the command thread itself.
    bool on_thread() const;

private:
    void loop();
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

class BlockingPool {
public:
    explicit BlockingPool(size_t threads);
    ~BlockingPool(); // waits for posted work
    BlockingPool(const BlockingPool &) = delete;
    BlockingPool &operator=(const BlockingPool &) = delete;

    void post(std::function<void()> work);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace zorvi::shell
