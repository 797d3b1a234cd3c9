#include "audio/decoder/track_decoding.hpp"

#include "audio/decoder/decode_budget.hpp"
#include "audio/decoder/track_decoder.hpp"
#include "audio/resampler/resampler.hpp"
#include "audio/resampler/stream_resampler.hpp"
#include "platform/log.hpp"
#include "platform/media/media_reader.hpp"
#include "platform/media/sample_buffer.hpp"
#include "platform/saturating.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <stdexcept>

namespace zorvi::audio {

using platform::media::AudioBuffer;
using platform::media::DecodeThreads;
using platform::media::MediaReader;
using platform::media::OpenError;
using platform::media::Packet;
using platform::media::PageWarmer;
using platform::media::reserve_samples;

namespace {

using platform::saturating_u64;

constexpr const char *kTrackDecodingLog = "app_lib::audio::decoder";
// Samples short of a whole decode's capacity at which its page warmer stops: more than any one
// packet gives, so the buffer never moves under the warmer.
constexpr size_t kWarmMargin = size_t{1} << 22;

void normalise(std::vector<float> &peaks) {
    float m = 0.0f;
    for (float v : peaks)
        if (!std::isnan(v) && v > m)
            m = v;
    if (m > 1e-6f)
        for (float &v : peaks)
            v /= m;
}

uint32_t track_rate(const platform::media::CodecParams &params) {
    const uint32_t rate = params.is_opus() ? 48000u : params.sample_rate.value_or(44100u);
    return rate == 0 ? 1 : rate;
}

uint32_t track_channels(const platform::media::CodecParams &params) {
    return std::max(1u, params.channels.value_or(2u));
}

// Frames of `channels` 32-bit samples that fit in `budget_bytes`.
uint64_t budget_frames(uint64_t budget_bytes, uint32_t channels) {
    return budget_bytes / (sizeof(float) * channels);
}

// The track of a file opened for the whole-file decode, its decoder created.
struct OpenedTrack {
    MediaReader reader;
    platform::media::TrackInfo track;
    uint32_t rate = 0;
    uint32_t channels = 0; // the file's, as the data model derives them
    std::unique_ptr<TrackDecoder> decoder;
    // The bytes of the track's packets read so far: from the first one's start to the last
    // one's end (when the demuxer gives positions).
    std::optional<uint64_t> first_byte;
    uint64_t end_byte = 0;
};

// A mono track is held as `widen_mono_to` channels; a declared length must fit the budget.
// `threads`: a decode that holds the whole track may spread it over the cores.
Result<OpenedTrack> open_for_decode(const std::string &path, uint64_t budget_bytes,
                                    uint32_t widen_mono_to,
                                    DecodeThreads threads = DecodeThreads::One) {
    if (is_windows_media_path(path))
        return fail(kWmaUnsupported);
    auto opened = MediaReader::open_file(path, probe_hint_for_path(path));
    if (!opened) {
        const auto &e = opened.error();
        if (e.stage == OpenError::Stage::Open)
            return fail(fmt::format("Cannot open '{}': {}", path, e.message));
        return fail(fmt::format("Unsupported format '{}': {}", path, e.message));
    }
    auto track = opened->default_track();
    if (!track)
        return fail(fmt::format("No audio track found in '{}'", path));
    const auto &params = track->params;
    const uint32_t rate = track_rate(params);
    const uint32_t channels = track_channels(params);
    const uint32_t held = channels == 1 ? widen_mono_to : channels;
    // A declared length past the budget is refused before anything is decoded.
    if (params.n_frames && *params.n_frames > budget_frames(budget_bytes, held))
        return fail(too_long_error(static_cast<double>(*params.n_frames) / rate));
    auto decoder = make_track_decoder(params, /*gapless=*/false, threads);
    if (!decoder)
        return fail(fmt::format("Codec error in '{}': {}", path, decoder.error().text()));
    return OpenedTrack{std::move(*opened),  std::move(*track), rate, channels,
                       std::move(*decoder), std::nullopt,      0};
}

using BlockSink = std::function<Result<void>(const AudioBuffer &)>;
// Decodes one packet (none: the end of the stream) and takes its frames; the outer error is the
// decoder's, the inner one the taker's.
using PacketStep =
    std::function<std::expected<Result<void>, platform::media::DecodeError>(const Packet *)>;

// Runs `step` on every packet of the track, whose own error ends the decode. `quiet` leaves out
// the warnings of skipped packets (for a second pass over the same file).
Result<void> run_packets(OpenedTrack &t, bool quiet, const PacketStep &step) {
    Packet packet;
    for (;;) {
        auto got = t.reader.read_packet(packet);
        if (!got)
            return fail(fmt::format("Packet read error: {}", got.error().text()));
        if (!*got)
            break;
        if (packet.stream_index() != t.track.index)
            continue;
        if (auto at = packet.byte_position()) {
            if (!t.first_byte)
                t.first_byte = *at;
            t.end_byte = *at + packet.data().size();
        }
        // Whole-track decoding keeps every frame; only the Opus pre-skip still applies.
        packet.clear_trims();
        auto done = step(&packet);
        if (!done) {
            if (done.error().malformed()) {
                if (!quiet)
                    log::warn(kTrackDecodingLog, "[decoder] Decode error skipped: {}",
                              done.error().message);
                continue;
            }
            return fail(fmt::format("Decode error: {}", done.error().message));
        }
        if (!*done)
            return *done;
    }
    if (auto tail = step(nullptr); tail)
        return *tail;
    return {};
}

// Feeds every decoded block of the track to `take`, whose error ends the decode.
Result<void> run_decode(OpenedTrack &t, bool quiet, const BlockSink &take) {
    return run_packets(
        t, quiet,
        [&](const Packet *packet) -> std::expected<Result<void>, platform::media::DecodeError> {
            auto block = packet ? t.decoder->decode(*packet) : t.decoder->drain();
            if (!block)
                return std::unexpected(block.error());
            return take(**block);
        });
}

// The refusal once `frames` decoded frames (and more to come) pass the budget. Without a declared
// length the whole length is estimated from the share of the track's bytes decoded so far.
Error too_long_so_far(const OpenedTrack &t, uint64_t frames) {
    double total = static_cast<double>(frames);
    const auto size = t.reader.file_size();
    if (size && t.first_byte && t.end_byte > *t.first_byte && *size > t.end_byte)
        total = total * static_cast<double>(*size - *t.first_byte) /
                static_cast<double>(t.end_byte - *t.first_byte);
    return Error(too_long_error(total / t.rate));
}

// Counts decoded frames and refuses the block that would pass `limit`.
struct FrameBudget {
    const OpenedTrack &track;
    uint64_t limit;
    uint64_t frames = 0;

