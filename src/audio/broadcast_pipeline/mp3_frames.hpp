#pragma once
// MPEG audio frames in the encoder's byte stream. The encoder hands out bytes wherever its
// buffer ends, often inside a frame; packets are cut at frame boundaries before they are
// shared, so an output that drops a packet drops whole frames and a listener never gets a
// broken one.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorvi::audio {

// Length in bytes of the Layer III frame whose 4-byte header starts `head`; nullopt when the
// bytes are not such a header (or announce the free format, whose length is not in it).
std::optional<size_t> mp3_frame_length(std::span<const uint8_t> head);

class Mp3FramePacker {
public:
    // The whole frames among what has come so far; a frame cut at the end waits for the next
    // call. Bytes that do not read as frames are passed on at once, never held.
    std::vector<uint8_t> whole_frames(std::vector<uint8_t> bytes);
    // Everything held back (at the end of the stream).
    std::vector<uint8_t> rest();

private:
    std::vector<uint8_t> carry_;
};

} // namespace zorvi::audio
