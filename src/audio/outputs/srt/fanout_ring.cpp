/*
 * Keeps the latest packets in a fixed array and hands them to each receiver by sequence number:
 * send stores at head_ and recv reads at the receiver's own next_. Positions, waiter lists and the
 * receiver count share one mutex. A receiver with nothing to read parks its waiter; send moves the
 * parked ones to waking_ and wakes one, which wakes the next as it leaves the wait.
 */
#include "audio/outputs/srt/fanout_ring.hpp"

#include <utility>

namespace zorvi::audio::srt {

FanoutRing::Receiver &FanoutRing::Receiver::operator=(Receiver &&other) noexcept {
    if (this != &other) {
        release();
        ring_ = std::move(other.ring_);
        next_ = other.next_;
        waiter_ = std::move(other.waiter_);
    }
    return *this;
}

FanoutRing::Receiver::~Receiver() {
    release();
}

void FanoutRing::Receiver::release() {
    if (!ring_)
        return;
    {
        std::lock_guard lock(ring_->mutex_);
        --ring_->receivers_;
    }
    ring_.reset();
}

FanoutRing::Receiver FanoutRing::subscribe(const std::shared_ptr<FanoutRing> &ring) {
    Receiver r;
    r.waiter_ = std::make_unique<Waiter>();
    std::lock_guard lock(ring->mutex_);
    ++ring->receivers_;
    // Starting at head_ skips the packets already in the ring.
    r.next_ = ring->head_;
    r.ring_ = ring;
    return r;
}

void FanoutRing::wake_one_locked() {
    if (waking_.empty())
        return;
    Waiter *w = waking_.back();
    waking_.pop_back();
    w->woken = true;
    // Under the lock: the receiver cannot return and free its waiter before this.
    w->cv.notify_one();
}

bool FanoutRing::send(SharedBytes packet) {
    SharedBytes overwritten; // released after the lock
    std::lock_guard lock(mutex_);
    if (closed_ || receivers_ == 0)
        return false;
    overwritten = std::exchange(slots_[head_ % kCapacity], std::move(packet));
    ++head_;
    if (waking_.empty())
        waking_.swap(parked_);
    else {
        waking_.insert(waking_.end(), parked_.begin(), parked_.end());
        parked_.clear();
    }
    wake_one_locked();
    return true;
}

void FanoutRing::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto *list : {&parked_, &waking_}) {
        for (Waiter *w : *list) {
            w->woken = true;
            w->cv.notify_one();
        }
        list->clear();
    }
}

FanoutRing::Received FanoutRing::Receiver::recv() {
    if (!ring_)
        return {Status::Closed, nullptr};
    FanoutRing &ring = *ring_;
    std::unique_lock lock(ring.mutex_);
    for (;;) {
        if (next_ < ring.head_) {
            // With next_ at 0 and head_ at 128, slot 0 still holds packet 0; at 129, packet 128
            // has replaced it. next_ stays put, so later calls report the lag again.
            if (ring.head_ - next_ > kCapacity)
                return {Status::Lagged, nullptr};
            return {Status::Packet, ring.slots_[next_++ % kCapacity]};
        }
        if (ring.closed_)
            return {Status::Closed, nullptr};
        waiter_->woken = false;
        ring.parked_.push_back(waiter_.get());
        // The flag, not the notification, ends the wait, so a spurious wake goes back to sleep.
        waiter_->cv.wait(lock, [&] { return waiter_->woken; });
        ring.wake_one_locked(); // pass the wake on to the next waiting receiver
    }
}

} // namespace zorvi::audio::srt
