#include "audio/recorder/master_recorder.hpp"

#include "platform/log.hpp"
#include "platform/thread.hpp"

namespace zorvi::audio {

struct MasterRecorder::Private {};

MasterRecorder::MasterRecorder(Private)
    : recording_active_(std::make_shared<std::atomic<bool>>(false)),
      done_(std::make_shared<ThreadDone>()) {}

std::shared_ptr<MasterRecorder> MasterRecorder::create() {
    auto recorder = std::make_shared<MasterRecorder>(Private{});
    auto [command_tx, command_rx] = platform::bounded_channel<RecorderCommand>(kCommandCapacity);
    auto [block_tx, block_rx] = tap_channel(kBlockCapacity);
    recorder->commands_ = std::move(command_tx);
    recorder->block_sender_ = std::move(block_tx);

    struct Loop {
        platform::Receiver<RecorderCommand> commands;
        TapReceiver blocks;
    };
    auto loop = std::make_shared<Loop>(Loop{std::move(command_rx), std::move(block_rx)});
    auto done = recorder->done_;
    recorder->thread_ = platform::spawn_named(
        "zorvi-master-recorder",
        [loop, done] {
            for (;;) {
                // A queued command always goes before the next block.
                auto [status, command] = loop->commands.try_recv();
                if (status == platform::RecvStatus::Ok)
                    continue; // served by the recorder files
                auto block = loop->blocks.recv_timeout(std::chrono::milliseconds(50));
                if (!block) {
                    if (loop->blocks.closed())
                        break;
                    continue;
                }
                block->release();
            }
            // Free the channels before telling the owner we are done.
            loop->blocks = TapReceiver();
            {
                std::lock_guard lock(done->mutex);
                done->done = true;
            }
            done->cv.notify_all();
        },
        "failed to spawn thread");
    return recorder;
}

MasterRecorder::~MasterRecorder() {
    shutdown(std::chrono::milliseconds(2000));
}

TapSender MasterRecorder::clone_block_sender() {
    std::lock_guard lock(block_sender_mutex_);
    return block_sender_;
}

bool MasterRecorder::shutdown(std::chrono::milliseconds bound) {
    {
        std::lock_guard lock(block_sender_mutex_);
        block_sender_.reset();
    }
    if (!thread_.joinable())
        return true;
    bool ended;
    {
        std::unique_lock lock(done_->mutex);
        ended = done_->cv.wait_for(lock, bound, [&] { return done_->done; });
    }
    if (ended) {
        thread_.join();
    } else {
        log::warn("app_lib::audio::recorder",
                  "[recorder] zorvi-master-recorder did not end in time; leaving it running");
        thread_.detach();
    }
    return ended;
}

bool MasterRecorder::thread_running() const {
    std::lock_guard lock(done_->mutex);
    return thread_.joinable() && !done_->done;
}

} // namespace zorvi::audio
