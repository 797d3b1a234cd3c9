#pragma once
// Source client for a Shoutcast v1 server: one password line, one reply line, the ICY header
// block, then the raw encoded stream. Titles go to the server's admin page on a connection of
// their own, and its reply is never read.
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/outputs/stream_server.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::audio {

inline constexpr std::string_view kShoutcastShippedPassword = "mustsetp";

struct ShoutcastConfig {
    std::string host = "localhost";
    std::string stream_id = "1";
    std::string password = std::string(kShoutcastShippedPassword);
    std::string stream_name;
    std::string genre = "misc";
    std::string url = "http://localhost";
    std::optional<std::string> username;
    uint32_t bitrate_kbps = 128;
    uint16_t port = 8000;
    bool is_public = false;
};

// The stream id as a number: leading "/" removed, cut at the next "/", read as an unsigned
// 32-bit decimal (a leading "+" allowed); anything else gives 1.
uint32_t shoutcast_stream_number(std::string_view stream_id);

// The line that authenticates a source, by user name ("source" or blank is none) and stream.
std::string shoutcast_password_line(const std::optional<std::string> &username,
                                    std::string_view password, uint32_t stream);

class ShoutcastOutput final : public BroadcastOutput {
public:
    explicit ShoutcastOutput(ShoutcastConfig config);
    ~ShoutcastOutput() override;

    std::string_view output_id() const override { return label_; }
    Result<void> start() override;
    Result<void> write_encoded(std::span<const uint8_t> bytes) override;
    void stop() override;
    bool peer_not_reading() override { return stream_conn_.peer_not_reading(); }
    Result<void> update_metadata(std::string_view title, std::string_view artist) override;
    // The admin request has its own connection and reads only the settings.
    bool metadata_beside_audio() const override { return true; }

    Result<void> shoutcast_update_metadata(std::string_view song) const;

private:
    ShoutcastConfig config_;
    uint32_t stream_;
    std::string label_;
    SourceStream stream_conn_;
};

} // namespace zorvi::audio
