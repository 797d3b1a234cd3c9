#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"

#include "platform/log.hpp"
#include "platform/thread.hpp"

#include <algorithm>
#include <utility>

namespace zorvi::audio {
namespace {

constexpr std::string_view kBroadcastPipelineLog = "app_lib::audio::broadcast_pipeline";

// Room for the longest render period the pooled blocks were made for; a longer one grows them.
constexpr size_t kPcmBlockFramesHint = 1024;
// How often an idle PCM worker looks at its title cell.
constexpr std::chrono::milliseconds kPcmTitleWake{250};

struct PcmWorkerArgs {
    std::string label;
    std::unique_ptr<BroadcastOutput> output;
    TapReceiver queue;
    SharedOutputStatus status;
    SharedOutputTitle title;
};

// A PCM output's worker: writes each queued block, passes new titles, and at the end of its
// queue (closed by a stop or a removal) writes what is left and stops the output. Failed writes
// leave it degraded with the reason until a write succeeds; each turn is logged once.
void pcm_worker_loop(PcmWorkerArgs a) {
    uint64_t seen_title = 0;
    std::optional<std::string> failing;
    // A recorder counts what reached its file, not what it took into its buffer.
    auto count_stored = [&] {
        if (auto stored = a.output->bytes_stored()) {
            std::lock_guard lock(a.status->mutex);
            a.status->status.bytes_sent = *stored;
        }
    };
    for (;;) {
        if (a.title->version() != seen_title) {
            auto latest = a.title->latest();
            seen_title = latest.version;
            auto updated = a.output->update_metadata(latest.meta.title, latest.meta.artist);
            if (!updated)
                log::warn(kBroadcastPipelineLog,
                          "[broadcast_pipeline] PCM output '{}' metadata update error: {}", a.label,
                          updated.error().text());
        }
        auto block = a.queue.recv_timeout(kPcmTitleWake);
        if (!block) {
            if (a.queue.closed() && a.queue.size() == 0)
                break;
            continue;
        }
        auto written = a.output->write_pcm(**block);
        block->release();
        count_stored();
        if (written) {
            if (!failing)
                continue;
            {
                std::lock_guard lock(a.status->mutex);
                auto &s = a.status->status;
                if (s.state == OutputState::Degraded && s.last_error == *failing) {
                    s.state = OutputState::OnAir;
                    s.last_error.reset();
                }
            }
            failing.reset();
            log::info(kBroadcastPipelineLog, "[broadcast_pipeline] PCM output '{}' writes again",
                      a.label);
            continue;
        }
        const std::string text = written.error().text();
        {
            std::lock_guard lock(a.status->mutex);
            a.status->status.state = OutputState::Degraded;
            a.status->status.last_error = text;
        }
        if (!failing)
            log::warn(kBroadcastPipelineLog, "[broadcast_pipeline] PCM output '{}' error: {}",
                      a.label, text);
        failing = text;
    }
    a.output->stop();
    count_stored();
    a.status->set_state(OutputState::Stopped);
    log::debug(kBroadcastPipelineLog, "[broadcast_pipeline] PCM output '{}' stopped", a.label);
}

} // namespace

BroadcastPipeline::BroadcastPipeline(std::unique_ptr<BroadcastEncoder> encoder,
                                     uint32_t sample_rate, PipelineOptions options)
    : encoder_(std::move(encoder)), sample_rate_(sample_rate), options_(std::move(options)) {
    if (encoder_->name() == "mp3")
        packer_.emplace();
}

BroadcastPipeline::~BroadcastPipeline() {
    stop();
    // A pipeline dropped before it ran: closing the channels releases the waiting workers,
    // which end "stopped" without starting their outputs.
    std::vector<WorkerThread> workers;
    {
        std::lock_guard lock(outputs_mutex_);
        encoded_.clear();
        for (auto &entry : pcm_)
            entry.queue.reset();
        workers = std::move(workers_);
    }
    for (auto &worker : workers)
        if (worker.thread.joinable())
            worker.thread.join();
}

BroadcastPipeline::WorkerThread BroadcastPipeline::spawn_worker(std::string name,
                                                                std::function<void()> body) {
    auto end = std::make_shared<WorkerEnd>();
    std::thread thread = platform::spawn_named(
        name,
        [body = std::move(body), end, name]() mutable {
            // The encoder wakes this worker with each block: woken, it must not take the
            // encoder's core while the encoder still feeds the other outputs.
            (void)platform::set_current_thread_batch();
            bool panicked = false;
            try {
                body();
            } catch (...) {
                panicked = true;
            }
            body = nullptr; // what the worker owns goes before it says it is done
            bool report;
            {
                std::lock_guard lock(end->mutex);
                end->done = true;
                end->panicked = panicked;
                report = panicked && end->abandoned;
            }
            end->ended.notify_all();
            if (report)
                log::error(kBroadcastPipelineLog,
                           "[broadcast_pipeline] worker thread '{}' panicked: {}", name,
                           "Any { .. }");
        },
        "failed to spawn output worker thread");
    return WorkerThread{std::move(thread), std::move(name), std::move(end)};
}

void BroadcastPipeline::spawn_pcm_worker(PcmOutputEntry &entry) {
    entry.pool = TapPool::create(kPcmQueueBlocks + 1, kPcmBlockFramesHint);
    auto [sender, receiver] = tap_channel(kPcmQueueBlocks);
    entry.queue = std::move(sender);
    // std::function needs a copyable callable: hand the move-only arguments over by pointer.
    auto args = std::make_shared<PcmWorkerArgs>(PcmWorkerArgs{
        entry.label, std::move(entry.output), std::move(receiver), entry.status, entry.title});
    auto worker =
        spawn_worker("zorvi-output-" + entry.label, [args] { pcm_worker_loop(std::move(*args)); });
    entry.end = worker.end;
    workers_.push_back(std::move(worker));
}

Result<void> BroadcastPipeline::start() {
    if (running())
        return fail("BroadcastPipeline is already running");
    encoder_->configure(sample_rate_, channels_);
    stream_header_ = encoder_->stream_header();
    // The outputs are opened with no lock held (a file on a slow disk); only the list changes
    // below take it.
    std::vector<PcmOutputEntry *> pcm;
    {
        std::lock_guard lock(outputs_mutex_);
        for (auto &entry : pcm_)
            pcm.push_back(&entry);
    }
    std::vector<bool> started_ok;
    for (auto *entry : pcm) {
        entry->status->set_state(OutputState::Starting);
        auto started = entry->output->start();
        std::lock_guard lock(entry->status->mutex);
        started_ok.push_back(bool(started));
        if (started) {
            entry->status->status.state = OutputState::OnAir;
            entry->status->status.last_error.reset();
        } else {
            entry->status->status.state = OutputState::Failed;
            entry->status->status.last_error = started.error().text();
            log::warn(kBroadcastPipelineLog,
                      "[broadcast_pipeline] PCM output '{}' failed to start: {}", entry->label,
                      started.error().text());
        }
    }
    std::lock_guard lock(outputs_mutex_);
    for (size_t i = 0; i < pcm.size(); ++i)
        if (started_ok[i])
            spawn_pcm_worker(*pcm[i]);
    // Starting from here, not from when each worker wakes: a status read right after the start
    // must not list an output that is starting as stopped.
    for (auto &handle : encoded_) {
        if (handle.status->state() == OutputState::Failed) // refused when built: no worker
            continue;
        handle.status->set_state(OutputState::Starting);
        handle.sender.try_send(EncodedPacket());
    }
    running_.store(true, std::memory_order_release);
    log::info(kBroadcastPipelineLog, "[broadcast_pipeline] started: {} encoded + {} PCM outputs",
              encoded_.size(), pcm_.size());
    return {};
}

void BroadcastPipeline::queue_pcm(PcmOutputEntry &entry, const TapBlock &block) {
    TapSendStatus sent = TapSendStatus::Full;
    if (TapBlockHandle copy = entry.pool->acquire(block.frames())) {
        std::copy(block.samples.begin(), block.samples.end(), copy->samples.begin());
        copy->sample_rate = block.sample_rate;
        copy->channels = block.channels;
        sent = entry.queue.send(std::move(copy));
    }
    if (sent == TapSendStatus::Sent) {
        if (entry.stall_dropped == 0)
            return;
        {
            std::lock_guard lock(entry.status->mutex);
            auto &s = entry.status->status;
            if (s.state == OutputState::Degraded && s.last_error == kPcmStalledText) {
                s.state = OutputState::OnAir;
                s.last_error.reset();
            }
        }
        log::info(kBroadcastPipelineLog,
                  "[broadcast_pipeline] PCM output '{}' caught up after dropping {} frames",
                  entry.label, entry.stall_dropped);
        entry.stall_dropped = 0;
        return;
    }
    if (sent == TapSendStatus::ReceiverGone) {
        // Its worker ended on its own (an exception): nothing will write these blocks.
        entry.queue.reset();
        std::lock_guard lock(entry.status->mutex);
        entry.status->status.state = OutputState::Failed;
        if (!entry.status->status.last_error)
            entry.status->status.last_error = "Output worker disconnected";
        return;
    }
    const bool first = entry.stall_dropped == 0;
    entry.stall_dropped += block.frames();
    {
        std::lock_guard lock(entry.status->mutex);
        auto &s = entry.status->status;
        s.dropped_frames += block.frames();
        s.state = OutputState::Degraded;
        s.last_error = std::string(kPcmStalledText);
    }
    if (first)
        log::warn(kBroadcastPipelineLog,
                  "[broadcast_pipeline] PCM output '{}' is not keeping up: dropping its audio "
                  "until it writes again",
                  entry.label);
}

void BroadcastPipeline::offer_to_workers(const EncodedPacket &packet) {
    for (auto &handle : encoded_) {
        if (handle.status->state() == OutputState::Failed)
            continue;
        switch (feed_chain_.offer(handle.sender, packet)) {
        case platform::SendStatus::Ok:
            break;
        case platform::SendStatus::Full: {
            if (packet.empty()) // a wake for a title: the worker is busy and will see it
                break;
            uint64_t dropped;
            {
                std::lock_guard lock(handle.status->mutex);
                dropped = ++handle.status->status.dropped_frames;
                handle.status->status.state = OutputState::Degraded;
            }
            if (dropped == 1 || dropped % 100 == 0)
                log::warn(kBroadcastPipelineLog,
                          "[broadcast_pipeline] output '{}' channel full — dropped {} packet(s)",
                          handle.label, dropped);
            break;
        }
        case platform::SendStatus::Closed: {
            std::lock_guard lock(handle.status->mutex);
            handle.status->status.state = OutputState::Failed;
            if (!handle.status->status.last_error)
                handle.status->status.last_error = "Stream worker disconnected";
            break;
        }
        }
    }
    feed_chain_.ring();
}

void BroadcastPipeline::process_block(const TapBlock &block) {
    if (!running())
        return;
    {
        std::lock_guard lock(outputs_mutex_);
        // The lines the offers below write are fetched while the block is copied.
        for (auto &handle : encoded_)
            feed_chain_.prepare(handle.sender);
        for (auto &entry : pcm_)
            if (entry.queue)
                queue_pcm(entry, block);
    }
    // No lock while encoding: a status read or a title never waits for it.
    auto bytes = encoder_->encode(block.samples);
    if (packer_ && !bytes.empty())
        bytes = packer_->whole_frames(std::move(bytes));
    if (bytes.empty())
        return;
    EncodedPacket packet(std::move(bytes));
    titles_changed_.store(false, std::memory_order_relaxed); // the packet wakes the workers
    std::lock_guard lock(outputs_mutex_);
    offer_to_workers(packet);
}

void BroadcastPipeline::wake_for_titles() {
    if (!running() || !titles_changed_.exchange(false, std::memory_order_acq_rel))
        return;
    std::lock_guard lock(outputs_mutex_);
    offer_to_workers(EncodedPacket());
}

void BroadcastPipeline::update_metadata(std::string_view title, std::string_view artist) {
    log::info(kBroadcastPipelineLog, "[broadcast_pipeline] updating metadata: {} - {}", artist,
              title);
    {
        std::lock_guard lock(outputs_mutex_);
        for (auto &handle : encoded_)
            handle.title->set(title, artist);
        for (auto &entry : pcm_)
            entry.title->set(title, artist);
    }
    titles_changed_.store(true, std::memory_order_release);
}

void BroadcastPipeline::stop(std::optional<Deadline> deadline_given) {
    if (!running_.exchange(false, std::memory_order_acq_rel))
        return;
    // One budget for every output at once: a stalled destination must not hold the caller for
    // longer, whatever the number of outputs.
    const auto deadline =
        deadline_given.value_or(std::chrono::steady_clock::now() + options_.stop_wait);
    std::vector<OutputWorkerHandle> leaving;
    {
        std::lock_guard lock(outputs_mutex_);
        // Closing a PCM queue lets its worker write what is queued and stop its output, while
        // the tail below goes to the encoded outputs.
        for (auto &entry : pcm_)
            entry.queue.reset();
        leaving = std::move(encoded_);
        encoded_.clear();
    }
    std::vector<OutputWorkerHandle *> takers;
    for (auto &handle : leaving)
        takers.push_back(&handle);
    // MP3 frames the packer still holds lead the tail.
    std::vector<uint8_t> held;
    if (packer_)
        held = packer_->rest();
    encoder_->flush_into([&](std::vector<uint8_t> piece) {
        if (!held.empty()) {
            held.insert(held.end(), piece.begin(), piece.end());
            piece = std::exchange(held, {});
        }
        if (!piece.empty())
            deliver_tail(EncodedPacket::tail_piece(std::move(piece)), deadline, takers);
    });
    if (!held.empty())
        deliver_tail(EncodedPacket::tail_piece(std::move(held)), deadline, takers);
    // Closing a channel ends its worker once the queue is written; marked "stopped" as a
    // removed output is, a worker waiting to reconnect ends at once instead of draining.
    for (auto &handle : leaving)
        handle.status->set_state(OutputState::Stopped);
    leaving.clear();
    std::vector<WorkerThread> workers;
    {
        std::lock_guard lock(outputs_mutex_);
        workers = std::move(workers_);
        workers_.clear();
    }
    finish_workers(std::move(workers), deadline);
    {
        // A PCM output that never started has no worker to mark it.
        std::lock_guard lock(outputs_mutex_);
        for (auto &entry : pcm_)
            if (!entry.end)
                entry.status->set_state(OutputState::Stopped);
    }
    log::info(kBroadcastPipelineLog, "[broadcast_pipeline] all outputs stopped");
}

void BroadcastPipeline::deliver_tail(EncodedPacket packet, Deadline deadline,
                                     std::vector<OutputWorkerHandle *> &takers) {
    // The tail (a whole WAV or FLAC stream for some encoders) must not be lost to a momentarily
    // full channel: offer the piece to every output in turn until each took it or the budget is
    // spent. An output that takes nothing for tail_stall is given up, so it does not spend the
    // others' budget; one given up gets no later piece, which would only leave a hole.
    struct Waiting {
        OutputWorkerHandle *handle;
        std::chrono::steady_clock::time_point since; // last progress
    };
    std::vector<Waiting> waiting;
    std::vector<OutputWorkerHandle *> given_up;
    auto offer = [&](OutputWorkerHandle *handle, platform::SendStatus sent) {
        if (sent == platform::SendStatus::Full)
            return false;
        if (sent == platform::SendStatus::Closed) // its worker has ended
            std::erase(takers, handle);
        return true;
    };
    const auto began = std::chrono::steady_clock::now();
    for (auto *handle : takers)
        waiting.push_back(Waiting{handle, handle->last_tail_progress.value_or(began)});
    constexpr std::chrono::milliseconds kSlice{10};
    for (;;) {
        std::erase_if(waiting, [&](Waiting &w) {
            if (!offer(w.handle, w.handle->sender.try_send(OutputMessage(packet))))
                return false;
            w.handle->last_tail_progress = std::chrono::steady_clock::now();
            return true;
        });
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(waiting, [&](Waiting &w) {
            if (now - w.since < options_.tail_stall)
                return false;
            given_up.push_back(w.handle);
            return true;
        });
        if (waiting.empty() || now >= deadline)
            break;
        // Wait on the first one still full; the others are tried again after it.
        const auto slice = std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now);
        auto &first = waiting.front();
        if (offer(first.handle, first.handle->sender.send_timeout(OutputMessage(packet), slice))) {
            first.handle->last_tail_progress = std::chrono::steady_clock::now();
            waiting.erase(waiting.begin());
        }
    }
    for (auto &w : waiting)
        given_up.push_back(w.handle);
    for (auto *handle : given_up) {
        std::erase(takers, handle);
        log::error(kBroadcastPipelineLog,
                   "[broadcast_pipeline] final packet for output '{}' was not delivered",
                   handle->label);
    }
}

