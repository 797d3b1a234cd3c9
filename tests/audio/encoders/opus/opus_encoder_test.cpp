/*
 * Checks OpusEncoder from the page bytes up to decoded audio. encode returns Ogg pages as soon as
 * 20 ms frames are full, with the two header pages first, and flush pads the rest and closes the
 * stream. The tests cut these bytes into pages and follow the serial, sequence and granule through
 * blocks, flushes and new configurations. A replaceable random source makes serials predictable or
 * makes them fail. The later tests check packet sizes, decode with libopus and run opusinfo on a
 * written file.
 */
#include "audio/encoders/opus/opus_encoder.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "platform/log.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace zorvi::audio {
namespace {

using Level = log::Level;

// `size` counts the whole page, header and lacing included, while `packet` holds just the payload.
// The checksum is not kept, because the page tests cover it.
struct Page {
    uint8_t type = 0;
    uint64_t granule = 0;
    uint32_t serial = 0;
    uint32_t sequence = 0;
    std::vector<uint8_t> packet;
    size_t size = 0;
};

// Goes from the highest byte down, so `bytes` can be at most 8 before the value overflows.
uint64_t opus_encoder_le(const uint8_t *b, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[i];
    return v;
}

// Splits a byte stream into pages, failing the test on anything that is not a whole page.
std::vector<Page> pages_of(const std::vector<uint8_t> &bytes) {
    std::vector<Page> pages;
    size_t at = 0;
    while (at < bytes.size()) {
        EXPECT_GE(bytes.size() - at, 27u);
        // EXPECT_GE above does not stop the function, so the length is tested again here before
        // memcmp reads the marker.
        if (bytes.size() - at < 27 || std::memcmp(bytes.data() + at, "OggS", 4) != 0) {
            ADD_FAILURE() << "no page at " << at;
            return pages;
        }
        const uint8_t *p = bytes.data() + at;
        Page page;
        page.type = p[5];
        page.granule = opus_encoder_le(p + 6, 8);
        page.serial = static_cast<uint32_t>(opus_encoder_le(p + 14, 4));
        page.sequence = static_cast<uint32_t>(opus_encoder_le(p + 18, 4));
        // The lacing values add up to the payload length. The payload is taken as one packet,
        // which fits an encoder that writes one packet to a page.
        const size_t segments = p[26];
        size_t length = 0;
        for (size_t i = 0; i < segments; ++i)
            length += p[27 + i];
        page.size = 27 + segments + length;
        page.packet.assign(p + 27 + segments, p + page.size);
        pages.push_back(std::move(page));
        at += pages.back().size;
    }
    EXPECT_EQ(at, bytes.size());
    return pages;
}

// Gives the same value to each channel. The frame count is cut down to a whole number, and the
// phase follows `rate`, so the pitch stays `hz` at whatever rate is configured.
std::vector<float> tone(uint32_t rate, double seconds, int channels, double hz = 1000.0) {
    std::vector<float> out;
    const size_t frames = static_cast<size_t>(seconds * rate);
    for (size_t i = 0; i < frames; ++i) {
        float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * hz * double(i) / rate));
        for (int c = 0; c < channels; ++c)
            out.push_back(v);
    }
    return out;
}

