#pragma once
// The master recorder: programme recordings (started and stopped by command, tagged when
// finished) and the compliance logger, written from the render blocks on the thread
// "zorvi-master-recorder".
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/core/tap_block.hpp"
#include "audio/recorder/compliance_logger.hpp"
#include "audio/recorder/program_finisher.hpp"
#include "audio/recorder/recorder_clock.hpp"
#include "audio/recorder/recorder_command.hpp"
#include "audio/recorder/recorder_status.hpp"
#include "audio/recorder/recording_writer.hpp"
#include "library/metadata/tag_writer.hpp"
#include "platform/channel.hpp"

namespace zorvi::audio {

// The tags of a finished programme file for the local time `local`.
library::AudioTagValues master_recording_tags(const StartProgram &program, const std::tm &local);
// The cover named by an `artworkUrl`: an absolute path (no "..") of a regular file of at most
// 16 MiB, or a "data:image/…;base64," text; typed by its magic bytes. None for anything else.
std::optional<library::CoverPicture> cover_from_artwork(std::string_view artwork_url);

// What the recorder thread does with commands and blocks, driven one call at a time (the
// thread below, or a test with fixed clocks). Finished programme files go to `finisher`; without
// one they are finished and tagged in the call.
class RecorderCore {
public:
    static constexpr auto kDropLogInterval = std::chrono::seconds(1);

    RecorderCore(std::shared_ptr<RecorderCells> cells, RecorderClock clock, RecorderEnvironment env,
                 std::shared_ptr<ProgramFinisher> finisher = nullptr);

    void handle(RecorderCommand command);
    void on_block(const TapBlock &block);
    // Once per pass of the loop, with or without a block: blocks the render callback could not
    // hand over are logged here, at most once a second with their count.
    void tick();
    // The thread's end: both recordings are finished (the programme tagged).
    void end();

private:
    struct Program {
        RecordingWriter writer;
        StartProgram fields;
        std::filesystem::path wanted; // its name before any "_n"
    };
    void start_program(StartProgram command);
    void stop_program(StopProgram command);
    // Hands the file over to be finished and tagged; `reply` gets its final path.
    void finish_program(Program &program,
                        std::optional<platform::Sender<std::optional<std::string>>> reply);
    void write_program(std::span<const float> samples, uint32_t rate);
    bool continue_program(uint32_t rate);
    void clear_program_cells();
    void refresh_recording_active();
    uint32_t rate_for_open() const;
    void log_drops();

    std::shared_ptr<RecorderCells> cells_;
    RecorderClock clock_;
    RecorderEnvironment env_;
    std::shared_ptr<ProgramFinisher> finisher_;
    ComplianceLogger compliance_;
    std::optional<Program> program_;
    bool program_failing_ = false; // the last write failed; logged once until one succeeds
    uint32_t last_rate_ = 0;
    uint64_t drops_logged_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_drop_log_;
};

// Threads: command_sender, clone_block_sender, recording_active, status, stop_program_recording,
// finish_recordings, advance_clock and thread_running from any thread; shutdown at the end (the
// destructor calls it too); the render callback holds only its clone of the block sender and the
// active flag. Lock order: block_sender_mutex_ and the done lock are taken alone; the cells'
// locks are the status's (recorder_status.hpp).
class MasterRecorder {
public:
    static constexpr size_t kCommandCapacity = 32;
    static constexpr size_t kBlockCapacity = 128;

    // Starts the thread "zorvi-master-recorder" at once. `rate_hint` gives the engine's rate
    // for files opened before a block has arrived.
    static std::shared_ptr<MasterRecorder> create(std::function<uint32_t()> rate_hint = {});
    // Closes the block channel and waits (bounded) for the thread to end.
    ~MasterRecorder();
    MasterRecorder(const MasterRecorder &) = delete;
    MasterRecorder &operator=(const MasterRecorder &) = delete;

    // A copy of the command sender; a send waits while 32 commands are queued.
    platform::Sender<RecorderCommand> command_sender() const { return commands_; }
    // A clone of the block sender (empty once shut down). Waits for the sender's lock.
    TapSender clone_block_sender();
    // Read by the render callback each period without a lock.
    const std::shared_ptr<std::atomic<bool>> &recording_active() const {
        return cells_->recording_active;
    }

    // Sends StartProgram and waits at most 5 s for the file to open: its error, if it could not
    // ("Failed to start program recording: …"); a send that fails is "Failed to send
    // StartProgram: …". No answer in time counts as started.
    Result<void> start_program_recording(StartProgram command);
    // Sends StopProgram and waits at most 5 s for the finished file's path.
    std::optional<std::string> stop_program_recording();
    // The shared cells; free space measured on the configured compliance folder, else on
    // `default_folder`.
    MasterRecorderStatus status(const std::filesystem::path &default_folder) const;
    // The close: stops the compliance logger, then the programme (tagged), waiting until
    // `deadline` at most. True when both were done in time.
    bool finish_recordings(std::chrono::steady_clock::time_point deadline);
    // Moves the recorder thread's monotonic clock forward (test hook).
    void advance_clock(std::chrono::seconds by);
    // Stalls every tag save of a finished programme by `delay` (test hook).
    void set_tag_delay(std::chrono::milliseconds delay);
    // Counted by the render callback for each block it could not hand over.
    const std::shared_ptr<std::atomic<uint64_t>> &dropped_blocks() const {
        return cells_->dropped_blocks;
    }

    // Drops the block sender held here; the thread ends once every clone is gone too, then the
    // finisher once its files are done. Returns whether both ended within `bound` (joined then).
    bool shutdown(std::chrono::milliseconds bound);
    bool thread_running() const;

    struct Private;
    explicit MasterRecorder(Private);

private:
    platform::Sender<RecorderCommand> commands_;
    std::mutex block_sender_mutex_;
    TapSender block_sender_;
    std::shared_ptr<RecorderCells> cells_;
    std::shared_ptr<std::atomic<int64_t>> clock_offset_ns_;
    struct ThreadDone {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    std::shared_ptr<ThreadDone> done_;
    std::shared_ptr<ProgramFinisher> finisher_;
    std::thread thread_;
};

} // namespace zorvi::audio
