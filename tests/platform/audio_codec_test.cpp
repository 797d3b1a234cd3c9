#include "platform/media/audio_codec.hpp"

#include "platform/media/media_reader.hpp"
#include "support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorvi::platform::media {
namespace {

// Every frame of the file's default track, interleaved as stereo.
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
        EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error().message);
    }
    auto drained = codec->drain_interleaved(out, 2, limit);
    EXPECT_TRUE(drained.has_value()) << (drained ? "" : drained.error().message);
    return out;
}

// Codecs that split their work over threads (FLAC and ALAC by frames) and one that cannot: the
// decode on several threads holds the same frames, to the bit, as the one on a single thread.
TEST(AudioCodec, ThreadsLeaveTheFramesUnchanged) {
    for (auto c : {test::Container::Flac, test::Container::M4aAlac, test::Container::Mp3}) {
        SCOPED_TRACE(std::string(test::container_name(c)));
        test::AudioFixture fx;
        fx.container = c;
        fx.seconds = 3.0; // dozens of frames, so several are in flight at once
        auto path = test::make_audio_fixture(fx);
        ASSERT_TRUE(path.has_value()) << path.error().text();
        const auto one = decode_file(path->string(), DecodeThreads::One);
        const auto many = decode_file(path->string(), DecodeThreads::Available);
        ASSERT_GE(one.size(), size_t{2 * 44100 * 3});
        ASSERT_EQ(many.size(), one.size());
        EXPECT_TRUE(many == one);
    }
}

} // namespace
} // namespace zorvi::platform::media
