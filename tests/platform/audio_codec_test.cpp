#include "platform/media/audio_codec.hpp"

#include "platform/media/media_reader.hpp"
#include "support/audio_fixtures.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

namespace zorvi::platform::media {
namespace {

// Every frame of the file's default track, interleaved as stereo; packets that fail their check
// are skipped, as whole-track decodes skip them.
std::vector<float> decode_file(const std::string &path, DecodeThreads threads) {
    auto reader = MediaReader::open_file(path, {});
    EXPECT_TRUE(reader.has_value());
    if (!reader)
        return {};
    auto track = reader->default_track();
    EXPECT_TRUE(track.has_value());
    if (!track)
        return {};
    auto codec = AudioCodec::open(track->params, /*skip_manual=*/true, threads);
    EXPECT_TRUE(codec.has_value()) << (codec ? "" : codec.error().message);
    if (!codec)
        return {};
    std::vector<float> out;
    const size_t limit = std::numeric_limits<size_t>::max();
    Packet packet;
    for (;;) {
        auto got = reader->read_packet(packet);
        EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().text());
        if (!got || !*got)
            break;
        if (packet.stream_index() != track->index)
            continue;
        auto decoded = codec->decode_interleaved(packet, out, 2, limit);
        EXPECT_TRUE(decoded || decoded.error().malformed()) << decoded.error().message;
    }
    auto drained = codec->drain_interleaved(out, 2, limit);
    EXPECT_TRUE(drained || drained.error().malformed()) << drained.error().message;
    return out;
}

// Codecs that split their work over threads (FLAC and ALAC by frames) and one that cannot: the
// decode on several threads holds the same frames, to the bit, as the one on a single thread.
// A damaged FLAC frame fails its check on either path and only that frame is lost.
TEST(AudioCodec, ThreadsLeaveTheFramesUnchanged) {
    struct Case {
        test::Container container;
        bool damaged;
    };
    const Case cases[] = {{test::Container::Flac, false},
                          {test::Container::M4aAlac, false},
                          {test::Container::Mp3, false},
                          {test::Container::Flac, true}};
    test::TempDir tmp("zorvi-codec-threads");
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(test::container_name(c.container)) +
                     (c.damaged ? " damaged" : ""));
        test::AudioFixture fx;
        fx.container = c.container;
        fx.seconds = 3.0; // dozens of frames, so several are in flight at once
        auto made = test::make_audio_fixture(fx);
        ASSERT_TRUE(made.has_value()) << made.error().text();
        std::filesystem::path path = *made;
        if (c.damaged) {
            path = tmp.path() / "damaged.flac";
            std::filesystem::copy_file(*made, path);
            std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
            io.seekp(static_cast<std::streamoff>(std::filesystem::file_size(path) / 2));
            for (int i = 0; i < 64; ++i)
                io.put(static_cast<char>(0x5a ^ i));
        }
        const auto one = decode_file(path.string(), DecodeThreads::One);
        const auto many = decode_file(path.string(), DecodeThreads::Available);
        ASSERT_GE(one.size(), size_t{2 * 44100} * (c.damaged ? 2 : 3));
        if (c.damaged) {
            EXPECT_LT(one.size(), size_t{2 * 44100 * 3});
        }
        ASSERT_EQ(many.size(), one.size());
        EXPECT_TRUE(many == one);
    }
}

} // namespace
} // namespace zorvi::platform::media
