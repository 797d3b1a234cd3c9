/*
 * Plays a network stream into an input slot. open_network_stream_input connects, probes and sets
 * up the decoder on the calling thread, then passes everything in an IngestJob to a detached
 * thread. That thread reads packets, decodes them, interleaves the planes, resamples to the engine
 * rate and lets feed_ring write into the slot's ring, whose free room sets the pace. One stop flag
 * is shared by the connection, the source, the thread and the returned handle, so a single store
 * reaches them all.
 */
#include "audio/input_slots/network_stream.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "audio/decoder/track_decoder.hpp"
#include "audio/input_slots/live_stream_resampler.hpp"
#include "platform/http/http_post.hpp"
#include "platform/http/http_stream.hpp"
#include "platform/log.hpp"
#include "platform/media/media_reader.hpp"
#include "platform/thread.hpp"

namespace zorvi::audio {

namespace media = platform::media;
using platform::http::HttpStream;
using records::MicError;

namespace {

constexpr auto kOpenLimit = std::chrono::seconds(10);
// The 26th failed read in a row ends the stream, after at least 250 ms of pauses between them.
constexpr int kMaxReadFailures = 25;

// An empty value passes, and one byte of 0x80 or above, as in UTF-8 text, fails the whole value.
bool visible_header_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c < 0x7f);
    });
}

// Everything the ingest thread owns.
struct IngestJob {
    std::string address; // without user:password@
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> finished;
    std::shared_ptr<std::atomic<bool>> failed;
    StreamFailed on_failed;
    std::optional<media::MediaReader> reader;
    std::unique_ptr<TrackDecoder> decoder;
    int track = -1;
    uint32_t stream_rate = 48000;
    uint32_t stream_channels = 2;
    uint32_t engine_rate = 48000;
    std::shared_ptr<std::atomic<bool>> muted;
    std::shared_ptr<std::atomic<float>> gain;
    std::shared_ptr<platform::FloatRing> ring;
};

