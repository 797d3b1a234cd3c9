/*
 * Checks the track decoder against real audio files, with the ffmpeg tools as the outside
 * reference. Before the first fixture test, sox and ffmpeg build a shared set of files from sine
 * tones; the table in formats() drives both the making of that set and the loops that decode it.
 * Tests compare samples, durations, error texts and captured log records, and put damaged or odd
 * inputs in temporary directories so that the shared set stays as made. Another group runs
 * decode_track_at_rate beside decode_then_resample and demands identical bits or an identical
 * error. Small helpers take apart and build FLAC and RIFF headers byte by byte.
 */
#include "audio/decoder/track_decoding.hpp"

#include "audio/decoder/decode_fixtures.hpp"
#include "audio/resampler/resampler.hpp"
#include "platform/log.hpp"
#include "support/audio_fixtures.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;
using test::run_tool;

// Chooses how strictly a decode is compared, not what the codec does in theory. Lossless demands
// the same length and the same samples as ffmpeg, so ADPCM belongs there although its encoding
// drops detail. Lossy demands equal samples over the common length, and Opus allows a tiny
// difference.
enum class Kind { Lossless, Lossy, Opus };

struct Format {
    const char *name;
    const char *file;
    // Placed between the input and the output path on the ffmpeg command line. Empty for t48s.wav,
    // which sox writes directly.
    std::vector<std::string> encode; // ffmpeg output options
    Kind kind;
    // The rate the decoder must report. "t44.opus" has 48000 although its source is 44.1 kHz,
    // because the encode resamples with -ar.
    uint32_t rate;
};

