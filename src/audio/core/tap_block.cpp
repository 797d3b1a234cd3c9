/*
 * Moves audio blocks from a producer to one consumer thread through a fixed pool and a bounded
 * queue. A block is claimed with acquire(), travels as a handle through send() and recv(), and
 * returns to the pool when its handle is released. Both channel ends share one core, whose
 * sequence number is the futex word the receiver sleeps on. Pushing a block or dropping the last
 * sender bumps that number, which is what lets recv() return.
 */
#include "audio/core/tap_block.hpp"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/spsc_queue.hpp"

namespace zorvi::audio {

namespace {

// The kernel sleeps only while the word still equals `expected`, so a change made just before the
// call is not missed. The result is ignored because callers loop and check the queue again after
// any return, including a signal or a timeout. A null timeout waits without limit.
void futex_wait(std::atomic<uint32_t> &word, uint32_t expected, const timespec *timeout) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_PRIVATE, expected, timeout,
            nullptr, 0);
}

void futex_wake_all(std::atomic<uint32_t> &word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
            nullptr, 0);
}

} // namespace

// ---- TapBlockHandle ----

TapBlockHandle::TapBlockHandle(TapBlockHandle &&other) noexcept
    : pool_(std::move(other.pool_)), index_(other.index_), block_(other.block_) {
    // Empties the source, so its destructor does not give back a block the new handle now owns.
    other.block_ = nullptr;
}

TapBlockHandle &TapBlockHandle::operator=(TapBlockHandle &&other) noexcept {
    if (this != &other) {
        release();
        pool_ = std::move(other.pool_);
        index_ = other.index_;
        block_ = other.block_;
        other.block_ = nullptr;
    }
    return *this;
}

// A null block_ marks an empty handle, so releasing twice gives the block back once. pool_ is
// dropped last because it may be the final reference keeping the pool alive during give_back.
void TapBlockHandle::release() noexcept {
    if (block_ == nullptr)
        return;
    block_ = nullptr;
    pool_->give_back(index_);
    pool_.reset();
}

// ---- TapPool ----

struct TapPool::Private {};

TapPool::TapPool(Private, size_t blocks, size_t frames_hint, uint16_t channels)
    : blocks_(blocks), in_use_(std::make_unique<std::atomic<bool>[]>(blocks)), channels_(channels) {
    for (auto &block : blocks_) {
        block.channels = channels;
        // Reserved up front so that the resize in acquire() needs no allocation up to frames_hint
        // frames.
        block.samples.reserve(frames_hint * channels);
    }
    for (size_t i = 0; i < blocks; ++i)
        in_use_[i].store(false, std::memory_order_relaxed);
}

std::shared_ptr<TapPool> TapPool::create(size_t blocks, size_t frames_hint, uint16_t channels) {
    return std::make_shared<TapPool>(Private{}, blocks, frames_hint, channels);
}

// Searches once round the pool from a rotating start: with 4 blocks and next_ at 7 it tries 3, 0,
// 1, 2. next_ is only a hint, so relaxed order is enough; the exchange on in_use_ decides who owns
// a block, and its acquire pairs with the release in give_back, so the last holder's accesses are
// finished before reuse.
TapBlockHandle TapPool::acquire(size_t frames) noexcept {
    const size_t n = blocks_.size();
    if (n == 0)
        return {};
    size_t start = next_.load(std::memory_order_relaxed) % n;
    for (size_t k = 0; k < n; ++k) {
        size_t i = (start + k) % n;
        bool expected = false;
        if (!in_use_[i].compare_exchange_strong(expected, true, std::memory_order_acquire))
            continue;
        next_.store(i + 1, std::memory_order_relaxed);
        TapBlock &block = blocks_[i];
        block.channels = channels_;
        // Samples kept from an earlier use are not cleared, so the caller must fill the whole
        // block.
        block.samples.resize(frames * channels_);
        return TapBlockHandle(shared_from_this(), i, &block);
    }
    return {};
}

// Only a momentary count, as other threads may claim or return blocks during the scan.
size_t TapPool::available() const noexcept {
    size_t free = 0;
    for (size_t i = 0; i < blocks_.size(); ++i)
        if (!in_use_[i].load(std::memory_order_relaxed))
            ++free;
    return free;
}

void TapPool::give_back(size_t index) noexcept {
    in_use_[index].store(false, std::memory_order_release);
}

// ---- channel ----

namespace detail {
struct TapChannelCore {
    explicit TapChannelCore(size_t capacity) : queue(capacity) {}
    platform::SpscQueue<TapBlockHandle> queue;
    std::atomic_flag push_lock = ATOMIC_FLAG_INIT;
    // Starts at one for the sender that tap_channel builds without going through the copy
    // constructor.
    std::atomic<size_t> senders{1};
    std::atomic<bool> receiver_alive{true};
    std::atomic<uint32_t> seq{0};
    std::atomic<uint32_t> waiters{0};

