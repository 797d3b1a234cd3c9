#pragma once
// Cuts an MPEG audio stream into RTP payloads as RFC 2250 frames them: whole frames, as many as
// fit in one payload, or a frame that alone is larger than a payload cut into fragments that
// each name their offset in it. A payload is stamped with the time of its first frame on the
// 90 kHz clock; the clock advances by each frame's duration with the remainder kept exactly, so
// it never drifts from the audio.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zorvi::audio {

inline constexpr uint32_t kMpegRtpClock = 90000;

class MpegAudioFramer {
public:
    struct Payload {
        std::span<const uint8_t> bytes;
        uint32_t timestamp;
        uint16_t fragment_offset; // 0 unless the payload continues a fragmented frame
    };

    explicit MpegAudioFramer(size_t max_payload);

    // The payloads these bytes complete, valid until the next call. A frame cut off at the end
    // waits for the next call; bytes that cannot begin a frame are skipped.
    const std::vector<Payload> &take(std::span<const uint8_t> bytes);
    // A new stream: the clock starts at 0 and nothing held is kept.
    void restart();
    // Timestamp of the next frame.
    uint32_t timestamp() const { return timestamp_; }

private:
    void advance(uint32_t samples, uint32_t rate);

    size_t max_payload_;
    std::vector<uint8_t> work_;
    std::vector<Payload> payloads_;
    size_t held_ = 0; // bytes at the end of work_ kept for the next call
    uint32_t timestamp_ = 0;
    uint64_t remainder_ = 0; // ticks × frame rate not yet a whole tick
};

} // namespace zorvi::audio
