#pragma once
// Source client for an Icecast 2 server: PUT (SOURCE when PUT is refused), then the raw
// encoded stream; the title goes through the admin interface on a connection of its own.
#include "audio/broadcast_pipeline/broadcast_output.hpp"
#include "audio/outputs/stream_server.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::audio {

struct IcecastSettings {
    std::string host;
    std::string mount;
    std::string password;
    std::string content_type;
    std::string stream_name;
    std::string stream_description;
    std::string stream_genre;
    std::optional<std::string> username; // "source" when absent
    uint32_t bitrate_kbps = 128;
    uint16_t port = 8000;
    bool is_public = false;
};

class IcecastOutput final : public BroadcastOutput {
public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;

    // `sleep` runs the wait before the SOURCE fallback (tests record it).
    explicit IcecastOutput(IcecastSettings settings, Sleep sleep = {});
    ~IcecastOutput() override;

    std::string_view output_id() const override { return identifier_; }
    Result<void> start() override;
    Result<void> write_encoded(std::span<const uint8_t> bytes) override;
    void stop() override;
    bool peer_not_reading() override { return stream_.peer_not_reading(); }
    Result<void> update_metadata(std::string_view title, std::string_view artist) override;
    // The admin request has its own connection and reads only the settings.
    bool metadata_beside_audio() const override { return true; }

    // The song text of a title update ("artist - title", or whichever is not empty).
    static std::string song_text(std::string_view title, std::string_view artist);

private:
    Result<void> icecast_update_metadata(std::string_view song);
    std::string credentials() const;
    std::string source_request(std::string_view method, std::string_view host,
                               std::string_view mount) const;

    IcecastSettings s_;
    std::string identifier_;
    Sleep sleep_;
    SourceStream stream_;
};

} // namespace zorvi::audio
