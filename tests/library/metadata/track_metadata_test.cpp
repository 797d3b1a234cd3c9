/*
 * Checks the complete metadata of a track: stream details, measured loudness and tempo, tag
 * values, refusals and the JSON form. Most tests generate a signal whose loudness or tempo can be
 * worked out by hand, pass the file to read_track_metadata() and compare. The short-signal test
 * feeds LoudnessTempoMeter directly, with add_buffer() before finish(), and the JSON test needs no
 * audio at all.
 */
#include "library/metadata/track_metadata.hpp"

#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace zorvi::library {
namespace {

namespace fs = std::filesystem;

// The output path goes last, where ffmpeg expects it. It is returned even when the tool fails,
// because EXPECT only records the failure.
fs::path run_tool(std::vector<std::string> argv, const fs::path &out) {
    argv.push_back(out.string());
    auto r = test::run_process(argv);
    EXPECT_TRUE(r.ok()) << r.err;
    return out;
}

fs::path ffmpeg_lavfi(const test::TempDir &dir, const std::string &name, const std::string &src,
                      std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y",
                                     "-f",     "lavfi",    "-i", src};
    // These follow the input, so ffmpeg applies them to the output file.
    argv.insert(argv.end(), extra.begin(), extra.end());
    return run_tool(argv, dir.path() / name);
}

TEST(TrackMetadata, StreamInformationAndLoudnessOfASine) {
    test::TempDir dir("zorvi-meta");
    // Amplitude 0.5 in both channels: RMS 0.3536, so -9.031 - 0.691 dB.
    const auto wav = ffmpeg_lavfi(dir, "sine.wav",
                                  "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=48000:d=120",
                                  {"-c:a", "pcm_s16le"});
    auto m = read_track_metadata(wav.string());
    ASSERT_TRUE(m) << m.error().message;
    EXPECT_EQ(m->sample_rate, 48000u);
    EXPECT_EQ(m->channels, 2u);
    // The duration may be off by at most one sample at 48 kHz.
    EXPECT_NEAR(m->duration_secs, 120.0, 1.0 / 48000);
    ASSERT_TRUE(m->loudness_lufs);
    EXPECT_NEAR(*m->loudness_lufs, -9.722, 0.01);
    EXPECT_FALSE(m->title);

    // The same level as 24-bit FLAC, which decodes as left-justified 32-bit samples.
    for (const char *name : {"sine24.flac"}) {
        std::vector<std::string> extra = {"-t", "20"};
        if (std::string(name).ends_with(".flac"))
            extra.insert(extra.end(), {"-sample_fmt", "s32"});
        const auto f = ffmpeg_lavfi(
            dir, name, "aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*440*t):s=44100:d=20", extra);
        auto g = read_track_metadata(f.string());
        ASSERT_TRUE(g) << name << ": " << g.error().message;
        ASSERT_TRUE(g->loudness_lufs) << name;
        // The tolerance is five times wider than for the WAV file above.
        EXPECT_NEAR(*g->loudness_lufs, -9.722, 0.05) << name;
    }
}

TEST(TrackMetadata, TempoFromClicksUnlessATagDecimalBpmExists) {
    test::TempDir dir("zorvi-meta");
    // A click every 0.6 s is 100 beats per minute; TBPM is not a decimal BPM item.
    auto sox = test::run_process({"sox", "-D", "-n", "-r", "44100", "-c", "1", "-b", "16",
                                  (dir.path() / "click.wav").string(), "synth", "0.01", "sine",
                                  "1000", "pad", "0", "0.59", "repeat", "99"});
    // 0.01 s of tone and 0.59 s of padding make the 0.6 s period. With 99 repeats after the first
    // there are 100 clicks, one minute of audio.
    ASSERT_TRUE(sox.ok()) << sox.err;
    const auto mp3 = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                               (dir.path() / "click.wav").string(), "-metadata", "TBPM=120"},
                              dir.path() / "click.mp3");
    auto m = read_track_metadata(mp3.string());
    ASSERT_TRUE(m) << m.error().message;
    // The tempo has to come from the sound: 60 / 0.6 = 100. A result of 120 would mean that TBPM
    // had been used.
    EXPECT_EQ(m->bpm, 100.0f);

    const auto flac = run_tool({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                (dir.path() / "click.wav").string(), "-metadata", "BPM= 128.5 ",
                                "-metadata", "INITIALKEY= 8A "},
                               dir.path() / "B.FLAC");
    auto f = read_track_metadata(flac.string());
    ASSERT_TRUE(f) << f.error().message;
    // The same clicks would measure 100, so 128.5 shows that the decimal tag takes precedence. The
    // upper-case extension must not get in the way.
    EXPECT_EQ(f->bpm, 128.5f);
    EXPECT_EQ(f->musical_key, "8A");

    // Silence: loudness -70 and, with a flat envelope, the lowest lag's tempo.
    const auto silent = ffmpeg_lavfi(dir, "silent.wav", "anullsrc=r=44100:cl=stereo", {"-t", "3"});
    auto s = read_track_metadata(silent.string());
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->loudness_lufs, -70.0);
    // 200 beats per minute means 0.3 s per beat.
    EXPECT_EQ(s->bpm, 200.0f);
}

