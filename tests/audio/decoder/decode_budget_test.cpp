/*
 * Checks the limit on how much decoded audio one track may take, from working out the number of
 * bytes to refusing a file that needs more. The first tests feed plain values to the budget and
 * error text functions. The fixture then makes real FLAC files once, and its tests run them
 * through a whole decode, a resampling decode and the waveform peaks with budgets at and around
 * the exact decoded size. A file that declares its length can be refused up front, while one
 * without a length has to be stopped on the way, so most cases come in both forms.
 */
#include "audio/decoder/decode_budget.hpp"
#include "audio/decoder/track_decoding.hpp"

#include "audio/decoder/decode_fixtures.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;
using test::run_tool;

constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;

TEST(DecodeBudget, FromTheVariableOrAQuarterOfMemory) {
    struct Case {
        const char *name;
        const char *env;
        uint64_t bytes;
    };
    // Only a whole positive number counts, in MiB, and it is not capped by memory: 40000 MiB is
    // accepted on a 16 GiB machine. Every other text gives the same result as no variable, a
    // quarter of memory, here 16 / 4 = 4 GiB.
    const Case cases[] = {
        {"unset", nullptr, 4 * kGiB},
        {"empty", "", 4 * kGiB},
        {"megabytes", "64", 64 * kMiB},
        {"more than memory", "40000", 40000 * kMiB},
        {"zero", "0", 4 * kGiB},
        {"negative", "-5", 4 * kGiB},
        {"a unit", "64MB", 4 * kGiB},
        {"a fraction", "1.5", 4 * kGiB},
        {"past 64 bits", "99999999999999999999", 4 * kGiB},
    };
    for (const auto &c : cases)
        EXPECT_EQ(decode_budget_bytes(c.env, 16 * kGiB), c.bytes) << c.name;
}

