#pragma once
// Writes the stream into a folder as numbered segments cut by size, with a live playlist for a
// web server to publish. The playlist is always replaced whole (written aside, then renamed),
// so a reader finds the old or the new one, never half of one.
#include "audio/broadcast_pipeline/broadcast_output.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zorvi::audio {

struct HlsSettings {
    std::filesystem::path folder = "hls_output";
    std::string base_url;
    std::string extension = "mp3";
    uint64_t max_segments = 5; // 0: keep every segment
    uint32_t segment_secs = 6;
    uint32_t bitrate_kbps = 128;
};

class HlsOutput final : public BroadcastOutput {
public:
    explicit HlsOutput(HlsSettings settings);

    std::string_view output_id() const override { return id_; }
    // A restart keeps the numbering and the listed segments, so a reconnect never rewrites an
    // earlier segment nor moves the media sequence back.
    Result<void> start() override;
    Result<void> write_encoded(std::span<const uint8_t> bytes) override;
    void stop() override;

    uint64_t bytes_per_segment() const { return bytes_per_segment_; }
    // "seg_{:06}.{ext}".
    std::string segment_name(uint64_t sequence) const;
    // The playlist as written now (with the end tag when final).
    std::string playlist_text(bool final) const;

private:
    Result<void> finish_segment();
    Result<void> write_playlist(bool final);

    HlsSettings s_;
    std::vector<uint8_t> buffer_;
    std::deque<std::pair<uint64_t, std::filesystem::path>> listed_;
    std::string id_;
    uint64_t bytes_per_segment_;
    uint64_t next_sequence_ = 0;
};

} // namespace zorvi::audio
