#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"

#include "platform/log.hpp"
#include "platform/thread.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace zorvi::audio {
namespace {

constexpr std::string_view kBroadcastPipelineLog = "app_lib::audio::broadcast_pipeline";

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
    encoded_.clear();
    for (auto &worker : workers_)
        if (worker.thread.joinable())
            worker.thread.join();
}

Result<void> BroadcastPipeline::start() {
    if (running_)
        return fail("BroadcastPipeline is already running");
    encoder_->configure(sample_rate_, channels_);
    for (auto &entry : pcm_) {
        entry.status->set_state(OutputState::Starting);
        auto started = entry.output->start();
        std::lock_guard lock(entry.status->mutex);
        if (started) {
            entry.status->status.state = OutputState::OnAir;
            entry.status->status.last_error.reset();
        } else {
            entry.status->status.state = OutputState::Failed;
            entry.status->status.last_error = started.error().text();
            log::warn(kBroadcastPipelineLog,
                      "[broadcast_pipeline] PCM output '{}' failed to start: {}", entry.label,
                      started.error().text());
        }
    }
    // Starting from here, not from when each worker wakes: a status read right after the start
    // must not list an output that is starting as stopped.
    for (auto &handle : encoded_) {
        handle.status->set_state(OutputState::Starting);
        handle.sender.try_send(EncodedPacket());
    }
    running_ = true;
    log::info(kBroadcastPipelineLog, "[broadcast_pipeline] started: {} encoded + {} PCM outputs",
              encoded_.size(), pcm_.size());
    return {};
}

