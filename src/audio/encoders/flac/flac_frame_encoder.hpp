#pragma once
// libFLAC frame by frame, for a stream whose header its caller writes and rewrites: each frame
// goes to the sink as it is made, libFLAC's own metadata is dropped. Used on one thread.
#include "audio/encoders/flac/flac_settings.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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

    void on_frame(std::span<const uint8_t> bytes, uint32_t samples);

private:
    FlacFrameEncoder(FlacHandle *flac, FrameSink sink);

    FlacHandle *flac_;
    FrameSink sink_;
    bool dropping_ = false;
};

} // namespace zorvi::audio
