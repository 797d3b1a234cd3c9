#pragma once
// The Shoutcast output as a kind: the keys it reads from its profile entry and the defaults it
// fills in, the station's default password among them.
#include "audio/broadcast_pipeline/kinds.hpp"
#include "audio/outputs/shoutcast/shoutcast_output.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::audio {

struct ShoutcastFields {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::string> mount; // the stream id
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> stream_name;
    std::optional<std::string> stream_genre;
    std::optional<std::uint32_t> stream_bitrate_kbps;
    std::optional<bool> stream_public;

    static constexpr auto json_record() {
        namespace j = records::json;
        using F = ShoutcastFields;
        return j::record<F>("struct ShoutcastFields", j::field("host", &F::host),
                            j::field("port", &F::port), j::field("mount", &F::mount),
                            j::field("username", &F::username), j::field("password", &F::password),
                            j::field("stream_name", &F::stream_name),
                            j::field("stream_genre", &F::stream_genre),
                            j::field("stream_bitrate_kbps", &F::stream_bitrate_kbps),
                            j::field("stream_public", &F::stream_public));
    }
};

struct ShoutcastKind {
    using Fields = ShoutcastFields;
    static constexpr std::array<std::string_view, 1> secrets{"password"};

    // Without `password` the station's default password is read from `ctx.store` (the
    // shipped one when it has none).
    static ShoutcastConfig read(const ShoutcastFields &f, const OutputContext &ctx);
    // The password as sent (trimmed) and as given to the admin page (untrimmed).
    static std::vector<std::string> used_secrets(const ShoutcastConfig &c);
    // The stream is announced as audio/mpeg.
    static constexpr std::string_view codec = "mp3";
    static std::unique_ptr<BroadcastOutput> make(ShoutcastConfig c);
};

} // namespace zorvi::audio
