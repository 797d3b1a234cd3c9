/*
 * Raw values arrive in Mp3Fields, read turns them into an in-range Mp3Settings, and make builds
 * the encoder from those.
 */
#pragma once
// The MP3 encoder as a kind: its settings from the profile's encoder entry.
#include "audio/broadcast_pipeline/kinds.hpp"

#include <cstdint>
#include <memory>

namespace zorvi::audio {

struct Mp3Fields {
    // A bit rate left at 0 ends up as 32 through the clamp in read, not as the 128 default of
    // Mp3Settings.
    std::uint32_t bitrate_kbps = 0;
    std::uint8_t quality = 0;

    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<Mp3Fields>("struct Mp3Fields",
                                    j::field("bitrate_kbps", &Mp3Fields::bitrate_kbps),
                                    j::field("quality", &Mp3Fields::quality));
    }
};

struct Mp3Settings {
    std::uint32_t bitrate_kbps = 128; // 32..320
    std::uint8_t quality = 3;         // 0..9
};

struct Mp3Kind {
    using Fields = Mp3Fields;
    static Mp3Settings read(const Mp3Fields &f);
    static std::unique_ptr<BroadcastEncoder> make(Mp3Settings s);
};

} // namespace zorvi::audio
