#pragma once
// One writer, many readers: every receiver gets every packet sent after it subscribed, in order.
// A send never waits; the ring keeps the last 128 packets, and a receiver that falls further
// behind gets a lag report instead of a packet. All receivers share one buffer per packet.
//
// The writer wakes at most one waiting receiver per packet and each woken receiver wakes the
// next, so a send costs the same with one receiver or with many.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zorvi::audio::srt {

using SharedBytes = std::shared_ptr<const std::vector<uint8_t>>;

class FanoutRing {
public:
    static constexpr size_t kCapacity = 128;

    enum class Status { Packet, Lagged, Closed };
    struct Received {
        Status status;
        SharedBytes packet; // set with Status::Packet
    };

    class Receiver {
    public:
        Receiver() = default;
        Receiver(Receiver &&) noexcept = default;
        Receiver &operator=(Receiver &&other) noexcept;
        Receiver(const Receiver &) = delete;
        Receiver &operator=(const Receiver &) = delete;
        ~Receiver();

        // Waits for the next packet; after close the packets still queued come first.
        Received recv();

    private:
        friend class FanoutRing;
        struct Waiter {
            std::condition_variable cv;
            bool woken = false;
        };
        void release();

        std::shared_ptr<FanoutRing> ring_;
        uint64_t next_ = 0;
        std::unique_ptr<Waiter> waiter_; // fixed address while parked
    };

    // A receiver that gets every packet sent from now on.
    static Receiver subscribe(const std::shared_ptr<FanoutRing> &ring);

    // False when nobody is subscribed: the packet is dropped. Never waits.
    bool send(SharedBytes packet);
    // Receivers get what is queued for them, then Status::Closed; later sends are dropped.
    void close();

private:
    using Waiter = Receiver::Waiter;
    void wake_one_locked();

    mutable std::mutex mutex_;
    std::array<SharedBytes, kCapacity> slots_;
    uint64_t head_ = 0; // sequence number of the next packet
    size_t receivers_ = 0;
    bool closed_ = false;
    std::vector<Waiter *> parked_; // waiting for the next packet
    std::vector<Waiter *> waking_; // a packet is there; woken one after another
};

} // namespace zorvi::audio::srt
