#pragma once
// An FFmpeg audio decoder for one track, giving planar 32-bit floats. Integer samples are scaled
// the way FFmpeg's own converter does (s16 / 2^15, s32 / 2^31, (u8 - 128) / 2^7), so the result
// equals what the ffmpeg tool writes as f32le.
#include "platform/media/media_types.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace zorvi::platform::media {

struct CodecOpenError {
    enum class Kind { Unsupported, Failed };
    Kind kind = Kind::Failed;
    std::string message;
};

// Threads of one decoder: a whole-file decode may use the cores it finds for codecs that can
// split their work; a stream is decoded as it arrives, on one thread.
enum class DecodeThreads { One, Available };

class AudioCodec {
public:
    // `skip_manual`: leave the container's gapless trims to the caller (nothing is dropped).
    // The frames decoded do not depend on `threads`.
    static std::expected<AudioCodec, CodecOpenError>
    open(const CodecParams &params, bool skip_manual, DecodeThreads threads = DecodeThreads::One);

    AudioCodec(AudioCodec &&) noexcept;
    AudioCodec &operator=(AudioCodec &&) noexcept;
    ~AudioCodec();

    // Decodes one packet into `out` (replacing its content): zero or more frames.
    std::expected<void, DecodeError> decode(const Packet &packet, AudioBuffer &out);
    // Takes the frames the decoder still holds at the end of the stream.
    std::expected<void, DecodeError> drain(AudioBuffer &out);
    void reset();

    // Decodes one packet and appends its frames to `out`, interleaved with `channels` channels
    // and scaled as `decode` scales them: no planar block in between. Output channel c takes the
    // frame's channel min(c, its count - 1). Growth doubles up to `limit` samples; frames past
    // it are counted but not kept. Gives the frames decoded.
    std::expected<size_t, DecodeError> decode_interleaved(const Packet &packet,
                                                          std::vector<float> &out,
                                                          uint32_t channels, size_t limit);
    // The same for the frames the decoder still holds at the end of the stream.
    std::expected<size_t, DecodeError> drain_interleaved(std::vector<float> &out, uint32_t channels,
                                                         size_t limit);

    // Receives the mean of the channels of one decoded frame; false stops the decode.
    using MonoSink = std::function<bool(std::span<const float>)>;
    // For analysis: decodes one packet and hands each decoded frame to `sink` as the mean of its
    // channels, integer samples summed exactly before scaling. Frames that are not 16-bit, 32-bit
    // or float are left out; a packet the decoder refuses is dropped and a frame that fails ends
    // the packet. False once `sink` asked to stop. `scratch` holds the mean between calls.
    bool decode_mono(const Packet &packet, std::vector<float> &scratch, const MonoSink &sink);
    // The same for the frames the decoder still holds at the end of the stream.
    bool drain_mono(std::vector<float> &scratch, const MonoSink &sink);

    struct Impl;

private:
    explicit AudioCodec(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace zorvi::platform::media
