/*
 * Picks a track's decoder and holds the shared route from planar blocks to an interleaved buffer.
 * Opus tracks take that route: the base decode_append calls decode or drain and interleaves the
 * result. The FFmpeg decoder overrides it and has the codec write into the caller's vector
 * directly. Errors are passed up unchanged from packets, but turned into text when a decoder
 * cannot be created.
 */
#include "audio/decoder/track_decoder.hpp"

#include "audio/decoder/opus_track_decoder.hpp"
#include "platform/media/audio_codec.hpp"
#include "platform/media/sample_buffer.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zorvi::audio {

using platform::media::AudioBuffer;
using platform::media::AudioCodec;
using platform::media::CodecOpenError;
using platform::media::CodecParams;
using platform::media::Packet;

namespace {

// Owns an FFmpeg codec and the one block that decode and drain both fill, so a pointer from either
// is overwritten by the next call to either.
class FfmpegTrackDecoder final : public TrackDecoder {
public:
    FfmpegTrackDecoder(CodecParams params, AudioCodec codec)
        : params_(std::move(params)), codec_(std::move(codec)) {}

    void reset() override { codec_.reset(); }
    const CodecParams &codec_params() const override { return params_; }
    DecodeResult decode(const Packet &packet) override {
        auto r = codec_.decode(packet, out_);
        if (!r)
            return std::unexpected(r.error());
        return &out_;
    }
    DecodeResult drain() override {
        auto r = codec_.drain(out_);
        if (!r)
            return std::unexpected(r.error());
        return &out_;
    }
    const AudioBuffer &last_decoded() const override { return out_; }
    std::expected<size_t, platform::media::DecodeError> decode_append(const Packet *packet,
                                                                      std::vector<float> &out,
                                                                      uint32_t channels,
                                                                      size_t limit) override {
        // A null packet means the end of the stream and selects the codec's drain.
        return packet ? codec_.decode_interleaved(*packet, out, channels, limit)
                      : codec_.drain_interleaved(out, channels, limit);
    }

private:
    CodecParams params_;
    AudioCodec codec_;
    AudioBuffer out_;
};

} // namespace

std::expected<size_t, platform::media::DecodeError>
TrackDecoder::decode_append(const Packet *packet, std::vector<float> &out, uint32_t channels,
                            size_t limit) {
    // A failure returns before out is touched, so samples from earlier packets stay as they were.
    auto decoded = packet ? decode(*packet) : drain();
    if (!decoded)
        return std::unexpected(decoded.error());
    const AudioBuffer &block = **decoded;
    const size_t frames = block.frames();
    const uint32_t have = block.channels();
    if (frames == 0 || have == 0 || channels == 0)
        return size_t{0};
    const size_t base = out.size();
    // Sizes here, limit included, are in samples, not frames: 1000 samples held plus 960 stereo
    // frames need 2920.
    const size_t need = base + frames * channels;
    // A block that crosses the limit is dropped whole, so the returned count can exceed what was
    // appended.
    if (need > limit)
        return frames; // counted, not kept: the caller refuses the track
    // Doubling keeps the number of whole-buffer copies low on long tracks. With capacity 4000,
    // need 5000 and limit 6000, it asks for 6000; since need is within limit here, the request
    // never passes it.
    if (need > out.capacity())
        platform::media::reserve_samples(out, std::max(need, std::min(out.capacity() * 2, limit)));
    out.resize(need);
    float *dst = out.data() + base;
    for (uint32_t c = 0; c < channels; ++c) {
        // A mono block written as stereo reads plane 0 for both outputs; a stereo block written as
        // mono keeps plane 0 only, with no mixing.
        const float *src = block.plane(std::min(c, have - 1));
        for (size_t i = 0; i < frames; ++i)
            dst[i * channels + c] = src[i];
    }
    return frames;
}

Result<std::unique_ptr<TrackDecoder>> make_track_decoder(const CodecParams &params, bool gapless,
                                                         platform::media::DecodeThreads threads) {
    // Neither gapless nor threads reaches the Opus decoder. It applies whatever trims a packet
    // carries, so a caller that wants them ignored must clear them on each packet before decoding.
    if (params.is_opus()) {
        auto opus = OpusTrackDecoder::create(params);
        if (!opus)
            return fail(fmt::format("Failed to initialize Opus decoder: {}", opus.error().message));
        return std::unique_ptr<TrackDecoder>(std::move(*opus));
    }
    auto codec = AudioCodec::open(params, /*skip_manual=*/!gapless, threads);
    if (!codec) {
        // A codec FFmpeg cannot decode is refused; it is never handed to libopus.
        if (codec.error().kind == CodecOpenError::Kind::Unsupported)
            return fail(fmt::format("Unsupported codec: {}", codec.error().message));
        return fail(fmt::format("Codec error: {}", codec.error().message));
    }
    // The decoder keeps its own copy of params, so the reference from codec_params does not depend
    // on the caller's object.
    return std::unique_ptr<TrackDecoder>(
        std::make_unique<FfmpegTrackDecoder>(params, std::move(*codec)));
}

} // namespace zorvi::audio