void BroadcastPipeline::finish_workers(std::vector<WorkerThread> workers, Deadline deadline) {
    for (auto &worker : workers) {
        bool done;
        bool panicked;
        {
            std::unique_lock lock(worker.end->mutex);
            worker.end->ended.wait_until(lock, deadline, [&] { return worker.end->done; });
            done = worker.end->done;
            panicked = worker.end->panicked;
            // Past the budget the thread finishes on its own: it owns its output, channel
            // and status, and reports a failure itself.
            worker.end->abandoned = !done;
        }
        if (!done) {
            log::warn(kBroadcastPipelineLog,
                      "[broadcast_pipeline] worker thread '{}' still busy; left to end "
                      "on its own",
                      worker.name);
            platform::let_go(worker.thread, platform::Unjoined::BoundedStop);
            continue;
        }
        if (worker.thread.joinable())
            worker.thread.join();
        if (panicked)
            log::error(kBroadcastPipelineLog,
                       "[broadcast_pipeline] worker thread '{}' panicked: {}",
                       worker.name.empty() ? "<unnamed>" : worker.name, "Any { .. }");
    }
}

void BroadcastPipeline::report_no_audio() {
    auto mark = [](OutputStatusCell &cell) {
        std::lock_guard lock(cell.mutex);
        auto &s = cell.status;
        if (s.state != OutputState::OnAir && s.state != OutputState::Degraded)
            return;
        s.state = OutputState::Degraded;
        s.last_error = std::string(kNoAudioText);
    };
    std::lock_guard lock(outputs_mutex_);
    for (auto &handle : encoded_)
        mark(*handle.status);
    for (auto &entry : pcm_)
        mark(*entry.status);
}

