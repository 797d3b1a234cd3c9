/*
 * Passes items between threads through a fixed ring of slots guarded by one mutex and two
 * condition variables. Senders wait on not_full and signal not_empty after storing an item; the
 * receiver does the reverse after taking one out. Both ends share one ChannelCore through a
 * shared_ptr, so it outlives whichever end goes first, and its `senders` count and
 * `receiver_alive` flag tell each side when the other has gone. A default-made, moved-from or
 * reset handle has no core, so its sends and receives report a closed channel at once.
 */
#pragma once
// Bounded multi-producer, single-consumer channel for non-audio threads. Copies of a Sender
// each count; when the last is dropped the Receiver drains what is left and then sees Closed.
// When the Receiver is dropped, sends fail with Closed.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zorvi::platform {

enum class SendStatus { Ok, Full, Closed };
enum class RecvStatus { Ok, Empty, Timeout, Closed };

namespace detail {
// The queue of a channel: every slot is made with the channel, so a send never allocates (a
// deque allocates and frees a node every few items, on two threads).
template <typename T> class SlotQueue {
public:
    explicit SlotQueue(size_t capacity) : slots_(capacity) {}
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Only below the capacity.
    void push_back(T item) {
        // The free slot lies size_ places past the head, wrapping round: with 4 slots, head_ 3 and
        // size_ 2, items sit in slots 3 and 0 and the next goes to (3 + 2) % 4 = 1.
        slots_[(head_ + size_) % slots_.size()].emplace(std::move(item));
        ++size_;
    }
    T &front() { return *slots_[head_]; }
    void pop_front() {
        slots_[head_].reset();
        head_ = (head_ + 1) % slots_.size();
        --size_;
    }
    void clear() {
        while (size_ > 0)
            pop_front();
    }

private:
    std::vector<std::optional<T>> slots_;
    size_t head_ = 0;
    size_t size_ = 0;
};

template <typename T> struct ChannelCore {
    explicit ChannelCore(size_t cap) : items(cap), capacity(cap) {}
    std::mutex mutex;
    std::condition_variable not_empty;
    std::condition_variable not_full;
    SlotQueue<T> items;
    size_t capacity;
    // Starts at 1 for the Sender that bounded_channel makes, which takes over that count instead
    // of adding to it.
    size_t senders = 1;
    bool receiver_alive = true;
};
} // namespace detail

