/*
 * Checks the values compute_waveform_peaks gives for a file: one peak per bucket of time, scaled
 * so that the loudest bucket is 1. The input is synthesised by sox and ffmpeg while the tests run.
 * A file that declares its length takes a fast path and one that does not takes a fallback, told
 * apart by a debug log line. For the fallback, a plain calculation over the fully decoded track
 * supplies the exact values to expect.
 */
#include "audio/decoder/track_decoding.hpp"

#include "audio/decoder/decode_fixtures.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;
using test::run_tool;

class WaveformPeaks : public ::testing::Test {
protected:
    // One second of silence, then one second of a full-level tone at 0.8.
    fs::path silence_then_tone(const std::string &name,
                               const std::vector<std::string> &encode = {}) {
        const fs::path wav = tmp_.path() / "st.wav";
        // The wav is made once per test and reused by later encodes. The pad effect puts 44100
        // samples of silence in front, so at 44.1 kHz the tone starts at 1.0 s.
        if (!fs::exists(wav))
            run_tool({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "1",
                      "sine", "500", "vol", "0.8", "pad", "44100s", "0"});
        if (encode.empty())
            return wav;
        const fs::path out = tmp_.path() / name;
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v",        "error",
                                         "-y",     "-i",       wav.string()};
        // ffmpeg applies options to the next file named, so the encoder options must come after
        // the input and before the output path.
        argv.insert(argv.end(), encode.begin(), encode.end());
        argv.push_back(out.string());
        run_tool(argv);
        return out;
    }

    test::TempDir tmp_{"zorvi-waveform"};
};

TEST_F(WaveformPeaks, QuietHalfAndLoudHalf) {
    struct Case {
        const char *name;
        std::string file;
        std::vector<std::string> encode;
        bool fallback;
    };
    const std::vector<Case> cases = {
        {"wav (declared length)", "st.wav", {}, false},
        {"flac (declared length)", "st.flac", {"-c:a", "flac"}, false},
        {"mp3 with a length header", "st.mp3", {"-c:a", "libmp3lame"}, false},
        {"mp3 without a length header",
         "noxing.mp3",
         {"-c:a", "libmp3lame", "-write_xing", "0"},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = silence_then_tone(c.file, c.encode);
        log::CaptureSink logs;
        auto peaks = compute_waveform_peaks(f.string(), 8);
        ASSERT_TRUE(peaks.has_value()) << peaks.error().text();
        ASSERT_EQ(peaks->size(), 8u);
        // Two seconds over eight buckets is 0.25 s each: silence fills 0 to 3 and the tone 4 to 7.
        // Buckets 3 and 4 touch the edge at 1.0 s and go unchecked, as mp3 encoding adds a delay
        // and smears the edge.
        for (size_t k = 0; k < 3; ++k)
            EXPECT_LT((*peaks)[k], 0.01f) << "bucket " << k;
        for (size_t k = 5; k < 8; ++k)
            EXPECT_GT((*peaks)[k], 0.97f) << "bucket " << k;
        EXPECT_FLOAT_EQ(*std::max_element(peaks->begin(), peaks->end()), 1.0f);
        EXPECT_EQ(logs.contains(log::Level::Debug,
                                "[decoder] waveform fast path unavailable: n_frames unknown"),
                  c.fallback);
    }
}

// The peaks the whole decoded track gives: bucket k takes the frames from floor(k * M / B) while
// below floor(min((k + 1) * M / B, M)), then everything is divided by the largest bucket.
std::vector<float> peaks_of_whole_decode(const std::string &path, uint32_t buckets) {
    auto d = decode_track_file(path);
    EXPECT_TRUE(d.has_value());
    std::vector<float> peaks(buckets, 0.0f);
    if (!d)
        return peaks;
    const uint64_t frames = d->samples.size() / d->channels;
    const double per = static_cast<double>(frames) / buckets;
    for (uint32_t k = 0; k < buckets; ++k) {
        // With more buckets than frames some ranges are empty and keep 0. For 10 frames and 100
        // buckets, per is 0.1: bucket 0 runs from 0 to 0, while bucket 9 runs from floor(0.9) = 0
        // to floor(1.0) = 1 and takes frame 0. The caller compares exactly, so this rounding is
        // part of the expectation.
        const auto start = static_cast<uint64_t>(std::floor(k * per));
        const auto end =
            static_cast<uint64_t>(std::floor(std::min((k + 1) * per, static_cast<double>(frames))));
        // The samples are interleaved and the index steps by whole frames, so the peak comes from
        // the first channel alone.
        for (uint64_t i = start; i < end; ++i)
            peaks[k] = std::max(peaks[k], std::fabs(d->samples[i * d->channels]));
    }
    const float m = *std::max_element(peaks.begin(), peaks.end());
    // Near-silence is left undivided; dividing by a peak of 0 would turn the values into NaN.
    if (m > 1e-6f)
        for (float &v : peaks)
            v /= m;
    return peaks;
}

TEST_F(WaveformPeaks, WithoutADeclaredLengthAsFromTheWholeDecode) {
    // Streamed in two passes instead of holding the track; the values must not change.
    const fs::path f = silence_then_tone("noxing.mp3", {"-c:a", "libmp3lame", "-write_xing", "0"});
    const fs::path noise = tmp_.path() / "noise.mp3";
    run_tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
              "anoisesrc=r=22050:a=0.3:seed=5", "-t", "1.3", "-ac", "1", "-c:a", "libmp3lame",
              "-write_xing", "0", noise.string()});
    for (const auto &p : {f, noise}) {
        // 100,000 buckets outnumber the frames of both files (about 2 s at 44.1 kHz and 1.3 s at
        // 22.05 kHz), so empty buckets are compared as well.
        for (uint32_t buckets : {1u, 7u, 200u, 100'000u}) {
            SCOPED_TRACE(p.filename().string() + ", " + std::to_string(buckets) + " buckets");
            log::CaptureSink logs;
            auto peaks = compute_waveform_peaks(p.string(), buckets);
            ASSERT_TRUE(peaks.has_value()) << peaks.error().text();
            ASSERT_TRUE(logs.contains(
                log::Level::Debug, "[decoder] waveform fast path unavailable: n_frames unknown"));
            EXPECT_EQ(*peaks, peaks_of_whole_decode(p.string(), buckets));
        }
    }
}

