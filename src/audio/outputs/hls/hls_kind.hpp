/*
 * Every key stays optional until HlsKind::read, so an absent key can be told from one given as 0
 * or as an empty string: max_segments 0 is kept as 0, while a missing one becomes 5. The settings
 * read returns are then moved into the output by make.
 */
#pragma once
// The HLS output as a kind: the keys it reads from its profile entry and the defaults it fills
// in.
#include "audio/broadcast_pipeline/kinds.hpp"
#include "audio/outputs/hls/hls_output.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

struct HlsFields {
    std::optional<std::string> output_dir;
    std::optional<std::string> base_url;
    std::optional<std::uint32_t> segment_secs;
    std::optional<std::uint64_t> max_segments;
    std::optional<std::string> file_extension;
    std::optional<std::uint32_t> stream_bitrate_kbps;

    // The quoted names are the keys of the profile entry, so a member can be renamed freely, but
    // changing a string stops existing profiles from matching that field.
    static constexpr auto json_record() {
        namespace j = records::json;
        using F = HlsFields;
        return j::record<F>("struct HlsFields", j::field("output_dir", &F::output_dir),
                            j::field("base_url", &F::base_url),
                            j::field("segment_secs", &F::segment_secs),
                            j::field("max_segments", &F::max_segments),
                            j::field("file_extension", &F::file_extension),
                            j::field("stream_bitrate_kbps", &F::stream_bitrate_kbps));
    }
};

struct HlsKind {
    using Fields = HlsFields;
    static constexpr std::array<std::string_view, 0> secrets{};

    static HlsSettings read(const HlsFields &f, const OutputContext &ctx);
    static std::unique_ptr<BroadcastOutput> make(HlsSettings s);
};

} // namespace zorvi::audio