void BroadcastPipeline::report_audio_back() {
    auto clear = [](OutputStatusCell &cell) {
        std::lock_guard lock(cell.mutex);
        auto &s = cell.status;
        if (s.state != OutputState::Degraded || s.last_error != kNoAudioText)
            return;
        s.state = OutputState::OnAir;
        s.last_error.reset();
    };
    std::lock_guard lock(outputs_mutex_);
    for (auto &handle : encoded_)
        clear(*handle.status);
    for (auto &entry : pcm_)
        clear(*entry.status);
}

bool BroadcastPipeline::remove_output(std::string_view id, std::optional<Deadline> deadline_given) {
    const auto deadline =
        deadline_given.value_or(std::chrono::steady_clock::now() + options_.stop_wait);
    std::optional<PcmOutputEntry> pcm;
    std::vector<WorkerThread> pcm_worker;
    bool removed_encoded = false;
    {
        std::lock_guard lock(outputs_mutex_);
        for (auto it = pcm_.begin(); it != pcm_.end(); ++it) {
            if (it->id != id)
                continue;
            pcm.emplace(std::move(*it));
            pcm_.erase(it);
            // Its worker writes what is queued, stops the output and ends.
            pcm->queue.reset();
            for (auto w = workers_.begin(); w != workers_.end(); ++w) {
                if (pcm->end && w->end == pcm->end) {
                    pcm_worker.push_back(std::move(*w));
                    workers_.erase(w);
                    break;
                }
            }
            break;
        }
        for (auto it = encoded_.begin(); it != encoded_.end(); ++it) {
            if (it->id != id)
                continue;
            OutputWorkerHandle handle = std::move(*it);
            encoded_.erase(it);
            handle.status->set_state(OutputState::Stopped);
            handle.sender.reset();
            removed_encoded = true;
            break;
        }
    }
    if (pcm) {
        finish_workers(std::move(pcm_worker), deadline);
        if (!pcm->end)
            pcm->status->set_state(OutputState::Stopped);
        log::info(kBroadcastPipelineLog, "[broadcast_pipeline] PCM output '{}' stopped and removed",
                  pcm->label);
    }
    if (removed_encoded)
        log::info(kBroadcastPipelineLog,
                  "[broadcast_pipeline] Encoded output '{}' stopped and removed", id);
    prune_finished_workers();
    return pcm || removed_encoded;
}

