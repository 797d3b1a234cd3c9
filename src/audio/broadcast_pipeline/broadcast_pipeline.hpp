#pragma once
// Carries the master mix to every destination. The block is encoded once and the one packet is
// offered to every encoded output's worker without a lock or waiting; the workers wake each
// other, so many outputs cost the encoder one wake-up. Each PCM output (a recorder, a local
// device) writes on a worker of its own behind a bounded queue of pooled blocks: the encoder
// copies the block in and never waits, so a stalled disk loses only that output's blocks
// (counted in its dropped_frames, logged once per stall) and the others go on.
// Threads: start, stop, the adds and remove_output run one at a time on the owner's thread;
// process_block, wake_for_titles and stop on one thread at a time (the encoder thread, or the
// owner once that thread has ended); statuses, is_output_active, update_metadata and report_* on
// any thread. outputs_mutex_ guards the output lists and the channels' producer ends, and is held
// only for memory work (offers, copies into pooled blocks, list changes): never across an
// output's start, write or stop, the encoder, or a wait. A status cell's or title cell's own
// mutex is taken inside it.
#include "audio/broadcast_pipeline/broadcast_encoder.hpp"
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/broadcast_pipeline/mp3_frames.hpp"
#include "audio/broadcast_pipeline/output_status_cell.hpp"
#include "audio/broadcast_pipeline/output_title_cell.hpp"
#include "audio/broadcast_pipeline/output_worker.hpp"
#include "audio/broadcast_pipeline/path_reservation.hpp"
#include "audio/core/tap_block.hpp"
#include "platform/feed.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvi::audio {

inline constexpr size_t kOutputChannelCapacity = 64;
// Blocks queued for one PCM output's worker (render periods: about a second at 48 kHz).
inline constexpr size_t kPcmQueueBlocks = 128;
// A PCM output's last_error while its queue is full and its blocks are dropped.
inline constexpr std::string_view kPcmStalledText =
    "Output is not keeping up: its audio is being dropped";

// Every output's last_error while the encoder gets no blocks from the render callback.
inline constexpr std::string_view kNoAudioText = "No audio from the master output";
// How long the encoder may go without a block before the outputs say so.
inline constexpr std::chrono::milliseconds kNoAudioAfter{2000};

struct OutputWorkerHandle {
    platform::FeedSender<OutputMessage> sender;
    std::string id;
    std::string label;
    SharedOutputStatus status;
    SharedOutputTitle title;
    // The stop's thread: when this output last took a piece of the final packet.
    std::optional<std::chrono::steady_clock::time_point> last_tail_progress;
};

struct PcmOutputEntry {
    std::string id;
    std::string label;
    std::unique_ptr<BroadcastOutput> output; // until its worker takes it at the start
    SharedOutputStatus status;
    SharedOutputTitle title;
    TapSender queue;               // to its worker; empty until started
    std::shared_ptr<TapPool> pool; // the blocks the queue carries
    std::shared_ptr<void> end;     // its worker's end, to find the thread
    uint64_t stall_dropped = 0;    // encoder thread: frames lost in the current stall
};

struct PipelineOptions {
    WorkerTiming worker_timing = WorkerTiming::real();
    // How long a stop waits in all, for every output at once: room for the encoder's final
    // packet and the workers' ends, and short enough for the stop command to answer within
    // 5 s. Workers still busy after it finish on their own.
    std::chrono::milliseconds stop_wait{4500};
    // A destination that takes no piece of the final packet for this long is given up, so the
    // rest of the budget goes to the outputs that are still taking it.
    std::chrono::milliseconds tail_stall{1000};
};

class BroadcastPipeline {
public:
    BroadcastPipeline(std::unique_ptr<BroadcastEncoder> encoder, uint32_t sample_rate,
                      PipelineOptions options = {});
    ~BroadcastPipeline();
    BroadcastPipeline(const BroadcastPipeline &) = delete;
    BroadcastPipeline &operator=(const BroadcastPipeline &) = delete;

    using Deadline = std::chrono::steady_clock::time_point;

    Result<void> start();
    void process_block(const TapBlock &block);
    // Sets every output's title; each worker sends it as soon as it can.
    void update_metadata(std::string_view title, std::string_view artist);
    // On the encoder's timed wake without blocks: wakes idle workers for a new title.
    void wake_for_titles();
    // Waits at most until `deadline` (default: now + stop_wait) for the outputs to finish.
    void stop(std::optional<Deadline> deadline = std::nullopt);
    // A removed PCM output's worker is waited for until `deadline` (default: now + stop_wait).
    bool remove_output(std::string_view id, std::optional<Deadline> deadline = std::nullopt);
    bool is_output_active(std::string_view id) const;
    std::vector<OutputStatus> statuses() const;

