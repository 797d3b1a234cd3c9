/*
 * Runs MediaReader against audio files made by sox, ffmpeg and the fixture helper, and against
 * callbacks that feed it bytes. The path walked is open, default track, packets, codec and frame
 * count, with decode_all as the shared way through it. Failures are told apart by stage: Open when
 * the path cannot be used as a file, Probe when its content is not accepted.
 */
#include "platform/media/media_reader.hpp"

#include "platform/media/audio_codec.hpp"
#include "support/audio_fixtures.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

namespace zorvi::platform::media {
namespace {

namespace fs = std::filesystem;

// A failed tool is recorded as a test failure but does not stop the caller, so later checks on its
// output may fail as well.
bool run_tool(const std::vector<std::string> &argv) {
    test::ProcessResult r = test::run_process(argv);
    EXPECT_TRUE(r.ok()) << argv[0] << ": " << r.err;
    return r.ok();
}

// Reads and decodes every packet of the default track; returns the frame count.
size_t decode_all(MediaReader &reader) {
    auto track = reader.default_track();
    EXPECT_TRUE(track.has_value());
    if (!track)
        return 0;
    auto codec = AudioCodec::open(track->params, true);
    EXPECT_TRUE(codec.has_value()) << (codec ? "" : codec.error().message);
    if (!codec)
        return 0;
    size_t frames = 0;
    Packet packet;
    AudioBuffer block;
    for (;;) {
        // There are three outcomes: an error, false at the end of the data, or true with a packet.
        // The first two both end the loop, and the error also fails the test through the EXPECT.
        auto got = reader.read_packet(packet);
        EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().text());
        if (!got || !*got)
            break;
        // A container can carry other streams, such as cover art, whose packets do not belong to
        // this codec.
        if (packet.stream_index() != track->index)
            continue;
        // A packet that does not decode adds nothing and the loop goes on, so it shows only as a
        // lower count.
        if (codec->decode(packet, block))
            frames += block.frames();
    }
    // Decoders may hold back frames until they are told no more packets come; without the drain
    // the total could fall short.
    if (codec->drain(block))
        frames += block.frames();
    return frames;
}

TEST(MediaReader, EveryWhitelistedContainerOpens) {
    for (auto c : test::all_containers()) {
        SCOPED_TRACE(std::string(test::container_name(c)));
        test::AudioFixture fx;
        fx.container = c;
        auto path = test::make_audio_fixture(fx);
        ASSERT_TRUE(path.has_value()) << path.error().text();
        auto reader =
            MediaReader::open_file(path->string(), std::string(test::container_extension(c)));
        ASSERT_TRUE(reader.has_value()) << reader.error().message;
        EXPECT_FALSE(reader->format_name().empty());
        auto track = reader->default_track();
        ASSERT_TRUE(track.has_value());
        EXPECT_EQ(track->params.channels, 2u);
        EXPECT_TRUE(track->params.sample_rate.has_value());
        EXPECT_FALSE(track->params.codec_name.empty());
        EXPECT_GT(decode_all(*reader), 40000u);
    }
}

TEST(MediaReader, OpenAndProbeErrors) {
    test::TempDir tmp("zorvi-media");
    const fs::path folder = tmp.path() / "dir.wav";
    fs::create_directory(folder);
    const fs::path fifo = tmp.path() / "fifo.mp3";
    // A plain blocking open of a fifo waits until a writer comes, so a reader that did not check
    // the file type first would hang here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path au = tmp.path() / "tone.au";
    run_tool({"sox", "-n", "-r", "8000", "-c", "1", au.string(), "synth", "0.1", "sine", "300"});
    const fs::path wmv = tmp.path() / "tone.wmv";
    run_tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", "-c:a",
              "pcm_s16le", "-f", "asf", wmv.string()});
    const fs::path wav = tmp.path() / "ok.wav";
    // A real audio file, so the playlists below cannot be refused merely because their target is
    // missing.
    run_tool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", wav.string(), "synth", "0.1",
              "sine", "300"});
    // Text formats that would make FFmpeg open the files they name.
    const fs::path m3u8 = tmp.write_file(
        "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + wav.string() + "\n");
    const fs::path concat =
        tmp.write_file("list.ffconcat", "ffconcat version 1.0\nfile '" + wav.string() + "'\n");

    struct Case {
        const char *name;
        fs::path path;
        OpenError::Stage stage;
        std::string message; // prefix
    };
    // The first four fail on the path itself, the rest on content. An empty prefix matches any
    // text, so the empty file is held only to its stage and to having some message.
    const std::vector<Case> cases = {
        {"missing", tmp.path() / "none.flac", OpenError::Stage::Open, "No such file or directory"},
        {"directory", folder, OpenError::Stage::Open, "Is a directory"},
        {"fifo", fifo, OpenError::Stage::Open, "Not a regular file"},
        {"device", "/dev/zero", OpenError::Stage::Open, "Not a regular file"},
        {"empty", tmp.write_file("empty.flac", ""), OpenError::Stage::Probe, ""},
        {"sun audio (not listed)", au, OpenError::Stage::Probe, "container 'au' is not supported"},
        {"asf (not listed)", wmv, OpenError::Stage::Probe, "container 'asf' is not supported"},
        {"hls playlist", m3u8, OpenError::Stage::Probe, "container 'hls' is not supported"},
        {"concat list", concat, OpenError::Stage::Probe, "container 'concat' is not supported"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> hint;
        // The hint is the extension without its dot, none.flac giving flac. /dev/zero has none and
        // stays without a hint; substr(1) on an empty string would throw.
        if (c.path.has_extension())
            hint = c.path.extension().string().substr(1);
        auto r = MediaReader::open_file(c.path.string(), hint);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().stage, c.stage);
        EXPECT_TRUE(r.error().message.starts_with(c.message)) << r.error().message;
        EXPECT_FALSE(r.error().message.empty());
    }
}

