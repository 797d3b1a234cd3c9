#include "audio/broadcast_pipeline/output_worker.hpp"

#include "platform/log.hpp"
#include "platform/thread.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace zorvi::audio {
namespace {

constexpr std::string_view kOutputWorkerLog = "app_lib::audio::broadcast_pipeline";

using std::chrono::milliseconds;

enum class Outcome { Continue, Stopped, Failed };

// Title updates sent from a thread of their own, so a slow admin connection never holds the
// audio: the worker only posts, and a title still waiting is replaced by the newer one.
class MetadataThread {
public:
    using Send = std::function<void(const MetadataMessage &)>;
    // Throws std::system_error when no thread can be had.
    MetadataThread(std::string name, Send send) : send_(std::move(send)) {
        auto started = platform::try_spawn_named_errno(std::move(name), [this] { run(); });
        if (!started)
            throw std::system_error(started.error(), std::generic_category());
        thread_ = std::move(*started);
    }
    ~MetadataThread() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_one();
        thread_.join();
    }
    MetadataThread(const MetadataThread &) = delete;
    MetadataThread &operator=(const MetadataThread &) = delete;

    void post(MetadataMessage meta) {
        {
            std::lock_guard lock(mutex_);
            pending_ = std::move(meta);
        }
        changed_.notify_one();
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || pending_; });
            if (stopping_)
                return;
            MetadataMessage meta = std::move(*pending_);
            pending_.reset();
            lock.unlock();
            send_(meta);
            lock.lock();
        }
    }

    Send send_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<MetadataMessage> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

class Worker {
public:
    explicit Worker(OutputWorkerArgs args) : a_(std::move(args)) {}

    void run() {
        auto first = a_.receiver.recv();
        if (!first)
            return end_stopped();
        if (!first->empty())
            header_ = *first;

        a_.status->set_state(OutputState::Starting);
        if (start_with_retries() != Outcome::Continue)
            return;
        on_air();
    }

private:
    std::string redacted(const Error &error) const {
        return redact_secrets(error.text(), a_.secrets);
    }

    // What is still queued is dropped with the worker; a final packet among it is reported.
    void end_stopped() {
        a_.status->set_state(OutputState::Stopped);
        discard_queued();
    }

    // The final packets (for some encoders the whole recording) are the one loss a listener
    // of the stream never notices but the station does: reported once per output, at error.
    void lose_tail(const EncodedPacket &packet, const std::string &why) {
        if (tail_lost_)
            return;
        tail_lost_ = true;
        log::error(kOutputWorkerLog, "[output/{}] final packet of {} bytes was not delivered: {}",
                   a_.label, packet.size(), why);
    }

    // Why a final packet met while starting or reconnecting cannot be written.
    std::string not_on_air() const {
        auto last = a_.status->snapshot().last_error;
        return last ? "output not on air: " + *last : std::string("output not on air");
    }

    // A packet found while the output is not on air: live ones go silently, a final one is
    // reported. The first packet of a stream this output joined at its start is its header (an
    // Ogg stream's first pages): it is kept and goes first once on air, or a worker that
    // started late would send a stream no listener can decode.
    void drop_unsent(EncodedPacket &packet) {
        if (packet.is_tail())
            lose_tail(packet, not_on_air());
        else if (!header_ && !packet.empty())
            header_ = std::move(packet);
    }

    // A look at the channel without waiting; false when the worker must end. A message found
    // is dropped as above.
    bool channel_open() {
        auto [status, message] = a_.receiver.try_recv();
        if (message)
            drop_unsent(*message);
        return status != platform::RecvStatus::Closed;
    }

    // Runs on the worker, or on the metadata thread: reads only what never changes.
    void send_metadata(const MetadataMessage &meta) const {
        auto updated = a_.output->update_metadata(meta.title, meta.artist);
        if (!updated)
            log::warn(kOutputWorkerLog, "[output/{}] metadata update failed: {}", a_.label,
                      redacted(updated.error()));
    }

    void pass_metadata(MetadataMessage meta) {
        if (!a_.output->metadata_beside_audio())
            return send_metadata(meta);
        if (!meta_thread_) {
            try {
                meta_thread_ = std::make_unique<MetadataThread>(
                    "zorvi-meta-" + a_.label,
                    [this](const MetadataMessage &m) { send_metadata(m); });
            } catch (const std::system_error &) {
                return send_metadata(meta); // no thread to be had: the old way, inline
            }
        }
        meta_thread_->post(std::move(meta));
    }

    // Sends the latest title unless this connection already has it: a title set again with the
    // same text is not sent twice.
    void pass_held_metadata() {
        const uint64_t version = a_.title->version();
        if (version == 0 || version == seen_title_)
            return;
        auto latest = a_.title->latest();
        seen_title_ = latest.version;
        if (sent_title_ && sent_title_->title == latest.meta.title &&
            sent_title_->artist == latest.meta.artist)
            return;
        sent_title_ = latest.meta;
        pass_metadata(std::move(latest.meta));
    }

    bool removed_or_closed() {
        return a_.status->state() == OutputState::Stopped || !channel_open();
    }