// Every container the decoder must read, made from one 3-second 48 kHz stereo WAV whose left
// channel is 440 Hz and right channel 660 Hz (so a channel swap shows).
const std::vector<Format> &formats() {
    // Static, so the vector is built once on first use and the returned reference stays valid for
    // the whole run.
    static const std::vector<Format> all = {
        {"wav s16", "t48s.wav", {}, Kind::Lossless, 48000},
        {"wav s24", "t24.wav", {"-c:a", "pcm_s24le"}, Kind::Lossless, 48000},
        {"wav u8", "tu8.wav", {"-c:a", "pcm_u8"}, Kind::Lossless, 48000},
        {"wav adpcm", "tadpcm.wav", {"-c:a", "adpcm_ms"}, Kind::Lossless, 48000},
        {"aiff", "t.aiff", {"-c:a", "pcm_s16be"}, Kind::Lossless, 48000},
        {"caf", "t.caf", {"-c:a", "pcm_s16le"}, Kind::Lossless, 48000},
        {"flac", "t.flac", {"-c:a", "flac"}, Kind::Lossless, 48000},
        {"m4a alac", "talac.m4a", {"-c:a", "alac"}, Kind::Lossless, 48000},
        {"mp3", "t.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}, Kind::Lossy, 48000},
        {"m4a aac", "taac.m4a", {"-c:a", "aac", "-b:a", "160k"}, Kind::Lossy, 48000},
        {"ogg vorbis", "t.ogg", {"-c:a", "libvorbis"}, Kind::Lossy, 48000},
        {"mka vorbis", "t.mka", {"-c:a", "libvorbis"}, Kind::Lossy, 48000},
        {"opus", "t.opus", {"-c:a", "libopus", "-b:a", "128k"}, Kind::Opus, 48000},
        {"webm opus", "t.webm", {"-c:a", "libopus", "-b:a", "128k"}, Kind::Opus, 48000},
        {"opus from 44.1 kHz", "t44.opus", {"-c:a", "libopus", "-ar", "48000"}, Kind::Opus, 48000},
    };
    return all;
}

// Holds no state per test: the one member is the static directory path. Tests must treat the files
// in it as read-only, since other tests and other processes read the same ones; a test that needs
// a changed file copies it into its own TempDir first.
class TrackDecoding : public ::testing::Test {
protected:
    // The set is made once per build tree and shared by the test processes; each file appears
    // whole (written under a private name, then renamed).
    static void SetUpTestSuite() {
        dir_ = test::fixture_cache_dir() / "decode-set";
        fs::create_directories(dir_);
        // The two sox sources must exist before the loop below, because each ffmpeg command reads
        // one of them. This one is stereo at 48 kHz and feeds the whole table except "t44.opus".
        make("t48s.wav", [](const fs::path &out) {
            return std::vector<std::string>{"sox", "-n",   "-r",         "48000", "-c", "2",
                                            "-b",  "16",   out.string(), "synth", "3",  "sine",
                                            "440", "sine", "660",        "vol",   "0.5"};
        });
        // Mono at 44.1 kHz with a 1000 Hz tone. It is not in formats(), so tests that want it name
        // it themselves.
        make("t44m.wav", [](const fs::path &out) {
            return std::vector<std::string>{"sox", "-n",   "-r",   "44100",      "-c",
                                            "1",   "-b",   "16",   out.string(), "synth",
                                            "3",   "sine", "1000", "vol",        "0.5"};
        });
        for (const auto &f : formats()) {
            const std::string name = f.file;
            // Already made by sox above; it is in the table so that it gets decoded like the rest.
            if (name == "t48s.wav")
                continue;
            // Capturing by reference is sound here because make() calls the command before it
            // returns, while `name` and `f` are still alive.
            make(name, [&](const fs::path &out) {
                std::vector<std::string> argv = {
                    "ffmpeg",
                    "-nostdin",
                    "-v",
                    "error",
                    "-y",
                    "-i",
                    (dir_ / (name == "t44.opus" ? "t44m.wav" : "t48s.wav")).string()};
                argv.insert(argv.end(), f.encode.begin(), f.encode.end());
                argv.push_back(out.string());
                return argv;
            });
        }
    }
    // Makes one file of the set if it isn't there yet. `command` maps an output path to the
    // argument list of the tool to run, and is called with the temporary path, not the final one.
    template <class Command> static void make(const std::string &name, Command command) {
        const fs::path target = dir_ / name;
        // An existing file is kept whatever recipe made it. After changing encode options, use a
        // new file name or clear the cache directory, or the old file goes on being tested.
        if (fs::exists(target))
            return;
        // The process id keeps two test processes from writing the same temporary file. The real
        // name stays at the end so that the tools can still pick the format from its extension, as
        // in ".tmp-123-t.flac".
        const fs::path temp = dir_ / (".tmp-" + std::to_string(::getpid()) + "-" + name);
        // Renaming within one directory puts the finished file in place in one step. When the tool
        // fails nothing is renamed, so a half-written file can't be taken for a fixture later.
        if (run_tool(command(temp)))
            fs::rename(temp, target);
    }
    // Only joins the path; it doesn't check that the file was made.
    static fs::path file(const std::string &name) { return dir_ / name; }

    static fs::path dir_;
};
fs::path TrackDecoding::dir_;

TEST_F(TrackDecoding, EveryContainerDecodes) {
    for (const auto &f : formats()) {
        SCOPED_TRACE(f.name);
        // Created anew for each format, and before the decode, so a record from an earlier file
        // can't satisfy the check for this one.
        log::CaptureSink logs;
        const bool mono = std::string(f.file) == "t44.opus";
        auto d = decode_track_file(file(f.file).string());
        // The streamed message is evaluated only when the assertion fails, which is exactly when
        // error() may be read.
        ASSERT_TRUE(d.has_value()) << d.error().text();
        EXPECT_EQ(d->sample_rate, f.rate);
        EXPECT_EQ(d->channels, mono ? 1u : 2u);
        EXPECT_EQ(d->path, file(f.file).string());
        // `samples` is interleaved, so its size counts floats over all channels. Three seconds of
        // 48 kHz stereo are 288000 floats, thus 144000 frames and 3.0 seconds.
        const double frames = static_cast<double>(d->samples.size() / d->channels);
        EXPECT_DOUBLE_EQ(d->duration_secs, frames / d->sample_rate);
        // ffprobe's duration comes from outside the decoder, whereas the check above only shows
        // that the result agrees with itself. Lossless files may be off by one frame, about 21
        // microseconds at 48 kHz.
        const double probed = test::ffprobe_duration(file(f.file));
        // Nothing is trimmed here, so lossy files may run a little longer than the container says.
        EXPECT_NEAR(d->duration_secs, probed,
                    f.kind == Kind::Lossless ? 1.0 / d->sample_rate : 0.1);
        // The whole line is compared, including the float count in brackets, which is samples over
        // all channels and not frames.
        if (f.kind == Kind::Opus) {
            EXPECT_TRUE(
                logs.contains(log::Level::Info,
                              fmt::format("[decoder] '{}' — {}ch, 48000 Hz, {:.2f}s ({} samples)",
                                          file(f.file).string(), d->channels, d->duration_secs,
                                          d->samples.size()),
                              "app_lib::audio::decoder"));
        }
        // The tone is there at its level (a 0.5 sine: RMS 0.354) over the middle second.
        double sum = 0.0;
        // Starting one second in keeps the encoder's delay and the ends of the file out of the
        // measurement. At 48 kHz this covers frames 48000 to 95999.
        const size_t first = d->sample_rate, count = d->sample_rate;
        for (size_t i = first; i < first + count; ++i) {
            // The stride of `channels` picks the first channel of each frame, so the same loop
            // serves mono and stereo.
            const double v = d->samples[i * d->channels];
            sum += v * v;
        }
        EXPECT_NEAR(std::sqrt(sum / count), 0.5 / std::sqrt(2.0), 0.02);
    }
}

TEST_F(TrackDecoding, MatchesTheFfmpegToolsDecode) {
    for (const auto &f : formats()) {
        SCOPED_TRACE(f.name);
        auto d = decode_track_file(file(f.file).string());
        ASSERT_TRUE(d.has_value()) << d.error().text();
        if (f.kind == Kind::Lossless) {
            // Sizes are asserted first, so a file that is cut short is reported as such and not
            // just as different samples.
            auto ref = test::ffmpeg_decode_f32(file(f.file));
            ASSERT_EQ(d->samples.size(), ref.size());
            EXPECT_TRUE(d->samples == ref) << "samples differ";
            continue;
        }
        if (f.kind == Kind::Lossy) {
            // With skip_manual ffmpeg leaves the encoder's delay in its output instead of trimming
            // it, which matches a decode that trims nothing. Without it the two streams would be
            // shifted against each other and nearly every sample would differ.
            auto ref = test::ffmpeg_decode_f32(file(f.file), {"-flags2", "+skip_manual"});
            const size_t n = std::min(ref.size(), d->samples.size());
            // Only the common length is compared, so this guards against a very short reference
            // passing by default. For 288000 decoded samples, more than 259200 must be compared.
            ASSERT_GT(n, d->samples.size() * 9 / 10);
            // Counted rather than asserted one by one, so a failure prints a single number and not
            // one message per sample.
            size_t differing = 0;
            for (size_t i = 0; i < n; ++i)
                differing += d->samples[i] != ref[i];
            EXPECT_EQ(differing, 0u);
            continue;
        }
        // Opus: ffmpeg's libopus decoder drops the pre-skip like ours; ours keeps the end.
        auto ref = test::ffmpeg_decode_f32(file(f.file),
                                           {"-c:a", "libopus", "-request_sample_fmt", "flt"});
        const size_t n = std::min(ref.size(), d->samples.size());
        ASSERT_GT(n, d->samples.size() * 9 / 10);
        // Keeps the largest difference at any sample, so one bad sample fails the test; an average
        // could hide it.
        float max_diff = 0.0f;
        for (size_t i = 0; i < n; ++i)
            max_diff = std::max(max_diff, std::fabs(d->samples[i] - ref[i]));
        EXPECT_LE(max_diff, 1e-6f);
    }
}

TEST_F(TrackDecoding, MonoStaysMono) {
    auto d = decode_track_file(file("t44m.wav").string());
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->channels, 1u);
    EXPECT_EQ(d->sample_rate, 44100u);
    EXPECT_EQ(d->samples.size(), 3u * 44100u);
    EXPECT_DOUBLE_EQ(d->duration_secs, 3.0);

    // Widened for a deck: each frame is the mono sample twice, at the same length.
    auto w = decode_track_file(file("t44m.wav").string(), {.widen_mono = true, .budget_bytes = {}});
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->channels, 2u);
    // Asserted, not expected, because the loop below indexes `w->samples` up to twice the mono
    // length.
    ASSERT_EQ(w->samples.size(), 2 * d->samples.size());
    for (size_t i = 0; i < d->samples.size(); ++i) {
        ASSERT_EQ(w->samples[2 * i], d->samples[i]) << "frame " << i;
        ASSERT_EQ(w->samples[2 * i + 1], d->samples[i]) << "frame " << i;
    }
    EXPECT_DOUBLE_EQ(w->duration_secs, 3.0);
}

