/*
 * Work is handed over as closures, either to one queue drained by a single named thread or to a
 * pool whose threads take it side by side. Both wrap each closure in run_guarded, and both
 * destructors wait until the accepted work has finished, so whatever the closures refer to must
 * outlive these objects.
 */
#include "shell/executor.hpp"

#include "platform/thread.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

namespace zorvi::shell {

CommandThread::CommandThread() {
    thread_ = platform::spawn_named(
        "zorvi-command", [this] { loop(); }, "failed to spawn the command thread");
}

CommandThread::~CommandThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

void CommandThread::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

bool CommandThread::on_thread() const {
    return std::this_thread::get_id() == thread_.get_id();
}

void CommandThread::loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            // The wait ends with an empty queue only when stopping, so work queued before the
            // destructor ran is still done and the thread leaves after the last piece.
            if (queue_.empty())
                return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        // One failing command must not end the thread that serves all the others.
        platform::run_guarded("zorvi-command", work);
    }
}

struct BlockingPool::Impl {
    explicit Impl(size_t n) : pool(n) {}
    boost::asio::thread_pool pool;
};

BlockingPool::BlockingPool(size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

BlockingPool::~BlockingPool() {
    impl_->pool.join();
}

void BlockingPool::post(std::function<void()> work) {
    boost::asio::post(impl_->pool,
                      [work = std::move(work)] { platform::run_guarded("zorvi-blocking", work); });
}

} // namespace zorvi::shell
