// The engine on the virtual host, clock stopped: defaults, the crossfade law, clipping and
// clamps, deck transport, muting, the taps, self-timing and the stereo bus mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <thread>

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/dsp/chain/dsp_registry.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "audio/engine/mixer_state.hpp"
#include "audio/input_slots/mic_channel.hpp"
#include "audio/pfl/pfl_state.hpp"
#include "audio/recorder/master_recorder.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "platform/log.hpp"
#include "studio/engine_rig.hpp"

namespace zorvi::test {
namespace {

using studio::AudioEngine;

constexpr double kPi = 3.14159265358979323846;

// Both channels carry the same value, and the phase comes from the frame index at 48 kHz. At 1000
// Hz a cycle is 48 frames, so 96000 frames hold 2000 whole cycles and the RMS has no partial cycle
// in it.
std::shared_ptr<const std::vector<float>> sine_track(size_t frames, double hz, float amp) {
    return make_track(frames, [&](size_t f, float &l, float &r) {
        l = r = amp * float(std::sin(2.0 * kPi * hz * double(f) / 48000.0));
    });
}

std::shared_ptr<const std::vector<float>> constant_track(size_t frames, float l, float r) {
    return make_track(frames, [&](size_t, float &a, float &b) {
        a = l;
        b = r;
    });
}

TEST(AudioEngineTest, StartsWithDefaultsAndRendersSilence) {
    // The sink must exist before the rig, since the start message is logged while the engine is
    // being built.
    log::CaptureSink logs;
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "[audio] Output stream started — 48000 Hz, 2 ch (zorvi-virtual-out)",
                              "app_lib::audio::engine"));
    EXPECT_EQ(e.sample_rate->load(), 48000u);
    EXPECT_EQ(e.current_output_config(), (studio::OutputConfig{0, 48000, 2}));
    EXPECT_TRUE(e.mixer->monitor_muted());
    EXPECT_EQ(e.decks->a()->length.load(), 0u);
    EXPECT_EQ(e.decks->b()->length.load(), 0u);
    for (float level : e.mixer->meter_levels())
        EXPECT_EQ(level, 0.0f);
    // The meter names are addressed by position, so inserting one shifts all that follow. Indices
    // 18 to 65 are 48 names, which fits six for each of eight microphones.
    EXPECT_EQ(audio::meter_level_names()[17], "rms_master_r");
    EXPECT_EQ(audio::meter_level_names()[18], "mic1_l");
    EXPECT_EQ(audio::meter_level_names()[65], "rms_mic8_r");
    {
        std::lock_guard lock(e.master_chain->mutex);
        EXPECT_EQ(e.master_chain->chain.sample_rate(), 48000u);
        EXPECT_EQ(e.master_chain->chain.channels(), 2);
        EXPECT_TRUE(e.master_chain->chain.enabled());
    }
    EXPECT_EQ(e.soundboard->volume.load(), 0.9f);
    EXPECT_EQ(e.inputs[7]->gain->load(), 0.8f);
    EXPECT_EQ(e.pfl->pfl_volume.load(), 0.8f);
    const auto &kinds = e.dsp_registry->factories();
    ASSERT_EQ(kinds.size(), 8u);
    EXPECT_EQ(kinds[0].id, "highpass");
    EXPECT_EQ(kinds[2].display_name, "5-Band Parametric EQ");
    EXPECT_EQ(kinds[7].id, "stereo_enhancer");
    EXPECT_TRUE(e.recorder->thread_running());

    // One period is 480 frames, so 100 periods make 48000. A peak of -inf dB means that every
    // captured sample is exactly zero.
    rig.advance(100);
    EXPECT_EQ(rig.read_capture("zorvi-virtual-out").frames(), 48000u);
    EXPECT_EQ(sox_stat(rig.capture("zorvi-virtual-out"), "Pk lev dB"), "-inf");
}

// Both decks play the same sine of amplitude 0.5, so their gains add. At the centre, equal power
// gives each deck cos(pi/4) = 0.7071: the sum has amplitude 0.7071 and RMS 0.5, or -6.02 dB.
// Linear gives 0.5 each: amplitude 0.5, RMS 0.3536, or -9.03 dB.
struct LawCase {
    const char *name;
    float crossfader;
    uint8_t curve;
    const char *rms_db;
};

class CrossfadeLawTest : public ::testing::TestWithParam<LawCase> {};

