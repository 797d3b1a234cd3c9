#pragma once
// A bounded single-producer, single-consumer feed without locks. Threads may share the
// producer's end only by turns, under a lock of their own. Sending takes no lock and makes no
// system call unless the consumer sleeps. A FeedChain feeds many consumers of one FeedGroup for
// the cost of one wake-up: each woken consumer wakes the one offered to before it. When the
// sender is dropped the receiver drains what is left and then sees Closed; when the receiver is
// dropped, sends fail with Closed.
#include "platform/channel.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zorvi::platform {

namespace detail {

// A consumer's sleep word and its link in a wake chain. Bells belong to their group and live as
// long as it does, so a chain may still pass through the bell of a feed that is gone.
struct alignas(64) Bell {
    enum : uint32_t { kAwake, kAsleep, kGone };
    std::atomic<uint32_t> word{kAwake};
    std::atomic<Bell *> next{nullptr}; // who this consumer wakes once it is awake
};

// Wakes the first sleeping consumer from `bell` on; an awake or gone one has its link followed
// here instead, so a consumer that woke on its own never holds up the rest of the chain.
void ring_from(Bell *bell);
// Consumer side: sets the bell, sleeps until woken if `still_idle` still holds then, and hands
// its link on.
void sleep_on(Bell &bell, bool (*still_idle)(const void *), const void *arg);
// A hint that this core will soon write the line at `p`.
inline void prefetch_for_write(const void *p) {
#if defined(__x86_64__)
    asm volatile("prefetchw %0" : : "m"(*static_cast<const char *>(p)));
#else
    __builtin_prefetch(p, 1);
#endif
}
// Producer side: a short pause before looking for room again; false once `deadline` passed.
bool pause_until(std::chrono::steady_clock::time_point deadline);

} // namespace detail

// The consumers one FeedChain wakes, shared by every feed made in it. It keeps the bell of each
// feed it ever had until it goes itself (a pipeline: one per output added).
class FeedGroup {
public:
    detail::Bell *add_bell() {
        std::lock_guard lock(mutex_);
        return &bells_.emplace_back();
    }

private:
    std::mutex mutex_;
    std::deque<detail::Bell> bells_; // stable addresses
};

namespace detail {

template <typename T> struct FeedCore {
    FeedCore(size_t capacity, std::shared_ptr<FeedGroup> g)
        : size(capacity + 1), slots(std::make_unique<T[]>(capacity + 1)), group(std::move(g)),
          bell(group->add_bell()) {}

    bool has_item() const {
        return head.load(std::memory_order_relaxed) != tail.load(std::memory_order_seq_cst);
    }
    size_t after(size_t i) const { return i + 1 == size ? 0 : i + 1; }

    const size_t size; // one slot more than the capacity: full is tail just behind head
    const std::unique_ptr<T[]> slots;
    const std::shared_ptr<FeedGroup> group;
    Bell *const bell;
    alignas(64) std::atomic<bool> sender_alive{true};
    std::atomic<bool> receiver_alive{true};
    alignas(64) std::atomic<size_t> tail{0}; // written by the producer
    size_t head_seen = 0;                    // the producer's last look at head
    alignas(64) std::atomic<size_t> head{0}; // written by the consumer
};

} // namespace detail

template <typename T> class FeedChain;

template <typename T> class FeedSender {
public:
    FeedSender() = default;
    explicit FeedSender(std::shared_ptr<detail::FeedCore<T>> core) : core_(std::move(core)) {}
    FeedSender(FeedSender &&) noexcept = default;
    FeedSender &operator=(FeedSender &&other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    FeedSender(const FeedSender &) = delete;
    FeedSender &operator=(const FeedSender &) = delete;
    ~FeedSender() { release(); }

    explicit operator bool() const { return core_ != nullptr; }

    // Never blocks; wakes the consumer when it sleeps.
    SendStatus try_send(T item) {
        SendStatus sent = put(item);
        if (sent == SendStatus::Ok) {
            std::atomic_thread_fence(std::memory_order_seq_cst);
            wake();
        }
        return sent;
    }

    // Waits at most `timeout` for room.
    template <typename Rep, typename Period>
    SendStatus send_timeout(T item, std::chrono::duration<Rep, Period> timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            SendStatus sent = try_send(item);
            if (sent != SendStatus::Full || !detail::pause_until(deadline))
                return sent;
        }
    }

    // Drops this handle now (as the destructor does).
    void reset() { release(); }

private:
    friend class FeedChain<T>;

    // Stores the item without telling the consumer; left untouched unless Ok.
    SendStatus put(T &item) {
        if (!core_ || !core_->receiver_alive.load(std::memory_order_acquire))
            return SendStatus::Closed;
        auto &c = *core_;
        size_t tail = c.tail.load(std::memory_order_relaxed);
        size_t next = c.after(tail);
        if (next == c.head_seen) {
            c.head_seen = c.head.load(std::memory_order_acquire);
            if (next == c.head_seen)
                return SendStatus::Full;
        }
        c.slots[tail] = std::move(item);
        c.tail.store(next, std::memory_order_release);
        return SendStatus::Ok;
    }
    bool asleep() const {
        return core_->bell->word.load(std::memory_order_seq_cst) == detail::Bell::kAsleep;
    }
    void wake() {
        if (asleep())
            detail::ring_from(core_->bell);
    }
    void release() {
        if (!core_)
            return;
        core_->sender_alive.store(false, std::memory_order_seq_cst);
        wake();
        core_.reset();
    }
    std::shared_ptr<detail::FeedCore<T>> core_;
};