// The result is a complete stream: the first encode brings the header pages and flush adds the
// closing page. `block_frames` is counted at the input rate.
std::vector<uint8_t> opus_encoder_encode_all(OpusEncoder &enc, const std::vector<float> &samples,
                                             int channels, size_t block_frames) {
    std::vector<uint8_t> out;
    const size_t step = block_frames * channels;
    for (size_t i = 0; i < samples.size(); i += step) {
        auto bytes = enc.encode(
            std::span<const float>(samples.data() + i, std::min(step, samples.size() - i)));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    auto tail = enc.flush();
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// Serials from a counter, so a test can tell one stream from the next.
uint32_t g_next_serial = 0;
// Takes the place of the system's random source. The encoder is expected to ask for 4 bytes once
// per stream, so the counter moves on by one with each new stream.
Result<void> counting_random(void *out, size_t size) {
    EXPECT_EQ(size, 4u);
    std::memcpy(out, &g_next_serial, 4);
    ++g_next_serial;
    return {};
}
// Switched by the test while the encoder exists, so that one configure can succeed and the next
// fail.
bool g_random_fails = false;
Result<void> failing_random(void *out, size_t size) {
    if (g_random_fails)
        return fail("getrandom failed: no entropy");
    std::memset(out, 0x5A, size);
    return {};
}

TEST(opus_encoder, header_pages_then_one_frame_per_page) {
    g_next_serial = 0x1234ABCD;
    OpusEncoder enc(128, counting_random);
    // No serial has been drawn before configure, so there are no header pages to show.
    EXPECT_TRUE(enc.stream_header().empty());
    enc.configure(48000, 2);
    const auto block = tone(48000, 0.01, 2); // 480 frames, half an Opus frame

    const auto first = enc.encode(block);
    // The block is too short for an audio page, so these are the headers alone: 47 + 57 bytes.
    ASSERT_EQ(first.size(), 104u);
    EXPECT_EQ(enc.stream_header(), first);
    const auto headers = pages_of(first);
    ASSERT_EQ(headers.size(), 2u);
    // 27 header bytes and one lacing byte, then 19 bytes of OpusHead or 29 of OpusTags.
    EXPECT_EQ(headers[0].size, 47u);
    EXPECT_EQ(headers[1].size, 57u);
    // 0x02 marks the beginning of the stream and belongs on the first page alone.
    EXPECT_EQ(headers[0].type, 0x02);
    EXPECT_EQ(headers[1].type, 0x00);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(headers[i].granule, 0u);
        EXPECT_EQ(headers[i].sequence, i);
        EXPECT_EQ(headers[i].serial, 0x1234ABCDu);
    }
    // Numbers are little-endian: 00 0F is 0x0F00 = 3840, and 80 BB 00 00 is 0xBB80 = 48000.
    const std::vector<uint8_t> head = {'O',  'p',  'u',  's',  'H',  'e',
                                       'a',  'd',  1,    2,    0x00, 0x0F, // pre-skip 3840
                                       0x80, 0xBB, 0x00, 0x00,             // 48000 Hz
                                       0,    0,    0};                     // gain, mapping family
    EXPECT_EQ(headers[0].packet, head);
    std::string tags = "OpusTags";
    // A length of 13, the vendor string, then a comment count of 0. The explicit sizes are needed
    // because a plain C string would end at its first zero byte.
    tags += std::string("\x0d\0\0\0", 4) + "zorvi-desktop" + std::string(4, '\0');
    EXPECT_EQ(std::string(headers[1].packet.begin(), headers[1].packet.end()), tags);

    struct Step {
        size_t pages;
        uint64_t granule;
        uint32_t sequence;
    };
    // The header call already held 480 frames, so the next block completes a frame and the one
    // after it does not. The granule starts from the pre-skip: 3840 + 960 = 4800, then 960 more
    // per page. The zeros in the steps without a page are not compared.
    const Step steps[] = {{1, 4800, 2}, {0, 0, 0}, {1, 5760, 3}, {0, 0, 0}, {1, 6720, 4}};
    for (const auto &s : steps) {
        const auto pages = pages_of(enc.encode(block));
        ASSERT_EQ(pages.size(), s.pages);
        if (s.pages == 0)
            continue;
        EXPECT_EQ(pages[0].type, 0x00);
        EXPECT_EQ(pages[0].granule, s.granule);
        EXPECT_EQ(pages[0].sequence, s.sequence);
        EXPECT_EQ(pages[0].serial, 0x1234ABCDu);
        EXPECT_EQ(opus_packet_get_nb_samples(pages[0].packet.data(),
                                             static_cast<opus_int32>(pages[0].packet.size()),
                                             48000),
                  960);
    }
    // Six blocks of 480 have filled three frames exactly, and an empty block adds nothing.
    EXPECT_TRUE(enc.encode({}).empty());
}

TEST(opus_encoder, flush_pads_the_tail_and_marks_the_last_page) {
    struct Case {
        const char *name;
        size_t samples; // stereo, at 48 kHz, after the header call
        size_t pages;
        bool end_page; // whether the last page is flagged end of stream
    };
    // `samples` counts interleaved values: 100 are 50 stereo frames, and 1922 are one Opus frame
    // of 1920 and a single stereo frame more.
    const Case cases[] = {
        {"no audio since the headers writes no end page", 0, 0, false},
        {"100 samples become one padded frame", 100, 1, true},
        {"a whole frame and a bit", 1920 + 2, 2, true},
        // encode already took every frame: a frame of silence carries the end-of-stream flag
        {"exactly three frames", 3 * 1920, 4, true},
    };
    for (const auto &c : cases) {
        OpusEncoder enc(96);
        enc.configure(48000, 2);
        // Even an empty block brings out the headers, which keeps them apart from the audio pages
        // counted below.
        ASSERT_EQ(enc.encode({}).size(), 104u) << c.name;
        std::vector<uint8_t> bytes = enc.encode(std::vector<float>(c.samples, 0.3f));
        auto tail = enc.flush();
        EXPECT_EQ(tail.empty(), !c.end_page) << c.name;
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        const auto pages = pages_of(bytes);
        ASSERT_EQ(pages.size(), c.pages) << c.name;
        for (size_t i = 0; i < pages.size(); ++i) {
            const bool last = i + 1 == pages.size();
            // 0x04 is the end-of-stream flag. It may stand on the last page alone, and on none
            // when no audio came.
            EXPECT_EQ(pages[i].type, last && c.end_page ? 0x04 : 0x00) << c.name << " " << i;
            // The granule counts padding as audio: 100 values still end at 3840 + 960 = 4800.
            EXPECT_EQ(pages[i].granule, 3840 + 960 * (i + 1)) << c.name;
            EXPECT_EQ(pages[i].sequence, 2 + i) << c.name;
            // A padded packet still holds a whole 20 ms frame (1920 samples).
            EXPECT_EQ(opus_packet_get_nb_samples(pages[i].packet.data(),
                                                 static_cast<opus_int32>(pages[i].packet.size()),
                                                 48000),
                      960)
                << c.name;
        }
        // flush keeps the stream's counters: more audio continues it.
        const auto more = pages_of(enc.encode(std::vector<float>(1920, 0.1f)));
        ASSERT_EQ(more.size(), 1u) << c.name;
        // The two headers took 0 and 1, so audio starts at sequence 2. After the case with four
        // pages the next one is number 6, with granule 3840 + 960 * 5 = 8640.
        EXPECT_EQ(more[0].sequence, 2 + c.pages) << c.name;
        EXPECT_EQ(more[0].granule, 3840 + 960 * (c.pages + 1)) << c.name;
        // encode took the whole frame, so flush has no rest to pad and writes a silent frame to
        // carry the flag.
        const auto closing = pages_of(enc.flush());
        ASSERT_EQ(closing.size(), 1u) << c.name;
        EXPECT_EQ(closing[0].type, 0x04) << c.name;
        EXPECT_TRUE(enc.flush().empty()) << "a closed stream is not closed twice: " << c.name;
    }
}

TEST(opus_encoder, configure_starts_a_new_stream) {
    log::CaptureSink logs;
    g_next_serial = 0xABCD;
    OpusEncoder enc(64, counting_random);
    enc.configure(44100, 2);
    // The serial is printed with eight hex digits, hence the leading zeros.
    EXPECT_TRUE(logs.contains(Level::Debug,
                              "[opus] stream serial=0x0000abcd, 2ch input @ 44100Hz (resampled to "
                              "48kHz), pre_skip=3840",
                              "app_lib::audio::encoders::opus::encoder"));
    auto first = opus_encoder_encode_all(enc, tone(44100, 0.1, 2), 2, 441);
    const auto old_pages = pages_of(first);
    ASSERT_GT(old_pages.size(), 3u);
    EXPECT_EQ(old_pages.back().type, 0x04);
    // The header records the configured input rate, not 48000.
    EXPECT_EQ(opus_encoder_le(old_pages[0].packet.data() + 12, 4), 44100u);

    enc.configure(48000, 1);
    const auto pages = pages_of(enc.encode(std::vector<float>(960, 0.2f)));
    // 960 mono values are a whole frame, so the first call returns both headers and an audio page.
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].type, 0x02);
    EXPECT_EQ(pages[0].packet[9], 1); // mono
    EXPECT_EQ(opus_encoder_le(pages[0].packet.data() + 12, 4), 48000u);
    for (uint32_t i = 0; i < 3; ++i) {
        // The counter's next value shows that configure drew a new serial. The sequence and the
        // granule start over with it.
        EXPECT_EQ(pages[i].serial, 0xABCEu);
        EXPECT_EQ(pages[i].sequence, i);
    }
    EXPECT_EQ(pages[2].granule, 4800u);
    EXPECT_EQ(opus_packet_get_nb_channels(pages[2].packet.data()), 1);
}

