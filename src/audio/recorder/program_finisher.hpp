#pragma once
// Finishing and tagging programme files on a thread of their own ("zorvi-finisher"): a tag
// save copies the whole file, and the recorder thread must keep taking blocks meanwhile.
#include "audio/recorder/recorder_clock.hpp"
#include "audio/recorder/recorder_command.hpp"
#include "audio/recorder/recording_writer.hpp"
#include "platform/channel.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zorvi::audio {

// A programme file to finish and tag, and who waits for its final path.
struct FinishJob {
    RecordingWriter writer;
    StartProgram fields;
    // StopProgram's reply: the final path, or none after a failed finish.
    std::optional<platform::Sender<std::optional<std::string>>> reply;
};

// Finishes the file, tags it, logs what failed and replies. `before_tag` (tests) runs between
// the finish and the tag save.
void finish_and_tag(FinishJob &job, const RecorderClock &clock,
                    const std::function<void()> &before_tag = {});

// Threads: submit from the recorder thread; set_tag_delay from any thread; shutdown from the
// owner at the end (the destructor calls it). Jobs run in the order submitted.
class ProgramFinisher {
public:
    // `before_tag` (tests) runs on the finisher's thread before each tag save.
    explicit ProgramFinisher(RecorderClock clock, std::function<void()> before_tag = {});
    ~ProgramFinisher();
    ProgramFinisher(const ProgramFinisher &) = delete;
    ProgramFinisher &operator=(const ProgramFinisher &) = delete;

    // Never waits. Without a thread (it could not be started) the job runs here.
    void submit(FinishJob job);
    void set_tag_delay(std::chrono::milliseconds delay);
    // Waits until every job submitted so far is done, until `deadline` at most.
    bool wait_idle(std::chrono::steady_clock::time_point deadline);
    // Ends the thread once the queued jobs are done; joined when that happens within `bound`,
    // else left running (detached). True when it ended in time.
    bool shutdown(std::chrono::milliseconds bound);

private:
    struct Shared {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<FinishJob> jobs;
        bool running = false; // a job is being done
        bool stop = false;
        bool done = false;
        std::atomic<int64_t> tag_delay_ms{0};
        std::function<void()> before_tag; // set before the thread starts
    };
    RecorderClock clock_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace zorvi::audio
