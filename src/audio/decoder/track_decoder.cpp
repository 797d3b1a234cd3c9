#include "audio/decoder/track_decoder.hpp"

#include "audio/decoder/opus_track_decoder.hpp"
#include "platform/media/audio_codec.hpp"

#include <fmt/format.h>

namespace zorvi::audio {

using platform::media::AudioBuffer;
using platform::media::AudioCodec;
using platform::media::CodecOpenError;
using platform::media::CodecParams;
using platform::media::Packet;

namespace {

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

private:
    CodecParams params_;
    AudioCodec codec_;
    AudioBuffer out_;
};

} // namespace

Result<std::unique_ptr<TrackDecoder>> make_track_decoder(const CodecParams &params, bool gapless) {
    if (params.is_opus()) {
        auto opus = OpusTrackDecoder::create(params);
        if (!opus)
            return fail(fmt::format("Failed to initialize Opus decoder: {}", opus.error().message));
        return std::unique_ptr<TrackDecoder>(std::move(*opus));
    }
    auto codec = AudioCodec::open(params, /*skip_manual=*/!gapless);
    if (!codec) {
        // A codec FFmpeg cannot decode is refused; it is never handed to libopus.
        if (codec.error().kind == CodecOpenError::Kind::Unsupported)
            return fail(fmt::format("Unsupported codec: {}", codec.error().message));
        return fail(fmt::format("Codec error: {}", codec.error().message));
    }
    return std::unique_ptr<TrackDecoder>(
        std::make_unique<FfmpegTrackDecoder>(params, std::move(*codec)));
}

} // namespace zorvi::audio