TEST(TrackMetadata, ShortFileHasLoudnessButNoTempo) {
    LoudnessTempoMeter meter(44100);
    // 26460 samples of a constant 0.25, whose RMS is also 0.25. The expected loudness is 20 *
    // log10(0.25) - 0.691, about -12.73.
    std::vector<float> mono(static_cast<size_t>(44100 * 0.6), 0.25f);
    EXPECT_TRUE(meter.add_buffer(mono));
    auto m = meter.finish();
    ASSERT_TRUE(m.loudness_lufs);
    EXPECT_NEAR(*m.loudness_lufs, 20 * std::log10(0.25) - 0.691, 1e-6);
    EXPECT_FALSE(m.tempo_bpm);
    // With no samples at all the loudness is absent, unlike silence, which measures -70.
    EXPECT_FALSE(LoudnessTempoMeter(44100).finish().loudness_lufs);
}

TEST(TrackMetadata, RefusesWindowsMediaAndReportsUnreadableFiles) {
    test::TempDir dir("zorvi-meta");
    const auto wav = ffmpeg_lavfi(dir, "real.wav", "sine=d=0.5");
    const std::string wma =
        "WMA format is unsupported. Please convert your files to MP3, FLAC, WAV, AAC, or OGG/Opus.";
    for (const char *name : {"x.WMA", "y.Asf", "z.wma"}) {
        // The content is a readable WAV file, so the refusal can rest only on the extension, in
        // whatever case it is written.
        fs::copy_file(wav, dir.path() / name);
        auto m = read_track_metadata((dir.path() / name).string());
        ASSERT_FALSE(m) << name;
        EXPECT_EQ(m.error().message, wma);
    }
    // Only a three-letter extension is refused.
    fs::copy_file(wav, dir.path() / "w.wmav");
    // The same bytes are read normally here, so an extension that merely starts with "wma" does
    // not match.
    EXPECT_TRUE(read_track_metadata((dir.path() / "w.wmav").string()));

    const auto corrupt = dir.write_file("corrupt.mp3", std::string(4096, '\x01'));
    auto c = read_track_metadata(corrupt.string());
    ASSERT_FALSE(c);
    // The text for a corrupt file is left open; it only has to say something.
    EXPECT_FALSE(c.error().message.empty());
    EXPECT_FALSE(read_track_metadata((dir.path() / "missing.mp3").string()));
}

TEST(TrackMetadata, JsonFormHasElevenKeysInOrder) {
    // The fields not set here show the defaults: duration 0, 44100 Hz and 2 channels.
    FileMetadata m;
    m.title = "T";
    m.year = 1999;
    m.bpm = 100.0f;
    auto text = records::json::to_json_string(m);
    ASSERT_TRUE(text);
    // Absent values are written as null and not left out, so the set of keys stays the same. Whole
    // floats keep their decimal, as in 100.0.
    EXPECT_EQ(*text, R"({"title":"T","artist":null,"album":null,"genre":null,"year":1999,)"
                     R"("durationSecs":0.0,"sampleRate":44100,"channels":2,"bpm":100.0,)"
                     R"("musicalKey":null,"loudnessLufs":null})");
}

} // namespace
} // namespace zorvi::library
