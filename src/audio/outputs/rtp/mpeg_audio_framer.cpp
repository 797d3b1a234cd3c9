/*
 * Keeps unfinished input in work_ and walks it frame by frame, gathering neighbouring frames into
 * groups that become payloads. The payloads are views into work_, not copies, so the next take or
 * a restart invalidates them. Each frame is stamped before advance moves the clock past it.
 */
#include "audio/outputs/rtp/mpeg_audio_framer.hpp"

#include "audio/broadcast_pipeline/mp3_frames.hpp"

#include <algorithm>
#include <array>

namespace zorvi::audio {
namespace {

constexpr size_t kHeaderBytes = 4;
constexpr std::array<uint32_t, 3> kMpeg1Rates{44100, 48000, 32000};

struct FrameClock {
    uint32_t samples;
    uint32_t rate;
};

// Samples and sample rate of the frame whose header mp3_frame_length accepted.
FrameClock frame_clock(std::span<const uint8_t> head) {
    const unsigned version = (head[1] >> 3) & 3; // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    const unsigned rate_index = (head[2] >> 2) & 3;
    const bool mpeg1 = version == 3;
    // The rate table holds the MPEG 1 values; MPEG 2 halves them and MPEG 2.5 quarters them, so
    // index 0 gives 44100, 22050 or 11025.
    return {mpeg1 ? 1152u : 576u, kMpeg1Rates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2)};
}

} // namespace

MpegAudioFramer::MpegAudioFramer(size_t max_payload) : max_payload_(max_payload) {}

void MpegAudioFramer::advance(uint32_t samples, uint32_t rate) {
    // 1152 samples at 44100 Hz make 2351 ticks and leave 900 of 44100; after 49 such frames the
    // leftovers add up to one extra tick.
    remainder_ += uint64_t{samples} * kMpegRtpClock;
    timestamp_ += static_cast<uint32_t>(remainder_ / rate);
    remainder_ %= rate;
}

const std::vector<MpegAudioFramer::Payload> &MpegAudioFramer::take(std::span<const uint8_t> bytes) {
    work_.erase(work_.begin(), work_.end() - static_cast<std::ptrdiff_t>(held_));
    work_.insert(work_.end(), bytes.begin(), bytes.end());
    payloads_.clear();
    const std::span<const uint8_t> all(work_);
    size_t group = 0, group_bytes = 0;
    uint32_t group_timestamp = 0;
    auto close_group = [&] {
        if (group_bytes > 0)
            payloads_.push_back({all.subspan(group, group_bytes), group_timestamp, 0});
        group_bytes = 0;
    };
    size_t at = 0;
    while (at + kHeaderBytes <= all.size()) {
        const auto length = mp3_frame_length(all.subspan(at));
        if (!length) {
            // The skipped byte would break the group's contiguous range, so the group ends first.
            close_group();
            ++at;
            continue;
        }
        if (at + *length > all.size())
            break;
        const FrameClock clock = frame_clock(all.subspan(at));
        if (*length > max_payload_) {
            close_group();
            for (size_t offset = 0; offset < *length; offset += max_payload_)
                payloads_.push_back(
                    {all.subspan(at + offset, std::min(max_payload_, *length - offset)), timestamp_,
                     static_cast<uint16_t>(offset)});
        } else {
            // With a limit of 1460, three 417-byte frames share a payload (1251 bytes) and a
            // fourth starts the next one.
            if (group_bytes + *length > max_payload_)
                close_group();
            if (group_bytes == 0) {
                group = at;
                group_timestamp = timestamp_;
            }
            group_bytes += *length;
        }
        advance(clock.samples, clock.rate);
        at += *length;
    }
    close_group();
    // What stays is a partial frame or fewer than four bytes, too few for a header.
    held_ = all.size() - at;
    return payloads_;
}

void MpegAudioFramer::restart() {
    work_.clear();
    payloads_.clear();
    held_ = 0;
    timestamp_ = 0;
    remainder_ = 0;
}

} // namespace zorvi::audio
