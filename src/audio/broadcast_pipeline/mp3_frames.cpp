/*
 * Cuts a byte stream into whole MP3 frames by reading each frame's length from its header and
 * stepping to the next one. Mp3FramePacker keeps the unfinished end in carry_ and puts it before
 * the next call's bytes, so calls must come in stream order, with rest() last.
 */
#include "audio/broadcast_pipeline/mp3_frames.hpp"

#include <array>
#include <utility>

namespace zorvi::audio {
namespace {

constexpr size_t kHeaderBytes = 4;
// Layer III bit rates in kbps by index; 0 and 15 (free format, invalid) are not framed.
constexpr std::array<uint32_t, 16> kMpeg1Kbps{0,   32,  40,  48,  56,  64,  80,  96,
                                              112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::array<uint32_t, 16> kMpeg2Kbps{0,  8,  16, 24,  32,  40,  48,  56,
                                              64, 80, 96, 112, 128, 144, 160, 0};
constexpr std::array<uint32_t, 3> kMpeg1Rates{44100, 48000, 32000};

} // namespace

std::optional<size_t> mp3_frame_length(std::span<const uint8_t> head) {
    if (head.size() < kHeaderBytes || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0)
        return std::nullopt;
    const unsigned version = (head[1] >> 3) & 3; // 0: MPEG 2.5, 1: reserved, 2: MPEG 2, 3: MPEG 1
    const unsigned layer = (head[1] >> 1) & 3;   // 1: Layer III
    const unsigned rate_index = (head[2] >> 2) & 3;
    const unsigned bitrate_index = head[2] >> 4;
    if (version == 1 || layer != 1 || rate_index == 3)
        return std::nullopt;
    const bool mpeg1 = version == 3;
    const uint32_t kbps = mpeg1 ? kMpeg1Kbps[bitrate_index] : kMpeg2Kbps[bitrate_index];
    if (kbps == 0)
        return std::nullopt;
    // MPEG 2 halves the MPEG 1 sample rate and MPEG 2.5 quarters it: 44100 gives 22050 and 11025.
    // The header FF FB 90 00 reads as 128 kbps at 44100 Hz, so the length is 144 * 128000 / 44100,
    // cut down to 417, or 418 with the padding bit set.
    const uint32_t rate = kMpeg1Rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
    const size_t padding = (head[2] >> 1) & 1;
    // 1152 samples per MPEG 1 frame, 576 for MPEG 2 and 2.5: bytes = samples / 8 * bit rate.
    return size_t{mpeg1 ? 144u : 72u} * kbps * 1000 / rate + padding;
}

std::vector<uint8_t> Mp3FramePacker::whole_frames(std::vector<uint8_t> bytes) {
    std::vector<uint8_t> work;
    if (carry_.empty()) {
        work = std::move(bytes);
    } else {
        work = std::move(carry_);
        // A moved-from vector has no specified content, and the early return below leaves carry_
        // as it is here.
        carry_.clear();
        work.insert(work.end(), bytes.begin(), bytes.end());
    }
    size_t pos = 0;
    while (pos + kHeaderBytes <= work.size()) {
        auto length = mp3_frame_length(std::span<const uint8_t>(work).subspan(pos));
        if (!length)
            return work;
        if (pos + *length > work.size())
            break;
        pos += *length;
    }
    // Copy the tail before resize cuts it off: 1000 bytes of 417-byte frames give out 834 and hold
    // 166.
    carry_.assign(work.begin() + static_cast<std::ptrdiff_t>(pos), work.end());
    work.resize(pos);
    return work;
}

std::vector<uint8_t> Mp3FramePacker::rest() {
    return std::exchange(carry_, {});
}

} // namespace zorvi::audio