    // seq changes before waiters is read, while a receiver raises waiters before the kernel
    // compares seq. So either the receiver is seen here and woken, or its wait finds a new value
    // and returns at once. With nobody waiting, the system call is skipped.
    void wake() noexcept {
        seq.fetch_add(1);
        if (waiters.load() > 0)
            futex_wake_all(seq);
    }
};
} // namespace detail

std::pair<TapSender, TapReceiver> tap_channel(size_t capacity) {
    auto core = std::make_shared<detail::TapChannelCore>(capacity);
    return {TapSender(core), TapReceiver(core)};
}

TapSender::TapSender(const TapSender &other) noexcept : core_(other.core_) {
    if (core_)
        core_->senders.fetch_add(1);
}

TapSender::TapSender(TapSender &&other) noexcept : core_(std::move(other.core_)) {}

TapSender &TapSender::operator=(const TapSender &other) noexcept {
    if (this != &other) {
        reset();
        core_ = other.core_;
        if (core_)
            core_->senders.fetch_add(1);
    }
    return *this;
}

TapSender &TapSender::operator=(TapSender &&other) noexcept {
    if (this != &other) {
        reset();
        core_ = std::move(other.core_);
    }
    return *this;
}

void TapSender::reset() noexcept {
    if (!core_)
        return;
    // fetch_sub returns the old count, so 1 means the last sender has gone; a sleeping receiver
    // must wake to notice the end.
    if (core_->senders.fetch_sub(1) == 1)
        core_->wake();
    core_.reset();
}

TapSendStatus TapSender::send(TapBlockHandle &&block) noexcept {
    if (!core_ || !core_->receiver_alive.load(std::memory_order_acquire))
        return TapSendStatus::ReceiverGone;
    // The queue takes one producer at a time. A busy lock is answered with Full instead of
    // spinning, so the caller never waits here.
    if (core_->push_lock.test_and_set(std::memory_order_acquire))
        return TapSendStatus::Full;
    bool pushed = core_->queue.try_push(block);
    core_->push_lock.clear(std::memory_order_release);
    if (!pushed)
        return TapSendStatus::Full;
    core_->wake();
    return TapSendStatus::Sent;
}

TapReceiver &TapReceiver::operator=(TapReceiver &&other) noexcept {
    if (this != &other) {
        close();
        core_ = std::move(other.core_);
    }
    return *this;
}

void TapReceiver::close() noexcept {
    if (!core_)
        return;
    core_->receiver_alive.store(false, std::memory_order_release);
    // Senders may keep the core alive long after this, so queued blocks are handed back now.
    TapBlockHandle drop;
    while (core_->queue.try_pop(drop))
        drop.release();
    core_.reset();
}

std::optional<TapBlockHandle> TapReceiver::try_recv() {
    if (!core_)
        return std::nullopt;
    TapBlockHandle block;
    if (core_->queue.try_pop(block))
        return block;
    return std::nullopt;
}

bool TapReceiver::closed() const noexcept {
    return !core_ || core_->senders.load() == 0;
}

size_t TapReceiver::size() const noexcept {
    return core_ ? core_->queue.size() : 0;
}

std::optional<TapBlockHandle> TapReceiver::recv() {
    if (!core_)
        return std::nullopt;
    for (;;) {
        // Read before the queue is tried: a push that comes after the failed pop changes seq, and
        // the wait below then returns at once.
        uint32_t seen = core_->seq.load();
        TapBlockHandle block;
        if (core_->queue.try_pop(block))
            return block;
        if (core_->senders.load() == 0) {
            // The last sender may have pushed and left between the first pop and the count check,
            // so one more try is needed before reporting the end.
            if (core_->queue.try_pop(block))
                return block;
            return std::nullopt;
        }
        core_->waiters.fetch_add(1);
        futex_wait(core_->seq, seen, nullptr);
        core_->waiters.fetch_sub(1);
    }
}

std::optional<TapBlockHandle> TapReceiver::recv_timeout(std::chrono::milliseconds timeout) {
    if (!core_)
        return std::nullopt;
    // A fixed deadline keeps early wake-ups from stretching the total wait. With a zero timeout
    // the queue is still tried once.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        uint32_t seen = core_->seq.load();
        TapBlockHandle block;
        if (core_->queue.try_pop(block))
            return block;
        if (core_->senders.load() == 0) {
            if (core_->queue.try_pop(block))
                return block;
            return std::nullopt;
        }
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::nanoseconds(0))
            return std::nullopt;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // Splits the rest into seconds and nanoseconds: 1500 ms left gives 1 and 500000000.
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        core_->waiters.fetch_add(1);
        futex_wait(core_->seq, seen, &ts);
        core_->waiters.fetch_sub(1);
    }
}

} // namespace zorvi::audio