    Result<void> add(const AudioBuffer &block) { return add(block.frames()); }
    Result<void> add(uint64_t more) {
        frames += more;
        if (frames > limit)
            return std::unexpected(too_long_so_far(track, frames));
        return {};
    }
};

void log_decoded(const std::string &path, uint32_t channels, uint32_t rate, uint64_t frames) {
    const double secs = static_cast<double>(frames) / static_cast<double>(rate);
    log::info(kTrackDecodingLog, "[decoder] '{}' — {}ch, {} Hz, {:.2f}s ({} samples)", path,
              channels, rate, secs, frames * channels);
}

// The size hint of a whole decode holding `channels` channels, in samples: the declared length
// and some room past it, else about three samples per byte of the file, never more than the
// budget's `limit`.
size_t expected_samples(const OpenedTrack &t, uint32_t channels, size_t limit) {
    const auto &params = t.track.params;
    if (params.n_frames && *params.n_frames > 0) {
        // Nothing is trimmed, so a lossy track decodes its encoder's delay and padding past the
        // declared length; growing for those few frames would copy the whole track. Room never
        // touched costs no memory.
        const uint64_t frames = *params.n_frames;
        const uint64_t room = frames + frames / 128 + 8192;
        return static_cast<size_t>(std::min<uint64_t>(room * channels, limit));
    }
    if (auto size = t.reader.file_size())
        return std::min(limit,
                        static_cast<size_t>(std::clamp<uint64_t>(*size * 3, 8192, 80'000'000)));
    return std::min<size_t>(limit, 8192);
}

Result<DecodedAudio> decode_opened(OpenedTrack &t, const std::string &path, uint64_t budget,
                                   bool widen_mono) {
    DecodedAudio out;
    out.path = path;
    out.sample_rate = t.rate;
    out.channels = t.channels == 1 && widen_mono ? 2 : t.channels;
    FrameBudget counted{t, budget_frames(budget, out.channels)};
    const size_t limit = static_cast<size_t>(
        std::min<uint64_t>(counted.limit * out.channels, std::numeric_limits<size_t>::max()));

    // Only a size hint: a header that lies about its length must not stop the decode.
    try {
        reserve_samples(out.samples, expected_samples(t, out.channels, limit));
    } catch (const std::exception &) {
        out.samples.shrink_to_fit();
    }
    // The declared length is faulted in beside the decode; an undeclared one is only a guess.
    PageWarmer warmer;
    if (const auto declared = t.track.params.n_frames)
        warmer.start(out.samples.data(), static_cast<size_t>(std::min<uint64_t>(
                                             *declared * out.channels, out.samples.capacity())));

    // Decoded straight into the track's buffer; a packet past the budget ends the decode.
    auto decoded = run_packets(
        t, /*quiet=*/false,
        [&](const Packet *packet) -> std::expected<Result<void>, platform::media::DecodeError> {
            // The buffer may grow (and move) only near its end; the warmer is done by then.
            if (out.samples.capacity() - out.samples.size() < kWarmMargin)
                warmer.stop();
            auto frames = t.decoder->decode_append(packet, out.samples, out.channels, limit);
            if (!frames)
                return std::unexpected(frames.error());
            return counted.add(*frames);
        });
    if (!decoded)
        return std::unexpected(decoded.error());

    const size_t frames = out.samples.size() / out.channels;
    out.duration_secs = static_cast<double>(frames) / static_cast<double>(out.sample_rate);
    log_decoded(path, t.channels, out.sample_rate, frames);
    return out;
}

Result<DecodedAudio> decode_impl(const std::string &path, const DecodeOptions &options) {
    const uint64_t budget = options.budget_bytes.value_or(decode_budget_bytes());
    auto opened =
        open_for_decode(path, budget, options.widen_mono ? 2 : 1, DecodeThreads::Available);
    if (!opened)
        return std::unexpected(opened.error());
    return decode_opened(*opened, path, budget, options.widen_mono);
}

Result<std::vector<float>> decode_at_rate_impl(const std::string &path, uint32_t target,
                                               std::optional<uint64_t> budget_bytes) {
    const uint64_t budget = budget_bytes.value_or(decode_budget_bytes());
    auto opened = open_for_decode(path, budget, 2, DecodeThreads::Available);
    if (!opened)
        return std::unexpected(opened.error());
    OpenedTrack &t = *opened;
    // At the target rate one or two channels are their own result, decoded straight into it;
    // a target of 0 is refused once the track is known to hold a frame.
    if (target == 0 || (t.rate == target && t.channels <= 2)) {
        auto decoded = decode_opened(t, path, budget, /*widen_mono=*/true);
        if (!decoded)
            return std::unexpected(decoded.error());
        return resample_to_rate(std::move(*decoded), target);
    }

    // The budget counts the frames as the whole decode would hold them (mono widened), so the
    // same tracks are refused; only what the resampler still needs of them is held.
    const uint32_t held = t.channels == 1 ? 2 : t.channels;
    FrameBudget counted{t, budget_frames(budget, held)};
    StreamResampler resampler(t.rate, target, t.channels);
    std::vector<float> &in = resampler.pending();
    try {
        const size_t limit = static_cast<size_t>(
            std::min<uint64_t>(counted.limit * held, std::numeric_limits<size_t>::max()));
        resampler.reserve(expected_samples(t, held, limit) / held, counted.limit);
        in.reserve(size_t{16384} * t.channels);
    } catch (const std::exception &) {
    }
    if (const auto declared = t.track.params.n_frames)
        resampler.warm(std::min<uint64_t>(*declared, counted.limit));
    auto decoded = run_packets(
        t, /*quiet=*/false,
        [&](const Packet *packet) -> std::expected<Result<void>, platform::media::DecodeError> {
            // Room up to the budget's last frame: frames past it are counted, not kept.
            const size_t room = static_cast<size_t>(
                std::min<uint64_t>((counted.limit - resampler.pending_start()) * t.channels,
                                   std::numeric_limits<size_t>::max()));
            auto frames = t.decoder->decode_append(packet, in, t.channels, room);
            if (!frames)
                return std::unexpected(frames.error());
            if (auto within = counted.add(*frames); !within)
                return within;
            resampler.advance();
            return Result<void>{};
        });
    if (!decoded)
        return std::unexpected(decoded.error());
    log_decoded(path, t.channels, t.rate, resampler.frames_in());
    return resampler.finish();
}

// How the fast path ended: peaks, a reason to fall back to the full decode, or a final error.
struct FastPath {
    enum class Outcome { Peaks, Fallback, Refused } outcome = Outcome::Fallback;
    Result<std::vector<float>> result;
};

// Streams the file and keeps only the peaks; any failure to start sends the caller to the
// full decode.
FastPath waveform_fast_path(const std::string &path, uint32_t buckets, uint64_t budget) {
    using Outcome = FastPath::Outcome;
    auto fallback = [](std::string text) { return FastPath{Outcome::Fallback, fail(text)}; };
    auto opened = MediaReader::open_file(path, probe_hint_for_path(path));
    if (!opened)
        return fallback(fmt::format("Unsupported format: {}", opened.error().message));
    MediaReader &reader = *opened;
    auto track = reader.default_track();
    if (!track)
        return fallback("No audio track");
    const auto &params = track->params;
    if (!params.n_frames || *params.n_frames == 0)
        return fallback("n_frames unknown");
    const uint64_t total = *params.n_frames;
    // The full decode would refuse this length too, so there is nothing to fall back to.
    if (total > budget_frames(budget, track_channels(params)))
        return FastPath{Outcome::Refused,
                        fail(too_long_error(static_cast<double>(total) / track_rate(params)))};
    // A file's peaks use the cores as a deck load does.
    auto decoder = make_track_decoder(params, /*gapless=*/true, DecodeThreads::Available);
    if (!decoder)
        return fallback(fmt::format("Codec error: {}", decoder.error().text()));

    std::vector<float> peaks(buckets, 0.0f);
    // Frame i falls in bucket floor(i * B / total), so bucket k starts at ceil(k * total / B):
    // the blocks are walked bucket by bucket, with no division per sample.
    auto bucket_start = [&](uint64_t k) {
        return static_cast<uint64_t>((static_cast<unsigned __int128>(k) * total + buckets - 1) /
                                     buckets);
    };
    uint64_t f = 0;
    uint64_t k = 0;
    uint64_t next_start = buckets > 1 ? bucket_start(1) : total;
    auto take = [&](const AudioBuffer &block) {
        const size_t n = block.frames();
        if (block.channels() > 0 && f < total) {
            const float *first = block.plane(0);
            const size_t limit = static_cast<size_t>(std::min<uint64_t>(n, total - f));
            size_t i = 0;
            while (i < limit) {
                while (f + i >= next_start && k + 1 < buckets) {
                    ++k;
                    next_start = k + 1 < buckets ? bucket_start(k + 1) : total;
                }
                const size_t end = static_cast<size_t>(std::min<uint64_t>(limit, next_start - f));
                float peak = peaks[k];
                for (; i < end; ++i) {
                    const float v = std::fabs(first[i]);
                    if (v > peak)
                        peak = v;
                }
                peaks[k] = peak;
            }
        }
        f += n;
    };
    Packet packet;
    while (f < total) {
        auto got = reader.read_packet(packet);
        if (!got || !*got)
            break;
        if (packet.stream_index() != track->index)
            continue;
        auto block = (*decoder)->decode(packet);
        if (!block) {
            if (block.error().malformed())
                continue;
            break;
        }
        take(**block);
    }
    if (f < total)
        if (auto tail = (*decoder)->drain(); tail)
            take(**tail);
    normalise(peaks);
    return FastPath{Outcome::Peaks, std::move(peaks)};
}

// The peaks of the full decode without holding it: one pass counts the frames M, a second one
// gives bucket k the frames from floor(k * M / B) while below floor(min((k + 1) * M / B, M)).
Result<std::vector<float>> waveform_two_pass(const std::string &path, uint32_t buckets,
                                             uint64_t budget) {
    uint32_t channels = 0;
    uint64_t frames = 0;
    {
        auto opened = open_for_decode(path, budget, 1, DecodeThreads::Available);
        if (!opened)
            return std::unexpected(opened.error());
        FrameBudget counted{*opened, budget_frames(budget, opened->channels)};
        auto decoded = run_decode(*opened, /*quiet=*/false,
                                  [&](const AudioBuffer &block) { return counted.add(block); });
        if (!decoded)
            return std::unexpected(decoded.error());
        channels = opened->channels;
        frames = counted.frames;
        log_decoded(path, channels, opened->rate, frames);
    }
    std::vector<float> peaks(buckets, 0.0f);
    if (channels == 0 || frames == 0)
        return peaks;

    auto opened = open_for_decode(path, budget, 1, DecodeThreads::Available);
    if (!opened)
        return std::unexpected(opened.error());
    const double per = static_cast<double>(frames) / static_cast<double>(buckets);
    auto start_of = [&](uint32_t k) {
        return saturating_u64(std::floor(static_cast<double>(k) * per));
    };
    auto end_of = [&](uint32_t k) {
        return saturating_u64(
            std::floor(std::min(static_cast<double>(k + 1) * per, static_cast<double>(frames))));
    };
    uint32_t k = 0;
    uint64_t start = start_of(0), end = end_of(0);
    uint64_t g = 0; // frame index in the whole track
    auto decoded = run_decode(*opened, /*quiet=*/true, [&](const AudioBuffer &block) {
        const size_t n = block.frames();
        if (block.channels() > 0) {
            const float *first = block.plane(0);
            for (size_t i = 0; i < n && g + i < frames && k < buckets; ++i) {
                const uint64_t at = g + i;
                while (k < buckets && at >= end) {
                    if (++k < buckets) {
                        start = start_of(k);
                        end = end_of(k);
                    }
                }
                if (k < buckets && at >= start)
                    peaks[k] = std::max(peaks[k], std::fabs(first[i]));
            }
        }
        g += n;
        return Result<void>{};
    });
    if (!decoded)
        return std::unexpected(decoded.error());
    normalise(peaks);
    return peaks;
}

Result<std::vector<float>> waveform_impl(const std::string &path, uint32_t n,
                                         std::optional<uint64_t> budget_bytes) {
    if (is_windows_media_path(path))
        return fail(kWmaUnsupported);
    const uint32_t buckets = n == 0 ? 1 : n;
    const uint64_t budget = budget_bytes.value_or(decode_budget_bytes());
    auto fast = waveform_fast_path(path, buckets, budget);
    if (fast.outcome != FastPath::Outcome::Fallback)
        return std::move(fast.result);
    log::debug(kTrackDecodingLog, "[decoder] waveform fast path unavailable: {}",
               fast.result.error().text());
    return waveform_two_pass(path, buckets, budget);
}

// A track too large for memory is a decode error, not an end of the program.
template <typename Fn> auto without_oom(Fn &&fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return fail("Decode error: out of memory");
    } catch (const std::length_error &) {
        return fail("Decode error: out of memory");
    }
}

} // namespace

Result<DecodedAudio> decode_track_file(const std::string &path, const DecodeOptions &options) {
    return without_oom([&] { return decode_impl(path, options); });
}

Result<std::vector<float>> decode_track_at_rate(const std::string &path, uint32_t target_rate,
                                                std::optional<uint64_t> budget_bytes) {
    return without_oom([&] { return decode_at_rate_impl(path, target_rate, budget_bytes); });
}

Result<std::vector<float>> compute_waveform_peaks(const std::string &path, uint32_t buckets,
                                                  std::optional<uint64_t> budget_bytes) {
    return without_oom([&] { return waveform_impl(path, buckets, budget_bytes); });
}

} // namespace zorvi::audio
