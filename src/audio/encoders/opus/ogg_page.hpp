#pragma once
// Ogg pages holding exactly one packet each, the framing of our Opus streams, and a reader
// that takes any Ogg stream back apart into its packets.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorvi::audio {

inline constexpr uint8_t kOggContinued = 0x01;
inline constexpr uint8_t kOggBeginOfStream = 0x02;
inline constexpr uint8_t kOggEndOfStream = 0x04;

// Packets must stay below 65025 bytes (255 lacing values); Opus packets are far smaller.
std::vector<uint8_t> write_ogg_page(uint8_t header_type, uint64_t granule_position, uint32_t serial,
                                    uint32_t sequence, std::span<const uint8_t> packet);

// The same page, appended to `out` (saves a copy per packet on the encoder's path).
void append_ogg_page(std::vector<uint8_t> &out, uint8_t header_type, uint64_t granule_position,
                     uint32_t serial, uint32_t sequence, std::span<const uint8_t> packet);

// The Ogg checksum: polynomial 0x04C11DB7, most significant bit first, initial value 0, no
// final inversion (not the zlib CRC-32).
uint32_t ogg_crc(std::span<const uint8_t> bytes);

// Packets out of Ogg pages. A packet may span segments (lacing values of 255) and pages; bytes
// may end inside a page, which is then completed by the next call. A page that fails its
// checksum is skipped and the reader finds the next one; a packet some of whose pages are
// missing (a gap in the page numbers, another stream) is dropped, never joined to the wrong
// bytes.
class OggPacketReader {
public:
    // Appends to `packets` every packet these bytes complete, in stream order.
    void read(std::span<const uint8_t> bytes, std::vector<std::vector<uint8_t>> &packets);
    // Forgets any page or packet begun so far.
    void reset();

private:
    // The length of the whole, valid page at the start of `bytes`; 0 when it is cut short,
    // nullopt when no valid page starts there.
    static std::optional<size_t> page_length(std::span<const uint8_t> bytes);
    // Bytes consumed from `bytes`: whole pages, and whatever cannot begin a page.
    size_t read_pages(std::span<const uint8_t> bytes, std::vector<std::vector<uint8_t>> &packets);
    void read_page(std::span<const uint8_t> page, std::vector<std::vector<uint8_t>> &packets);

    std::vector<uint8_t> carry_;   // a page cut off at the end of the last call
    std::vector<uint8_t> partial_; // a packet that goes on in the next page
    bool in_packet_ = false;
    std::optional<uint32_t> serial_;
    uint32_t next_page_ = 0;
};

} // namespace zorvi::audio
