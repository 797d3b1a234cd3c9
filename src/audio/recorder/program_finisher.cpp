/*
 * Finishes programme files, tags them and sends the final path to whoever stopped the recording,
 * on a thread fed by a queue. The queue and its flags live in Shared under one mutex, and the
 * thread holds its own reference so that it can outlast the ProgramFinisher. One condition
 * variable wakes the thread for work and the callers of wait_idle and shutdown for its progress.
 * If the thread could not be started, submit does the job itself.
 */
#include "audio/recorder/program_finisher.hpp"

#include "audio/recorder/master_recorder.hpp"
#include "library/metadata/tag_writer.hpp"
#include "platform/log.hpp"
#include "platform/thread.hpp"

#include <utility>

namespace zorvi::audio {
namespace {

constexpr std::string_view kProgramFinisherLog = "app_lib::audio::recorder";

} // namespace

// The reply is empty only when the finish failed. A file that could not be tagged is still
// complete, so its path is sent and the tag error is only logged.
void finish_and_tag(FinishJob &job, const RecorderClock &clock,
                    const std::function<void()> &before_tag) {
    std::optional<std::string> reply;
    auto done = job.writer.finish();
    if (!done) {
        if (job.reply)
            log::error(kProgramFinisherLog, "[recorder] Failed to finalize program recording: {}",
                       done.error().text());
        else
            log::error(kProgramFinisherLog, "[recorder] Failed to finish program recording {}: {}",
                       job.writer.part_path().string(), done.error().text());
    } else {
        if (before_tag)
            before_tag();
        // Tags go to the final path, so they must follow the finish. The year is read now: a
        // programme begun on 31 December and finished after midnight gets the new one.
        if (auto tagged = library::write_audio_tags(
                done->string(), master_recording_tags(job.fields, clock.local_now()));
            !tagged)
            log::warn(kProgramFinisherLog, "[recorder] Could not tag {}: {}", done->string(),
                      tagged.error().text());
        reply = done->string();
    }
    if (job.reply)
        (void)job.reply->try_send(std::move(reply));
}

ProgramFinisher::ProgramFinisher(RecorderClock clock, std::function<void()> before_tag)
    : clock_(std::move(clock)), shared_(std::make_shared<Shared>()) {
    // Holds a plain pointer because the function is stored inside the object it points to; a
    // shared_ptr would make a cycle and Shared would not be freed.
    shared_->before_tag = [shared = shared_.get(), extra = std::move(before_tag)] {
        if (const int64_t ms = shared->tag_delay_ms.load(); ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (extra)
            extra();
    };
    auto started = platform::try_spawn_named("zorvi-finisher", [shared = shared_, clock = clock_] {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->cv.wait(lock, [&] { return shared->stop || !shared->jobs.empty(); });
            // An empty queue after the wait means stop was set. Jobs are looked at first, so a
            // stop with three queued still does all three.
            if (shared->jobs.empty())
                break;
            FinishJob job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
            // Set under the same lock as the pop, so wait_idle cannot see an empty queue while a
            // job is in hand.
            shared->running = true;
            // The job runs unlocked, so submit is not held up by a long tag save.
            lock.unlock();
            finish_and_tag(job, clock, shared->before_tag);
            lock.lock();
            shared->running = false;
            shared->cv.notify_all();
        }
        shared->done = true;
        shared->cv.notify_all();
    });
    if (started)
        thread_ = std::move(*started);
    else
        log::error(kProgramFinisherLog,
                   "[recorder] Could not start zorvi-finisher: {}; programme files "
                   "are finished on the recorder thread",
                   started.error().text());
}

ProgramFinisher::~ProgramFinisher() {
    shutdown(std::chrono::milliseconds(2000));
}

void ProgramFinisher::submit(FinishJob job) {
    // Also true once shutdown has joined the thread; the caller then waits until the file is
    // tagged.
    if (!thread_.joinable()) {
        finish_and_tag(job, clock_, shared_->before_tag);
        return;
    }
    {
        std::lock_guard lock(shared_->mutex);
        shared_->jobs.push_back(std::move(job));
    }
    shared_->cv.notify_all();
}

void ProgramFinisher::set_tag_delay(std::chrono::milliseconds delay) {
    shared_->tag_delay_ms.store(delay.count());
}

// True once the queue is empty and no job is running, or the thread has ended; false at the
// deadline. Without a thread nothing is queued, so it returns at once.
bool ProgramFinisher::wait_idle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(shared_->mutex);
    return shared_->cv.wait_until(lock, deadline, [&] {
        return shared_->done || (shared_->jobs.empty() && !shared_->running);
    });
}

bool ProgramFinisher::shutdown(std::chrono::milliseconds bound) {
    if (!thread_.joinable())
        return true;
    bool ended;
    {
        std::unique_lock lock(shared_->mutex);
        // Set under the lock, so the thread cannot miss it between testing its condition and going
        // to sleep.
        shared_->stop = true;
        shared_->cv.notify_all();
        ended = shared_->cv.wait_for(lock, bound, [&] { return shared_->done; });
    }
    if (ended) {
        thread_.join();
    } else {
        log::warn(kProgramFinisherLog,
                  "[recorder] zorvi-finisher did not end in time; leaving it running");
        // The thread goes on with its queued jobs, using its own reference to Shared.
        platform::let_go(thread_, platform::Unjoined::BoundedStop);
    }
    return ended;
}

} // namespace zorvi::audio