void BroadcastPipeline::prune_finished_workers() {
    std::vector<WorkerThread> finished;
    {
        std::lock_guard lock(outputs_mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            bool done;
            {
                std::lock_guard end_lock(it->end->mutex);
                done = it->end->done;
            }
            if (!done) {
                ++it;
                continue;
            }
            finished.push_back(std::move(*it));
            it = workers_.erase(it);
        }
    }
    // The threads have left their bodies; joining only collects them.
    for (auto &worker : finished)
        if (worker.thread.joinable())
            worker.thread.join();
}

bool BroadcastPipeline::is_output_active(std::string_view id) const {
    std::lock_guard lock(outputs_mutex_);
    for (const auto &entry : pcm_)
        if (entry.id == id)
            return records::output_state_is_active(entry.status->state());
    for (const auto &handle : encoded_)
        if (handle.id == id)
            return records::output_state_is_active(handle.status->state());
    return false;
}

std::vector<OutputStatus> BroadcastPipeline::statuses() const {
    std::lock_guard lock(outputs_mutex_);
    std::vector<OutputStatus> out;
    out.reserve(encoded_.size() + pcm_.size());
    for (const auto &handle : encoded_)
        out.push_back(handle.status->snapshot());
    for (const auto &entry : pcm_)
        out.push_back(entry.status->snapshot());
    return out;
}

