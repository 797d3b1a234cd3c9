#pragma once
// Opens a file or a byte stream as a container and pulls its packets. FFmpeg only ever reads
// through our own read callback: no FFmpeg protocol, no other path or address, and only the
// audio containers in `kContainerWhitelist`.
#include "platform/error.hpp"
#include "platform/media/media_types.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::platform::media {

inline constexpr const char *kContainerWhitelist =
    "mp3,aac,mov,mp4,m4a,flac,wav,aiff,ogg,matroska,webm,caf";

struct OpenError {
    enum class Stage { Open, Probe };
    Stage stage = Stage::Open;
    std::string message;
};

struct TrackInfo {
    int index = -1;
    CodecParams params;
};

// Reads up to `size` bytes into `buf`; returns the count, 0 at the end, or an error text.
using StreamReadFn = std::function<Result<size_t>(uint8_t *buf, size_t size)>;

class MediaReader {
public:
    // `hint` is a file extension ("mp3", "ogg"); it only weighs in when the content is unclear.
    static std::expected<MediaReader, OpenError> open_file(const std::string &path,
                                                           const std::optional<std::string> &hint);
    // An unseekable byte stream (network input), read ahead `read_ahead` bytes at a time. A
    // failed read of the stream is an error of read_packet, not its end.
    static std::expected<MediaReader, OpenError> open_stream(StreamReadFn read,
                                                             const std::optional<std::string> &hint,
                                                             size_t read_ahead = 64 * 1024);

    MediaReader(MediaReader &&) noexcept;
    MediaReader &operator=(MediaReader &&) noexcept;
    ~MediaReader();

    // The container's short name as FFmpeg knows it ("wav", "mov,mp4,m4a,3gp,3g2,mj2", ...).
    std::string format_name() const;
    std::optional<uint64_t> file_size() const;
    std::vector<TrackInfo> tracks() const;
    // The best audio track, or none.
    std::optional<TrackInfo> default_track() const;

    // Fills `packet` with the next packet: true when one was read, false at the end of the
    // stream, an error text for any other read failure.
    Result<bool> read_packet(Packet &packet);

    struct Impl;

private:
    explicit MediaReader(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace zorvi::platform::media
