/*
 * Builds the full metadata of one audio file from three sources: the container's stream facts, the
 * tags, and a measurement of the decoded sound. The reader is opened once; its packets are decoded
 * to mono and fed to a meter, which gathers a running sum of squares and an envelope of 10 ms
 * levels. When the meter has enough or the packets end, loudness comes from the sum and tempo from
 * the envelope's autocorrelation. Failure to open the file or find a track is an error, whereas a
 * failed analysis only leaves its figures absent.
 */
#include "library/metadata/track_metadata.hpp"

#include "library/metadata/tag_fields.hpp"
#include "library/path_text.hpp"
#include "platform/media/audio_codec.hpp"
#include "platform/media/media_path.hpp"
#include "platform/media/media_reader.hpp"
#include "platform/tags/tag_editor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <vector>

namespace zorvi::library {

namespace {

constexpr std::uint32_t kDefaultRate = 44100;
constexpr std::uint32_t kDefaultChannels = 2;
// 90 seconds of 10 ms windows make 9000 entries, so the envelope seldom has to grow while
// decoding.
constexpr std::size_t kEnvelopeReserve = 9000;
constexpr std::size_t kMinEnvelope = 65;

// Loudness and tempo of the file's first audio track, read from the start; nothing when any
// step fails.
Measurement analyse(platform::media::MediaReader &reader) {
    namespace media = platform::media;
    // Covers are listed as video streams: the first audio track is the one analysed.
    std::optional<media::TrackInfo> track;
    for (auto &t : reader.tracks()) {
        if (t.params.has_codec()) {
            track = t;
            break;
        }
    }
    if (!track || !track->params.container)
        return {};
    auto codec = media::AudioCodec::open(track->params, /*skip_manual=*/false);
    if (!codec)
        return {};

    LoudnessTempoMeter meter(track->params.sample_rate.value_or(kDefaultRate));
    const media::AudioCodec::MonoSink take = [&](std::span<const float> mono) {
        return meter.add_buffer(mono);
    };
    std::vector<float> mono;
    media::Packet packet;
    bool reading = true;
    while (reading) {
        auto got = reader.read_packet(packet);
        // A read error ends the loop like the end of the file does, and what was measured so far
        // still counts.
        if (!got || !*got)
            break;
        if (packet.stream_index() != track->index)
            continue;
        reading = codec->decode_mono(packet, mono, take);
    }
    // `reading` is still true only if the packets ran out before the meter had enough; just then
    // are the codec's held-back samples wanted.
    if (reading)
        codec->drain_mono(mono, take);
    return meter.finish();
}

} // namespace

// At 44100 Hz a window is 441 samples and the limit 3969000. A rate below 100 gives a window
// length of 0, which the other methods test for.
LoudnessTempoMeter::LoudnessTempoMeter(std::uint32_t rate)
    : rate_(rate), window_len_(static_cast<std::uint64_t>(0.01 * rate)),
      limit_(static_cast<std::uint64_t>(90.0 * rate)) {
    envelope_.reserve(kEnvelopeReserve);
}

bool LoudnessTempoMeter::add_buffer(std::span<const float> mono) {
    // Window by window, so the per-sample loop has no test in it; the sums add in the same
    // order as sample by sample, which keeps the figures exact.
    const float *x = mono.data();
    std::size_t left = mono.size();
    double sum = sum_squares_;
    // Without windows there is only loudness to gather; the loop below would take 0 samples each
    // time and never end.
    if (window_len_ == 0) {
        for (std::size_t k = 0; k < left; ++k)
            sum += static_cast<double>(x[k]) * static_cast<double>(x[k]);
        left = 0;
    }
    while (left > 0) {
        // A window may span buffers: with 441-sample windows, a 1024-sample buffer fills two and
        // leaves 142 samples, so the next buffer first supplies 299.
        const std::size_t take = std::min<std::uint64_t>(left, window_len_ - window_fill_);
        double window = window_sum_;
        for (std::size_t k = 0; k < take; ++k) {
            const double sq = static_cast<double>(x[k]) * static_cast<double>(x[k]);
            sum += sq;
            window += sq;
        }
        x += take;
        left -= take;
        window_fill_ += take;
        window_sum_ = window;
        if (window_fill_ == window_len_) {
            envelope_.push_back(
                static_cast<float>(std::sqrt(window_sum_ / static_cast<double>(window_len_))));
            window_sum_ = 0.0;
            window_fill_ = 0;
        }
    }
    sum_squares_ = sum;
    analysed_ += mono.size();
    // The buffer that crosses the limit is counted whole, so the analysed length can run past 90
    // seconds.
    return analysed_ < limit_;
}

Measurement LoudnessTempoMeter::finish() const {
    Measurement m;
    if (analysed_ == 0)
        return m;
    const double rms = std::sqrt(sum_squares_ / static_cast<double>(analysed_));
    // The level is the plain RMS of the whole signal: an RMS of 0.1 gives -20.691. Near silence
    // gets a fixed -70, which also keeps zero out of the logarithm.
    m.loudness_lufs = rms > 1e-9 ? 20.0 * std::log10(rms) - 0.691 : -70.0;

    const std::size_t len = envelope_.size();
    // Too short an envelope gives loudness without tempo. A last, partly filled window never
    // enters the envelope.
    if (len < kMinEnvelope || window_len_ == 0)
        return m;
    const float per_minute =
        static_cast<float>(static_cast<double>(rate_) / static_cast<double>(window_len_)) * 60.0f;
    // Lags are counted in windows per beat. At 44100 Hz there are 6000 windows a minute, so 200
    // BPM is lag 30 and 60 BPM is lag 100.
    const auto lowest = static_cast<std::size_t>(std::floor(per_minute / 200.0f));
    // Capping at half the envelope keeps at least half of it overlapping at the longest lag, and
    // `len - lag` above zero.
    const std::size_t highest =
        std::min(len / 2, static_cast<std::size_t>(std::ceil(per_minute / 60.0f)));
    if (lowest >= highest || lowest == 0)
        return m;

    // Without its mean removed, a steady level would add to the score of every lag and hide the
    // beat.
    double mean = 0.0;
    for (float v : envelope_)
        mean += v;
    mean /= static_cast<double>(len);
    std::vector<double> centred(len);
    for (std::size_t k = 0; k < len; ++k)
        centred[k] = envelope_[k] - mean;

    double best_score = -std::numeric_limits<double>::infinity();
    std::size_t best_lag = lowest;
    for (std::size_t lag = lowest; lag <= highest; ++lag) {
        double sum = 0.0;
        for (std::size_t k = 0; k + lag < len; ++k)
            sum += centred[k] * centred[k + lag];
        // Longer lags have fewer pairs, so the average is compared, not the sum.
        const double score = sum / static_cast<double>(len - lag);
        if (score > best_score) { // strictly: the smallest lag wins a tie
            best_score = score;
            best_lag = lag;
        }
    }
    // Rounding the doubled tempo gives steps of half a beat: lag 47 at 6000 windows a minute is
    // 255.3 doubled, hence 127.5 BPM.
    const double beats = 2.0 * static_cast<double>(per_minute) / static_cast<double>(best_lag);
    m.tempo_bpm = static_cast<float>(std::round(beats) / 2.0);
    return m;
}

Result<FileMetadata> read_track_metadata(const std::string &path) {
    if (platform::media::is_windows_media_path(path))
        return fail(platform::media::kWmaUnsupported);

    FileMetadata out;
    // One open serves the stream facts and, after the tags, the analysis: no packet has been
    // read from it until then.
    auto reader =
        platform::media::MediaReader::open_file(path, platform::media::probe_hint_for_path(path));
    if (!reader)
        return fail(reader.error().message);
    {
        auto track = reader->default_track();
        if (!track)
            return fail(fmt::format("No audio track found in {}", quoted_path(path)));
        const auto &p = track->params;
        // A stated rate or channel count of 0 is raised to 1; only an absent one gets the default.
        out.sample_rate = p.sample_rate ? std::max<std::uint32_t>(*p.sample_rate, 1) : kDefaultRate;
        out.channels = p.channels ? std::max<std::uint32_t>(*p.channels, 1) : kDefaultChannels;
        if (p.n_frames && p.sample_rate && *p.sample_rate > 0)
            out.duration_secs =
                static_cast<double>(*p.n_frames) / static_cast<double>(*p.sample_rate);
    }
    // Reached when the frame count or rate is missing or zero; if the tag library has no length
    // either, the duration stays 0.
    if (!(out.duration_secs > 0.0)) {
        auto length = platform::tags::audio_length_secs(path);
        out.duration_secs = length && *length > 0.0 ? *length : 0.0;
    }

    TagFields tags = read_tag_fields(path);
    out.title = std::move(tags.title);
    out.artist = std::move(tags.artist);
    out.album = std::move(tags.album);
    out.genre = std::move(tags.genre);
    out.year = tags.year;
    out.musical_key = std::move(tags.musical_key);

    const Measurement m = analyse(*reader);
    out.loudness_lufs = m.loudness_lufs;
    // A tagged tempo wins over the measured one, but the analysis runs regardless because loudness
    // comes only from it.
    out.bpm = tags.bpm ? tags.bpm : m.tempo_bpm;
    return out;
}

} // namespace zorvi::library