Result<void> start_pcm_output(BroadcastPipeline &pipeline, std::string id, std::string label,
                              std::string output_type, std::unique_ptr<BroadcastOutput> output) {
    auto status = make_output_status(id, label, std::move(output_type));
    const bool running = pipeline.running();
    if (running) {
        // Opened with no lock held: the file may sit on a slow disk.
        status->set_state(OutputState::Starting);
        auto started = output->start();
        if (!started) {
            {
                std::lock_guard lock(status->mutex);
                status->status.state = OutputState::Failed;
                status->status.last_error = started.error().text();
            }
            log::warn(kBroadcastPipelineLog,
                      "[broadcast_pipeline] PCM output '{}' failed to start: {}", label,
                      started.error().text());
            return fail(
                fmt::format("Failed to start output '{}': {}", label, started.error().text()));
        }
        {
            std::lock_guard lock(status->mutex);
            status->status.state = OutputState::OnAir;
            status->status.last_error.reset();
        }
    }
    PcmOutputEntry entry;
    entry.id = std::move(id);
    entry.label = label;
    entry.output = std::move(output);
    entry.status = std::move(status);
    entry.title = std::make_shared<OutputTitleCell>();
    {
        std::lock_guard lock(pipeline.outputs_mutex_);
        if (running)
            pipeline.spawn_pcm_worker(entry);
        pipeline.pcm_.push_back(std::move(entry));
    }
    if (running)
        log::info(kBroadcastPipelineLog, "[broadcast_pipeline] PCM output '{}' started dynamically",
                  label);
    return {};
}