TEST(opus_encoder, no_serial_means_no_stream) {
    log::CaptureSink logs;
    OpusEncoder enc(128, failing_random);
    // The random source would work at this point, yet encode starts no stream by itself: that
    // takes a configure.
    EXPECT_TRUE(enc.encode(std::vector<float>(4000, 0.1f)).empty()); // never configured
    EXPECT_TRUE(enc.flush().empty());
    g_random_fails = false;
    enc.configure(48000, 2);
    // 500 stereo frames are less than an Opus frame, so the output here is the header pages.
    ASSERT_FALSE(enc.encode(std::vector<float>(1000, 0.1f)).empty());

    // A new broadcast without a serial: the earlier stream does not carry on either.
    g_random_fails = true;
    enc.configure(48000, 2);
    // The source works again before encode is called, so the empty results below show that encode
    // does not retry a failed configure.
    g_random_fails = false;
    EXPECT_TRUE(logs.contains(Level::Error,
                              "[opus] failed to create encoder: getrandom failed: no entropy",
                              "app_lib::audio::encoders::opus::encoder"));
    EXPECT_FALSE(enc.has_encoder());
    EXPECT_TRUE(enc.stream_header().empty());
    EXPECT_TRUE(enc.encode(std::vector<float>(4000, 0.1f)).empty());
    EXPECT_TRUE(enc.flush().empty());
}