TEST_F(WaveformPeaks, ZeroBucketsGiveOneValue) {
    // A count of 0 is taken as one bucket over the whole file, whose peak divided by itself is
    // exactly 1.
    auto peaks = compute_waveform_peaks(silence_then_tone("st.wav").string(), 0);
    ASSERT_TRUE(peaks.has_value());
    EXPECT_EQ(*peaks, std::vector<float>{1.0f});
}

TEST_F(WaveformPeaks, SilenceStaysZero) {
    const fs::path f = tmp_.path() / "silent.wav";
    run_tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono",
              "-t", "1", f.string()});
    const fs::path m = tmp_.path() / "silent-noxing.mp3";
    run_tool(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", f.string(), "-write_xing", "0", m.string()});
    // The wav declares its length and the mp3 does not, so silence goes through both paths.
    for (const auto &p : {f, m}) {
        SCOPED_TRACE(p.filename().string());
        auto peaks = compute_waveform_peaks(p.string(), 16);
        ASSERT_TRUE(peaks.has_value());
        EXPECT_EQ(*peaks, std::vector<float>(16, 0.0f));
    }
}

TEST_F(WaveformPeaks, ShortFileLeavesBucketsEmpty) {
    // Ten frames of a full-scale square wave against a hundred buckets.
    const fs::path f = tmp_.path() / "short.wav";
    run_tool({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", f.string(), "synth", "10s",
              "square", "400", "vol", "0.5"});
    auto peaks = compute_waveform_peaks(f.string(), 100);
    ASSERT_TRUE(peaks.has_value()) << peaks.error().text();
    ASSERT_EQ(peaks->size(), 100u);
    // A frame falls in one bucket at most, so ten frames leave at least 90 of the 100 at zero; the
    // bound allows one fewer.
    size_t zeros = static_cast<size_t>(std::count(peaks->begin(), peaks->end(), 0.0f));
    EXPECT_GE(zeros, 89u);
    EXPECT_EQ(*std::max_element(peaks->begin(), peaks->end()), 1.0f);
}

TEST_F(WaveformPeaks, Errors) {
    struct Case {
        const char *name;
        std::string path;
        std::string error;
    };
    const std::string missing = (tmp_.path() / "missing.wav").string();
    const std::string text = tmp_.write_file("text.wav", "hello").string();
    // a.wma is never created, so its error has to come from the name and not from opening the
    // file.
    const std::vector<Case> cases = {
        {"wma by name", (tmp_.path() / "a.wma").string(), kWmaUnsupported},
        {"missing: the full decode's error", missing,
         "Cannot open '" + missing + "': No such file or directory"},
        {"not audio: the full decode's error", text, "Unsupported format '" + text + "': "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto peaks = compute_waveform_peaks(c.path, 10);
        ASSERT_FALSE(peaks.has_value());
        // A trailing colon and space mark an expected text that is only the start of the message.
        if (c.error.ends_with(": "))
            EXPECT_TRUE(peaks.error().text().starts_with(c.error)) << peaks.error().text();
        else
            EXPECT_EQ(peaks.error().text(), c.error);
    }
}

} // namespace
} // namespace zorvi::audio