template <typename T> class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Sender(const Sender &other) : core_(other.core_) { add_ref(); }
    Sender(Sender &&other) noexcept : core_(std::move(other.core_)) {}
    Sender &operator=(const Sender &other) {
        if (this != &other) {
            // Dropping the old core first cannot close a channel both handles share, because
            // `other` still holds a count of its own.
            release();
            core_ = other.core_;
            add_ref();
        }
        return *this;
    }
    Sender &operator=(Sender &&other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Sender() { release(); }

    explicit operator bool() const { return core_ != nullptr; }

    // Blocks while the channel is full. Closed when the receiver is gone.
    SendStatus send(T item) {
        if (!core_)
            return SendStatus::Closed;
        std::unique_lock lock(core_->mutex);
        // The predicate also ends the wait when the receiver goes; otherwise a sender blocked on a
        // full channel would never return.
        core_->not_full.wait(
            lock, [&] { return !core_->receiver_alive || core_->items.size() < core_->capacity; });
        if (!core_->receiver_alive)
            return SendStatus::Closed;
        core_->items.push_back(std::move(item));
        // Unlocked before the notify so the woken receiver does not run straight into a held
        // mutex. One wake is enough with a single consumer.
        lock.unlock();
        core_->not_empty.notify_one();
        return SendStatus::Ok;
    }

    // Waits at most `timeout` for room.
    template <typename Rep, typename Period>
    SendStatus send_timeout(T item, std::chrono::duration<Rep, Period> timeout) {
        if (!core_)
            return SendStatus::Closed;
        std::unique_lock lock(core_->mutex);
        bool room = core_->not_full.wait_for(lock, timeout, [&] {
            return !core_->receiver_alive || core_->items.size() < core_->capacity;
        });
        // Looked at before `room`, which is also true when the wait ended because the receiver
        // went.
        if (!core_->receiver_alive)
            return SendStatus::Closed;
        if (!room)
            return SendStatus::Full;
        core_->items.push_back(std::move(item));
        lock.unlock();
        core_->not_empty.notify_one();
        return SendStatus::Ok;
    }

    // Never blocks.
    SendStatus try_send(T item) {
        if (!core_)
            return SendStatus::Closed;
        std::unique_lock lock(core_->mutex);
        if (!core_->receiver_alive)
            return SendStatus::Closed;
        if (core_->items.size() >= core_->capacity)
            return SendStatus::Full;
        core_->items.push_back(std::move(item));
        lock.unlock();
        core_->not_empty.notify_one();
        return SendStatus::Ok;
    }

    // Drops this handle now (as the destructor does).
    void reset() { release(); }

private:
    void add_ref() {
        if (!core_)
            return;
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    void release() {
        if (!core_)
            return;
        bool last;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
        }
        if (last)
            core_->not_empty.notify_all();
        // Clearing the handle makes a later release a no-op, so reset() followed by the destructor
        // counts down once.
        core_.reset();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T> class Receiver {
public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(const Receiver &) = delete;
    Receiver &operator=(const Receiver &) = delete;
    Receiver(Receiver &&) noexcept = default;
    Receiver &operator=(Receiver &&other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    explicit operator bool() const { return core_ != nullptr; }

    // Blocks until an item arrives; nullopt once every sender is gone and nothing is left.
    std::optional<T> recv() {
        if (!core_)
            return std::nullopt;
        std::unique_lock lock(core_->mutex);
        core_->not_empty.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
        return pop(lock);
    }

    template <typename Rep, typename Period>
    std::pair<RecvStatus, std::optional<T>>
    recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        if (!core_)
            return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(core_->mutex);
        bool ready = core_->not_empty.wait_for(
            lock, timeout, [&] { return !core_->items.empty() || core_->senders == 0; });
        if (!ready)
            return {RecvStatus::Timeout, std::nullopt};
        auto item = pop(lock);
        // The wait succeeded, so finding no item here can only mean that every sender is gone.
        return {item ? RecvStatus::Ok : RecvStatus::Closed, std::move(item)};
    }

    std::pair<RecvStatus, std::optional<T>> try_recv() {
        if (!core_)
            return {RecvStatus::Closed, std::nullopt};
        std::unique_lock lock(core_->mutex);
        // Closed is answered only for an empty queue, so items sent before the last sender went
        // are still delivered first.
        if (core_->items.empty())
            return {core_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
        auto item = pop(lock);
        return {RecvStatus::Ok, std::move(item)};
    }

    size_t size() const {
        if (!core_)
            return 0;
        std::lock_guard lock(core_->mutex);
        return core_->items.size();
    }

private:
    // Takes the front item and makes room for a sender. The caller must hold `lock`; it comes back
    // unlocked when an item was taken and still locked when the queue was empty.
    std::optional<T> pop(std::unique_lock<std::mutex> &lock) {
        if (core_->items.empty())
            return std::nullopt;
        std::optional<T> item(std::move(core_->items.front()));
        core_->items.pop_front();
        lock.unlock();
        core_->not_full.notify_one();
        return item;
    }
    void release() {
        if (!core_)
            return;
        {
            std::lock_guard lock(core_->mutex);
            core_->receiver_alive = false;
            // Items left over are destroyed under the mutex, so the destructor of T must not use
            // this same channel.
            core_->items.clear();
        }
        // Every blocked sender has to return Closed; notify_one would leave the others waiting.
        core_->not_full.notify_all();
        core_.reset();
    }
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

// With capacity 0 no send ever finds room: try_send answers Full and send waits until the receiver
// goes.
template <typename T> std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity) {
    auto core = std::make_shared<detail::ChannelCore<T>>(capacity);
    return {Sender<T>(core), Receiver<T>(core)};
}

} // namespace zorvi::platform
