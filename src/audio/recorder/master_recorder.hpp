#pragma once
// The master recorder's handle: command and block channels and the thread that serves them.
// Recording files are written by this thread; until that arrives, commands are taken and
// dropped and blocks are drained (handed back to their pools).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "audio/core/tap_block.hpp"
#include "platform/channel.hpp"

namespace zorvi::audio {

struct StartProgram {
    std::string program_id;
    std::string title;
    std::string folder;
    std::string format;
    std::optional<std::string> host_name;
    std::optional<std::string> subtitle;
    std::optional<std::string> artwork_url;
    uint32_t bitrate_kbps = 0;
};

struct StopProgram {
    platform::Sender<std::optional<std::string>> reply;
};

struct ConfigureCompliance {
    std::string folder;
    std::string format;
    uint64_t min_free_mb = 0;
    uint32_t bitrate_kbps = 0;
    uint32_t segment_minutes = 0;
    uint32_t retention_days = 0;
    bool enabled = false;
};

using RecorderCommand = std::variant<StartProgram, StopProgram, ConfigureCompliance>;

// Threads: command_sender, clone_block_sender, recording_active and thread_running from any
// thread; shutdown at the end (the destructor calls it too); the render callback holds only its
// clone of the block sender and the active flag. Lock order: block_sender_mutex_ and the done lock
// are taken alone; nothing outside the class reaches either.
class MasterRecorder {
public:
    static constexpr size_t kCommandCapacity = 32;
    static constexpr size_t kBlockCapacity = 128;

    // Starts the thread "zorvi-master-recorder" at once.
    static std::shared_ptr<MasterRecorder> create();
    // Closes the block channel and waits (bounded) for the thread to end.
    ~MasterRecorder();
    MasterRecorder(const MasterRecorder &) = delete;
    MasterRecorder &operator=(const MasterRecorder &) = delete;

    // A copy of the command sender; a send waits while 32 commands are queued.
    platform::Sender<RecorderCommand> command_sender() const { return commands_; }
    // A clone of the block sender (empty once shut down). Waits for the sender's lock.
    TapSender clone_block_sender();
    // Read by the render callback each period without a lock.
    const std::shared_ptr<std::atomic<bool>> &recording_active() const { return recording_active_; }

    // Drops the block sender held here; the thread ends once every clone is gone too.
    // Returns whether it ended within `bound` (it is joined then).
    bool shutdown(std::chrono::milliseconds bound);
    bool thread_running() const;

    struct Private;
    explicit MasterRecorder(Private);

private:
    platform::Sender<RecorderCommand> commands_;
    std::mutex block_sender_mutex_;
    TapSender block_sender_;
    std::shared_ptr<std::atomic<bool>> recording_active_;
    struct ThreadDone {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<ThreadDone> done_;
    std::thread thread_;
};

} // namespace zorvi::audio
