#pragma once
// The Opus encoder as a kind: its bit rate from the profile's encoder entry.
#include "audio/broadcast_pipeline/kinds.hpp"

#include <cstdint>
#include <memory>

namespace zorvi::audio {

struct OpusFields {
    std::uint32_t bitrate_kbps = 0;

    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<OpusFields>("struct OpusFields",
                                     j::field("bitrate_kbps", &OpusFields::bitrate_kbps));
    }
};

struct OpusSettings {
    std::uint32_t bitrate_kbps = 128; // 8..510
};

struct OpusKind {
    using Fields = OpusFields;
    static OpusSettings read(const OpusFields &f);
    static std::unique_ptr<BroadcastEncoder> make(OpusSettings s);
};

} // namespace zorvi::audio
