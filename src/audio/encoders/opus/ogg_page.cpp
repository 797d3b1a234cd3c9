#include "audio/encoders/opus/ogg_page.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace zorvi::audio {
namespace {

constexpr std::array<uint32_t, 256> make_crc_table() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i << 24;
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
        table[i] = r;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

void put_le(uint8_t *at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

uint32_t ogg_crc(std::span<const uint8_t> bytes) {
    uint32_t crc = 0;
    for (uint8_t b : bytes)
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF];
    return crc;
}

void append_ogg_page(std::vector<uint8_t> &out, uint8_t header_type, uint64_t granule_position,
                     uint32_t serial, uint32_t sequence, std::span<const uint8_t> packet) {
    const size_t full = packet.size() / 255;
    const size_t segments = full + 1;
    const size_t start = out.size();
    out.resize(start + 27 + segments + packet.size());
    uint8_t *page = out.data() + start;
    page[0] = 'O';
    page[1] = 'g';
    page[2] = 'g';
    page[3] = 'S';
    page[4] = 0;
    page[5] = header_type;
    put_le(page + 6, granule_position, 8);
    put_le(page + 14, serial, 4);
    put_le(page + 18, sequence, 4);
    put_le(page + 22, 0, 4);
    page[26] = static_cast<uint8_t>(segments);
    for (size_t i = 0; i < full; ++i)
        page[27 + i] = 255;
    // A length that is a multiple of 255 ends with a 0, so the packet is known to end here.
    page[27 + full] = static_cast<uint8_t>(packet.size() % 255);
    if (!packet.empty())
        std::copy(packet.begin(), packet.end(), page + 27 + segments);
    put_le(page + 22, ogg_crc({page, out.size() - start}), 4);
}

std::vector<uint8_t> write_ogg_page(uint8_t header_type, uint64_t granule_position, uint32_t serial,
                                    uint32_t sequence, std::span<const uint8_t> packet) {
    std::vector<uint8_t> out;
    out.reserve(28 + packet.size() / 255 + packet.size());
    append_ogg_page(out, header_type, granule_position, serial, sequence, packet);
    return out;
}

} // namespace zorvi::audio
