/*
 * Writes a packet as one checksummed page, and takes pages apart again. The writer lays out the
 * header, the lacing values and the packet, then fills in the checksum last. The reader works in
 * layers: read joins new bytes to the carried ones, read_pages finds page boundaries, page_length
 * validates, and read_page cuts the body into packets. Leftover bytes live in carry_ and an
 * unfinished packet in partial_, so both survive between calls until reset.
 */
#include "audio/encoders/opus/ogg_page.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

namespace zorvi::audio {
namespace {

// Entry i is the remainder of byte i pushed through eight single-bit steps, so crc_update can take
// a whole byte at a time.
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

uint32_t get_le32(const uint8_t *at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Takes and returns the running value, so a checksum can be built from separate pieces, as
// page_length does.
uint32_t crc_update(uint32_t crc, std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes)
        crc = (crc << 8) ^ kCrcTable[((crc >> 24) ^ b) & 0xFF];
    return crc;
}

constexpr size_t kPageHeader = 27;
constexpr std::array<uint8_t, 4> kCapture{'O', 'g', 'g', 'S'};

} // namespace

uint32_t ogg_crc(std::span<const uint8_t> bytes) {
    return crc_update(0, bytes);
}

// A 300-byte packet gets the lacing values 255 and 45, so its page is 27 + 2 + 300 = 329 bytes. An
// empty packet still gets one lacing value, 0.
void append_ogg_page(std::vector<uint8_t> &out, uint8_t header_type, uint64_t granule_position,
                     uint32_t serial, uint32_t sequence, std::span<const uint8_t> packet) {
    const size_t full = packet.size() / 255;
    const size_t segments = full + 1;
    const size_t start = out.size();
    out.resize(start + 27 + segments + packet.size());
    // Taken after the resize, which may have moved the buffer.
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
    // The checksum covers the whole page with this field at zero, so it must be cleared before the
    // sum below.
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
    // 28 is the fixed header of 27 bytes plus the last lacing value.
    out.reserve(28 + packet.size() / 255 + packet.size());
    append_ogg_page(out, header_type, granule_position, serial, sequence, packet);
    return out;
}

// Checks in the order the bytes arrive, so a wrong start is refused even when fewer than four
// bytes are there. A 0 asks for more input, while nullopt makes read_pages search onward.
std::optional<size_t> OggPacketReader::page_length(std::span<const uint8_t> bytes) {
    const size_t have = std::min(bytes.size(), kCapture.size());
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(have),
                    kCapture.begin()))
        return std::nullopt;
    if (bytes.size() < kPageHeader)
        return 0;
    if (bytes[4] != 0)
        return std::nullopt;
    const size_t segments = bytes[26];
    if (bytes.size() < kPageHeader + segments)
        return 0;
    size_t length = kPageHeader + segments;
    for (size_t i = 0; i < segments; ++i)
        length += bytes[kPageHeader + i];
    // The header can claim at most 27 + 255 + 255 * 255 = 65307 bytes, which bounds how long a
    // page is waited for.
    if (bytes.size() < length)
        return 0;
    // The checksum is taken with its own field as zeros.
    constexpr std::array<uint8_t, 4> zeros{};
    uint32_t crc = crc_update(0, bytes.first(22));
    crc = crc_update(crc, zeros);
    crc = crc_update(crc, bytes.subspan(26, length - 26));
    if (crc != get_le32(&bytes[22]))
        return std::nullopt;
    return length;
}

// Needs a whole page that page_length has accepted; the header and lacing offsets are not checked
// again here.
void OggPacketReader::read_page(std::span<const uint8_t> page,
                                std::vector<std::vector<uint8_t>> &packets) {
    const uint32_t serial = get_le32(&page[14]);
    const uint32_t number = get_le32(&page[18]);
    // A packet begun on a page that is not this one's forerunner cannot be completed here.
    if (!serial_ || *serial_ != serial || number != next_page_) {
        partial_.clear();
        in_packet_ = false;
    }
    serial_ = serial;
    next_page_ = number + 1;
    const bool continued = (page[5] & kOggContinued) != 0;
    // This page starts a new packet, so the rest of the open one will not come.
    if (!continued && in_packet_) {
        partial_.clear();
        in_packet_ = false;
    }
    // The first packet's start is on a page this reader never had: its rest is skipped.
    bool skipping = continued && !in_packet_;
    const size_t segments = page[26];
    size_t at = kPageHeader + segments;
    // The values 255, 45, 10 give a packet of 300 bytes and one of 10. If the last value is 255,
    // the loop ends with the packet still open in partial_.
    for (size_t i = 0; i < segments; ++i) {
        const size_t lacing = page[kPageHeader + i];
        if (!skipping) {
            partial_.insert(partial_.end(), page.begin() + static_cast<std::ptrdiff_t>(at),
                            page.begin() + static_cast<std::ptrdiff_t>(at + lacing));
            in_packet_ = true;
        }
        at += lacing;
        if (lacing == 255)
            continue;
        if (!skipping)
            packets.push_back(std::exchange(partial_, {}));
        // After the first value below 255 the skipped remainder is over, and the next segment
        // starts a packet of its own.
        in_packet_ = false;
        skipping = false;
    }
}

size_t OggPacketReader::read_pages(std::span<const uint8_t> bytes,
                                   std::vector<std::vector<uint8_t>> &packets) {
    size_t at = 0;
    while (at < bytes.size()) {
        const auto rest = bytes.subspan(at);
        const auto length = page_length(rest);
        // Cut short: the bytes from here on stay unconsumed, and read carries them over.
        if (length && *length == 0)
            break;
        if (length) {
            read_page(rest.first(*length), packets);
            at += *length;
            continue;
        }
        // Not a page here: look for the next capture pattern, keeping a start of one at the end.
        const auto next =
            std::search(rest.begin() + 1, rest.end(), kCapture.begin(), kCapture.end());
        if (next != rest.end()) {
            at += static_cast<size_t>(next - rest.begin());
            continue;
        }
        // Bytes ending in "Og" keep those two, since the next call may bring "gS".
        size_t keep = std::min<size_t>(kCapture.size() - 1, rest.size() - 1);
        while (keep > 0 && !std::equal(rest.end() - static_cast<std::ptrdiff_t>(keep), rest.end(),
                                       kCapture.begin()))
            --keep;
        return bytes.size() - keep;
    }
    return at;
}

void OggPacketReader::read(std::span<const uint8_t> bytes,
                           std::vector<std::vector<uint8_t>> &packets) {
    // With nothing carried over, pages are parsed in the caller's buffer and only the tail is
    // copied.
    if (carry_.empty()) {
        const size_t used = read_pages(bytes, packets);
        carry_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
        return;
    }
    carry_.insert(carry_.end(), bytes.begin(), bytes.end());
    const size_t used = read_pages(carry_, packets);
    carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(used));
}

// With serial_ empty, the next page is accepted as a fresh start whatever its number.
void OggPacketReader::reset() {
    carry_.clear();
    partial_.clear();
    in_packet_ = false;
    serial_.reset();
    next_page_ = 0;
}

} // namespace zorvi::audio