TEST(opus_encoder, profile_bit_rate_is_clamped_and_encoded_at_a_constant_size) {
    struct Case {
        uint32_t kbps;
        uint32_t setting;
        int32_t target; // bit/s; 20 ms packets carry target / 400 bytes
    };
    // A packet lasts 1/50 s and a byte has 8 bits, hence the division by 400: 110400 / 400 = 276
    // bytes. It rounds down, so 473300 gives 1183 and 24900 gives 62. The setting is held between
    // 8 and 510, and in these cases the target does not drop below 24000.
    const Case cases[] = {{600, 510, 473300}, {0, 8, 24000},   {128, 128, 110400},
                          {64, 64, 49600},    {38, 38, 24900}, {37, 37, 24000}};
    for (const auto &c : cases) {
        EXPECT_EQ(opus_target_bitrate(c.kbps), c.target) << c.kbps;
        records::BroadcastEncoderCfg cfg = default_broadcast_cfg().encoder;
        cfg.encoder_type = "opus";
        cfg.bitrate_kbps = c.kbps;
        auto made = make_encoder(cfg);
        ASSERT_TRUE(made.has_value()) << c.kbps;
        // The factory returns the base type; the cast shows which encoder was made and gives
        // access to its bit rate.
        auto *enc = dynamic_cast<OpusEncoder *>(made->get());
        ASSERT_NE(enc, nullptr);
        EXPECT_EQ(enc->bitrate_kbps(), c.setting);
        enc->configure(48000, 2);
        const auto pages = pages_of(opus_encoder_encode_all(*enc, tone(48000, 0.2, 2), 2, 480));
        // ten frames of tone, then the silent frame that closes a stream ending on a whole frame
        ASSERT_EQ(pages.size(), 2u + 10u + 1u) << c.kbps;
        // Starts after the two headers. The closing frame of silence has to be as large as the
        // frames of tone.
        for (size_t i = 2; i < pages.size(); ++i)
            EXPECT_EQ(pages[i].packet.size(), static_cast<size_t>(c.target / 400))
                << c.kbps << " page " << i;
    }
}

// Decodes the stream's packets and measures the tone by its zero crossings.
double decoded_frequency(const std::vector<Page> &pages, int channels) {
    // Looks at the first channel alone, and needs more than 3840 + 4800 + 4800 = 13440 decoded
    // frames for the measured range to hold something.
    int err = 0;
    OpusDecoder *dec = opus_decoder_create(48000, channels, &err);
    EXPECT_EQ(err, OPUS_OK);
    std::vector<float> pcm;
    // 5760 frames are 120 ms at 48 kHz, the longest audio an Opus packet can hold.
    std::vector<float> frame(5760 * channels);
    for (size_t i = 2; i < pages.size(); ++i) {
        int n = opus_decode_float(dec, pages[i].packet.data(),
                                  static_cast<opus_int32>(pages[i].packet.size()), frame.data(),
                                  5760, 0);
        EXPECT_GT(n, 0);
        pcm.insert(pcm.end(), frame.begin(), frame.begin() + n * channels);
    }
    opus_decoder_destroy(dec);
    // Leave out the pre-skip and the padded end.
    const size_t from = 3840 + 4800, to = pcm.size() / channels - 4800;
    size_t crossings = 0;
    // A sine changes sign twice per cycle, so half the crossings divided by the seconds is the
    // frequency. With 51 packets the range is 8640 to 44160, or 0.74 s, and 1000 Hz gives about
    // 1480 crossings.
    for (size_t i = from + 1; i < to; ++i)
        crossings += (pcm[(i - 1) * channels] < 0) != (pcm[i * channels] < 0);
    return crossings / 2.0 / (static_cast<double>(to - from) / 48000.0);
}