    void discard_queued() {
        for (;;) {
            auto message = a_.receiver.try_recv().second;
            if (!message)
                return;
            drop_unsent(*message);
        }
    }

    // False when the worker was stopped during the wait.
    bool backoff_wait(milliseconds backoff) {
        milliseconds elapsed{0};
        while (elapsed < backoff) {
            if (removed_or_closed())
                return false;
            a_.timing.sleep(std::min(kBackoffSlice, backoff - elapsed));
            elapsed += kBackoffSlice;
        }
        return true;
    }

    static milliseconds grow(milliseconds backoff) { return std::min(backoff * 2, kMaxBackoff); }

    Outcome start_with_retries() {
        int failed = 0;
        milliseconds backoff = kFirstBackoff;
        for (;;) {
            if (removed_or_closed()) {
                end_stopped();
                return Outcome::Stopped;
            }
            auto started = a_.output->start();
            if (started)
                break;
            ++failed;
            std::string text = redacted(started.error());
            {
                std::lock_guard lock(a_.status->mutex);
                auto &s = a_.status->status;
                s.retry_count = static_cast<uint32_t>(failed);
                s.last_error = text;
                s.state = failed < kStartAttempts ? OutputState::Reconnecting : OutputState::Failed;
            }
            log::warn(kOutputWorkerLog, "[output/{}] start attempt {} failed: {} (retrying in {})",
                      a_.label, failed, text, format_backoff(backoff));
            if (failed >= kStartAttempts) {
                log::error(kOutputWorkerLog, "[output/{}] start failed after {} attempts: {}",
                           a_.label, kStartAttempts, text);
                discard_queued();
                return Outcome::Failed;
            }
            if (!backoff_wait(backoff)) {
                end_stopped();
                return Outcome::Stopped;
            }
            backoff = grow(backoff);
        }
        {
            std::lock_guard lock(a_.status->mutex);
            auto &s = a_.status->status;
            s.state = OutputState::OnAir;
            s.last_error.reset();
            s.retry_count = static_cast<uint32_t>(failed);
        }
        log::info(kOutputWorkerLog, "[output/{}] started on air", a_.label);
        return Outcome::Continue;
    }

    Outcome on_air() {
        // The header of an output added to a running stream goes first; it is not audio the
        // listener asked for, so it is not counted in bytes_sent.
        if (header_) {
            auto written = a_.output->write_encoded(header_->bytes());
            if (!written) {
                if (auto r = reconnect(written.error()); r != Outcome::Continue)
                    return r;
            }
        }
        for (;;) {
            pass_held_metadata();
            auto message = a_.receiver.recv();
            if (!message) {
                a_.output->stop();
                count_stored();
                end_stopped();
                log::info(kOutputWorkerLog, "[output/{}] stopped after sending {} bytes", a_.label,
                          bytes_);
                return Outcome::Stopped;
            }
            auto &packet = *message;
            // An empty packet only wakes the worker for a new title, sent at the loop's top.
            if (packet.empty())
                continue;
            if (packet.is_tail()) {
                write_tail(packet);
                continue;
            }
            if (!header_)
                header_ = packet;
            auto written = a_.output->write_encoded(packet.bytes());
            if (written) {
                count_sent(packet);
                continue;
            }
            if (auto r = reconnect(written.error()); r != Outcome::Continue)
                return r;
        }
    }

    // An output that buffers (a file) counts what reached its destination: a packet it only
    // took into its buffer is no sign that the destination takes bytes again.
    void count_sent(const EncodedPacket &packet) {
        const auto stored = a_.output->bytes_stored();
        const bool delivered = !stored || *stored > bytes_;
        bytes_ = stored ? *stored : bytes_ + packet.size();
        const bool not_reading = peer_not_reading();
        std::lock_guard lock(a_.status->mutex);
        auto &s = a_.status->status;
        s.bytes_sent = bytes_;
        if (not_reading) {
            s.state = OutputState::Degraded;
            s.last_error = std::string(kNotReadingText);
        } else if (delivered &&
                   (s.state == OutputState::Degraded || s.state == OutputState::Reconnecting)) {
            s.state = OutputState::OnAir;
            if (s.last_error == kNotReadingText)
                s.last_error.reset();
        }
    }

    // Asks the output after a write whether its server still takes the stream; a change is
    // logged once.
    bool peer_not_reading() {
        const bool now = a_.output->peer_not_reading();
        if (now != not_reading_) {
            if (now)
                log::warn(kOutputWorkerLog, "[output/{}] {}", a_.label, kNotReadingText);
            else
                log::info(kOutputWorkerLog, "[output/{}] server is reading again", a_.label);
        }
        not_reading_ = now;
        return now;
    }

    // What a buffering output holds is counted once it is stored (a restart writes it).
    void count_stored() {
        const auto stored = a_.output->bytes_stored();
        if (!stored)
            return;
        bytes_ = *stored;
        std::lock_guard lock(a_.status->mutex);
        a_.status->status.bytes_sent = bytes_;
    }

