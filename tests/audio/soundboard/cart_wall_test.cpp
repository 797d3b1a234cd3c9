// Pads in memory: the load limits, replacing a pad, the controls and the lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "audio/soundboard/soundboard.hpp"
#include "pad_files.hpp"
#include "support/temp_home.hpp"

namespace zorvi::test {
namespace {

using audio::Soundboard;
using records::DbCartPad;

// Files shared by the suite; the long ones take a moment to write.
class CartWallTest : public ::testing::Test {
protected:
    // One directory serves the whole suite, so a large file written for one test is reused by
    // later ones. It is deleted only after the last test, which also removes the files.
    static void SetUpTestSuite() { dir_ = new TempDir("zorvi-cart"); }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Written when first named; "none.wav" never is.
    static std::string file(const std::string &name) {
        // Lengths in frames at 48000 Hz. Decoded audio takes 8 bytes a frame (two floats), so
        // 7864320 frames are 60 MiB, 524288 are 4 MiB and 537396 are just over 4.1 MiB. 8640000 /
        // 48000 gives 180 s and 9600000 / 48000 gives 200 s.
        static const std::map<std::string, uint64_t> frames = {
            {"short.wav", 1000},    {"mib60.wav", 7864320}, {"mib4.wav", 524288},
            {"mib4_1.wav", 537396}, {"s180.wav", 8640000},  {"s200.wav", 9600000}};
        const auto path = dir_->path() / name;
        // A name outside the table still gets its path back but nothing is written. That makes
        // "none.wav" a missing file, and lets a test name a file it has written itself, such as
        // "not_numbers.wav".
        if (auto it = frames.find(name); it != frames.end() && !std::filesystem::exists(path))
            write_pad_wav(path, it->second);
        return path.string();
    }
    // Calling this may write the named file as a side effect. The title starts equal to the id, so
    // a test that changes it can tell a replaced pad from the old one.
    static DbCartPad pad(const std::string &id, const std::string &name,
                         const std::string &bank = "b") {
        DbCartPad p;
        p.id = id;
        p.bank_id = bank;
        p.title = id;
        p.file_path = file(name);
        // Does not match the files' lengths. The length limit is judged on the audio itself:
        // "s200.wav" is refused as 200.0 s although its pad says 1.5.
        p.duration_secs = 1.5;
        p.gain = 1.0;
        return p;
    }
    static TempDir *dir_;
};
TempDir *CartWallTest::dir_ = nullptr;

// Frames in the slot's published buffer. A slot that holds no pad reads as 0, so the snapshot is
// dereferenced without a null check.
uint64_t slot_frames(Soundboard &wall, size_t i) {
    return wall.slot(i).buffer.snapshot()->frames;
}

// The order of the cases matters: each refusal must leave the wall at 60 MiB for the next one, and
// the only case that loads comes last because it uses up the budget.
TEST_F(CartWallTest, LoadLimitsChangeNothingWhenTheyRefuse) {
    struct Case {
        const char *name;
        const char *adding;
        std::string error; // empty: loads
    };
    // In this order on one wall that holds 60 MiB.
    const Case cases[] = {
        {"60 MiB plus 4.1 MiB is over", "mib4_1.wav",
         "Soundboard memory limit exceeded: adding this pad requires 4.1 MB (current: 60.0 MB / "
         "max: 64.0 MB)"},
        {"200 s is over the length limit", "s200.wav",
         "Cart audio duration (200.0s) exceeds maximum allowed (180s). Carts are for short "
         "jingles and effects."},
        {"180 s passes the length limit and fails on memory", "s180.wav",
         "Soundboard memory limit exceeded: adding this pad requires 65.9 MB (current: 60.0 MB / "
         "max: 64.0 MB)"},
        {"a missing file", "none.wav", "Failed to load audio '" + file("none.wav") + "': "},
        {"60 MiB plus 4 MiB is exactly the budget", "mib4.wav", ""},
    };
    Soundboard wall;
    // Takes slot 0 and brings the wall to 60 MiB, the "current" figure in the memory errors below.
    ASSERT_TRUE(wall.load_pad_audio(pad("old", "mib60.wav")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto added = wall.load_pad_audio(pad("new", c.adding));
        if (c.error.empty()) {
            ASSERT_TRUE(added) << added.error().text();
            EXPECT_EQ(wall.find_pad_index("new"), 1u);
            continue;
        }
        ASSERT_FALSE(added);
        // Only the beginning is compared, because the missing file's message goes on after the
        // colon with a reason that is not fixed here.
        EXPECT_EQ(added.error().text().substr(0, c.error.size()), c.error);
        EXPECT_FALSE(wall.find_pad_index("new"));
        EXPECT_EQ(wall.pad_list().size(), 1u);
        // Slot 1 is where "new" would have gone; it must not keep audio from a refused load.
        EXPECT_EQ(slot_frames(wall, 1), 0u);
    }
    // At exactly 64 MiB, a pad's replacement of its own size still fits: its old audio is not
    // counted, and it goes away.
    DbCartPad again = pad("old", "mib60.wav");
    again.title = "Old 2";
    // Counting the old audio would ask for 64 + 60 = 124 MiB and refuse. Without it the sum is 4 +
    // 60 = 64 MiB, exactly the limit.
    auto replaced = wall.load_pad_audio(again);
    ASSERT_TRUE(replaced) << replaced.error().text();
    EXPECT_EQ(wall.pad_list()[0].title, "Old 2");
    // All slots are searched, so this holds whichever slot the replacement lands in. Two matches
    // would mean that the old 60 MiB were never released.
    size_t holding = 0;
    for (size_t i = 0; i < audio::MAX_PADS; ++i)
        holding += slot_frames(wall, i) == 7864320 ? 1 : 0;
    EXPECT_EQ(holding, 1u);
    EXPECT_EQ(wall.pad_list().size(), 2u);
}

TEST_F(CartWallTest, AFullWallRefusesBeforeDecodingAndAFreedSlotIsTakenNext) {
    Soundboard wall;
    for (int i = 0; i < 32; ++i)
        ASSERT_TRUE(wall.load_pad_audio(pad("p" + std::to_string(i), "short.wav")));
    // A missing file would fail on decoding; the full wall answers first.
    auto more = wall.load_pad_audio(pad("more", "none.wav"));
    ASSERT_FALSE(more);
    EXPECT_EQ(more.error().text(), "Soundboard is full (32 pads)");
    // "p5" sits in slot 5, since the pads filled the empty wall in order.
    wall.unload_pad("p5");
    EXPECT_EQ(slot_frames(wall, 5), 0u);
    ASSERT_TRUE(wall.load_pad_audio(pad("more", "short.wav")));
    EXPECT_EQ(wall.find_pad_index("more"), 5u);
    // The list keeps the order in which pads were added, not slot order: "more" is in slot 5 yet
    // comes last.
    EXPECT_EQ(wall.pad_list().back().id, "more");
}

TEST_F(CartWallTest, GainsAreClampedToZeroToTwo) {
    struct Case {
        double given;
        float stored;
    };
    // NaN needs its own case because it compares false with both bounds, so an ordinary clamp
    // would let it through. The stored values are exact in float, which allows plain equality
    // below.
    const Case cases[] = {{3.5, 2.0f},
                          {-1.0, 0.0f},
                          {2.0, 2.0f},
                          {0.25, 0.25f},
                          {std::numeric_limits<double>::quiet_NaN(), 0.0f}};
    Soundboard wall;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.given);
        DbCartPad p = pad("g", "short.wav");
        p.gain = c.given;
        ASSERT_TRUE(wall.load_pad_audio(p));
        const size_t slot = *wall.find_pad_index("g");
        EXPECT_EQ(wall.slot(slot).gain.load(), c.stored);
        // Moves the gain away from what the load stored, so the next check can only pass if
        // set_pad_volume clamps by itself.
        wall.set_pad_volume("g", 1.0f);
        wall.set_pad_volume("g", float(c.given));
        EXPECT_EQ(wall.slot(slot).gain.load(), c.stored);
        wall.set_volume(float(c.given));
        EXPECT_EQ(wall.volume.load(), c.stored);
        // Without this the next round would replace "g" instead of loading it into an empty wall.
        wall.unload_pad("g");
    }
}

TEST_F(CartWallTest, DecodedSamplesThatAreNotNumbersPlayAsSilenceAndAreCounted) {
    // A float file can hold them; they are silenced where the pad is decoded, before the slot
    // publishes it, and the count travels with the published buffer.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Three stereo frames, (0.25, nan), (inf, -0.5) and (-inf, 0.125): each has one bad sample,
    // and the good one beside it must survive.
    write_float_wav(dir_->path() / "not_numbers.wav", {0.25f, nan, inf, -0.5f, -inf, 0.125f});
    write_float_wav(dir_->path() / "numbers.wav", {0.25f, -0.5f});
    struct Case {
        const char *file;
        std::vector<float> played;
        uint64_t non_finite;
    };
    const Case cases[] = {
        {"not_numbers.wav", {0.25f, 0.0f, 0.0f, -0.5f, 0.0f, 0.125f}, 3},
        {"numbers.wav", {0.25f, -0.5f}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Soundboard wall;
        auto loaded = wall.load_pad_audio(pad("f", c.file));
        ASSERT_TRUE(loaded) << loaded.error().text();
        const auto published = wall.slot(0).buffer.snapshot();
        ASSERT_TRUE(published->samples);
        EXPECT_EQ(*published->samples, c.played);
        EXPECT_EQ(published->non_finite, c.non_finite);
        // With the pad's gain of 1.0 this makes the mix equal to the stored samples, so both can
        // be compared with the same list.
        wall.volume = 1.0f;
        wall.trigger_pad("f");
        audio::PadMixReport report;
        std::vector<float> cart;
        // The vector is interleaved stereo, so 6 samples are 3 frames and the pad is mixed exactly
        // once through.
        wall.mix_period(cart, c.played.size() / 2, &report);
        EXPECT_EQ(cart, c.played);
        EXPECT_EQ(report.non_finite[0], c.non_finite);
    }
}

TEST_F(CartWallTest, AReplacedPadKeepsPlayingUntilTheNewAudioPassesAndKeepsItsPlace) {
    Soundboard wall;
    wall.volume = 1.0f;
    ASSERT_TRUE(wall.load_pad_audio(pad("a", "short.wav")));
    // 524288 frames long, so "b" cannot reach its end during the 10-frame periods below; silence
    // would have to come from the replacement.
    ASSERT_TRUE(wall.load_pad_audio(pad("b", "mib4.wav")));
    ASSERT_TRUE(wall.load_pad_audio(pad("c", "short.wav")));
    wall.trigger_pad("b");
    std::vector<float> cart;
    wall.mix_period(cart, 10);
    EXPECT_EQ(cart[0], pad_sample(0, 0));

    // Every refused replacement leaves the pad as it was, sounding on.
    for (const char *bad : {"s200.wav", "none.wav"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(wall.load_pad_audio(pad("b", bad)));
        EXPECT_EQ(wall.find_pad_index("b"), 1u);
        EXPECT_EQ(wall.pad_list()[1].title, "b");
        wall.mix_period(cart, 10);
        // pad_sample is never zero, so a zero here would mean that the pad had stopped.
        EXPECT_NE(cart[0], 0.0f);
    }
    DbCartPad again = pad("b", "short.wav", "other");
    again.title = "B 2";
    auto replaced = wall.load_pad_audio(again);
    ASSERT_TRUE(replaced) << replaced.error().text();
    const auto list = wall.pad_list();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].id, "b");
    EXPECT_EQ(list[1].title, "B 2");
    EXPECT_EQ(list[1].bank_id, "other");
    // "a" and "c" remain; "b" has left the bank because its replacement names another one.
    EXPECT_EQ(wall.bank_pads("b").size(), 2u);
    EXPECT_EQ(slot_frames(wall, 1), 1000u);
    // The new audio is loaded idle: it plays again when triggered.
    wall.mix_period(cart, 10);
    EXPECT_EQ(cart[0], 0.0f);
}

TEST_F(CartWallTest, ControlsPlayTheDecodedSamplesAndTheListFollowsLoopAndFades) {
    Soundboard wall; // volume 0.9
    DbCartPad p = pad("a", "short.wav");
    p.gain = 0.5;
    ASSERT_TRUE(wall.load_pad_audio(p));
    std::vector<float> cart;
    wall.trigger_pad("a");
    wall.mix_period(cart, 480);
    for (size_t f = 0; f < 480; ++f) {
        // Exact equality works because halving a float only lowers its exponent, so the 0.5 gain
        // adds no rounding of its own.
        ASSERT_EQ(cart[2 * f], pad_sample(f, 0) * (0.5f * 0.9f)) << f;
        ASSERT_EQ(cart[2 * f + 1], pad_sample(f, 1) * (0.5f * 0.9f)) << f;
    }
    // A retrigger restarts, never layers.
    wall.trigger_pad("a");
    // A pad that played on would give frame 480, 225/32768 before gain, and a layered one the sum
    // 226/32768. A restart gives 1/32768.
    wall.mix_period(cart, 480);
    EXPECT_EQ(cart[0], pad_sample(0, 0) * (0.5f * 0.9f));
    wall.mix_period(cart, 480);
    wall.mix_period(cart, 480); // frames 960..999, then silence
    EXPECT_EQ(cart[2 * 39], pad_sample(999, 0) * (0.5f * 0.9f));
    EXPECT_EQ(cart[2 * 40], 0.0f);
    EXPECT_FALSE(wall.slot(0).playing.load());

    wall.set_pad_loop("a", true);
    wall.set_pad_fade_in("a", 250);
    // Above the largest signed 32-bit value, so storing it as a signed int would show up in the
    // list.
    wall.set_pad_fade_out("a", 4000000000u);
    auto listed = wall.bank_pads("b");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].is_looping);
    EXPECT_EQ(listed[0].fade_in_ms, 250u);
    EXPECT_EQ(listed[0].fade_out_ms, 4000000000u);
    wall.trigger_pad("a");
    // The third period starts at frame 960, so the 1000-frame pad wraps at its index 40.
    for (int i = 0; i < 3; ++i)
        wall.mix_period(cart, 480);
    // Full level, although a 250 ms fade-in would last 12000 frames: the fade times appear in the
    // list but do not shape this mix.
    EXPECT_EQ(cart[0], pad_sample(960 % 1000, 0) * 0.45f); // frame 960
    EXPECT_EQ(cart[2 * 40], pad_sample(0, 0) * 0.45f);     // wrapped, no gap
    wall.stop_pad("a");
    wall.mix_period(cart, 480);
    // Silent from the first sample of the next period, despite the long fade-out set above.
    EXPECT_EQ(cart, std::vector<float>(960, 0.0f));

    // Unknown ids change nothing.
    for (const char *id : {"A", "", "zz"}) {
        wall.trigger_pad(id);
        wall.set_pad_loop(id, false);
        wall.set_pad_volume(id, 0.0f);
        wall.set_pad_fade_in(id, 1);
    }
    EXPECT_TRUE(wall.bank_pads("b")[0].is_looping);
    EXPECT_EQ(wall.bank_pads("b")[0].fade_in_ms, 250u);
    EXPECT_FALSE(wall.has_bank("b")); // no bank list without a database or manifest
    EXPECT_TRUE(wall.bank_pads("B").empty());
}

} // namespace
} // namespace zorvi::test
