#pragma once
// Carries the master mix to every destination: PCM outputs are written with each block, the
// block is encoded once, and the one packet is offered to every encoded output's worker
// without a lock or waiting; the workers wake each other, so many outputs cost the encoder
// one wake-up.
// Once shared, every operation runs under the pipeline slot's mutex.
#include "audio/broadcast_pipeline/broadcast_encoder.hpp"
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/broadcast_pipeline/mp3_frames.hpp"
#include "audio/broadcast_pipeline/output_status_cell.hpp"
#include "audio/broadcast_pipeline/output_worker.hpp"
#include "audio/broadcast_pipeline/path_reservation.hpp"
#include "audio/core/tap_block.hpp"
#include "platform/feed.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zorvi::audio {

inline constexpr size_t kOutputChannelCapacity = 64;

// Every output's last_error while the encoder gets no blocks from the render callback.
inline constexpr std::string_view kNoAudioText = "No audio from the master output";
// How long the encoder may go without a block before the outputs say so.
inline constexpr std::chrono::milliseconds kNoAudioAfter{2000};

struct OutputWorkerHandle {
    platform::FeedSender<OutputMessage> sender;
    std::string id;
    std::string label;
    SharedOutputStatus status;
};

struct PcmOutputEntry {
    std::string id;
    std::string label;
    std::unique_ptr<BroadcastOutput> output;
    SharedOutputStatus status;
};

struct PipelineOptions {
    WorkerTiming worker_timing = WorkerTiming::real();
    // How long stop waits in all, for every output at once: room for the encoder's final
    // packet and the workers' ends. Workers still busy after it finish on their own.
    std::chrono::milliseconds stop_wait{5000};
};

class BroadcastPipeline {
public:
    BroadcastPipeline(std::unique_ptr<BroadcastEncoder> encoder, uint32_t sample_rate,
                      PipelineOptions options = {});
    ~BroadcastPipeline();
    BroadcastPipeline(const BroadcastPipeline &) = delete;
    BroadcastPipeline &operator=(const BroadcastPipeline &) = delete;

    Result<void> start();
    void process_block(const TapBlock &block);
    void update_metadata(std::string_view title, std::string_view artist);
    void stop();
    bool remove_output(std::string_view id);
    bool is_output_active(std::string_view id) const;
    std::vector<OutputStatus> statuses() const;

    // While no block arrives: every output on air (or degraded) reads "degraded" with
    // kNoAudioText. Called again on each wake of the encoder, so an output that comes on air
    // meanwhile is marked too.
    void report_no_audio();
    // Blocks flow again: the outputs marked by report_no_audio go back on air.
    void report_audio_back();

    bool running() const { return running_; }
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

    void prune_finished_workers();
    // `takers`: the outputs still offered pieces of the tail; the ones given up are taken out.
    void deliver_tail(EncodedPacket packet, std::chrono::steady_clock::time_point deadline,
                      std::vector<OutputWorkerHandle *> &takers);
    void finish_workers(std::chrono::steady_clock::time_point deadline);

    std::vector<OutputWorkerHandle> encoded_;
    platform::FeedChain<OutputMessage> feed_chain_;
    std::vector<WorkerThread> workers_;
    std::vector<PcmOutputEntry> pcm_;
    std::unique_ptr<BroadcastEncoder> encoder_;
    std::optional<Mp3FramePacker> packer_; // MP3: packets hold whole frames only
    uint32_t sample_rate_;
    bool running_ = false;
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

// The engine's pipeline slot: the encoder thread holds its mutex for a whole block.
struct PipelineSlot {
    std::mutex mutex;
    std::unique_ptr<BroadcastPipeline> pipeline;
};

// Body of the thread "zorvi-broadcast-encoder". Ends when the tap channel closes (after
// draining what is queued). It wakes at least every `wake` to notice kNoAudioAfter without
// blocks.
void broadcast_encoder_loop(TapReceiver receiver, std::shared_ptr<PipelineSlot> slot,
                            std::chrono::milliseconds wake = std::chrono::milliseconds(250));

} // namespace zorvi::audio