// Writes the converted frames with the slot's gain (silence while muted), waiting for room so
// the network is read only as fast as the slot plays.
void feed_ring(IngestJob &job, std::vector<float> &frames) {
    // Both are read once per block, so a change takes effect with the next one. Muted blocks are
    // written as zeros rather than left out, which keeps the ring filled and the reading paced.
    const bool muted = job.muted->load(std::memory_order_relaxed);
    const float gain = job.gain->load(std::memory_order_relaxed);
    const size_t count = frames.size() & ~size_t(1); // an odd trailing sample is ignored
    for (size_t i = 0; i < count; ++i)
        frames[i] = muted ? 0.0f : frames[i] * gain;
    platform::FloatRing &ring = *job.ring;
    size_t at = 0;
    // Stop is checked on each round, so a full ring that nobody reads cannot keep the thread here.
    while (at < count && !job.stop->load()) {
        // Rounded down to whole stereo frames: 7 free samples count as 6, so left and right do not
        // swap places. The slot holds the read end, so the room does not shrink before the push.
        const size_t room = (ring.capacity() - ring.size()) & ~size_t(1);
        if (room < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        const size_t n = std::min(room, count - at);
        ring.push(frames.data() + at, n);
        at += n;
    }
}

void live_stream_ingest_thread(IngestJob &job) {
    log::info(kMicTarget,
              "[stream] Connected to live stream {} ({} Hz, {} ch -> {} Hz engine, 3.5s jitter "
              "buffer)",
              job.address, job.stream_rate, job.stream_channels, job.engine_rate);
    LiveStreamResampler resampler(job.stream_rate, job.engine_rate);
    std::vector<float> out;
    out.reserve(4096);
    std::vector<float> interleaved;
    int failures = 0;
    bool fatal = false;
    media::Packet packet;
    while (!job.stop->load()) {
        auto got = job.reader->read_packet(packet);
        if (!got) {
            if (++failures > kMaxReadFailures) {
                log::warn(kMicTarget, "[stream] Fatal stream error on {}: {}", job.address,
                          got.error().text());
                fatal = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // The end of the stream is no failure: fatal stays false and on_failed is not called.
        if (!*got) {
            log::info(kMicTarget, "[stream] Stream reached EOF: {}", job.address);
            break;
        }
        failures = 0;
        if (packet.stream_index() != job.track)
            continue;
        auto decoded = job.decoder->decode(packet);
        if (!decoded) {
            // Malformed data is skipped at no cost. Another decode error leaves the count at 1, so
            // 25 failed reads right after it are enough to end the stream; a good read in between
            // sets it back to 0.
            if (decoded.error().malformed()) {
                log::debug(kMicTarget, "[stream] Decode error skipped: {}",
                           decoded.error().message);
                failures = 0;
            } else {
                failures = 1;
            }
            continue;
        }
        const media::AudioBuffer &block = **decoded;
        // The decoded rate overrules the one the container gave. The reset also drops the saved
        // frame and position, which belong to the old rate; a rate of 0 keeps the current setting.
        if (block.rate() != 0 && block.rate() != resampler.source_rate())
            resampler.reset(block.rate(), job.engine_rate);
        const uint32_t ch = std::max<uint32_t>(1, block.channels());
        const size_t frames = block.frames();
        if (interleaved.size() < block.capacity() * ch)
            interleaved.resize(block.capacity() * ch);
        // Planes become interleaved frames: with 2 channels, sample 3 of plane 1 lands at index 7.
        for (uint32_t c = 0; c < ch; ++c) {
            const float *plane = block.plane(c);
            for (size_t f = 0; f < frames; ++f)
                interleaved[f * ch + c] = plane[f];
        }
        // process appends, so without the clear the previous block would be played again.
        out.clear();
        resampler.process(interleaved.data(), frames * ch, ch, out);
        feed_ring(job, out);
    }
    log::info(kMicTarget, "[stream] Live ingest thread terminated for {}", job.address);
    // A slot whose stream failed is told so; one that was closed or replaced needs no word.
    if (fatal && !job.stop->load()) {
        job.failed->store(true);
        if (job.on_failed)
            job.on_failed(job.failed);
    }
    // Raised last, after on_failed has returned, so waiting for it in InputSources::stop_all also
    // covers that call.
    job.finished->store(true);
}

} // namespace

std::optional<std::string> stream_format_hint(std::string_view address,
                                              std::string_view content_type) {
    std::optional<std::string> hint;
    const size_t scheme = address.find("://");
    if (scheme != std::string_view::npos) {
        // The search begins behind the scheme, and a hint needs a path: dots in a bare host do not
        // pass for an extension. A path /live/main.aac?x=1 gives aac, while /.mp3 and /main. give
        // nothing.
        const size_t path_at = address.find_first_of("/?#", scheme + 3);
        if (path_at != std::string_view::npos && address[path_at] == '/') {
            std::string_view path = address.substr(path_at);
            path = path.substr(0, path.find_first_of("?#"));
            const std::string_view name = path.substr(path.rfind('/') + 1);
            const size_t dot = name.rfind('.');
            if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size())
                hint = std::string(name.substr(dot + 1));
        }
    }
    auto has = [&](std::string_view part) {
        return content_type.find(part) != std::string_view::npos;
    };
    // The content type overrides the path, and the first match wins: audio/ogg; codecs=opus gives
    // ogg. Matching is case-sensitive, and a type with none of these words leaves the path's hint.
    if (has("mpeg") || has("mp3"))
        hint = "mp3";
    else if (has("aac"))
        hint = "aac";
    else if (has("ogg") || has("vorbis"))
        hint = "ogg";
    else if (has("opus"))
        hint = "opus";
    else if (has("flac"))
        hint = "flac";
    return hint;
}

std::string http_status_error_text(long status) {
    const std::string_view phrase = platform::http::reason_phrase(status);
    if (phrase.empty())
        return fmt::format("HTTP error {}: Server Error", status);
    return fmt::format("HTTP error {} {}: {}", status, phrase, phrase);
}

std::string stream_thread_name(std::string_view address) {
    // If a two-byte character fills bytes 11 and 12, counted from 0, the cut at 12 moves back to
    // 11.
    size_t n = std::min<size_t>(12, address.size());
    // Back off continuation bytes so the name ends on a character boundary.
    while (n > 0 && n < address.size() && (static_cast<unsigned char>(address[n]) & 0xC0) == 0x80)
        --n;
    return "stream-" + std::string(address.substr(0, n));
}

NetworkStreamSource::NetworkStreamSource(std::unique_ptr<HttpStream> body,
                                         std::shared_ptr<const std::atomic<bool>> stop)
    : body_(std::move(body)), stop_(std::move(stop)) {}
NetworkStreamSource::~NetworkStreamSource() = default;
NetworkStreamSource::NetworkStreamSource(NetworkStreamSource &&) noexcept = default;

Result<size_t> NetworkStreamSource::read(uint8_t *buf, size_t size) {
    // Once stopped, no further read of the body begins; the caller gets zero bytes instead of an
    // error.
    if (stop_ && stop_->load())
        return size_t{0};
    return body_->read(buf, size);
}

std::expected<OpenedMicInput, MicError> open_network_stream_input(const std::string &address,
                                                                  MicChannel &slot,
                                                                  uint32_t engine_rate,
                                                                  StreamFailed on_failed) {
    const std::string shown = platform::http::strip_userinfo(address);
    if (!address.starts_with("http://") && !address.starts_with("https://"))
        return std::unexpected(MicError::invalid_stream_url(shown));
    // Connecting, the response head, the probe and the decoder set-up share one limit.
    const auto deadline = HttpStream::Clock::now() + kOpenLimit;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    const std::vector<std::string> headers = {
        "User-Agent: " + std::string(kStreamUserAgent),
        "Icy-MetaData: 0",
        "Accept: audio/*, */*",
    };
    auto response = HttpStream::open(address, headers, deadline, stop);
    if (!response)
        return std::unexpected(MicError::stream_connection(response.error().text()));
    const long status = (*response)->status();
    if (status < 200 || status > 299)
        return std::unexpected(MicError::stream_connection(http_status_error_text(status)));
    std::string content_type = (*response)->content_type();
    // A value with unusual bytes counts as absent, which leaves the hint to the address.
    if (!visible_header_text(content_type))
        content_type.clear();

    // Shared, because the reader's callback keeps it while this function still asks it for
    // failures and lifts its deadline.
    auto source = std::make_shared<NetworkStreamSource>(std::move(*response), stop);
    const auto hint = stream_format_hint(address, content_type);
    auto reader = media::MediaReader::open_stream(
        [source](uint8_t *buf, size_t size) { return source->read(buf, size); }, hint,
        kStreamReadAhead);
    // The probe may have settled on what came before a failure (a few kilobytes, then a stall
    // until the limit), or given up on it in its own words: a stream that failed during the
    // open answers that failure.
    auto failed_or = [&](std::string text) {
        if (const auto &failed = source->body().failure())
            return std::unexpected(MicError::stream_decode("Probe failed: " + *failed));
        return std::unexpected(MicError::stream_decode(std::move(text)));
    };
    if (!reader)
        return failed_or("Probe failed: " + reader.error().message);
    auto track = reader->default_track();
    if (!track)
        return failed_or("No audio track found in stream");
    auto decoder = make_track_decoder(track->params, false);
    if (!decoder)
        return failed_or("Decoder init failed: " + decoder.error().text());
    // Reader and decoder can succeed on data that came before a failure, so this is asked once
    // more. The empty text is not shown, since the failure's own text takes its place.
    if (source->body().failure())
        return failed_or("");
    // From here on each read waits on its own limit.
    source->body().set_deadline(std::nullopt);

    auto job = std::make_shared<IngestJob>();
    job->address = shown;
    job->stop = stop;
    job->finished = std::make_shared<std::atomic<bool>>(false);
    job->failed = std::make_shared<std::atomic<bool>>(false);
    job->on_failed = std::move(on_failed);
    job->track = track->index;
    // Defaults apply if the container names none; the first decoded block with a rate corrects the
    // resampler.
    job->stream_rate = track->params.sample_rate.value_or(48000);
    job->stream_channels = track->params.channels.value_or(2);
    job->engine_rate = engine_rate;
    job->reader.emplace(std::move(*reader));
    job->decoder = std::move(*decoder);
    job->muted = slot.muted;
    job->gain = slot.gain;
    auto ring = std::make_shared<platform::FloatRing>(kStreamRingSamples);
    job->ring = ring;
    StreamInput handle{stop, job->finished, job->failed};

    // The thread starts on the fresh ring; the slot takes the ring only once it runs.
    auto thread = platform::try_spawn_named(stream_thread_name(shown),
                                            [job] { live_stream_ingest_thread(*job); });
    // Up to here the slot is unchanged, so a failed spawn leaves its earlier source in place.
    if (!thread) {
        stop->store(true);
        return std::unexpected(
            MicError::stream_connection("Failed to spawn stream thread: " + thread.error().text()));
    }
    thread->detach(); // ends on its own once told to stop or the stream ends
    // The resampler has already converted, so the ring's rate is the engine's, not the stream's.
    install_slot_ring(slot, std::move(ring), float(engine_rate));
    slot.is_stream->store(true);
    slot.priming->store(true);
    slot.active->store(true);
    return OpenedMicInput{std::move(handle), shown, engine_rate, 2};
}

} // namespace zorvi::audio
