#pragma once
// The Icecast output as a kind: the keys it reads from its profile entry and the defaults it
// fills in.
#include "audio/broadcast_pipeline/kinds.hpp"
#include "audio/outputs/icecast/icecast_output.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

struct IcecastFields {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> mount;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> content_type;
    std::optional<std::string> stream_name;
    std::optional<std::string> stream_description;
    std::optional<std::string> stream_genre;
    std::optional<std::uint32_t> stream_bitrate_kbps;
    std::optional<bool> stream_public;
    std::optional<std::string> codec; // must name the running encoder when set

    static constexpr auto json_record() {
        namespace j = records::json;
        using F = IcecastFields;
        return j::record<F>(
            "struct IcecastFields", j::field("host", &F::host), j::field("port", &F::port),
            j::field("mount", &F::mount), j::field("username", &F::username),
            j::field("password", &F::password), j::field("content_type", &F::content_type),
            j::field("stream_name", &F::stream_name),
            j::field("stream_description", &F::stream_description),
            j::field("stream_genre", &F::stream_genre),
            j::field("stream_bitrate_kbps", &F::stream_bitrate_kbps),
            j::field("stream_public", &F::stream_public), j::field("codec", &F::codec));
    }
};

struct IcecastKind {
    using Fields = IcecastFields;
    static constexpr std::array<std::string_view, 1> secrets{"password"};

    // The content-type default follows the encoder the output carries; one given is sent as
    // it is.
    static IcecastSettings read(const IcecastFields &f, const OutputContext &ctx);
    // `codec` when set and not empty.
    static std::optional<std::string> own_codec(const IcecastFields &f);
    // `content_type` when set and not blank.
    static std::optional<std::string> own_content_type(const IcecastFields &f);
    static std::unique_ptr<BroadcastOutput> make(IcecastSettings s);
};

} // namespace zorvi::audio