    // While no block arrives: every output on air (or degraded) reads "degraded" with
    // kNoAudioText. Called again on each wake of the encoder, so an output that comes on air
    // meanwhile is marked too.
    void report_no_audio();
    // Blocks flow again: the outputs marked by report_no_audio go back on air.
    void report_audio_back();

    bool running() const { return running_.load(std::memory_order_acquire); }
    uint32_t sample_rate() const { return sample_rate_; }
    // The recorder paths given to this pipeline's outputs, kept for as long as it lives.
    PathReservation &reserved_paths() { return reserved_paths_; }

private:
    friend Result<void> start_pcm_output(BroadcastPipeline &, std::string, std::string, std::string,
                                         std::unique_ptr<BroadcastOutput>);
    friend void spawn_output_worker(BroadcastPipeline &, std::string, std::string, std::string,
                                    std::vector<std::optional<std::string>>,
                                    std::unique_ptr<BroadcastOutput>);
    friend void add_refused_output(BroadcastPipeline &, std::string, std::string, std::string,
                                   std::string);

    // Shared by a worker thread and the pipeline; the thread marks it as its last act.
    struct WorkerEnd {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool panicked = false;
        bool abandoned = false; // the pipeline stopped waiting; the thread reports itself
    };
    struct WorkerThread {
        std::thread thread;
        std::string name;
        std::shared_ptr<WorkerEnd> end;
    };

    static WorkerThread spawn_worker(std::string name, std::function<void()> body);
    // Starts the worker of a started PCM output; under outputs_mutex_ or before sharing.
    void spawn_pcm_worker(PcmOutputEntry &entry);
    // Encoder thread, under outputs_mutex_: a copy of the block into the output's queue.
    void queue_pcm(PcmOutputEntry &entry, const TapBlock &block);
    void offer_to_workers(const EncodedPacket &packet);
    void prune_finished_workers();
    // `takers`: the outputs still offered pieces of the tail; the ones given up are taken out.
    void deliver_tail(EncodedPacket packet, Deadline deadline,
                      std::vector<OutputWorkerHandle *> &takers);
    // Waits for each thread until `deadline` (one budget for all), then lets the rest go.
    void finish_workers(std::vector<WorkerThread> workers, Deadline deadline);

    mutable std::mutex outputs_mutex_;
    std::vector<OutputWorkerHandle> encoded_;
    std::vector<PcmOutputEntry> pcm_;
    std::vector<WorkerThread> workers_;
    // Encoder thread only.
    platform::FeedChain<OutputMessage> feed_chain_;
    std::unique_ptr<BroadcastEncoder> encoder_;
    std::optional<Mp3FramePacker> packer_; // MP3: packets hold whole frames only
    // The encoder's stream header, taken at start: an output added later gets it first.
    std::vector<uint8_t> stream_header_;
    std::atomic<bool> titles_changed_{false};
    uint32_t sample_rate_;
    std::atomic<bool> running_{false};
    uint8_t channels_ = 2;
    PipelineOptions options_;
    PathReservation reserved_paths_;
};

// Adds a PCM output; in a running pipeline it is started first and not added when that fails
// ("Failed to start output '{label}': {error}").
Result<void> start_pcm_output(BroadcastPipeline &pipeline, std::string id, std::string label,
                              std::string output_type, std::unique_ptr<BroadcastOutput> output);

// Adds an encoded output with its channel and its worker thread "zorvi-output-{label}".
void spawn_output_worker(BroadcastPipeline &pipeline, std::string id, std::string label,
                         std::string output_type, std::vector<std::optional<std::string>> secrets,
                         std::unique_ptr<BroadcastOutput> output);

// Lists an encoded output that is never started: state "failed" with `reason`, no worker, and
// no packet or title is offered to it. A start of the same id on air replaces it.
void add_refused_output(BroadcastPipeline &pipeline, std::string id, std::string label,
                        std::string output_type, std::string reason);

// Body of the thread "zorvi-broadcast-encoder". Ends when the tap channel closes (after
// draining what is queued); the caller then stops the pipeline. It wakes at least every `wake`
// to notice kNoAudioAfter without blocks and new titles for idle workers.
void broadcast_encoder_loop(TapReceiver receiver, std::shared_ptr<BroadcastPipeline> pipeline,
                            std::chrono::milliseconds wake = std::chrono::milliseconds(250));

} // namespace zorvi::audio