TEST(MediaReader, DeclaredFrameCount) {
    test::TempDir tmp("zorvi-media-frames");
    const fs::path wav = tmp.path() / "t.wav";
    // The s suffix makes sox count samples, so the file holds exactly 12345 frames, about 0.28 s
    // at 44100 Hz.
    run_tool({"sox", "-r", "44100", "-n", "-c", "2", "-b", "16", wav.string(), "synth", "12345s",
              "sine", "300"});
    const fs::path flac = tmp.path() / "t.flac";
    run_tool({"ffmpeg", "-nostdin", "-v", "error", "-i", wav.string(), flac.string()});
    const fs::path noxing = tmp.path() / "t.mp3";
    // Without the Xing header the MP3 does not state its length, so the reader must report no
    // count instead of an estimate.
    run_tool({"ffmpeg", "-nostdin", "-v", "error", "-i", wav.string(), "-write_xing", "0",
              noxing.string()});
    struct Case {
        fs::path path;
        std::optional<uint64_t> frames;
    };
    const Case cases[] = {{wav, 12345u}, {flac, 12345u}, {noxing, std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        auto r = MediaReader::open_file(c.path.string(), std::nullopt);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->default_track()->params.n_frames, c.frames);
    }
}

TEST(MediaReader, ByteStreamSource) {
    for (auto c : {test::Container::OggVorbis, test::Container::Mp3, test::Container::Flac}) {
        SCOPED_TRACE(std::string(test::container_name(c)));
        test::AudioFixture fx;
        fx.container = c;
        auto path = test::make_audio_fixture(fx);
        ASSERT_TRUE(path.has_value());
        const std::string bytes = test::read_file(*path);
        size_t at = 0;
        // Small, uneven reads, as a network source gives them.
        auto reader = MediaReader::open_stream(
            [&](uint8_t *buf, size_t size) -> Result<size_t> {
                // Takes the least of the room offered, the bytes left and 1000. With 2500 bytes
                // and a large buffer the reads give 1000, 1000, 500 and then 0, which marks the
                // end.
                size_t n = std::min({size, bytes.size() - at, size_t{1000}});
                std::memcpy(buf, bytes.data() + at, n);
                at += n;
                return n;
            },
            std::nullopt);
        ASSERT_TRUE(reader.has_value()) << reader.error().message;
        EXPECT_FALSE(reader->file_size().has_value());
        auto file_reader = MediaReader::open_file(path->string(), std::nullopt);
        ASSERT_TRUE(file_reader.has_value());
        // The same file read by path sets the expected count; the lower bound keeps two empty
        // decodes from passing as equal.
        const size_t from_file = decode_all(*file_reader);
        EXPECT_GT(from_file, 40000u);
        EXPECT_EQ(decode_all(*reader), from_file);
    }
}

TEST(MediaReader, FailingByteStreamIsAProbeErrorWithTheReadsOwnText) {
    test::AudioFixture fx;
    fx.container = test::Container::OggVorbis;
    auto path = test::make_audio_fixture(fx);
    ASSERT_TRUE(path.has_value());
    const std::string ogg = test::read_file(*path);
    struct Case {
        const char *name;
        size_t bytes;        // given before the source fails or ends
        const char *failure; // the source's failure; nullptr: it ends
        std::string message;
    };
    const Case cases[] = {
        {"fails at once", 0, "connection reset", "connection reset"},
        // Part of the head, then the read times out: the timeout is the reason, not its end.
        {"times out inside the head", 300, "timed out waiting for stream data",
         "timed out waiting for stream data"},
        {"ends inside the head", 300, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t at = 0;
        auto reader = MediaReader::open_stream(
            [&](uint8_t *buf, size_t size) -> Result<size_t> {
                // Once the budget is used up, each further read gives the same failure, or 0 for a
                // plain end.
                if (at >= c.bytes) {
                    if (c.failure)
                        return fail(c.failure);
                    return size_t{0};
                }
                const size_t n = std::min(size, c.bytes - at);
                std::memcpy(buf, ogg.data() + at, n);
                at += n;
                return n;
            },
            std::nullopt);
        ASSERT_FALSE(reader.has_value());
        EXPECT_EQ(reader.error().stage, OpenError::Stage::Probe);
        // The source's own words must come through unchanged; a head that just ends has no such
        // text, so any non-blank message will do.
        if (c.failure)
            EXPECT_EQ(reader.error().message, c.message);
        else // the decoder library's own text
            EXPECT_NE(reader.error().message.find_first_not_of(' '), std::string::npos);
    }
}

} // namespace
} // namespace zorvi::platform::media
