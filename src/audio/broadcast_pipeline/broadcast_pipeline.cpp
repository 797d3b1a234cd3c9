#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"

#include "platform/log.hpp"
#include "platform/thread.hpp"

#include <variant>

namespace zorvi::audio {
namespace {

constexpr std::string_view kTarget = "app_lib::audio::broadcast_pipeline";

} // namespace

BroadcastPipeline::BroadcastPipeline(std::unique_ptr<BroadcastEncoder> encoder,
                                     uint32_t sample_rate, PipelineOptions options)
    : encoder_(std::move(encoder)), sample_rate_(sample_rate), options_(std::move(options)) {}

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
            log::warn(kTarget, "[broadcast_pipeline] PCM output '{}' failed to start: {}",
                      entry.label, started.error().text());
        }
    }
    for (auto &handle : encoded_)
        handle.sender.try_send(EncodedPacket());
    running_ = true;
    log::info(kTarget, "[broadcast_pipeline] started: {} encoded + {} PCM outputs", encoded_.size(),
              pcm_.size());
    return {};
}

void BroadcastPipeline::process_block(const TapBlock &block) {
    if (!running_)
        return;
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
        log::warn(kTarget, "[broadcast_pipeline] PCM output '{}' error: {}", entry.label,
                  written.error().text());
    }
    auto bytes = encoder_->encode(block.samples);
    if (bytes.empty())
        return;
    EncodedPacket packet(std::move(bytes));
    for (auto &handle : encoded_) {
        if (handle.status->state() == OutputState::Failed)
            continue;
        switch (wake_chain_.try_send(handle.sender, packet)) {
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
                log::warn(kTarget,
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
    wake_chain_.ring();
}

void BroadcastPipeline::update_metadata(std::string_view title, std::string_view artist) {
    log::info(kTarget, "[broadcast_pipeline] updating metadata: {} - {}", artist, title);
    for (auto &handle : encoded_)
        handle.sender.try_send(MetadataMessage{std::string(title), std::string(artist)});
    for (auto &entry : pcm_) {
        auto updated = entry.output->update_metadata(title, artist);
        if (!updated)
            log::warn(kTarget, "[broadcast_pipeline] PCM output '{}' metadata update error: {}",
                      entry.label, updated.error().text());
    }
}

void BroadcastPipeline::stop() {
    if (!running_)
        return;
    running_ = false;
    auto tail = encoder_->flush();
    if (!tail.empty()) {
        // The tail (a whole WAV or FLAC stream for some encoders) must not be lost to a
        // momentarily full channel, so wait a bounded time for room.
        EncodedPacket packet(std::move(tail));
        for (auto &handle : encoded_) {
            auto sent =
                handle.sender.send_timeout(OutputMessage(packet), options_.final_packet_wait);
            if (sent == platform::SendStatus::Full)
                log::error(kTarget,
                           "[broadcast_pipeline] final packet for output '{}' was not delivered",
                           handle.label);
        }
    }
    encoded_.clear();
    for (auto &worker : workers_) {
        if (worker.thread.joinable())
            worker.thread.join();
        if (worker.panicked->load())
            log::error(kTarget, "[broadcast_pipeline] worker thread '{}' panicked: {}",
                       worker.name.empty() ? "<unnamed>" : worker.name, "Any { .. }");
    }
    workers_.clear();
    for (auto &entry : pcm_) {
        entry.output->stop();
        entry.status->set_state(OutputState::Stopped);
        log::debug(kTarget, "[broadcast_pipeline] PCM output '{}' stopped", entry.label);
    }
    log::info(kTarget, "[broadcast_pipeline] all outputs stopped");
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
        log::info(kTarget, "[broadcast_pipeline] PCM output '{}' stopped and removed", entry.label);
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
        log::info(kTarget, "[broadcast_pipeline] Encoded output '{}' stopped and removed", id);
        removed = true;
        break;
    }
    prune_finished_workers();
    return removed;
}

void BroadcastPipeline::prune_finished_workers() {
    std::erase_if(workers_, [](WorkerThread &worker) {
        if (!worker.finished->load())
            return false;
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
            log::warn(kTarget, "[broadcast_pipeline] PCM output '{}' failed to start: {}", label,
                      started.error().text());
            return fail(
                fmt::format("Failed to start output '{}': {}", label, started.error().text()));
        }
        {
            std::lock_guard lock(status->mutex);
            status->status.state = OutputState::OnAir;
            status->status.last_error.reset();
        }
        log::info(kTarget, "[broadcast_pipeline] PCM output '{}' started dynamically", label);
    }
    pipeline.pcm_.push_back(
        PcmOutputEntry{std::move(id), std::move(label), std::move(output), std::move(status)});
    return {};
}

void spawn_output_worker(BroadcastPipeline &pipeline, std::string id, std::string label,
                         std::string output_type, std::vector<std::optional<std::string>> secrets,
                         std::unique_ptr<BroadcastOutput> output) {
    auto [sender, receiver] = platform::bounded_channel<OutputMessage>(kOutputChannelCapacity);
    auto status = make_output_status(id, label, output_type);
    pipeline.encoded_.push_back(OutputWorkerHandle{sender, id, label, status});
    sender.reset();

    std::string name = "zorvi-output-" + label;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto panicked = std::make_shared<std::atomic<bool>>(false);
    // std::function needs a copyable callable: hand the move-only arguments over by pointer.
    auto args = std::make_shared<OutputWorkerArgs>(
        OutputWorkerArgs{std::move(id), std::move(label), std::move(output_type),
                         std::move(secrets), std::move(output), std::move(receiver),
                         std::move(status), pipeline.options_.worker_timing});
    std::thread thread = platform::spawn_named(
        name,
        [args, finished, panicked]() mutable {
            try {
                output_worker_loop(std::move(*args));
            } catch (...) {
                panicked->store(true);
            }
            args.reset();
            finished->store(true);
        },
        "failed to spawn output worker thread");
    pipeline.workers_.push_back(
        BroadcastPipeline::WorkerThread{std::move(thread), std::move(name), finished, panicked});

    if (pipeline.running_) {
        auto &handle = pipeline.encoded_.back();
        handle.sender.try_send(EncodedPacket(pipeline.encoder_->stream_header()));
    }
}

void broadcast_encoder_loop(TapReceiver receiver, std::shared_ptr<PipelineSlot> slot) {
    // Ends only when the tap closes (the stop drops its sender) and every queued block is
    // encoded, so a thread that starts before the running flag is set never quits early.
    while (auto block = receiver.recv()) {
        {
            std::lock_guard lock(slot->mutex);
            if (slot->pipeline)
                slot->pipeline->process_block(**block);
        }
        block->release();
    }
}

} // namespace zorvi::audio