TEST(DecodeBudget, AStationMachineLoadsLongShows) {
    // A quarter of 16 GB holds about 2.9 hours of 48 kHz stereo floats: a two-hour show loads,
    // ten hours do not.
    const double hours =
        static_cast<double>(decode_budget_bytes(nullptr, 16'000'000'000)) / (48000.0 * 8 * 3600);
    // An hour takes 48000 * 8 * 3600 = 1,382,400,000 bytes, so a budget of 4,000,000,000 lasts
    // about 2.89 hours.
    EXPECT_GT(hours, 2.8);
    EXPECT_LT(hours, 3.0);
}

TEST(DecodeBudget, ErrorTextInWholeMinutes) {
    // Minutes are rounded up: 10800 s is exactly 180, half a second more already reads 181, and 59
    // s reads 1 rather than 0.
    const std::pair<double, const char *> cases[] = {
        {10800.0, "Track too long to load: 180 min"},
        {10800.5, "Track too long to load: 181 min"},
        {59.0, "Track too long to load: 1 min"},
    };
    for (const auto &[secs, text] : cases)
        EXPECT_EQ(too_long_error(secs), text) << secs;
}

// Three minutes of 48 kHz silence as FLAC: stereo with its length declared, the same with the
// length removed from its header (as a FLAC written to a pipe), and mono.
class DecodeBudgetFiles : public ::testing::Test {
protected:
    // Runs once before the first test of the fixture, so all its tests share these files and must
    // leave them unchanged.
    static void SetUpTestSuite() {
        tmp_ = std::make_unique<test::TempDir>("zorvi-budget");
        for (auto [name, layout] : {std::pair{"declared.flac", "stereo"}, {"mono.flac", "mono"}})
            run_tool({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                      std::string("anullsrc=r=48000:cl=") + layout, "-t", "180", "-c:a", "flac",
                      path(name).string()});
        std::ifstream in(path("declared.flac"), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The fixed offsets below hold only for a native FLAC file, where the stream information
        // block comes directly after this marker.
        ASSERT_EQ(bytes.substr(0, 4), "fLaC");
        // The 36-bit total sample count of the stream information block; 0 is "unknown".
        bytes[21] = static_cast<char>(bytes[21] & 0xF0);
        // Byte 21 shares its upper half with the bit depth, so only its lower four bits were
        // cleared. The other 32 bits of the count fill bytes 22 to 25.
        for (int i = 22; i < 26; ++i)
            bytes[i] = 0;
        tmp_->write_file("undeclared.flac", bytes);
    }
    static void TearDownTestSuite() { tmp_.reset(); }
    static fs::path path(const std::string &name) { return tmp_->path() / name; }

    // 180 * 48000 * 2 * 4 = 69,120,000 bytes. Mono needs half of that unless it is widened. The 8
    // MiB budget used below holds about 22 seconds of this stereo, so it runs out well before the
    // end.
    static constexpr uint64_t kStereoBytes = 180ull * 48000 * 2 * sizeof(float);
    static std::unique_ptr<test::TempDir> tmp_;
};
std::unique_ptr<test::TempDir> DecodeBudgetFiles::tmp_;

TEST_F(DecodeBudgetFiles, DecodeStopsAtTheBudget) {
    struct Case {
        const char *name;
        const char *file;
        DecodeOptions options;
        const char *error; // empty: decodes; "...: " a prefix (the length is an estimate)
    };
    // The limit is inclusive: a decode of exactly the budget loads, and one byte less refuses it.
    // The mono file fits in half the stereo size as it is, but the same budget refuses it when
    // widening doubles its samples.
    const Case cases[] = {
        {"declared length, refused before decoding",
         "declared.flac",
         {.widen_mono = false, .budget_bytes = 8 * kMiB},
         "Track too long to load: 3 min"},
        {"no declared length, stopped while decoding",
         "undeclared.flac",
         {.widen_mono = false, .budget_bytes = 8 * kMiB},
         "Track too long to load: "},
        {"exactly the budget",
         "declared.flac",
         {.widen_mono = false, .budget_bytes = kStereoBytes},
         ""},
        {"exactly the budget, no declared length",
         "undeclared.flac",
         {.widen_mono = false, .budget_bytes = kStereoBytes},
         ""},
        {"one byte short",
         "declared.flac",
         {.widen_mono = false, .budget_bytes = kStereoBytes - 1},
         "Track too long to load: 3 min"},
        {"one byte short, no declared length",
         "undeclared.flac",
         {.widen_mono = false, .budget_bytes = kStereoBytes - 1},
         "Track too long to load: "},
        {"mono within it",
         "mono.flac",
         {.widen_mono = false, .budget_bytes = kStereoBytes / 2},
         ""},
        {"mono widened counts both sides",
         "mono.flac",
         {.widen_mono = true, .budget_bytes = kStereoBytes / 2},
         "Track too long to load: 3 min"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto d = decode_track_file(path(c.file).string(), c.options);
        const std::string want = c.error;
        if (want.empty()) {
            ASSERT_TRUE(d.has_value()) << d.error().text();
            // Dividing by the channel count gives frames, so stereo and mono files must both come
            // to 8,640,000.
            EXPECT_EQ(d->samples.size() / d->channels, 180u * 48000u);
            continue;
        }
        ASSERT_FALSE(d.has_value());
        if (want.ends_with(": ")) {
            // Estimated from the share of the file read: about three minutes.
            const std::string &got = d.error().text();
            // Rounding up makes an estimate just over 180 s read 4 min, so both texts are right.
            EXPECT_TRUE(got == want + "3 min" || got == want + "4 min") << got;
        } else {
            EXPECT_EQ(d.error().text(), want);
        }
    }
}

TEST_F(DecodeBudgetFiles, ResampledBehindTheDecoderStopsAtTheSameBudget) {
    // Only the resampled result is held, but the budget still counts the frames a whole decode
    // would hold (mono widened), so exactly the same tracks load.
    struct Case {
        const char *name;
        const char *file;
        uint64_t budget;
        bool loads;
    };
    const Case cases[] = {
        {"declared length, refused before decoding", "declared.flac", 8 * kMiB, false},
        {"no declared length, stopped while decoding", "undeclared.flac", 8 * kMiB, false},
        {"exactly the budget", "declared.flac", kStereoBytes, true},
        {"exactly the budget, no declared length", "undeclared.flac", kStereoBytes, true},
        {"one byte short, no declared length", "undeclared.flac", kStereoBytes - 1, false},
        {"mono widened counts both sides", "mono.flac", kStereoBytes / 2, false},
        {"mono widened within it", "mono.flac", kStereoBytes, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.file).string();
        auto got = decode_track_at_rate(file, 44100, c.budget);
        if (c.loads) {
            ASSERT_TRUE(got.has_value()) << got.error().text();
            // Two channels of 180 * 44100 frames make 15,876,000 floats, for the mono file too,
            // because this path returns stereo whatever the source.
            EXPECT_EQ(got->size(), 2u * 180 * 44100);
            continue;
        }
        // The whole decode with the same budget supplies the expected text. For the file without a
        // length the minutes are an estimate, so equal texts also show that both paths arrive at
        // the same one.
        auto decoded = decode_track_file(file, {.widen_mono = true, .budget_bytes = c.budget});
        ASSERT_FALSE(decoded.has_value());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().text(), decoded.error().text());
    }
}

TEST_F(DecodeBudgetFiles, PeaksStopAtTheBudget) {
    for (const char *file : {"declared.flac", "undeclared.flac"}) {
        SCOPED_TRACE(file);
        auto refused = compute_waveform_peaks(path(file).string(), 200, 8 * kMiB);
        ASSERT_FALSE(refused.has_value());
        EXPECT_TRUE(refused.error().text().starts_with("Track too long to load: "))
            << refused.error().text();
        // The budget applies to the decoded audio and not to the 200 values returned, so the peaks
        // need as much as a full stereo decode.
        auto peaks = compute_waveform_peaks(path(file).string(), 200, kStereoBytes);
        ASSERT_TRUE(peaks.has_value()) << peaks.error().text();
        // Silence peaks at zero, and the comparison also fixes the number of values at 200.
        EXPECT_EQ(*peaks, std::vector<float>(200, 0.0f));
    }
}

TEST_F(DecodeBudgetFiles, TheVariableSetsTheBudget) {
    ::setenv(kMaxDecodeEnv, "8", 1);
    // Neither call passes a budget, so both take it from the variable. The results are checked
    // only after it is removed, because a failed ASSERT returns at once and would leave it set for
    // later tests in this process.
    auto d = decode_track_file(path("declared.flac").string());
    auto peaks = compute_waveform_peaks(path("declared.flac").string(), 10);
    ::unsetenv(kMaxDecodeEnv);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().text(), "Track too long to load: 3 min");
    ASSERT_FALSE(peaks.has_value());
    EXPECT_EQ(peaks.error().text(), "Track too long to load: 3 min");
}

} // namespace
} // namespace zorvi::audio
