#pragma once
// The one libFLAC wrapper, frame by frame, for a stream whose header its caller writes: each
// frame goes to the sink as it is made, libFLAC's own metadata is dropped, and the finished
// stream's STREAMINFO is kept for the caller. Used on one thread.
#include "audio/encoders/flac/flac_settings.hpp"
#include "platform/error.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zorvi::audio {

class FlacFrameEncoder {
public:
    // One frame's bytes and its samples per channel.
    using FrameSink = std::function<void(std::span<const uint8_t> bytes, uint32_t samples)>;

    enum class Refusal { Settings, StreamInfo };
    struct Refused {
        Refusal what;
        std::string text;
    };

    // Checks `settings` and the stream's rate, channels and bits; nothing is encoded yet.
    static std::expected<std::unique_ptr<FlacFrameEncoder>, Refused>
    create(const FlacSettings &settings, uint32_t sample_rate, uint32_t channels, uint32_t bits,
           FrameSink sink);
    ~FlacFrameEncoder(); // an unfinished stream is dropped: its last frame reaches no sink
    FlacFrameEncoder(const FlacFrameEncoder &) = delete;
    FlacFrameEncoder &operator=(const FlacFrameEncoder &) = delete;

    // Readies libFLAC; the error is libFLAC's own text.
    Result<void> begin();
    // Whole interleaved sample frames. A frame is made once the next one's first sample is
    // there (or at finish). False when libFLAC gave up; state_text() says why.
    bool process(std::span<const int32_t> interleaved, uint32_t frames);
    // The frames still held, the last one shorter.
    bool finish();
    std::string state_text() const;

    // The finished stream's STREAMINFO as libFLAC completes it in finish(): block and frame
    // size bounds, total samples per channel and the MD5 signature of the samples.
    struct StreamInfo {
        uint32_t min_blocksize = 0, max_blocksize = 0;
        uint32_t min_framesize = 0, max_framesize = 0;
        uint32_t sample_rate = 0, channels = 0, bits_per_sample = 0;
        uint64_t total_samples = 0;
        std::array<uint8_t, 16> md5{};
    };
    // Empty before finish() (and if libFLAC gave none).
    const std::optional<StreamInfo> &stream_info() const { return stream_info_; }
    void on_stream_info(const StreamInfo &info) { stream_info_ = info; }

    void on_frame(std::span<const uint8_t> bytes, uint32_t samples);

private:
    FlacFrameEncoder(FlacHandle *flac, FrameSink sink);

    FlacHandle *flac_;
    FrameSink sink_;
    std::optional<StreamInfo> stream_info_;
    bool dropping_ = false;
};

} // namespace zorvi::audio