TEST_P(CrossfadeLawTest, BothDecksThroughTheLaw) {
    const LawCase &c = GetParam();
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    set_gains(e, 1.0f, 1.0f, 1.0f, c.crossfader, c.curve);
    install_track(*e.decks->a(), sine_track(96000, 1000.0, 0.5f));
    install_track(*e.decks->b(), sine_track(96000, 1000.0, 0.5f));
    // 210 periods are 100800 frames, more than the 96000 of the tracks. The trim below cuts the
    // silent tail, which would otherwise pull the RMS down.
    rig.advance(210);
    EXPECT_EQ(sox_stat(rig.capture("zorvi-virtual-out"), "RMS lev dB", {"trim", "0", "96000s"}),
              c.rms_db);
}

INSTANTIATE_TEST_SUITE_P(Laws, CrossfadeLawTest,
                         ::testing::Values(LawCase{"equal_power", 0.5f, 1, "-6.02"},
                                           LawCase{"linear", 0.5f, 0, "-9.03"},
                                           LawCase{"curve_2_is_equal_power", 0.5f, 2, "-6.02"}),
                         [](const auto &info) { return std::string(info.param.name); });

// At crossfader 0 the equal-power gains are cos(0) = 1 and sin(0) = 0, so deck A must come through
// unchanged. Deck B plays another pitch, so that any leak alters the samples. Equality from the
// very first sample also means that no gain may still be ramping when playback starts.
TEST(AudioEngineTest, CrossfaderAtZeroPassesDeckABitForBit) {
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    set_gains(e, 1.0f, 1.0f, 1.0f, 0.0f, 1);
    auto a = sine_track(96000, 1000.0, 0.5f);
    install_track(*e.decks->a(), a);
    install_track(*e.decks->b(), sine_track(96000, 440.0, 0.5f));
    // 200 periods of 480 frames equal the track's 96000 frames, which lets the whole capture be
    // compared with the whole track.
    rig.advance(200);
    auto wav = rig.read_capture("zorvi-virtual-out");
    ASSERT_EQ(wav.samples.size(), a->size());
    EXPECT_TRUE(wav.samples == *a);
}

// Deck A holds a constant 1.0, so the settled output shows the effective gain directly. A master
// of 2.0 ends at the 1.4 ceiling, and a negative one gives 0 instead of inverting the signal. A
// crossfader of 1.2 must give cos(pi/2); unclamped it would give cos(1.885), about -0.31. The
// expected value is computed as a float cosine because that is a tiny non-zero number, not 0.
struct ClampCase {
    const char *name;
    float master;
    float crossfader;
    float expected; // every sample after the ramp
};

class ClipAndClampTest : public ::testing::TestWithParam<ClampCase> {};

TEST_P(ClipAndClampTest, SettledOutput) {
    const ClampCase &c = GetParam();
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    set_gains(e, c.master, 1.0f, 1.0f, c.crossfader, 1);
    install_track(*e.decks->a(), constant_track(48000, 1.0f, 1.0f));
    rig.advance(10);
    auto wav = rig.read_capture("zorvi-virtual-out");
    ASSERT_EQ(wav.frames(), 4800u);
    // Samples are interleaved stereo, so 2 * 480 skips the first period, in which the master is
    // still ramping to its new value.
    for (size_t i = 2 * 480; i < wav.samples.size(); ++i)
        ASSERT_EQ(wav.samples[i], c.expected) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Clamps, ClipAndClampTest,
    ::testing::Values(ClampCase{"master_2_used_as_1_5_then_clipped", 2.0f, 0.0f, 1.4f},
                      ClampCase{"negative_master_is_zero", -0.5f, 0.0f, 0.0f},
                      ClampCase{"crossfader_above_1_acts_as_1", 1.0f, 1.2f, std::cos(1.5707964f)}),
    [](const auto &info) { return std::string(info.param.name); });

