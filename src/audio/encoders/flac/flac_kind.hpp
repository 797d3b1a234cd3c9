#pragma once
// The FLAC encoder as a kind: 24-bit samples only for a `bits_per_sample` of 24, else 16.
#include "audio/broadcast_pipeline/kinds.hpp"

#include <cstdint>
#include <memory>

namespace zorvi::audio {

struct FlacFields {
    std::uint32_t bits_per_sample = 0;

    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<FlacFields>("struct FlacFields",
                                     j::field("bits_per_sample", &FlacFields::bits_per_sample));
    }
};

struct FlacKindSettings {
    std::uint32_t bits_per_sample = 16; // 16 or 24
};

struct FlacKind {
    using Fields = FlacFields;
    static FlacKindSettings read(const FlacFields &f);
    static std::unique_ptr<BroadcastEncoder> make(FlacKindSettings s);
};

} // namespace zorvi::audio