TEST_F(TrackDecoding, RefusedFiles) {
    // Collects inputs that must give an error and checks its text. The files are made first, then
    // listed with the text each must produce.
    test::TempDir tmp("zorvi-decode-bad");
    const fs::path missing = tmp.path() / "missing.flac";
    const fs::path folder = tmp.path() / "folder.mp3";
    fs::create_directory(folder);
    const fs::path fifo = tmp.path() / "pipe.wav";
    // Opening a pipe for reading normally blocks until a writer appears, and there is none here. A
    // decoder that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path empty = tmp.write_file("empty.wav", "");
    std::string noise(64 * 1024, '\0');
    // A fixed seed gives the same bytes on each run, so a failure can be repeated. The same noise
    // is written under two names to show that an .mp3 extension doesn't get it accepted.
    std::mt19937 rng(7);
    for (char &c : noise)
        c = static_cast<char>(rng());
    const fs::path random_mp3 = tmp.write_file("noise.mp3", noise);
    const fs::path random_bin = tmp.write_file("noise.bin", noise);
    const fs::path text = tmp.write_file("notes.txt", "not audio at all\n");
    const fs::path png = tmp.path() / "picture.png";
    run_tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=16x16",
              "-frames:v", "1", png.string()});
    // A playlist naming a real file must not make FFmpeg open it.
    const fs::path m3u = tmp.write_file("list.m3u8", "#EXTM3U\n#EXTINF:3,\nfile://" +
                                                         file("t48s.wav").string() + "\n");
    // Six channels in a real Opus file: it gets past container detection and must fail at decoder
    // setup, hence "Codec error" and not "Unsupported format".
    const fs::path surround = tmp.path() / "surround.opus";
    run_tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "6", "-c:a", "libopus",
              surround.string()});

    struct Case {
        const char *name;
        std::string path;
        // A text ending in ": " is a prefix, and any reason may follow it; any other text must
        // match in full.
        std::string error;
    };
    // Neither of the first two paths exists, yet the expected error isn't "Cannot open". The
    // extension must therefore be judged before the file is touched.
    const std::vector<Case> cases = {
        {"wma by extension, even when absent", (tmp.path() / "song.WMA").string(), kWmaUnsupported},
        {"asf by extension", file("t48s.wav").string() + ".asf", kWmaUnsupported},
        {"missing file", missing.string(),
         "Cannot open '" + missing.string() + "': No such file or directory"},
        {"directory", folder.string(), "Cannot open '" + folder.string() + "': Is a directory"},
        {"fifo", fifo.string(), "Cannot open '" + fifo.string() + "': Not a regular file"},
        {"empty file", empty.string(), "Unsupported format '" + empty.string() + "': "},
        {"random bytes named mp3", random_mp3.string(),
         "Unsupported format '" + random_mp3.string() + "': "},
        {"random bytes", random_bin.string(), "Unsupported format '" + random_bin.string() + "': "},
        {"text file", text.string(), "Unsupported format '" + text.string() + "': "},
        {"picture", png.string(), "Unsupported format '" + png.string() + "': "},
        {"playlist", m3u.string(), "Unsupported format '" + m3u.string() + "': "},
        {"5.1 opus", surround.string(),
         "Codec error in '" + surround.string() +
             "': Failed to initialize Opus decoder: opus: unsupported channel count"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = decode_track_file(c.path);
        ASSERT_FALSE(d.has_value()) << "decoded " << d->samples.size() << " samples";
        if (c.error.ends_with(": ")) {
            EXPECT_TRUE(d.error().text().starts_with(c.error)) << d.error().text();
            // The prefix alone isn't enough: something must follow the colon.
            EXPECT_GT(d.error().text().size(), c.error.size()) << "no reason given";
        } else {
            EXPECT_EQ(d.error().text(), c.error);
        }
    }
}