// 1000 frames are two full periods and 40 frames of a third. The deck must play those 40, fill the
// remaining 440 with silence, stop, set its ended flag and return to position 0.
TEST(AudioEngineTest, TrackEndsInsideThePeriod) {
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    set_gains(e, 1.0f, 1.0f, 1.0f, 0.0f, 1);
    // No two frames are alike, and the first is not zero, so a lost, repeated or shifted frame
    // shows up. The right channel is the negated left, which exposes a channel swap.
    auto track = make_track(1000, [](size_t f, float &l, float &r) {
        l = float(f + 1) / 2000.0f;
        r = -l;
    });
    install_track(*e.decks->a(), track);
    rig.advance(1);
    EXPECT_EQ(e.decks->a()->position.load(), 480u);
    rig.advance(1);
    EXPECT_EQ(e.decks->a()->position.load(), 960u);
    EXPECT_TRUE(e.decks->a()->playing.load());
    rig.advance(1);
    EXPECT_FALSE(e.decks->a()->playing.load());
    EXPECT_TRUE(e.decks->a()->ended.load());
    EXPECT_EQ(e.decks->a()->position.load(), 0u);
    // The extra period proves that a deck back at position 0 stays silent and does not start
    // again.
    rig.advance(1);
    auto wav = rig.read_capture("zorvi-virtual-out");
    ASSERT_EQ(wav.frames(), 4u * 480u);
    for (size_t i = 0; i < 2000; ++i)
        ASSERT_EQ(wav.samples[i], (*track)[i]) << i;
    for (size_t i = 2000; i < wav.samples.size(); ++i)
        ASSERT_EQ(wav.samples[i], 0.0f) << i;
}

// When the render can't get at the deck's samples it does not wait: it outputs silence for that
// period and leaves the position at 480. The next period then resumes at frame 480, so the track
// is delayed by one period and none of it is skipped.
TEST(AudioEngineTest, BusyDeckIsSilentForThatPeriodOnly) {
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    set_gains(e, 1.0f, 1.0f, 1.0f, 0.0f, 1);
    install_track(*e.decks->a(), constant_track(48000, 0.25f, 0.25f));
    rig.advance(1);
    // The samples are held while this runs, as an install holds them.
    e.decks->a()->try_with_samples([&](const std::vector<float> &) {
        rig.advance(1);
        EXPECT_EQ(e.decks->a()->position.load(), 480u);
    });
    rig.advance(1);
    EXPECT_EQ(e.decks->a()->position.load(), 960u);
    auto wav = rig.read_capture("zorvi-virtual-out");
    ASSERT_EQ(wav.frames(), 1440u);
    // Each period is 960 interleaved samples, so the three loops cover the period before, during
    // and after the hold.
    for (size_t i = 0; i < 960; ++i)
        ASSERT_EQ(wav.samples[i], 0.25f) << i;
    for (size_t i = 960; i < 1920; ++i)
        ASSERT_EQ(wav.samples[i], 0.0f) << i;
    for (size_t i = 1920; i < 2880; ++i)
        ASSERT_EQ(wav.samples[i], 0.25f) << i;
}

// A period rendered while an edit is in progress must see neither the new master nor the new
// crossfader, not even one of them. It repeats the gains of the period before, so the sound goes
// on at 0.5.
TEST(AudioEngineTest, BusyGainsKeepLastPeriodsValues) {
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    set_gains(e, 1.0f, 1.0f, 1.0f, 0.0f, 1);
    install_track(*e.decks->a(), constant_track(48000, 0.5f, 0.5f));
    rig.advance(1);
    // The period is rendered inside the callback, after both fields were changed but before the
    // edit ends; moving it outside would no longer test the held state.
    e.mixer->edit([&](audio::GainSettings &g) {
        g.master_gain = 0.0f;
        g.crossfader = 1.0f;
        rig.advance(1);
    });
    rig.advance(2);
    auto wav = rig.read_capture("zorvi-virtual-out");
    // Four periods were rendered: one before the edit, one during it and two after it, 1920 frames
    // in all.
    ASSERT_EQ(wav.frames(), 1920u);
    for (size_t i = 960; i < 1920; ++i)
        ASSERT_EQ(wav.samples[i], 0.5f) << i;
    // Released: deck B only (empty) and the master ramping to 0.
    for (size_t i = 1920; i < wav.samples.size(); ++i)
        ASSERT_NEAR(wav.samples[i], 0.0f, 1e-7) << i;
}

