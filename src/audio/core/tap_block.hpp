#pragma once
// Render-period blocks handed from the render callback to other threads (broadcast encoder,
// master recorder) without allocating or blocking on the audio thread.
//
// Use:
//   auto pool = TapPool::create(20, 480);            // when the output stream opens
//   auto [tx, rx] = tap_channel(16);                 // broadcast start (or recorder build)
//   // render callback:
//   if (auto h = pool->acquire(frames)) { fill(h->samples); tx.send(std::move(h)); }
//   // consumer thread:
//   while (auto h = rx.recv()) { use(*h); }          // the handle returns the block on release
//   // recv() ends (nullopt) once every TapSender is gone and nothing is left.
//
// acquire() failing (pool empty) and send() answering Full are both drops for the caller.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zorvi::audio {

// One render period of the programme: interleaved stereo 32-bit floats.
struct TapBlock {
    std::vector<float> samples;
    uint32_t sample_rate = 0;
    uint16_t channels = 2;

    size_t frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

class TapPool;

// Owns one block of a pool; gives it back when released or destroyed. Move-only.
class TapBlockHandle {
public:
    TapBlockHandle() noexcept = default;
    TapBlockHandle(TapBlockHandle &&other) noexcept;
    TapBlockHandle &operator=(TapBlockHandle &&other) noexcept;
    TapBlockHandle(const TapBlockHandle &) = delete;
    TapBlockHandle &operator=(const TapBlockHandle &) = delete;
    ~TapBlockHandle() { release(); }

    explicit operator bool() const noexcept { return block_ != nullptr; }
    TapBlock &operator*() const noexcept { return *block_; }
    TapBlock *operator->() const noexcept { return block_; }
    TapBlock *get() const noexcept { return block_; }

    // Returns the block to its pool now.
    void release() noexcept;

private:
    friend class TapPool;
    TapBlockHandle(std::shared_ptr<TapPool> pool, size_t index, TapBlock *block) noexcept
        : pool_(std::move(pool)), index_(index), block_(block) {}
    std::shared_ptr<TapPool> pool_;
    size_t index_ = 0;
    TapBlock *block_ = nullptr;
};

// A fixed set of blocks made ahead of time, each with room for `frames_hint` stereo frames.
class TapPool : public std::enable_shared_from_this<TapPool> {
public:
    static std::shared_ptr<TapPool> create(size_t blocks, size_t frames_hint,
                                           uint16_t channels = 2);
    TapPool(const TapPool &) = delete;
    TapPool &operator=(const TapPool &) = delete;

    // A free block sized to `frames` frames (sample_rate left to the caller), or an empty
    // handle when every block is out. Allocates only for a period longer than any before.
    TapBlockHandle acquire(size_t frames) noexcept;

    size_t capacity() const noexcept { return blocks_.size(); }
    size_t available() const noexcept;

    struct Private;
    TapPool(Private, size_t blocks, size_t frames_hint, uint16_t channels);

private:
    friend class TapBlockHandle;
    void give_back(size_t index) noexcept;
    std::vector<TapBlock> blocks_;
    std::unique_ptr<std::atomic<bool>[]> in_use_;
    std::atomic<size_t> next_{0};
    uint16_t channels_;
};

enum class TapSendStatus { Sent, Full, ReceiverGone };

namespace detail {
struct TapChannelCore;
}

// Producer end. Copyable (each copy counts as a sender). send() never blocks or allocates;
// two producers at once are allowed: the loser of the race gets Full (a drop).
class TapSender {
public:
    TapSender() noexcept = default;
    TapSender(const TapSender &other) noexcept;
    TapSender(TapSender &&other) noexcept;
    TapSender &operator=(const TapSender &other) noexcept;
    TapSender &operator=(TapSender &&other) noexcept;
    ~TapSender() { reset(); }

    explicit operator bool() const noexcept { return core_ != nullptr; }

    // On Full or ReceiverGone the block goes back to its pool when `block` is destroyed.
    TapSendStatus send(TapBlockHandle &&block) noexcept;
    void reset() noexcept;

private:
    friend std::pair<TapSender, class TapReceiver> tap_channel(size_t capacity);
    explicit TapSender(std::shared_ptr<detail::TapChannelCore> core) noexcept
        : core_(std::move(core)) {}
    std::shared_ptr<detail::TapChannelCore> core_;
};

// Consumer end (one thread). Destroying it makes senders answer ReceiverGone and hands every
// queued block back to its pool.
class TapReceiver {
public:
    TapReceiver() noexcept = default;
    TapReceiver(TapReceiver &&) noexcept = default;
    TapReceiver &operator=(TapReceiver &&other) noexcept;
    TapReceiver(const TapReceiver &) = delete;
    TapReceiver &operator=(const TapReceiver &) = delete;
    ~TapReceiver() { close(); }

    explicit operator bool() const noexcept { return core_ != nullptr; }

    // Waits for a block; nullopt once every sender is gone and the queue is empty.
    std::optional<TapBlockHandle> recv();
    // As recv, but gives up after `timeout` (nullopt; `closed()` tells the two apart).
    std::optional<TapBlockHandle> recv_timeout(std::chrono::milliseconds timeout);
    std::optional<TapBlockHandle> try_recv();
    // True once every sender is gone.
    bool closed() const noexcept;
    size_t size() const noexcept;

private:
    friend std::pair<TapSender, TapReceiver> tap_channel(size_t capacity);
    explicit TapReceiver(std::shared_ptr<detail::TapChannelCore> core) noexcept
        : core_(std::move(core)) {}
    void close() noexcept;
    std::shared_ptr<detail::TapChannelCore> core_;
};

// A bounded tap channel (broadcast 16, recorder 128). Its queue is allocated here.
std::pair<TapSender, TapReceiver> tap_channel(size_t capacity);

} // namespace zorvi::audio
