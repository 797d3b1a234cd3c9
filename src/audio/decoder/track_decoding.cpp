#include "audio/decoder/track_decoding.hpp"

#include "audio/decoder/track_decoder.hpp"
#include "platform/log.hpp"
#include "platform/media/media_reader.hpp"
#include "platform/text/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace zorvi::audio {

using platform::media::AudioBuffer;
using platform::media::MediaReader;
using platform::media::OpenError;
using platform::media::Packet;

namespace {

constexpr const char *kTarget = "app_lib::audio::decoder";

std::string ascii_lower(std::string s) {
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

uint64_t saturating_u64(double v) {
    if (!(v > 0.0))
        return 0;
    if (v >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(v);
}

// Appends `block` to `samples` interleaved with `channels` channels.
void append_interleaved(std::vector<float> &samples, const AudioBuffer &block, uint32_t channels) {
    const size_t frames = block.frames();
    const uint32_t have = block.channels();
    if (frames == 0 || have == 0)
        return;
    const size_t base = samples.size();
    samples.resize(base + frames * channels);
    float *out = samples.data() + base;
    if (channels == 2 && have >= 2) {
        const float *l = block.plane(0);
        const float *r = block.plane(1);
        for (size_t i = 0; i < frames; ++i) {
            out[2 * i] = l[i];
            out[2 * i + 1] = r[i];
        }
        return;
    }
    for (uint32_t c = 0; c < channels; ++c) {
        const float *src = block.plane(std::min(c, have - 1));
        for (size_t i = 0; i < frames; ++i)
            out[i * channels + c] = src[i];
    }
}

void normalise(std::vector<float> &peaks) {
    float m = 0.0f;
    for (float v : peaks)
        if (!std::isnan(v) && v > m)
            m = v;
    if (m > 1e-6f)
        for (float &v : peaks)
            v /= m;
}

Result<DecodedAudio> decode_impl(const std::string &path) {
    if (is_windows_media_path(path))
        return fail(kWmaUnsupported);

    auto opened = MediaReader::open_file(path, probe_hint_for_path(path));
    if (!opened) {
        const auto &e = opened.error();
        if (e.stage == OpenError::Stage::Open)
            return fail(fmt::format("Cannot open '{}': {}", path, e.message));
        return fail(fmt::format("Unsupported format '{}': {}", path, e.message));
    }
    MediaReader &reader = *opened;
    auto track = reader.default_track();
    if (!track)
        return fail(fmt::format("No audio track found in '{}'", path));
    const auto &params = track->params;

    DecodedAudio out;
    out.path = path;
    out.sample_rate = params.is_opus() ? 48000u : params.sample_rate.value_or(44100u);
    if (out.sample_rate == 0)
        out.sample_rate = 1;
    out.channels = std::max(1u, params.channels.value_or(2u));

    // Only a size hint: a header that lies about its length must not stop the decode.
    try {
        if (params.n_frames && *params.n_frames > 0)
            out.samples.reserve(static_cast<size_t>(*params.n_frames) * out.channels);
        else if (auto size = reader.file_size())
            out.samples.reserve(
                static_cast<size_t>(std::clamp<uint64_t>(*size * 3, 8192, 80'000'000)));
        else
            out.samples.reserve(8192);
    } catch (const std::exception &) {
        out.samples.shrink_to_fit();
    }

    auto decoder = make_track_decoder(params, /*gapless=*/false);
    if (!decoder)
        return fail(fmt::format("Codec error in '{}': {}", path, decoder.error().text()));

    Packet packet;
    for (;;) {
        auto got = reader.read_packet(packet);
        if (!got)
            return fail(fmt::format("Packet read error: {}", got.error().text()));
        if (!*got)
            break;
        if (packet.stream_index() != track->index)
            continue;
        // Whole-track decoding keeps every frame; only the Opus pre-skip still applies.
        packet.clear_trims();
        auto block = (*decoder)->decode(packet);
        if (!block) {
            if (block.error().malformed()) {
                log::warn(kTarget, "[decoder] Decode error skipped: {}", block.error().message);
                continue;
            }
            return fail(fmt::format("Decode error: {}", block.error().message));
        }
        append_interleaved(out.samples, **block, out.channels);
    }
    if (auto tail = (*decoder)->drain(); tail)
        append_interleaved(out.samples, **tail, out.channels);

    const size_t frames = out.samples.size() / out.channels;
    out.duration_secs = static_cast<double>(frames) / static_cast<double>(out.sample_rate);
    log::info(kTarget, "[decoder] '{}' — {}ch, {} Hz, {:.2f}s ({} samples)", path, out.channels,
              out.sample_rate, out.duration_secs, out.samples.size());
    return out;
}

// Streams the file and keeps only the peaks; any failure to start sends the caller to the
// full decode.
Result<std::vector<float>> waveform_fast_path(const std::string &path, uint32_t buckets) {
    auto opened = MediaReader::open_file(path, probe_hint_for_path(path));
    if (!opened)
        return fail(fmt::format("Unsupported format: {}", opened.error().message));
    MediaReader &reader = *opened;
    auto track = reader.default_track();
    if (!track)
        return fail("No audio track");
    const auto &params = track->params;
    if (!params.n_frames || *params.n_frames == 0)
        return fail("n_frames unknown");
    const uint64_t total = *params.n_frames;
    auto decoder = make_track_decoder(params, /*gapless=*/true);
    if (!decoder)
        return fail(fmt::format("Codec error: {}", decoder.error().text()));

    std::vector<float> peaks(buckets, 0.0f);
    uint64_t f = 0;
    auto take = [&](const AudioBuffer &block) {
        const size_t n = block.frames();
        if (block.channels() > 0) {
            const float *first = block.plane(0);
            for (size_t i = 0; i < n && f + i < total; ++i) {
                auto k =
                    static_cast<uint64_t>(static_cast<unsigned __int128>(f + i) * buckets / total);
                k = std::min<uint64_t>(k, buckets - 1);
                float v = std::fabs(first[i]);
                if (v > peaks[k])
                    peaks[k] = v;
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
    return peaks;
}

Result<std::vector<float>> waveform_impl(const std::string &path, uint32_t n) {
    if (is_windows_media_path(path))
        return fail(kWmaUnsupported);
    const uint32_t buckets = n == 0 ? 1 : n;
    if (auto fast = waveform_fast_path(path, buckets))
        return fast;
    else
        log::debug(kTarget, "[decoder] waveform fast path unavailable: {}", fast.error().text());

    auto decoded = decode_track_file(path);
    if (!decoded)
        return std::unexpected(decoded.error());
    const uint32_t c = decoded->channels;
    const auto &s = decoded->samples;
    std::vector<float> peaks(buckets, 0.0f);
    if (c == 0 || s.size() < c)
        return peaks;
    const uint64_t frames = s.size() / c;
    const double per = static_cast<double>(frames) / static_cast<double>(buckets);
    for (uint32_t k = 0; k < buckets; ++k) {
        const uint64_t start = saturating_u64(std::floor(static_cast<double>(k) * per));
        const uint64_t end = saturating_u64(
            std::floor(std::min(static_cast<double>(k + 1) * per, static_cast<double>(frames))));
        float m = 0.0f;
        for (uint64_t i = start; i < end && i < frames; ++i)
            m = std::max(m, std::fabs(s[i * c]));
        peaks[k] = m;
    }
    normalise(peaks);
    return peaks;
}

} // namespace

std::optional<std::string> path_extension(const std::string &path) {
    std::string_view p(path);
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    auto slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return std::string(name.substr(dot + 1));
}

bool is_windows_media_path(const std::string &path) {
    auto ext = path_extension(path);
    if (!ext || ext->size() != 3)
        return false;
    auto lower = ascii_lower(*ext);
    return lower == "wma" || lower == "asf";
}

std::optional<std::string> probe_hint_for_path(const std::string &path) {
    auto ext = path_extension(path);
    if (!ext || !platform::text::is_valid_utf8(*ext))
        return std::nullopt;
    if (ascii_lower(*ext) == "opus")
        return std::string("ogg");
    return ext;
}

Result<DecodedAudio> decode_track_file(const std::string &path) {
    try {
        return decode_impl(path);
    } catch (const std::bad_alloc &) {
        return fail("Decode error: out of memory");
    } catch (const std::length_error &) {
        return fail("Decode error: out of memory");
    }
}

Result<std::vector<float>> compute_waveform_peaks(const std::string &path, uint32_t buckets) {
    try {
        return waveform_impl(path, buckets);
    } catch (const std::bad_alloc &) {
        return fail("Decode error: out of memory");
    } catch (const std::length_error &) {
        return fail("Decode error: out of memory");
    }
}

} // namespace zorvi::audio
