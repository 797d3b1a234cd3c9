// The WAV writer's two header forms, sample layouts, sizes and refusals.
#include "audio/encoders/wav/wav_writer.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zorvi::audio {
namespace {

// Bytes are joined lowest first, the top one widened before its shift so that it cannot overflow
// an int. The caller must keep at + 4 within the buffer.
uint32_t wav_writer_u32_at(const std::vector<uint8_t> &b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t wav_writer_u16_at(const std::vector<uint8_t> &b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
// Reads a four-character chunk name.
std::string tag_at(const std::vector<uint8_t> &b, std::size_t at) {
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                       b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// In these cases the 44-byte header serves integers of up to 16 bits on one or two channels. A
// third channel, a greater depth or float samples bring the 68-byte extensible form.
TEST(wav_writer, header_form_follows_depth_kind_and_channels) {
    struct Case {
        const char *name;
        WavFormat format;
        std::size_t header;
        uint16_t block_align;
        uint32_t mask;    // extensible only
        uint8_t sub_type; // first GUID byte: 1 PCM, 3 IEEE float
    };
    // Block align is channels times bytes per sample, so 3 channels of 16 bits give 6. The mask
    // sets one low bit per channel: 3 for two channels, 7 for three. Zeros in the 44-byte rows are
    // never compared.
    const Case cases[] = {
        {"8-bit mono", {1, 8000, 8, WavSampleKind::Int}, 44, 1, 0, 0},
        {"16-bit stereo", {2, 48000, 16, WavSampleKind::Int}, 44, 4, 0, 0},
        {"16-bit on 3 channels", {3, 48000, 16, WavSampleKind::Int}, 68, 6, 7, 1},
        {"24-bit stereo", {2, 44100, 24, WavSampleKind::Int}, 68, 6, 3, 1},
        {"32-bit integers", {2, 48000, 32, WavSampleKind::Int}, 68, 8, 3, 1},
        {"32-bit float", {2, 48000, 32, WavSampleKind::Float}, 68, 8, 3, 3},
    };
    for (const auto &c : cases) {
        auto w = WavWriter::in_memory(c.format);
        ASSERT_TRUE(w) << c.name << ": " << w.error().text();
        // Taken before finalize, the bytes show that the header is written at once, with its sizes
        // still open.
        auto before = w->take_memory();
        ASSERT_EQ(before.size(), c.header) << c.name;
        EXPECT_EQ(wav_writer_u32_at(before, 4), 0u) << c.name << ": sizes are 0 until finalized";
        EXPECT_EQ(wav_writer_u32_at(before, c.header - 4), 0u) << c.name;

        // A fresh writer is needed because the bytes of the first have been taken out.
        w = WavWriter::in_memory(c.format);
        ASSERT_TRUE(w->finalize());
        auto b = w->take_memory();
        ASSERT_EQ(b.size(), c.header) << c.name;
        EXPECT_EQ(tag_at(b, 0), "RIFF");
        EXPECT_EQ(wav_writer_u32_at(b, 4), c.header - 8) << c.name;
        EXPECT_EQ(tag_at(b, 8), "WAVE");
        EXPECT_EQ(tag_at(b, 12), "fmt ");
        // The longer fmt chunk, 40 bytes instead of 16, accounts for the whole difference between
        // 68 and 44.
        EXPECT_EQ(wav_writer_u32_at(b, 16), c.header == 44 ? 16u : 40u) << c.name;
        EXPECT_EQ(wav_writer_u16_at(b, 20), c.header == 44 ? 1 : 0xFFFE) << c.name;
        EXPECT_EQ(wav_writer_u16_at(b, 22), c.format.channels) << c.name;
        EXPECT_EQ(wav_writer_u32_at(b, 24), c.format.sample_rate) << c.name;
        EXPECT_EQ(wav_writer_u32_at(b, 28), c.format.sample_rate * c.block_align) << c.name;
        EXPECT_EQ(wav_writer_u16_at(b, 32), c.block_align) << c.name;
        EXPECT_EQ(wav_writer_u16_at(b, 34), c.format.bits_per_sample) << c.name;
        if (c.header == 68) {
            // Counts the extension bytes that follow: 2 for the valid bits, 4 for the channel mask
            // and 16 for the sub-format GUID.
            EXPECT_EQ(wav_writer_u16_at(b, 36), 22) << c.name;
            EXPECT_EQ(wav_writer_u16_at(b, 38), c.format.bits_per_sample) << c.name;
            EXPECT_EQ(wav_writer_u32_at(b, 40), c.mask) << c.name;
            // PCM and float differ only in the first GUID byte; these last 14 must be the same for
            // both.
            const std::vector<uint8_t> guid_tail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                    0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            EXPECT_EQ(b[44], c.sub_type) << c.name;
            EXPECT_EQ(b[45], 0) << c.name;
            EXPECT_EQ(std::vector<uint8_t>(b.begin() + 46, b.begin() + 60), guid_tail) << c.name;
        }
        EXPECT_EQ(tag_at(b, c.header - 8), "data") << c.name;
        EXPECT_EQ(wav_writer_u32_at(b, c.header - 4), 0u) << c.name;
    }
}

// Refusal happens at creation, before any sample is written. Integer depths of 12 and 20 bits,
// float below 32 bits and zero channels all fail with the same opening words.
TEST(wav_writer, unsupported_formats_are_refused) {
    const WavFormat cases[] = {
        {2, 48000, 20, WavSampleKind::Int},   {2, 48000, 12, WavSampleKind::Int},
        {2, 48000, 16, WavSampleKind::Float}, {2, 48000, 24, WavSampleKind::Float},
        {0, 48000, 16, WavSampleKind::Int},
    };
    for (const auto &f : cases) {
        auto w = WavWriter::in_memory(f);
        ASSERT_FALSE(w) << f.bits_per_sample << " bits, " << f.channels << " channels";
        EXPECT_EQ(w.error().text().rfind("unsupported WAV format", 0), 0u) << w.error().text();
    }
}

// 8-bit samples are shifted up by 128, so -128 becomes 0x00, 0 becomes 0x80 and -1 becomes 0x7F.
// The deeper ones stay signed: -8388607 is 0x800001 in 24 bits and is stored as 01 00 80.
TEST(wav_writer, samples_are_laid_out_little_endian_with_unsigned_8_bit) {
    struct Case {
        uint16_t bits;
        std::vector<int32_t> in;
        std::vector<uint8_t> data;
    };
    const Case cases[] = {
        {8, {-128, 0, 127, -1}, {0x00, 0x80, 0xFF, 0x7F}},
        {16, {-32767, 258}, {0x01, 0x80, 0x02, 0x01}},
        {24, {-8388607, 0x010203}, {0x01, 0x00, 0x80, 0x03, 0x02, 0x01}},
        {32, {-2, 0x01020304}, {0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01}},
    };
    // Each row holds whole stereo frames, since finalize reports an error otherwise.
    for (const auto &c : cases) {
        auto w = WavWriter::in_memory({2, 48000, c.bits, WavSampleKind::Int});
        ASSERT_TRUE(w);
        ASSERT_TRUE(w->write_ints(c.in));
        ASSERT_TRUE(w->finalize());
        auto b = w->take_memory();
        // Stereo integers need the long header only above 16 bits.
        const std::size_t header = c.bits > 16 ? 68 : 44;
        ASSERT_EQ(b.size(), header + c.data.size()) << c.bits;
        EXPECT_EQ(std::vector<uint8_t>(b.begin() + static_cast<std::ptrdiff_t>(header), b.end()),
                  c.data)
            << c.bits;
        EXPECT_EQ(wav_writer_u32_at(b, 4), b.size() - 8) << c.bits;
        EXPECT_EQ(wav_writer_u32_at(b, header - 4), c.data.size()) << c.bits;
    }
}

// Three samples leave the second stereo frame half full. Finalize still fills in 6 data bytes and
// a RIFF size of 42 before it returns the error, so a caller that ignores the error has a file
// whose sizes match its contents.
TEST(wav_writer, an_unfinished_frame_is_reported_after_the_sizes_are_written) {
    auto w = WavWriter::in_memory({2, 48000, 16, WavSampleKind::Int});
    const int16_t three[] = {1, 2, 3};
    ASSERT_TRUE(w->write_pcm16(three));
    auto done = w->finalize();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text(), "unfinished sample: 3 samples for 2 channels");
    auto b = w->take_memory();
    EXPECT_EQ(wav_writer_u32_at(b, 40), 6u);
    EXPECT_EQ(wav_writer_u32_at(b, 4), 42u);
}

TEST(wav_writer, the_size_fields_never_wrap) {
    // RIFF size = data + 36 must stay within the lowered maximum, in whole 4-byte frames.
    auto w = WavWriter::in_memory({2, 48000, 16, WavSampleKind::Int});
    // Lowering the maximum lets the limit be tested without writing gigabytes. 43 bytes of room
    // round down to 40, as a frame takes 4.
    w->set_size_field_max(36 + 43);
    EXPECT_EQ(w->data_bytes_left(), 40u);
    const std::vector<int16_t> six(6, 1), sixteen(16, 2);
    ASSERT_TRUE(w->write_pcm16(six));
    auto refused = w->write_pcm16(sixteen); // 12 + 32 > 40: refused whole
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "WAV size limit reached");
    // 40 - 12 = 28: the refused write used up nothing, so the writer remains usable.
    EXPECT_EQ(w->data_bytes_left(), 28u);
    // 14 samples are exactly the 28 bytes left, so a write may fill the room to the last byte.
    ASSERT_TRUE(w->write_pcm16(std::span(sixteen).first(14)));
    EXPECT_EQ(w->data_bytes_left(), 0u);
    ASSERT_TRUE(w->finalize());
    auto b = w->take_memory();
    EXPECT_EQ(b.size(), 44u + 40u);
    // 40 + 36 = 76, under the maximum of 79, because the last 3 bytes cannot hold a frame.
    EXPECT_EQ(wav_writer_u32_at(b, 4), 76u);
}

// The in-memory result serves as the reference for the other two targets.
TEST(wav_writer, files_and_spill_files_hold_the_same_bytes_as_memory) {
    const WavFormat format{2, 44100, 24, WavSampleKind::Int};
    std::vector<int32_t> samples;
    // The values run between -8000000 and 7999999, inside the 24-bit range, and the product stays
    // well within an int.
    for (int i = 0; i < 20000; ++i)
        samples.push_back((i * 7919) % 16000000 - 8000000);
    auto mem = WavWriter::in_memory(format);
    ASSERT_TRUE(mem->write_ints(samples));
    ASSERT_TRUE(mem->finalize());
    const auto want = mem->take_memory();

    test::TempDir dir("zorvi-wav");
    const auto path = dir.path() / "take.wav";
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the writer opens the path. Appending to it instead of replacing it would break the
    // comparison.
    std::ofstream(path) << "an older file, longer than nothing";
    auto file = WavWriter::in_file(path, format);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->write_ints(samples));
    ASSERT_TRUE(file->finalize());
    // The writer is still alive here, so finalize itself must have pushed its bytes out to the
    // file.
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), want);

    auto spill = WavWriter::in_spill_file(format);
    ASSERT_TRUE(spill) << spill.error().text();
    ASSERT_TRUE(spill->write_ints(samples));
    ASSERT_TRUE(spill->finalize());
    std::vector<uint8_t> got(spill->file_bytes());
    // A failed read counts as 0 bytes and so fails the size check.
    ASSERT_EQ(spill->read_at(0, got).value_or(0), want.size());
    EXPECT_EQ(got, want);

    // A missing parent folder is an error; the writer does not create it.
    EXPECT_FALSE(WavWriter::in_file(dir.path() / "missing" / "x.wav", format));
}

} // namespace
} // namespace zorvi::audio