    // A final packet gets one fresh start instead of the reconnect loop: the broadcast is
    // ending and these bytes exist nowhere else. After one is lost the later ones are dropped
    // too, since they would only follow a hole.
    void write_tail(const EncodedPacket &packet) {
        if (tail_lost_)
            return;
        auto written = a_.output->write_encoded(packet.bytes());
        if (!written) {
            a_.output->stop();
            auto restarted = a_.output->start();
            written = restarted ? a_.output->write_encoded(packet.bytes()) : restarted;
        }
        if (written)
            return count_sent(packet);
        std::string why = redacted(written.error());
        {
            std::lock_guard lock(a_.status->mutex);
            a_.status->status.last_error = why;
        }
        lose_tail(packet, why);
    }

    Outcome reconnect(const Error &error) {
        std::string text = redacted(error);
        {
            std::lock_guard lock(a_.status->mutex);
            a_.status->status.last_error = text;
            a_.status->status.state = OutputState::Reconnecting;
        }
        log::warn(kOutputWorkerLog, "[output/{}] send error: {} — initiating reconnect loop",
                  a_.label, text);
        a_.output->stop();
        int attempts = 0;
        milliseconds backoff = kFirstBackoff;
        for (;;) {
            if (attempts == kReconnectAttempts) {
                a_.status->set_state(OutputState::Failed);
                log::error(kOutputWorkerLog,
                           "[output/{}] output failed permanently after {} reconnect attempts",
                           a_.label, kReconnectAttempts);
                discard_queued();
                return Outcome::Failed;
            }
            if (!backoff_wait(backoff) || removed_or_closed()) {
                end_stopped();
                return Outcome::Stopped;
            }
            ++attempts;
            backoff = grow(backoff);
            auto started = a_.output->start();
            if (!started) {
                std::string reason = redacted(started.error());
                {
                    std::lock_guard lock(a_.status->mutex);
                    a_.status->status.last_error = reason;
                    ++a_.status->status.retry_count;
                }
                log::warn(kOutputWorkerLog,
                          "[output/{}] reconnect attempt {} failed (retrying in {})", a_.label,
                          attempts, format_backoff(backoff));
                continue;
            }
            if (header_ && !a_.output->resumes_after_restart()) {
                auto written = a_.output->write_encoded(header_->bytes());
                if (!written) {
                    std::string reason = redacted(written.error());
                    log::warn(kOutputWorkerLog,
                              "[output/{}] failed sending initial headers on reconnect: {}",
                              a_.label, reason);
                    a_.output->stop();
                    std::lock_guard lock(a_.status->mutex);
                    a_.status->status.last_error = reason;
                    a_.status->status.state = OutputState::Reconnecting;
                    continue;
                }
            }
            {
                std::lock_guard lock(a_.status->mutex);
                auto &s = a_.status->status;
                s.state = OutputState::OnAir;
                s.last_error.reset();
                s.reconnect_count += static_cast<uint32_t>(attempts);
            }
            count_stored();
            log::info(kOutputWorkerLog, "[output/{}] reconnected successfully on attempt {}",
                      a_.label, attempts);
            // A new connection: the server lost the title with the old one.
            seen_title_ = 0;
            sent_title_.reset();
            return Outcome::Continue;
        }
    }

    OutputWorkerArgs a_;
    std::optional<EncodedPacket> header_;
    // The title cell's version this connection has seen, and the title it was sent.
    uint64_t seen_title_ = 0;
    std::optional<MetadataMessage> sent_title_;
    uint64_t bytes_ = 0;
    bool tail_lost_ = false;   // a final packet was lost and reported
    bool not_reading_ = false; // the server acknowledged nothing lately
    // Last, so it is joined before the output it calls is destroyed.
    std::unique_ptr<MetadataThread> meta_thread_;
};

} // namespace

std::string redact_secrets(std::string_view text,
                           const std::vector<std::optional<std::string>> &secrets) {
    std::string out(text);
    for (const auto &secret : secrets) {
        if (!secret || secret->empty())
            continue;
        std::string next;
        size_t pos = 0;
        for (;;) {
            size_t hit = out.find(*secret, pos);
            if (hit == std::string::npos)
                break;
            next.append(out, pos, hit - pos);
            next += "[REDACTED]";
            pos = hit + secret->size();
        }
        next.append(out, pos, std::string::npos);
        out = std::move(next);
    }
    return out;
}

std::string format_backoff(milliseconds duration) {
    auto ms = duration.count();
    if (ms < 1000)
        return fmt::format("{}ms", ms);
    if (ms % 1000 == 0)
        return fmt::format("{}s", ms / 1000);
    std::string fraction = fmt::format("{:03}", ms % 1000);
    while (fraction.back() == '0')
        fraction.pop_back();
    return fmt::format("{}.{}s", ms / 1000, fraction);
}

WorkerTiming WorkerTiming::real() {
    return WorkerTiming{[](milliseconds d) { std::this_thread::sleep_for(d); }};
}

void output_worker_loop(OutputWorkerArgs args) {
    Worker worker(std::move(args));
    worker.run();
}

} // namespace zorvi::audio