// The monitor starts muted and this test leaves it so. Muting must act only on the device output:
// the broadcast tap and the meters still get the full mix.
TEST(AudioEngineTest, MutedMonitorStillFeedsTapAndMeters) {
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    set_gains(e, 1.0f, 1.0f, 1.0f, 0.0f, 1);
    auto track = sine_track(48000, 1000.0, 0.5f);
    install_track(*e.decks->a(), track);
    auto [tx, rx] = audio::tap_channel(16);
    e.broadcast->tap()->attach(std::move(tx));
    rig.advance(3);
    auto wav = rig.read_capture("zorvi-virtual-out");
    ASSERT_EQ(wav.frames(), 1440u);
    for (float s : wav.samples)
        ASSERT_EQ(s, 0.0f);
    // The channel is emptied until nothing is left. Three periods of 480 stereo frames must give
    // 2880 samples, equal to the start of the track.
    std::vector<float> tapped;
    while (auto block = rx.try_recv()) {
        EXPECT_EQ((*block)->sample_rate, 48000u);
        EXPECT_EQ((*block)->channels, 2);
        tapped.insert(tapped.end(), (*block)->samples.begin(), (*block)->samples.end());
    }
    ASSERT_EQ(tapped.size(), 2880u);
    EXPECT_TRUE(std::equal(tapped.begin(), tapped.end(), track->begin()));
    // A 1000 Hz sine reaches its peak of 0.5 at frame 12 of each 48-frame cycle, so the first
    // period already contains the peak.
    EXPECT_GT(e.mixer->meter_levels()[6], 0.49f); // peak_a_l
}

// A full channel and a receiver that is gone (an encoder thread that ended) both drop blocks:
// counted in one counter, each warned at its first and every 500th drop.
TEST(AudioEngineTest, DroppedTapBlocksAreCountedAndWarnedAtFirstAndEvery500th) {
    // Both cases expect the same count and the same warning rhythm; only the reason in the text
    // differs.
    struct Case {
        const char *name;
        bool receiver_gone;
        const char *text;
    };
    const Case cases[] = {
        {"channel full", false, "[broadcast] tap queue full; dropped {} frame(s)"},
        {"receiver gone", true, "[broadcast] tap receiver gone; dropped {} frame(s)"},
    };
    for (const auto &c : cases) {
        log::CaptureSink logs;
        EngineRig rig;
        ASSERT_TRUE(rig.engine) << rig.error;
        AudioEngine &e = *rig.engine;
        auto [tx, rx] = audio::tap_channel(16);
        auto pool = audio::TapPool::create(16, 480);
        // All 16 places are taken before the tap is attached, so even the first rendered block
        // finds no room and the drop count equals the period count.
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(tx.send(pool->acquire(480)), audio::TapSendStatus::Sent);
        // Assigning an empty receiver destroys the real one, which leaves the sender without a
        // partner.
        if (c.receiver_gone)
            rx = audio::TapReceiver();
        e.broadcast->tap()->attach(std::move(tx));
        rig.advance(1200);
        // Warnings raised during rendering are passed on by this call; the records must not be
        // read before it.
        e.drain_audio_log();
        // The counter goes up by one for each block, not for each audio frame: 1200 periods of 480
        // frames give 1200.
        EXPECT_EQ(e.performance().dropped_broadcast_frames, 1200u) << c.name;
        std::vector<std::string> warnings;
        for (const auto &r : logs.records())
            if (r.message.starts_with("[broadcast] tap ")) {
                EXPECT_EQ(r.level, log::Level::Warn) << c.name;
                warnings.push_back(r.message);
            }
        std::vector<std::string> want;
        // 1200 drops pass the first, the 500th and the 1000th; the next warning would come at
        // 1500.
        for (int n : {1, 500, 1000})
            want.push_back(fmt::format(fmt::runtime(c.text), n));
        EXPECT_EQ(warnings, want) << c.name;
        // A full channel drops the new block and keeps those already queued, so all 16 are still
        // there.
        if (!c.receiver_gone) {
            EXPECT_EQ(rx.size(), 16u);
        }
    }
}

// Nobody receives, so the first 16 of 100 blocks fill the channel and the other 84 are dropped.
TEST(AudioEngineTest, NeverReadTapEmptiesThePoolThenDrops) {
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    auto [tx, rx] = audio::tap_channel(16);
    e.broadcast->tap()->attach(std::move(tx));
    rig.advance(100);
    EXPECT_EQ(rx.size(), 16u);
    EXPECT_EQ(e.performance().dropped_broadcast_frames, 84u);
}

