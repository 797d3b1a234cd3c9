#pragma once
// The WAV encoder as a kind: 32-bit float samples only for a `bit_depth` of 32, else 16 bits.
#include "audio/broadcast_pipeline/kinds.hpp"

#include <cstdint>
#include <memory>

namespace zorvi::audio {

struct WavFields {
    std::uint16_t bit_depth = 0;

    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<WavFields>("struct WavFields",
                                    j::field("bit_depth", &WavFields::bit_depth));
    }
};

struct WavSettings {
    std::uint16_t bits_per_sample = 16; // 16 or 32
};

struct WavKind {
    using Fields = WavFields;
    static WavSettings read(const WavFields &f);
    static std::unique_ptr<BroadcastEncoder> make(WavSettings s);
};

} // namespace zorvi::audio
