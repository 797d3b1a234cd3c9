#pragma once
// The latest title of one output: the pipeline replaces it, the output's worker reads it when it
// can send it (on air, and again after each reconnect). A value, not a queued message, so a busy
// or reconnecting worker never loses the newest title to a full channel. The version tells the
// worker a title it has not seen from the one it sent; the mutex guards only the two strings.
#include "audio/broadcast_pipeline/broadcast_output.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

namespace zorvi::audio {

class OutputTitleCell {
public:
    struct Latest {
        uint64_t version = 0; // 0: no title set yet
        MetadataMessage meta;
    };

    void set(std::string_view title, std::string_view artist) {
        std::lock_guard lock(mutex_);
        latest_.meta.title.assign(title);
        latest_.meta.artist.assign(artist);
        latest_.version = version_.load(std::memory_order_relaxed) + 1;
        version_.store(latest_.version, std::memory_order_release);
    }
    // Cheap enough to look at before every packet.
    uint64_t version() const { return version_.load(std::memory_order_acquire); }
    Latest latest() const {
        std::lock_guard lock(mutex_);
        return latest_;
    }

private:
    mutable std::mutex mutex_;
    Latest latest_;
    std::atomic<uint64_t> version_{0};
};

using SharedOutputTitle = std::shared_ptr<OutputTitleCell>;

} // namespace zorvi::audio