void spawn_output_worker(BroadcastPipeline &pipeline, std::string id, std::string label,
                         std::string output_type, std::vector<std::optional<std::string>> secrets,
                         std::unique_ptr<BroadcastOutput> output) {
    auto [sender, receiver] =
        platform::bounded_feed<OutputMessage>(kOutputChannelCapacity, pipeline.feed_chain_.group());
    auto status = make_output_status(id, label, output_type);
    auto title = std::make_shared<OutputTitleCell>();
    std::string name = "zorvi-output-" + label;
    // std::function needs a copyable callable: hand the move-only arguments over by pointer.
    auto args = std::make_shared<OutputWorkerArgs>(
        OutputWorkerArgs{id, label, std::move(output_type), std::move(secrets), std::move(output),
                         std::move(receiver), status, pipeline.options_.worker_timing, title});
    auto worker = BroadcastPipeline::spawn_worker(std::move(name),
                                                  [args] { output_worker_loop(std::move(*args)); });

    // The header goes in before the channel is shared, so it is the worker's first packet.
    const bool running = pipeline.running();
    if (running) {
        status->set_state(OutputState::Starting);
        sender.try_send(EncodedPacket(pipeline.stream_header_));
    }
    std::lock_guard lock(pipeline.outputs_mutex_);
    pipeline.encoded_.push_back(OutputWorkerHandle{
        std::move(sender), std::move(id), std::move(label), status, std::move(title), {}});
    pipeline.workers_.push_back(std::move(worker));
}