// The render clock of the overrun test: it moves only when a processor says so.
std::atomic<int64_t> g_test_clock_us{0};
// The engine is given this as a plain function, which can't carry state, so the time lives in a
// global. It is atomic, so the clock can be read and moved from different threads. Only
// differences matter, so its starting value is of no importance.
std::chrono::steady_clock::time_point test_render_clock() noexcept {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(g_test_clock_us.load()));
}

// Takes 15 ms of the test clock on its first block only.
class SlowOnce : public audio::DspProcessor {
public:
    std::string name() const override { return "slow_once"; }
    void prepare(uint32_t, uint8_t) override {}
    void process(std::span<float>) noexcept override {
        if (done_)
            return;
        done_ = true;
        g_test_clock_us.fetch_add(15000);
    }
    void reset() override {}
    Result<void> set_param(const std::string &, float) override { return {}; }
    std::optional<float> get_param(const std::string &) const override { return std::nullopt; }
    std::vector<std::pair<std::string, float>> params() const override { return {}; }
    // The copy takes over the done_ flag, so a clone made after the first block doesn't add a
    // second delay.
    std::unique_ptr<audio::DspProcessor> clone() const override {
        return std::make_unique<SlowOnce>(*this);
    }

private:
    bool done_ = false;
};

TEST(AudioEngineTest, SlowPeriodCountsOneOverrun) {
    EngineRig rig("", true, &test_render_clock);
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    // The periods before the slow processor is added set the baseline: with a clock that stands
    // still, none may count as an overrun.
    rig.advance(5);
    uint64_t before = e.performance().overrun_count;
    {
        // The chain is changed under its mutex, and the lock must be released before the next
        // advance, because rendering goes through the same chain.
        std::lock_guard lock(e.master_chain->mutex);
        e.master_chain->chain.add_processor(std::make_unique<SlowOnce>());
    }
    rig.advance(5);
    auto perf = e.performance();
    // 15 ms against the 10 ms budget of a 480-frame period at 48 kHz; every other period takes
    // no time on this clock.
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(perf.overrun_count, 1u);
    EXPECT_EQ(perf.max_callback_time_us, 15000u);
    // The last period took no time, so this value falls back to 0 while the maximum keeps 15000.
    EXPECT_EQ(perf.last_callback_time_us, 0u);
}

// The virtual device is told to fail after three periods, so five are enough to reach the error.
// It must raise the underrun count by one, and the device's own text must appear in the log line.
TEST(AudioEngineTest, StreamErrorIsCountedAndLogged) {
    log::CaptureSink logs;
    EngineRig rig(R"([{"name": "out", "default": true, "error_after_periods": 3,
                       "error_text": "injected"}])");
    ASSERT_TRUE(rig.engine) << rig.error;
    rig.advance(5);
    rig.engine->drain_audio_log();
    EXPECT_EQ(rig.engine->performance().underrun_count, 1u);
    EXPECT_TRUE(logs.contains(log::Level::Error, "[audio] Output stream error: injected",
                              "app_lib::audio::engine"));
}

