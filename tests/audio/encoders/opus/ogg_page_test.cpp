/*
 * Checks the Ogg page writer and its checksum. Pages are built from patterned packets and taken
 * apart again at fixed offsets, with `le` for the number fields and a separate bitwise CRC for the
 * checksum. A last test ties append_ogg_page to write_ogg_page, so the layout cases hold for both.
 */
#include "audio/encoders/opus/ogg_page.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace zorvi::audio {
namespace {

// Bit by bit, most significant first: an independent form of the Ogg checksum.
uint32_t reference_crc(std::span<const uint8_t> bytes) {
    // The register starts at 0 and the byte enters at the top. When the bit shifted out is 1, the
    // polynomial is folded in.
    uint32_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= uint32_t{b} << 24;
        for (int i = 0; i < 8; ++i)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// Reads a little-endian number by starting at its highest byte: 44 33 22 11 gives 0x11223344.
uint64_t le(const std::vector<uint8_t> &b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

TEST(ogg_page, checksum_is_the_unreflected_crc_without_final_inversion) {
    const std::string check = "123456789";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(check.data()),
                                         check.size());
    // The catalogued check value of this CRC (zlib's CRC-32 gives 0xCBF43926).
    EXPECT_EQ(ogg_crc(bytes), 0x89A1897Fu);
    EXPECT_EQ(ogg_crc({}), 0u);
    // The uint8_t counter wraps, so the 1024 bytes run through 0 to 255 four times and reach each
    // byte value.
    std::vector<uint8_t> all(1024);
    std::iota(all.begin(), all.end(), uint8_t{0});
    EXPECT_EQ(ogg_crc(all), reference_crc(all));
}

TEST(ogg_page, layout_lacing_and_checksum) {
    struct Case {
        const char *name;
        size_t length;
        std::vector<uint8_t> lacing;
    };
    // A lacing value below 255 ends the packet: 300 is 255 + 45. A multiple of 255 therefore needs
    // a closing 0, as in 510 = 255 + 255 + 0, and so does the empty packet.
    const Case cases[] = {
        {"empty packet", 0, {0}},
        {"OpusHead size", 19, {19}},
        {"OpusTags size", 29, {29}},
        {"one full segment ends with a zero", 255, {255, 0}},
        {"one full segment and a rest", 300, {255, 45}},
        {"two full segments", 510, {255, 255, 0}},
        {"largest Opus frame", 1275, {255, 255, 255, 255, 255, 0}},
    };
    for (const auto &c : cases) {
        std::vector<uint8_t> packet(c.length);
        for (size_t i = 0; i < packet.size(); ++i)
            packet[i] = static_cast<uint8_t>(i * 7 + 3);
        // The bytes within each number differ, so a wrong byte order or a shifted field cannot
        // pass.
        const auto page = write_ogg_page(kOggEndOfStream, 0x0102030405060708ull, 0xA1B2C3D4u,
                                         0x11223344u, packet);
        const size_t segments = c.lacing.size();
        // 27 fixed header bytes, one byte per lacing value, then the packet.
        ASSERT_EQ(page.size(), 27 + segments + c.length) << c.name;
        EXPECT_EQ(std::string(page.begin(), page.begin() + 4), "OggS") << c.name;
        EXPECT_EQ(page[4], 0) << c.name;
        EXPECT_EQ(page[5], kOggEndOfStream) << c.name;
        EXPECT_EQ(le(page, 6, 8), 0x0102030405060708ull) << c.name;
        EXPECT_EQ(le(page, 14, 4), 0xA1B2C3D4u) << c.name;
        EXPECT_EQ(le(page, 18, 4), 0x11223344u) << c.name;
        EXPECT_EQ(page[26], segments) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(page.begin() + 27, page.begin() + 27 + segments), c.lacing)
            << c.name;
        EXPECT_EQ(std::vector<uint8_t>(page.begin() + 27 + segments, page.end()), packet) << c.name;

        // The checksum is computed with its own field, bytes 22 to 25, set to zero.
        auto zeroed = page;
        std::fill(zeroed.begin() + 22, zeroed.begin() + 26, 0);
        EXPECT_EQ(le(page, 22, 4), reference_crc(zeroed)) << c.name;
    }
}

// The comparison includes the checksum, so the three bytes already in `out` must not enter it.
TEST(ogg_page, appending_adds_the_same_page_after_what_is_there) {
    const std::vector<uint8_t> packet(300, 0x5A);
    std::vector<uint8_t> out = {1, 2, 3};
    append_ogg_page(out, kOggBeginOfStream, 7, 8, 9, packet);
    const auto alone = write_ogg_page(kOggBeginOfStream, 7, 8, 9, packet);
    ASSERT_EQ(out.size(), 3 + alone.size());
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 3, out.end()), alone);
}

} // namespace
} // namespace zorvi::audio
