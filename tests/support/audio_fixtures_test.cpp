/*
 * Makes audio files through make_audio_fixture() and checks them with outside tools: ffprobe for
 * codec, rate, channels, tags and cover, sox for the level of silence. Both tests start from
 * fixture(), set the remaining fields and search the text from probe() with has(). They need
 * ffprobe and sox on the machine.
 */
#include "support/audio_fixtures.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zorvi::test {
namespace {

AudioFixture fixture(Container c, int channels = 2) {
    AudioFixture f;
    f.container = c;
    f.channels = channels;
    return f;
}

// "key=value" lines of ffprobe for the first audio stream and the format.
std::string probe(const std::filesystem::path &file) {
    // No stream is selected, so ffprobe reports the cover picture's stream as well as the audio;
    // the cover checks below rely on that.
    return run_process(
               {"ffprobe", "-v", "error", "-show_entries",
                "stream=codec_name,codec_type,channels,sample_rate:stream_disposition=attached_pic:"
                "format=format_name,duration:format_tags:stream_tags",
                "-of", "default=noprint_wrappers=1", file.string()})
        .out;
}

// The added newline ties the match to the end of a line: "channels=1" is not found in
// "channels=10".
bool has(const std::string &text, const std::string &line) {
    return text.find(line + "\n") != std::string::npos;
}

TEST(AudioFixtures, EveryContainerDecodesWithTheAskedShape) {
    // Rates are text because they are compared with ffprobe's output. Opus decodes at 48 kHz,
    // hence the two rows with 48000.
    struct Expect {
        Container c;
        const char *codec;
        const char *rate;
    } rows[] = {
        {Container::Wav, "pcm_s16le", "44100"},    {Container::Aiff, "pcm_s16be", "44100"},
        {Container::Flac, "flac", "44100"},        {Container::Mp3, "mp3", "44100"},
        {Container::M4aAac, "aac", "44100"},       {Container::M4aAlac, "alac", "44100"},
        {Container::OggVorbis, "vorbis", "44100"}, {Container::Opus, "opus", "48000"},
        {Container::Mka, "vorbis", "44100"},       {Container::Webm, "opus", "48000"},
        {Container::Caf, "pcm_s16be", "44100"},
    };
    // A container added to all_containers() without a row here stops the test instead of going
    // unchecked.
    ASSERT_EQ(std::size(rows), all_containers().size());
    for (const auto &r : rows) {
        for (int channels : {1, 2}) {
            AudioFixture f = fixture(r.c, channels);
            f.seconds = 0.5;
            auto file = make_audio_fixture(f);
            ASSERT_TRUE(file) << container_name(r.c) << ": " << file.error().text();
            // path::extension() includes the dot and container_extension() does not.
            EXPECT_EQ(file->extension().string(), "." + std::string(container_extension(r.c)));
            std::string info = probe(*file);
            EXPECT_TRUE(has(info, std::string("codec_name=") + r.codec))
                << container_name(r.c) << info;
            EXPECT_TRUE(has(info, std::string("sample_rate=") + r.rate)) << info;
            EXPECT_TRUE(has(info, "channels=" + std::to_string(channels))) << info;
        }
    }
}

TEST(AudioFixtures, CachedSilenceTagsAndCover) {
    AudioFixture tagged = fixture(Container::Mp3);
    tagged.tags = {{"title", "Morning Show"}, {"artist", "Zorvi Band"}};
    tagged.cover = true;
    auto first = make_audio_fixture(tagged);
    ASSERT_TRUE(first) << first.error().text();
    auto again = make_audio_fixture(tagged);
    ASSERT_TRUE(again);
    // Equal requests must give the same path; the contents are not compared.
    EXPECT_EQ(*first, *again);
    std::string info = probe(*first);
    EXPECT_TRUE(has(info, "TAG:title=Morning Show")) << info;
    EXPECT_TRUE(has(info, "TAG:artist=Zorvi Band")) << info;
    // The cover is a PNG stream of its own beside the mp3 audio.
    EXPECT_TRUE(has(info, "codec_name=png")) << info;
    EXPECT_TRUE(has(info, "DISPOSITION:attached_pic=1")) << info;

    for (Container c : {Container::Flac, Container::M4aAac}) {
        AudioFixture f = fixture(c);
        f.cover = true;
        auto with_cover = make_audio_fixture(f);
        ASSERT_TRUE(with_cover) << container_name(c) << ": " << with_cover.error().text();
        EXPECT_TRUE(has(probe(*with_cover), "DISPOSITION:attached_pic=1")) << container_name(c);
    }
    AudioFixture wav_cover = fixture(Container::Wav);
    wav_cover.cover = true;
    // A cover on WAV must be an error, not a file that lacks the picture.
    EXPECT_FALSE(make_audio_fixture(wav_cover));

    // Silence really is silent: sox reports a zero maximum amplitude.
    AudioFixture silence = fixture(Container::Wav);
    silence.signal = Signal::Silence;
    auto silent = make_audio_fixture(silence);
    ASSERT_TRUE(silent);
    // sox's stat effect reports on stderr, so stat.err is searched.
    auto stat = run_process({"sox", silent->string(), "-n", "stat"});
    EXPECT_NE(stat.err.find("Maximum amplitude:     0.000000"), std::string::npos) << stat.err;
    // The signal must count in telling fixtures apart, or the silent file could be handed out for
    // the default one.
    EXPECT_NE(*silent, make_audio_fixture(fixture(Container::Wav)).value());
}

} // namespace
} // namespace zorvi::test