// Samples that are not numbers enter the mix as silence, are counted, and each source buffer
// is logged once: a deck's track with its first such period's count, a pad's sound with its
// whole count.
TEST(AudioEngineTest, NonFiniteSamplesAreSilencedCountedAndLoggedOncePerTrack) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    log::CaptureSink logs;
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    e.mixer->set_monitor_muted(false);
    set_gains(e, 1.0f, 1.0f, 1.0f, 0.0f, 1);
    // Returns every matching line since the sink was created, not just the new ones. The second
    // call therefore lists deck A's first line again, beside the one for its new track.
    auto silenced = [&] {
        e.drain_audio_log();
        std::vector<std::string> lines;
        for (const auto &r : logs.records())
            if (r.message.find("non-finite") != std::string::npos)
                lines.push_back(r.message);
        return lines;
    };

    // The helper returns a read-only track, so it is copied before the bad samples are written in.
    // Indices are interleaved: 1001 is 500 * 2 + 1, the right channel of frame 500.
    auto first = std::make_shared<std::vector<float>>(*constant_track(1440, 0.25f, 0.25f));
    (*first)[20] = nan;                    // period 1, frame 10 left
    (*first)[1001] = -inf;                 // period 2, frame 500 right
    (*first)[2000] = (*first)[2001] = nan; // period 3, frame 1000
    install_track(*e.decks->a(), first);
    rig.advance(3);
    auto wav = rig.read_capture("zorvi-virtual-out");
    ASSERT_EQ(wav.frames(), 1440u);
    for (size_t i : {20, 1001, 2000, 2001})
        EXPECT_EQ(wav.samples[i], 0.0f) << i;
    // Only the bad sample is silenced: index 20 was NaN, and its right-hand neighbour in the same
    // frame keeps 0.25.
    EXPECT_EQ(wav.samples[21], 0.25f);
    // The counter adds up all periods, 1 + 1 + 2 = 4, while the log line reports just the first
    // period's 1.
    EXPECT_EQ(e.counters->non_finite_samples.load(), 4u);
    EXPECT_EQ(silenced(),
              (std::vector<std::string>{"[audio] Silenced 1 non-finite sample(s) from deck A"}));

    // Both bad samples are in frame 0, so they fall into one period and the line for deck B says
    // 2. They are counted although the crossfader at 0 keeps deck B out of the mix.
    auto second = std::make_shared<std::vector<float>>(*constant_track(960, 0.1f, 0.1f));
    (*second)[0] = (*second)[1] = inf;
    install_track(*e.decks->b(), second);
    auto third = std::make_shared<std::vector<float>>(*constant_track(960, 0.1f, 0.1f));
    (*third)[4] = nan;
    install_track(*e.decks->a(), third);
    // The slot index starts at 0 and the log's pad number at 1, so slot 2 is reported as pad 3.
    audio::PadSlot &pad = e.soundboard->slot(2);
    pad.set_samples(std::make_shared<const std::vector<float>>(
                        std::vector<float>{inf, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}),
                    4);
    // The sound is 4 frames long and loops 240 times within the two periods, yet its bad sample
    // adds just 1 to the count.
    pad.looping = true;
    pad.playing = true;
    rig.advance(2);
    EXPECT_EQ(e.counters->non_finite_samples.load(), 4u + 2u + 1u + 1u);
    auto lines = silenced();
    // Sorting makes the check independent of the order in which the decks and the pad report.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[audio] Silenced 1 non-finite sample(s) from deck A",
                                        "[audio] Silenced 1 non-finite sample(s) from deck A",
                                        "[audio] Silenced 1 non-finite sample(s) from pad 3",
                                        "[audio] Silenced 2 non-finite sample(s) from deck B"}));
    // The running sums of the meters stay numbers.
    for (float level : e.mixer->meter_levels())
        EXPECT_TRUE(std::isfinite(level));
    EXPECT_GT(e.mixer->meter_levels()[16], 0.0f); // rms_master_l
}

// The mix is always made in stereo and then fitted to the device. Mono gets the average, (0.5 +
// 0.25) / 2 = 0.375; stereo gets both values unchanged; with six channels the first two carry the
// mix and the other four stay at 0.
struct MappingCase {
    const char *name;
    int channels;
    std::vector<float> frame; // expected device frame for L = 0.5, R = 0.25
};

class StereoBusMappingTest : public ::testing::TestWithParam<MappingCase> {};

TEST_P(StereoBusMappingTest, DeviceFrame) {
    const MappingCase &c = GetParam();
    log::CaptureSink logs;
    // Doubled braces are how fmt writes a literal brace; the two single pairs take the channel
    // count.
    EngineRig rig(fmt::format(R"([{{"name": "dev", "default": true,
        "ranges": [{{"channels": {}, "min_rate": 8000, "max_rate": 192000}}],
        "default_config": {{"channels": {}, "sample_rate": 48000}}}}])",
                              c.channels, c.channels));
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    EXPECT_TRUE(logs.contains(
        log::Level::Info,
        fmt::format("[audio] Output stream started — 48000 Hz, {} ch (dev)", c.channels)));
    EXPECT_EQ(e.current_output_config()->channels, c.channels);
    // The effects chain works on two channels whatever the device has.
    EXPECT_EQ(e.master_chain->chain.channels(), 2);
    e.mixer->set_monitor_muted(false);
    set_gains(e, 1.0f, 1.0f, 1.0f, 0.0f, 1);
    install_track(*e.decks->a(), constant_track(48000, 0.5f, 0.25f));
    auto [tx, rx] = audio::tap_channel(16);
    e.broadcast->tap()->attach(std::move(tx));
    rig.advance(2);
    auto wav = rig.read_capture("dev");
    ASSERT_EQ(wav.channels, c.channels);
    ASSERT_EQ(wav.frames(), 960u);
    for (size_t f = 0; f < wav.frames(); ++f)
        for (int ch = 0; ch < c.channels; ++ch)
            ASSERT_EQ(wav.samples[f * c.channels + ch], c.frame[ch]) << f << "/" << ch;
    // The tap is taken from the stereo mix, before the fitting: even with a mono or six-channel
    // device a block has 480 * 2 = 960 samples.
    auto block = rx.try_recv();
    ASSERT_TRUE(block);
    ASSERT_EQ((*block)->samples.size(), 960u);
    EXPECT_EQ((*block)->samples[0], 0.5f);
    EXPECT_EQ((*block)->samples[1], 0.25f);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, StereoBusMappingTest,
    ::testing::Values(MappingCase{"mono", 1, {0.375f}}, MappingCase{"stereo", 2, {0.5f, 0.25f}},
                      MappingCase{"six", 6, {0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}}),
    [](const auto &info) { return std::string(info.param.name); });

