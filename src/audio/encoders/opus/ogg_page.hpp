#pragma once
// Ogg pages holding exactly one packet each, the framing of our Opus streams.
#include <cstdint>
#include <span>
#include <vector>

namespace zorvi::audio {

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

} // namespace zorvi::audio
