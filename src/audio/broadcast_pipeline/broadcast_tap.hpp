#pragma once
// The render thread's narrow handle on the broadcast: whether it is on air and the sending end of
// its tap channel. The Broadcast service owns it and fills or empties it; the render callback
// only asks and offers, without blocking or allocating.
#include "audio/core/tap_block.hpp"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>

namespace zorvi::audio {

inline constexpr size_t kBroadcastTapCapacity = 16;

class BroadcastTap {
public:
    // Whether a broadcast is on air (set only once its encoder thread exists).
    bool on_air() const noexcept { return on_air_.load(std::memory_order_acquire); }

    // Render thread: offers the block `make_block()` gives. Nothing (no drop) while off air or
    // while the service swaps the sender; an empty handle counts as a full channel.
    template <class MakeBlock> std::optional<TapSendStatus> offer(MakeBlock &&make_block) noexcept {
        if (!on_air())
            return std::nullopt;
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || !sender_)
            return std::nullopt;
        TapBlockHandle block = make_block();
        if (!block)
            return TapSendStatus::Full;
        return sender_.send(std::move(block));
    }

    bool has_sender() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(sender_);
    }

    // Puts the render tap on air into `sender` without a pipeline (tests read the tap this way).
    void attach(TapSender sender) {
        set_sender(std::move(sender));
        on_air_.store(true, std::memory_order_release);
    }

private:
    friend class Broadcast;
    void set_sender(TapSender sender) {
        std::lock_guard lock(mutex_);
        sender_ = std::move(sender);
    }
    void set_on_air() noexcept { on_air_.store(true, std::memory_order_release); }
    // True when it was on air.
    bool take_off_air() noexcept { return on_air_.exchange(false, std::memory_order_acq_rel); }

    std::atomic<bool> on_air_{false};
    mutable std::mutex mutex_;
    TapSender sender_;
};

} // namespace zorvi::audio