template <typename T> class FeedReceiver {
public:
    FeedReceiver() = default;
    explicit FeedReceiver(std::shared_ptr<detail::FeedCore<T>> core) : core_(std::move(core)) {}
    FeedReceiver(FeedReceiver &&) noexcept = default;
    FeedReceiver &operator=(FeedReceiver &&other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    FeedReceiver(const FeedReceiver &) = delete;
    FeedReceiver &operator=(const FeedReceiver &) = delete;
    ~FeedReceiver() { release(); }

    explicit operator bool() const { return core_ != nullptr; }

    // Blocks until an item arrives; nullopt once the sender is gone and nothing is left.
    std::optional<T> recv() {
        if (!core_)
            return std::nullopt;
        for (;;) {
            if (auto item = pop())
                return item;
            if (!core_->sender_alive.load(std::memory_order_acquire))
                return pop(); // what was sent before it went
            detail::sleep_on(*core_->bell, &idle, core_.get());
        }
    }

    std::pair<RecvStatus, std::optional<T>> try_recv() {
        if (!core_)
            return {RecvStatus::Closed, std::nullopt};
        bool open = core_->sender_alive.load(std::memory_order_acquire);
        if (auto item = pop())
            return {RecvStatus::Ok, std::move(item)};
        return {open ? RecvStatus::Empty : RecvStatus::Closed, std::nullopt};
    }

private:
    static bool idle(const void *arg) {
        auto &c = *static_cast<const detail::FeedCore<T> *>(arg);
        return !c.has_item() && c.sender_alive.load(std::memory_order_seq_cst);
    }
    std::optional<T> pop() {
        auto &c = *core_;
        size_t head = c.head.load(std::memory_order_relaxed);
        if (head == c.tail.load(std::memory_order_acquire))
            return std::nullopt;
        std::optional<T> item(std::exchange(c.slots[head], T{}));
        c.head.store(c.after(head), std::memory_order_release);
        return item;
    }
    void release() {
        if (!core_)
            return;
        core_->receiver_alive.store(false, std::memory_order_seq_cst);
        while (pop()) {
        }
        // Gone: a chain passing through this bell goes on to the link it holds.
        core_->bell->word.store(detail::Bell::kGone, std::memory_order_seq_cst);
        if (auto *next = core_->bell->next.exchange(nullptr, std::memory_order_acq_rel))
            detail::ring_from(next);
        core_.reset();
    }
    std::shared_ptr<detail::FeedCore<T>> core_;
};

// A feed whose consumer a FeedChain of `group` may wake.
template <typename T>
std::pair<FeedSender<T>, FeedReceiver<T>>
bounded_feed(size_t capacity, std::shared_ptr<FeedGroup> group = std::make_shared<FeedGroup>()) {
    auto core = std::make_shared<detail::FeedCore<T>>(capacity, std::move(group));
    return {FeedSender<T>(core), FeedReceiver<T>(core)};
}

// One producer feeding many feeds of one group: offer() wakes nobody, and ring() wakes only
// the sleeping consumer offered to last, which wakes the sleeping one offered to before it as
// it wakes, and so on. The producer pays one wake-up however many consumers there are.
template <typename T> class FeedChain {
public:
    FeedChain() : group_(std::make_shared<FeedGroup>()) {}
    const std::shared_ptr<FeedGroup> &group() const { return group_; }

    // Asks for the lines the next offer to `to` writes, without waiting for them: called for
    // every feed before the first offer, the misses on many consumers' lines overlap instead
    // of coming one after another.
    void prepare(const FeedSender<T> &to) const {
        if (!to.core_)
            return;
        const auto &c = *to.core_;
        const T *slot = &c.slots[c.tail.load(std::memory_order_relaxed)];
        detail::prefetch_for_write(slot);
        detail::prefetch_for_write(reinterpret_cast<const char *>(slot + 1) - 1);
        detail::prefetch_for_write(&c.tail);
        detail::prefetch_for_write(c.bell);
    }

    // As FeedSender::try_send, but the consumer is woken by ring(). `to` must stay alive
    // until then.
    SendStatus offer(FeedSender<T> &to, T item) {
        SendStatus sent = to.put(item);
        if (sent != SendStatus::Closed)
            offered_.push_back(to.core_.get());
        return sent;
    }

    void ring() {
        if (offered_.empty())
            return;
        // Every item is visible before any consumer's sleep is read (its sleep is set before
        // it looks at its feed): one sees the other.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        detail::Bell *last = nullptr;
        for (auto *core : offered_) {
            detail::Bell *bell = core->bell;
            if (bell == last || bell->word.load(std::memory_order_seq_cst) != detail::Bell::kAsleep)
                continue;
            // Only the producer links, so an empty link stays empty until stored here. One an
            // earlier chain has not reached yet is rung below, not lost.
            if (bell->next.load(std::memory_order_relaxed) == nullptr)
                bell->next.store(last, std::memory_order_release);
            else if (auto *left = bell->next.exchange(last, std::memory_order_acq_rel))
                left_.push_back(left);
            last = bell;
        }
        offered_.clear();
        if (last)
            detail::ring_from(last);
        for (auto *left : left_)
            detail::ring_from(left);
        left_.clear();
    }

private:
    std::shared_ptr<FeedGroup> group_;
    std::vector<detail::FeedCore<T> *> offered_;
    std::vector<detail::Bell *> left_;
};

} // namespace zorvi::platform