void BroadcastPipeline::process_block(const TapBlock &block) {
    if (!running_)
        return;
    // The lines the offers below write are fetched while the block is encoded.
    for (auto &handle : encoded_)
        feed_chain_.prepare(handle.sender);
    for (auto &entry : pcm_) {
        if (entry.status->state() == OutputState::Failed)
            continue;
        auto written = entry.output->write_pcm(block);
        if (written)
            continue;
        {
            std::lock_guard lock(entry.status->mutex);
            entry.status->status.state = OutputState::Degraded;
            entry.status->status.last_error = written.error().text();
        }
        log::warn(kBroadcastPipelineLog, "[broadcast_pipeline] PCM output '{}' error: {}",
                  entry.label, written.error().text());
    }
    auto bytes = encoder_->encode(block.samples);
    if (packer_ && !bytes.empty())
        bytes = packer_->whole_frames(std::move(bytes));
    if (bytes.empty())
        return;
    EncodedPacket packet(std::move(bytes));
    for (auto &handle : encoded_) {
        if (handle.status->state() == OutputState::Failed)
            continue;
        switch (feed_chain_.offer(handle.sender, packet)) {
        case platform::SendStatus::Ok:
            break;
        case platform::SendStatus::Full: {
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

void BroadcastPipeline::update_metadata(std::string_view title, std::string_view artist) {
    log::info(kBroadcastPipelineLog, "[broadcast_pipeline] updating metadata: {} - {}", artist,
              title);
    for (auto &handle : encoded_)
        handle.sender.try_send(MetadataMessage{std::string(title), std::string(artist)});
    for (auto &entry : pcm_) {
        auto updated = entry.output->update_metadata(title, artist);
        if (!updated)
            log::warn(kBroadcastPipelineLog,
                      "[broadcast_pipeline] PCM output '{}' metadata update error: {}", entry.label,
                      updated.error().text());
    }
}

void BroadcastPipeline::stop() {
    if (!running_)
        return;
    running_ = false;
    // One budget for every output at once: a stalled destination must not hold the caller (the
    // command thread) for longer, whatever the number of outputs.
    const auto deadline = std::chrono::steady_clock::now() + options_.stop_wait;
    std::vector<OutputWorkerHandle *> takers;
    for (auto &handle : encoded_)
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
    for (auto &handle : encoded_)
        handle.status->set_state(OutputState::Stopped);
    encoded_.clear();
    finish_workers(deadline);
    for (auto &entry : pcm_) {
        entry.output->stop();
        entry.status->set_state(OutputState::Stopped);
        log::debug(kBroadcastPipelineLog, "[broadcast_pipeline] PCM output '{}' stopped",
                   entry.label);
    }
    log::info(kBroadcastPipelineLog, "[broadcast_pipeline] all outputs stopped");
}

void BroadcastPipeline::deliver_tail(EncodedPacket packet,
                                     std::chrono::steady_clock::time_point deadline,
                                     std::vector<OutputWorkerHandle *> &takers) {
    // The tail (a whole WAV or FLAC stream for some encoders) must not be lost to a momentarily
    // full channel: offer the piece to every output in turn until each took it or the budget is
    // spent. An output still full then gets no later piece, which would only leave a hole.
    std::vector<OutputWorkerHandle *> waiting;
    auto offer = [&](OutputWorkerHandle *handle, platform::SendStatus sent) {
        if (sent == platform::SendStatus::Full)
            return false;
        if (sent == platform::SendStatus::Closed) // its worker has ended
            std::erase(takers, handle);
        return true;
    };
    for (auto *handle : takers)
        waiting.push_back(handle);
    constexpr std::chrono::milliseconds kSlice{10};
    for (;;) {
        std::erase_if(waiting, [&](OutputWorkerHandle *handle) {
            return offer(handle, handle->sender.try_send(OutputMessage(packet)));
        });
        const auto now = std::chrono::steady_clock::now();
        if (waiting.empty() || now >= deadline)
            break;
        // Wait on the first one still full; the others are tried again after it.
        const auto slice = std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now);
        auto *first = waiting.front();
        if (offer(first, first->sender.send_timeout(OutputMessage(packet), slice)))
            waiting.erase(waiting.begin());
    }
    for (auto *handle : waiting) {
        std::erase(takers, handle);
        log::error(kBroadcastPipelineLog,
                   "[broadcast_pipeline] final packet for output '{}' was not delivered",
                   handle->label);
    }
}

void BroadcastPipeline::finish_workers(std::chrono::steady_clock::time_point deadline) {
    for (auto &worker : workers_) {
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
    workers_.clear();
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
    for (auto &handle : encoded_)
        clear(*handle.status);
    for (auto &entry : pcm_)
        clear(*entry.status);
}

bool BroadcastPipeline::remove_output(std::string_view id) {
    bool removed = false;
    for (auto it = pcm_.begin(); it != pcm_.end(); ++it) {
        if (it->id != id)
            continue;
        PcmOutputEntry entry = std::move(*it);
        pcm_.erase(it);
        entry.output->stop();
        entry.status->set_state(OutputState::Stopped);
        log::info(kBroadcastPipelineLog, "[broadcast_pipeline] PCM output '{}' stopped and removed",
                  entry.label);
        removed = true;
        break;
    }
    for (auto it = encoded_.begin(); it != encoded_.end(); ++it) {
        if (it->id != id)
            continue;
        OutputWorkerHandle handle = std::move(*it);
        encoded_.erase(it);
        handle.status->set_state(OutputState::Stopped);
        handle.sender.reset();
        log::info(kBroadcastPipelineLog,
                  "[broadcast_pipeline] Encoded output '{}' stopped and removed", id);
        removed = true;
        break;
    }
    prune_finished_workers();
    return removed;
}

void BroadcastPipeline::prune_finished_workers() {
    std::erase_if(workers_, [](WorkerThread &worker) {
        {
            std::lock_guard lock(worker.end->mutex);
            if (!worker.end->done)
                return false;
        }
        // The thread has left its body; joining only collects it.
        if (worker.thread.joinable())
            worker.thread.join();
        return true;
    });
}

bool BroadcastPipeline::is_output_active(std::string_view id) const {
    for (const auto &entry : pcm_)
        if (entry.id == id)
            return records::output_state_is_active(entry.status->state());
    for (const auto &handle : encoded_)
        if (handle.id == id)
            return records::output_state_is_active(handle.status->state());
    return false;
}

std::vector<OutputStatus> BroadcastPipeline::statuses() const {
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
    if (pipeline.running_) {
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
        log::info(kBroadcastPipelineLog, "[broadcast_pipeline] PCM output '{}' started dynamically",
                  label);
    }
    pipeline.pcm_.push_back(
        PcmOutputEntry{std::move(id), std::move(label), std::move(output), std::move(status)});
    return {};
}

void spawn_output_worker(BroadcastPipeline &pipeline, std::string id, std::string label,
                         std::string output_type, std::vector<std::optional<std::string>> secrets,
                         std::unique_ptr<BroadcastOutput> output) {
    auto [sender, receiver] =
        platform::bounded_feed<OutputMessage>(kOutputChannelCapacity, pipeline.feed_chain_.group());
    auto status = make_output_status(id, label, output_type);
    pipeline.encoded_.push_back(OutputWorkerHandle{std::move(sender), id, label, status});

    std::string name = "zorvi-output-" + label;
    auto end = std::make_shared<BroadcastPipeline::WorkerEnd>();
    // std::function needs a copyable callable: hand the move-only arguments over by pointer.
    auto args = std::make_shared<OutputWorkerArgs>(
        OutputWorkerArgs{std::move(id), std::move(label), std::move(output_type),
                         std::move(secrets), std::move(output), std::move(receiver),
                         std::move(status), pipeline.options_.worker_timing});
    std::thread thread = platform::spawn_named(
        name,
        [args, end, name]() mutable {
            // The encoder wakes this worker with each block: woken, it must not take the
            // encoder's core while the encoder still feeds the other outputs.
            (void)platform::set_current_thread_batch();
            bool panicked = false;
            try {
                output_worker_loop(std::move(*args));
            } catch (...) {
                panicked = true;
            }
            args.reset();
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
    pipeline.workers_.push_back(
        BroadcastPipeline::WorkerThread{std::move(thread), std::move(name), std::move(end)});

    if (pipeline.running_) {
        auto &handle = pipeline.encoded_.back();
        handle.status->set_state(OutputState::Starting);
        handle.sender.try_send(EncodedPacket(pipeline.encoder_->stream_header()));
    }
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
    pipeline.encoded_.push_back(
        OutputWorkerHandle{std::move(sender), std::move(id), std::move(label), std::move(status)});
}

void broadcast_encoder_loop(TapReceiver receiver, std::shared_ptr<PipelineSlot> slot,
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
            if (Clock::now() - last_block < kNoAudioAfter)
                continue;
            if (!silent)
                log::warn(kBroadcastPipelineLog, "[broadcast_pipeline] {}", kNoAudioText);
            silent = true;
            std::lock_guard lock(slot->mutex);
            if (slot->pipeline)
                slot->pipeline->report_no_audio();
            continue;
        }
        last_block = Clock::now();
        {
            std::lock_guard lock(slot->mutex);
            if (slot->pipeline) {
                if (silent)
                    slot->pipeline->report_audio_back();
                slot->pipeline->process_block(**block);
            }
        }
        silent = false;
        block->release();
    }
}

} // namespace zorvi::audio
