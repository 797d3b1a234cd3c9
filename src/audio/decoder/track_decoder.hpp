#pragma once
// The decoder interface a decode loop drives, and the factory that picks one for a track: our
// own libopus decoder for Opus, an FFmpeg decoder for everything else.
#include "platform/error.hpp"
#include "platform/media/audio_codec.hpp"
#include "platform/media/media_types.hpp"

#include <expected>
#include <memory>
#include <vector>

namespace zorvi::audio {

using DecodeResult =
    std::expected<const platform::media::AudioBuffer *, platform::media::DecodeError>;

class TrackDecoder {
public:
    virtual ~TrackDecoder() = default;

    virtual void reset() = 0;
    virtual const platform::media::CodecParams &codec_params() const = 0;
    // Decodes one packet of the track; the block stays valid until the next call.
    virtual DecodeResult decode(const platform::media::Packet &packet) = 0;
    // Frames still held by the decoder at the end of the stream (often none).
    virtual DecodeResult drain() = 0;
    virtual const platform::media::AudioBuffer &last_decoded() const = 0;

    // Decodes one packet (none: the frames held at the end of the stream) and appends its frames
    // to `out` interleaved with `channels` channels, output channel c from the decoded channel
    // min(c, count - 1). Growth doubles up to `limit` samples; frames past it are counted but not
    // kept. Gives the frames decoded; a packet that fails leaves `out` as it was. Decoders that
    // can write interleaved samples themselves skip the planar block (and leave last_decoded
    // alone).
    virtual std::expected<size_t, platform::media::DecodeError>
    decode_append(const platform::media::Packet *packet, std::vector<float> &out, uint32_t channels,
                  size_t limit);
};

// `gapless`: apply the container's start and end trims; off, every decoded frame is kept.
Result<std::unique_ptr<TrackDecoder>>
make_track_decoder(const platform::media::CodecParams &params, bool gapless,
                   platform::media::DecodeThreads threads = platform::media::DecodeThreads::One);

} // namespace zorvi::audio