TEST_F(TrackDecoding, DamagedFramesAreSkipped) {
    struct Case {
        const char *name;
        const char *source;
        const char *copy;
        // True when at least one skipped-packet warning must be logged. False makes no demand
        // either way.
        bool warns;
    };
    const Case cases[] = {
        {"flac: damaged frames fail their check", "t.flac", "damaged.flac", true},
        // The MP3 decoder conceals damage itself; the decode must still go on to the end.
        {"mp3", "t.mp3", "damaged.mp3", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir tmp("zorvi-decode-damaged");
        const fs::path damaged = tmp.path() / c.copy;
        fs::copy_file(file(c.source), damaged);
        const auto size = fs::file_size(damaged);
        {
            // Opened for both reading and writing so that the existing content isn't truncated.
            // The enclosing block closes the stream, which flushes the damage to disk before the
            // decoder reads the file.
            std::fstream io(damaged, std::ios::in | std::ios::out | std::ios::binary);
            std::mt19937 rng(3);
            // Two stretches of 300 bytes are overwritten in place, well past the header, and the
            // file keeps its length.
            for (auto at : {size / 3, size / 2}) {
                io.seekp(static_cast<std::streamoff>(at));
                for (int i = 0; i < 300; ++i)
                    io.put(static_cast<char>(rng()));
            }
        }
        log::CaptureSink logs;
        auto d = decode_track_file(damaged.string());
        ASSERT_TRUE(d.has_value()) << d.error().text();
        size_t skipped = 0;
        for (const auto &r : logs.records())
            if (r.level == log::Level::Warn &&
                r.message.starts_with("[decoder] Decode error skipped: "))
                ++skipped;
        if (c.warns) {
            EXPECT_GE(skipped, 1u);
        }
        // The rest of the file is still there.
        EXPECT_GT(d->duration_secs, 2.5);
    }
}

// The two steps a deck load used to take, the reference for the decode resampled behind it.
Result<std::vector<float>> decode_then_resample(const std::string &path, uint32_t rate,
                                                std::optional<uint64_t> budget = {}) {
    // Mono is widened before resampling, so results are compared as stereo. An error from the
    // decode is passed on unchanged, which lets callers compare its text with that of the one-step
    // call.
    auto d = decode_track_file(path, {.widen_mono = true, .budget_bytes = budget});
    if (!d)
        return std::unexpected(d.error());
    return resample_to_rate(std::move(*d), rate);
}

// Stricter than comparing floats with ==: it tells 0.0 from -0.0 and accepts a NaN that has the
// same bits. The empty case is split off because data() may then be null, which memcmp must not be
// given even for zero bytes.
bool same_bits(const std::vector<float> &a, const std::vector<float> &b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

TEST_F(TrackDecoding, ResampledBehindTheDecoderAsInTwoSteps) {
    std::vector<std::string> files = {"t44m.wav"};
    for (const auto &f : formats())
        files.push_back(f.file);
    for (const auto &name : files)
        for (const uint32_t rate : {44100u, 48000u, 22050u}) {
            SCOPED_TRACE(name + " to " + std::to_string(rate));
            const std::string path = file(name).string();
            auto want = decode_then_resample(path, rate);
            ASSERT_TRUE(want.has_value()) << want.error().text();
            // Starts after the two-step decode, whose own log line would otherwise satisfy the
            // check below.
            log::CaptureSink logs;
            auto got = decode_track_at_rate(path, rate);
            ASSERT_TRUE(got.has_value()) << got.error().text();
            EXPECT_TRUE(same_bits(*got, *want));
            // The decode is logged as before: the file's channels and rate.
            const bool mono = name == "t44m.wav" || name == "t44.opus";
            const uint32_t from = name == "t44m.wav" ? 44100 : 48000;
            bool logged = false;
            for (const auto &r : logs.records())
                logged |= r.level == log::Level::Info &&
                          r.message.starts_with(fmt::format("[decoder] '{}' — {}ch, {} Hz, ", path,
                                                            mono ? 1 : 2, from));
            EXPECT_TRUE(logged);
        }
}

// A FLAC file's 36-bit total sample count (0: unknown) set to `total`.
std::string with_flac_length(std::string bytes, uint64_t total) {
    // EXPECT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(bytes.substr(0, 4), "fLaC");
    // The top four of the 36 bits share this byte with part of the sample size, which the mask
    // keeps. The other 32 bits follow with the highest byte first: 144000 is 0x23280, so the low
    // half of this byte becomes 0 and the next four bytes 00 02 32 80.
    bytes[21] = static_cast<char>((bytes[21] & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = static_cast<char>(total >> (24 - 8 * i));
    return bytes;
}

TEST_F(TrackDecoding, ResampledBehindTheDecoderWhateverTheHeaderSays) {
    // The output is reserved from the declared length: a missing or wrong one must change
    // nothing, nor may packets that fail to decode (each leaves the held input as it was).
    std::ifstream in(file("t.flac"), std::ios::binary);
    const std::string flac((std::istreambuf_iterator<char>(in)), {});
    // The true length, three seconds at 48 kHz. The cases below declare 0, 72000, 288000 and 1
    // instead, while the audio frames stay untouched.
    const uint64_t frames = 3 * 48000;
    std::string damaged = flac;
    std::mt19937 rng(3);
    for (size_t at : {flac.size() / 3, flac.size() / 2})
        for (size_t i = 0; i < 300; ++i)
            damaged[at + i] = static_cast<char>(rng());
    struct Case {
        const char *name;
        std::string bytes;
        bool warns;
    };
    const Case cases[] = {
        {"declared", flac, false},
        {"unknown length", with_flac_length(flac, 0), false},
        {"declared half its length", with_flac_length(flac, frames / 2), false},
        {"declared twice its length", with_flac_length(flac, frames * 2), false},
        {"one frame declared", with_flac_length(flac, 1), false},
        {"damaged frames", damaged, true},
    };
    test::TempDir tmp("zorvi-decode-at-rate");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = tmp.write_file("t.flac", c.bytes).string();
        auto want = decode_then_resample(path, 44100);
        ASSERT_TRUE(want.has_value()) << want.error().text();
        log::CaptureSink logs;
        auto got = decode_track_at_rate(path, 44100);
        ASSERT_TRUE(got.has_value()) << got.error().text();
        // That is 220500 floats, 2.5 seconds of 44.1 kHz stereo; the whole track is about 264600.
        // Output cut at half the declared length would be near 132300 and fail. The check also
        // covers a fault shared by both paths, which comparing them can't show.
        EXPECT_GT(got->size(), 2u * 44100 * 5 / 2) << "the whole file, not its declared length";
        EXPECT_TRUE(same_bits(*got, *want));
        bool warned = false;
        for (const auto &r : logs.records())
            warned |= r.level == log::Level::Warn &&
                      r.message.starts_with("[decoder] Decode error skipped: ");
        // Checked in both directions: a wrong length in the header must not produce a
        // skipped-packet warning, and real damage must.
        EXPECT_EQ(warned, c.warns);
    }
}

TEST_F(TrackDecoding, ResampledBehindTheDecoderRefusesAsInTwoSteps) {
    test::TempDir tmp("zorvi-decode-at-rate-bad");
    const fs::path missing = tmp.path() / "missing.flac";
    const fs::path empty = tmp.write_file("empty.wav", "");
    // A WAV header and no sample: a track of no frames is empty, not an error, whatever the rate.
    const fs::path silent = tmp.path() / "none.wav";
    run_tool(
        {"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", silent.string(), "trim", "0", "0"});
    struct Case {
        const char *name;
        std::string path;
        uint32_t rate;
    };
    // No expected result is listed, since decode_then_resample supplies it for each case. The zero
    // rates are paired with an empty track, a stereo file and a mono file, so the order in which
    // the one-step path makes its checks has to give the same outcome.
    const Case cases[] = {
        {"missing file", missing.string(), 48000},
        {"not audio", empty.string(), 48000},
        {"wma", (tmp.path() / "a.wma").string(), 48000},
        {"no frames", silent.string(), 48000},
        {"no frames, no rate", silent.string(), 0},
        {"a rate of 0", file("t.flac").string(), 0},
        {"a rate of 0, mono", file("t44m.wav").string(), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto want = decode_then_resample(c.path, c.rate);
        auto got = decode_track_at_rate(c.path, c.rate);
        // Must stop here on a mismatch, because the lines below read the value or the error of
        // both results.
        ASSERT_EQ(got.has_value(), want.has_value());
        if (want)
            EXPECT_TRUE(same_bits(*got, *want));
        else
            EXPECT_EQ(got.error().text(), want.error().text());
    }
}

// Needs no audio files, so it is a plain TEST and doesn't trigger the making of the shared set.
TEST(TrackDecodingPaths, ExtensionsAndHints) {
    struct Case {
        const char *path;
        std::optional<std::string> extension;
        std::optional<std::string> hint;
        bool windows_media;
    };
    // The extension keeps its case and may be invalid UTF-8, but such an extension gives no hint.
    // "opus" in any case hints "ogg", while the others pass through as written, so "WMA" stays
    // "WMA". A leading dot or a dot in a directory name isn't an extension, and "wmaa" shows that
    // the whole extension is matched, not its start.
    const Case cases[] = {
        {"/m/song.mp3", "mp3", "mp3", false},
        {"/m/song.OPUS", "OPUS", "ogg", false},
        {"/m/song.opus", "opus", "ogg", false},
        {"/m/song.WMA", "WMA", "WMA", true},
        {"/m/song.Asf", "Asf", "Asf", true},
        {"/m/song.wmv", "wmv", "wmv", false},
        {"/m/song.wmaa", "wmaa", "wmaa", false},
        {"/m/a.b.flac", "flac", "flac", false},
        {"/m/.hidden", std::nullopt, std::nullopt, false},
        {"/m/noext", std::nullopt, std::nullopt, false},
        {"/m.d/noext", std::nullopt, std::nullopt, false},
        {"/m/bad.\xff\xfe", "\xff\xfe", std::nullopt, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_extension(c.path), c.extension);
        EXPECT_EQ(probe_hint_for_path(c.path), c.hint);
        EXPECT_EQ(is_windows_media_path(c.path), c.windows_media);
    }
}

TEST_F(TrackDecoding, ContentWinsOverTheExtension) {
    test::TempDir tmp("zorvi-decode-misnamed");
    const fs::path misnamed = tmp.path() / "really-flac.mp3";
    fs::copy_file(file("t.flac"), misnamed);
    auto d = decode_track_file(misnamed.string());
    ASSERT_TRUE(d.has_value()) << d.error().text();
    // The same content under its proper name is the reference, so the name is the only difference
    // between the two decodes.
    auto ref = decode_track_file(file("t.flac").string());
    ASSERT_TRUE(ref.has_value());
    EXPECT_TRUE(d->samples == ref->samples);
}

// The RIFF chunks of a WAV file, in order: (id, body).
std::vector<std::pair<std::string, std::string>> riff_chunks(const std::string &wav) {
    std::vector<std::pair<std::string, std::string>> out;
    // Starts after "RIFF", the 32-bit size and "WAVE", 12 bytes in all, and stops when no full
    // 8-byte chunk header is left. A size that runs past the end yields a shorter body, since
    // substr clamps it.
    for (size_t at = 12; at + 8 <= wav.size();) {
        uint32_t size = 0;
        // Copied in the host's byte order, which matches the file's on a little-endian machine.
        std::memcpy(&size, wav.data() + at + 4, 4);
        out.emplace_back(wav.substr(at, 4), wav.substr(at + 8, size));
        // An odd body is followed by a pad byte that its size doesn't count: a body of 13 moves
        // `at` on by 8 + 13 + 1 = 22.
        at += 8 + size + (size & 1);
    }
    return out;
}

// The inverse of one step of riff_chunks. `id` must be four characters long. The size is taken
// before padding, so a body of 13 is stored as 13 but fills 22 bytes with header and pad.
std::string chunk(const std::string &id, const std::string &body) {
    std::string out = id;
    const uint32_t size = static_cast<uint32_t>(body.size());
    out.append(reinterpret_cast<const char *>(&size), 4);
    out += body;
    if (body.size() & 1)
        out += '\0';
    return out;
}

std::string riff_wave(const std::string &chunks) {
    // Counts "WAVE" and the chunks but not the eight bytes of "RIFF" and the size itself.
    const uint32_t size = static_cast<uint32_t>(4 + chunks.size());
    std::string out = "RIFF";
    out.append(reinterpret_cast<const char *>(&size), 4);
    return out + "WAVE" + chunks;
}

// Files that look like WAV and are not, or are WAV laid out unusually: each decodes as the
// full content probe decodes it, whatever the name and the first bytes say.
TEST_F(TrackDecoding, WavLookAlikesAndUnusualLayouts) {
    test::TempDir tmp("zorvi-decode-wavlike");
    const std::string plain = test::read_file(file("t48s.wav"));
    std::string fmt_body, data_body;
    // The original `fmt ` and `data` bodies are reused below, so the rebuilt files differ from the
    // plain one in layout alone and must decode to the same samples.
    for (const auto &[id, body] : riff_chunks(plain)) {
        if (id == "fmt ")
            fmt_body = body;
        if (id == "data")
            data_body = body;
    }
    // Sixteen bytes is the plain PCM form of the chunk, with no extension fields. The byte offsets
    // used further down rely on it.
    ASSERT_EQ(fmt_body.size(), 16u);
    ASSERT_FALSE(data_body.empty());

    const fs::path flac_named_wav = tmp.path() / "really-flac.wav";
    fs::copy_file(file("t.flac"), flac_named_wav);
    const fs::path avi = tmp.path() / "really-avi.wav";
    run_tool({"ffmpeg", "-nostdin", "-v", "error", "-i", file("t48s.wav").string(), "-c:a",
              "pcm_s16le", "-f", "avi", avi.string()});
    const fs::path rf64 = tmp.path() / "wide.wav";
    run_tool({"ffmpeg", "-nostdin", "-v", "error", "-i", file("t48s.wav").string(), "-c:a",
              "pcm_s16le", "-rf64", "always", rf64.string()});
    // Odd-sized chunks (with their pad byte) before `fmt ` and between `fmt ` and `data`.
    const fs::path chunky = tmp.write_file(
        "chunky.wav",
        riff_wave(
            chunk("JUNK", std::string(13, 'j')) +
            chunk("LIST", "INFOINAM" + std::string("\x05\0\0\0", 4) + std::string("Tone\0", 5)) +
            chunk("fmt ", fmt_body) + chunk("bext", std::string(603, 'b')) +
            chunk("fact", std::string("\0\0\0\0", 4)) + chunk("data", data_body)));
    const fs::path bad_fmt =
        tmp.write_file("bad-fmt.wav", riff_wave(chunk("fmt ", "\x01") + chunk("data", data_body)));
    // A header the probe of another container outranks WAV on.
    std::string act_like = plain;
    // With a 16-byte `fmt ` directly followed by `data`, the samples start at 12 + 24 + 8 = 44.
    // The edits begin there, so the file's own WAV header stays intact.
    std::fill(act_like.begin() + 44, act_like.begin() + 512, '\0');
    act_like[256] = '\x84';
    const fs::path act = tmp.write_file("act-like.wav", act_like);
    // Compressed frames in a WAV that says 16-bit PCM are found and decoded as what they are.
    auto compressed_in_pcm_wav = [&](const std::string &name, const std::vector<std::string> &enc) {
        const fs::path raw = tmp.path() / (name + ".raw");
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v",
                                         "error",  "-i",       file("t48s.wav").string()};
        argv.insert(argv.end(), enc.begin(), enc.end());
        argv.push_back(raw.string());
        run_tool(argv);
        return tmp.write_file(name + ".wav", riff_wave(chunk("fmt ", fmt_body) +
                                                       chunk("data", test::read_file(raw))));
    };
    const fs::path mp3_in_wav =
        compressed_in_pcm_wav("mp3-in-pcm", {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing",
                                             "0", "-id3v2_version", "0", "-f", "mp3"});
    const fs::path ac3_in_wav =
        compressed_in_pcm_wav("ac3-in-pcm", {"-c:a", "ac3", "-b:a", "448k", "-f", "ac3"});

    // Which reference a case is held to. The two compressed cases need the ffmpeg tool's own
    // decode of the same file, as lossy frames can't equal the plain samples.
    enum class Expect { SameAsPlainWav, SameAsFlac, SameAsTool, Error };
    struct Case {
        const char *name;
        fs::path path;
        Expect expect;
        std::string error = {}; // the whole text
    };
    const std::vector<Case> cases = {
        {"flac named wav", flac_named_wav, Expect::SameAsFlac},
        {"riff that is not wave", avi, Expect::Error,
         "Unsupported format '" + avi.string() + "': container 'avi' is not supported"},
        {"rf64", rf64, Expect::SameAsPlainWav},
        {"chunks before fmt and data", chunky, Expect::SameAsPlainWav},
        {"damaged fmt chunk", bad_fmt, Expect::Error,
         "Unsupported format '" + bad_fmt.string() + "': Invalid data found when processing input"},
        {"header another probe outranks", act, Expect::Error,
         "Unsupported format '" + act.string() + "': container 'act' is not supported"},
        {"mp3 frames in a pcm wav", mp3_in_wav, Expect::SameAsTool},
        {"ac3 frames in a pcm wav", ac3_in_wav, Expect::SameAsTool},
    };
    // Decoded once, ahead of the loop, since several cases are compared with them.
    auto plain_decoded = decode_track_file(file("t48s.wav").string());
    ASSERT_TRUE(plain_decoded.has_value());
    auto flac_decoded = decode_track_file(file("t.flac").string());
    ASSERT_TRUE(flac_decoded.has_value());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = decode_track_file(c.path.string());
        if (c.expect == Expect::Error) {
            ASSERT_FALSE(d.has_value()) << "decoded " << d->samples.size() << " samples";
            EXPECT_EQ(d.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(d.has_value()) << d.error().text();
        EXPECT_EQ(d->channels, 2u);
        EXPECT_EQ(d->sample_rate, 48000u);
        if (c.expect == Expect::SameAsPlainWav) {
            EXPECT_TRUE(d->samples == plain_decoded->samples) << "samples differ";
        }
        if (c.expect == Expect::SameAsFlac) {
            EXPECT_TRUE(d->samples == flac_decoded->samples) << "samples differ";
        }
        if (c.expect == Expect::SameAsTool) {
            auto ref = test::ffmpeg_decode_f32(c.path, {"-flags2", "+skip_manual"});
            // Read as PCM, the compressed bytes would give several times fewer frames.
            ASSERT_GT(d->samples.size(), plain_decoded->samples.size() * 9 / 10);
            const size_t n = std::min(ref.size(), d->samples.size());
            ASSERT_GT(n, d->samples.size() * 9 / 10);
            EXPECT_TRUE(std::equal(ref.begin(), ref.begin() + n, d->samples.begin()))
                << "samples differ";
        }
    }
}

} // namespace
} // namespace zorvi::audio