// Three ways of having no usable output: only an input, an output whose ranges are null, and an
// output with neither ranges nor a default configuration. All must give the same error.
TEST(AudioEngineTest, NoOutputDeviceFailsAndLeavesNoRecorderThread) {
    const char *cases[] = {
        R"([{"name": "mic", "direction": "input", "default": true}])",
        R"([{"name": "out", "default": true, "ranges": null}])",
        R"([{"name": "out", "default": true, "ranges": [], "default_config": null}])",
    };
    for (const char *devices : cases) {
        EngineRig rig(devices);
        EXPECT_FALSE(rig.engine) << devices;
        EXPECT_EQ(rig.error, "No output device available") << devices;
        // A failed start must not leave its recorder thread behind. The name has 15 characters,
        // the most that Linux keeps for a thread.
        EXPECT_FALSE(thread_named("zorvi-master-re")) << devices;
    }
}

// Device names are compared with regard to case, so this one is unknown. The failed selection must
// not stop the current stream: the two periods still reach the capture.
TEST(AudioEngineTest, UnknownDeviceLeavesTheStreamRunning) {
    EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    auto result = rig.engine->select_output_device("zorvi-virtual-OUT");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().fmt(), "Device not found: zorvi-virtual-OUT");
    rig.advance(2);
    EXPECT_EQ(rig.read_capture("zorvi-virtual-out").frames(), 960u);
}

// Creates engines from the environment alone, three times in a row: with a bad device file, with
// the built-in virtual device and with an unknown host name.
TEST(AudioEngineTest, HostFromTheEnvironment) {
    TempDir dir;
    EnvGuard env;
    env.set("ZORVI_AUDIO_HOST", "virtual");
    env.set("ZORVI_VIRTUAL_CAPTURE", dir.path().string());
    auto bad = dir.write_file("devices.json", R"([{"name": "x", "ranges": [{"channels": 2,
        "min_rate": 8000, "max_rate": 48000, "format": "dsd"}]}])");
    env.set("ZORVI_VIRTUAL_DEVICES", bad.string());
    auto failed = AudioEngine::create();
    ASSERT_FALSE(failed);
    // The message must name both the file and the rejected format, so that a user can find the
    // entry at fault.
    EXPECT_NE(failed.error().message.find(bad.string()), std::string::npos)
        << failed.error().message;
    EXPECT_NE(failed.error().message.find("unknown sample format \"dsd\""), std::string::npos);

    // Removing the variable is needed here, or the second engine would read the bad file again.
    env.set("ZORVI_VIRTUAL_DEVICES", std::nullopt);
    auto engine = AudioEngine::create();
    ASSERT_TRUE(engine) << engine.error().message;
    EXPECT_TRUE((*engine)->host->is_virtual());
    // No rig drives this engine, so periods come from the host itself and the test has to wait for
    // the file.
    EXPECT_TRUE(
        wait_until([&] { return std::filesystem::exists(dir.path() / "zorvi-virtual-out-1.wav"); },
                   // hang bound: the virtual device's file appears with its first period.
                   std::chrono::seconds(60)));
    // Destroys the engine before the environment is changed for the next one.
    engine->reset();

    env.set("ZORVI_AUDIO_HOST", "speakers");
    auto unknown = AudioEngine::create();
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().message.find("speakers"), std::string::npos);
}

} // namespace
} // namespace zorvi::test