void add_refused_output(BroadcastPipeline &pipeline, std::string id, std::string label,
                        std::string output_type, std::string reason) {
    // A channel whose receiving end is gone: every offer to it reads Closed.
    auto sender = platform::bounded_feed<OutputMessage>(1, pipeline.feed_chain_.group()).first;
    auto status = make_output_status(id, label, std::move(output_type));
    {
        std::lock_guard lock(status->mutex);
        status->status.state = OutputState::Failed;
        status->status.last_error = reason;
    }
    log::warn(kBroadcastPipelineLog, "[output/{}] not started: {}", label, reason);
    std::lock_guard lock(pipeline.outputs_mutex_);
    pipeline.encoded_.push_back(OutputWorkerHandle{std::move(sender),
                                                   std::move(id),
                                                   std::move(label),
                                                   std::move(status),
                                                   std::make_shared<OutputTitleCell>(),
                                                   {}});
}

void broadcast_encoder_loop(TapReceiver receiver, std::shared_ptr<BroadcastPipeline> pipeline,
                            std::chrono::milliseconds wake) {
    // Ends only when the tap closes (the stop drops its sender) and every queued block is
    // encoded, so a thread that starts before the running flag is set never quits early. The
    // timed wait lets it tell the outputs when the master output stops delivering blocks.
    using Clock = std::chrono::steady_clock;
    auto last_block = Clock::now();
    bool silent = false;
    for (;;) {
        auto block = receiver.recv_timeout(wake);
        if (!block) {
            if (receiver.closed() && receiver.size() == 0)
                return;
            pipeline->wake_for_titles();
            if (Clock::now() - last_block < kNoAudioAfter)
                continue;
            if (!silent)
                log::warn(kBroadcastPipelineLog, "[broadcast_pipeline] {}", kNoAudioText);
            silent = true;
            pipeline->report_no_audio();
            continue;
        }
        last_block = Clock::now();
        if (silent)
            pipeline->report_audio_back();
        pipeline->process_block(**block);
        silent = false;
        block->release();
    }
}

} // namespace zorvi::audio