TEST(opus_encoder, decoded_tone_keeps_its_pitch_at_every_input_rate) {
    struct Case {
        uint32_t rate;
        uint8_t channels;
        size_t block_frames;
    };
    // The block sizes fall on both sides of an Opus frame, and 1000 frames at 44100 Hz do not line
    // up with one, so the resampler has to carry its position across calls.
    const Case cases[] = {
        {48000, 2, 480}, {44100, 2, 441}, {44100, 2, 1000}, {32000, 1, 256}, {96000, 2, 960}};
    for (const auto &c : cases) {
        OpusEncoder enc(128);
        enc.configure(c.rate, c.channels);
        const auto pages = pages_of(opus_encoder_encode_all(enc, tone(c.rate, 1.01, c.channels),
                                                            c.channels, c.block_frames));
        // 48480 frames at 48 kHz: 50.5 Opus frames, the last one padded.
        ASSERT_EQ(pages.size(), 2u + 51u) << c.rate;
        EXPECT_EQ(pages.back().type, 0x04) << c.rate;
        EXPECT_EQ(pages.back().granule, 3840u + 51 * 960) << c.rate;
        // The tolerance is 1 percent. Taking 44100 Hz input for 48000 Hz would give about 1088 Hz
        // and fail.
        EXPECT_NEAR(decoded_frequency(pages, c.channels), 1000.0, 10.0) << c.rate;
    }
}

TEST(opus_encoder, wider_input_keeps_its_first_two_channels) {
    OpusEncoder enc(128);
    enc.configure(48000, 4);
    const auto stereo = tone(48000, 0.5, 2);
    // The two extra channels hold loud constants. Reading this input as stereo would double its
    // length and give 50 full frames where 25 are expected.
    std::vector<float> wide;
    for (size_t i = 0; i < stereo.size(); i += 2)
        wide.insert(wide.end(), {stereo[i], stereo[i + 1], 0.9f, -0.9f});
    const auto pages = pages_of(opus_encoder_encode_all(enc, wide, 4, 480));
    ASSERT_EQ(pages.size(), 2u + 25u + 1u); // 25 frames and the closing silent one
    EXPECT_EQ(pages[0].packet[9], 2);
    EXPECT_EQ(opus_packet_get_nb_channels(pages[2].packet.data()), 2);
}

// A whole stream written to a file passes the standard Ogg Opus checker.
TEST(opus_encoder, a_written_file_passes_opusinfo) {
    // One rate goes in as it is and the other through the resampler.
    const uint32_t rates[] = {48000, 44100};
    for (uint32_t rate : rates) {
        test::TempDir dir("zorvi-opus");
        OpusEncoder enc(128);
        enc.configure(rate, 2);
        // Not a whole number of frames, so the stream ends with a flagged page.
        const auto bytes = opus_encoder_encode_all(enc, tone(rate, 2.01, 2), 2, rate / 100);
        const auto file = dir.path() / "t.opus";
        // The unnamed stream closes the file at the end of the statement, before opusinfo reads
        // it.
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        const auto r = test::run_process({"opusinfo", file.string()});
        ASSERT_TRUE(r.ok()) << r.out << r.err;
        // Both outputs are searched, so a warning fails the test even when the process itself
        // counts as ok.
        const std::string all = r.out + r.err;
        EXPECT_EQ(all.find("WARNING"), std::string::npos) << all;
        EXPECT_EQ(all.find("ERROR"), std::string::npos) << all;
        EXPECT_NE(all.find("Pre-skip: 3840"), std::string::npos) << all;
        // opusinfo reports this when the packets have one constant size, which includes the padded
        // last one.
        EXPECT_NE(all.find("hard-CBR"), std::string::npos) << all;
        EXPECT_NE(all.find("Original sample rate: " + std::to_string(rate)), std::string::npos)
            << all;
    }
}

} // namespace
} // namespace zorvi::audio
