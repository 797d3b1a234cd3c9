#pragma once
// An FFmpeg audio decoder for one track, giving planar 32-bit floats. Integer samples are scaled
// the way FFmpeg's own converter does (s16 / 2^15, s32 / 2^31, (u8 - 128) / 2^7), so the result
// equals what the ffmpeg tool writes as f32le.
#include "platform/media/media_types.hpp"

#include <expected>
#include <memory>

namespace zorvi::platform::media {

struct CodecOpenError {
    enum class Kind { Unsupported, Failed };
    Kind kind = Kind::Failed;
    std::string message;
};

class AudioCodec {
public:
    // `skip_manual`: leave the container's gapless trims to the caller (nothing is dropped).
    static std::expected<AudioCodec, CodecOpenError> open(const CodecParams &params,
                                                          bool skip_manual);

    AudioCodec(AudioCodec &&) noexcept;
    AudioCodec &operator=(AudioCodec &&) noexcept;
    ~AudioCodec();

    // Decodes one packet into `out` (replacing its content): zero or more frames.
    std::expected<void, DecodeError> decode(const Packet &packet, AudioBuffer &out);
    // Takes the frames the decoder still holds at the end of the stream.
    std::expected<void, DecodeError> drain(AudioBuffer &out);
    void reset();

    struct Impl;

private:
    explicit AudioCodec(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace zorvi::platform::media
