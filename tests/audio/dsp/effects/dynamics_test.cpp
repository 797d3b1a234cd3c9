// Static curves of the dynamics kinds on constant-power signals (a square's envelope settles at
// its power, a sine's would ride above it), and the gate's phase steps sample by sample.
#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>

#include "signals.hpp"

namespace zorvi::test {
namespace {

// One second: the envelope settles long before the measured last tenth.
constexpr size_t k_frames = 48000;
constexpr size_t k_settled = 43200;

double settled_peak(audio::DspProcessor &p, std::vector<float> s) {
    dsp::run_periods(p, s);
    return dsp::peak_db(s, k_settled);
}

TEST(DynamicsCurves, CompressorAtDefaultsFollowsItsKneeAndRatio) {
    struct Case {
        double in_db, out_db;
    };
    const Case cases[] = {{-6, -14}, {-12, -16}, {-18, -18.5}, {-21, -21}, {-30, -30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in_db);
        auto plain = dsp::make("compressor");
        EXPECT_NEAR(settled_peak(*plain, dsp::square(c.in_db, k_frames)), c.out_db, 0.02);
        auto raised = dsp::make("compressor");
        ASSERT_TRUE(raised->set_param("makeup_gain", 6));
        EXPECT_NEAR(settled_peak(*raised, dsp::square(c.in_db, k_frames)), c.out_db + 6, 0.02);
    }
}

TEST(DynamicsCurves, CompressorKeepsSilenceAndHasAHardKneeAtZero) {
    auto p = dsp::make("compressor");
    ASSERT_TRUE(p->set_param("makeup_gain", 6));
    std::vector<float> silence(9600, 0.0f);
    p->process(silence);
    EXPECT_EQ(silence, std::vector<float>(9600, 0.0f));

    auto hard = dsp::make("compressor");
    ASSERT_TRUE(hard->set_param("knee", 0));
    EXPECT_NEAR(settled_peak(*hard, dsp::square(-18.5, k_frames)), -18.5, 0.02);
    EXPECT_NEAR(settled_peak(*hard, dsp::square(-12, k_frames)), -16, 0.02);
}

TEST(DynamicsCurves, LimiterHoldsEveryKindOfSignalAtTheCeiling) {
    auto square = dsp::make("limiter");
    ASSERT_TRUE(square->set_param("ceiling", -6));
    EXPECT_NEAR(settled_peak(*square, dsp::square(0, k_frames)), -6, 0.005);

    const float ceiling = dsp::db_to_amp(-6);
    for (auto signal : {dsp::sine(0, 997, k_frames), dsp::noise(1.0f, k_frames)}) {
        auto p = dsp::make("limiter");
        ASSERT_TRUE(p->set_param("ceiling", -6));
        dsp::run_periods(*p, signal);
        float peak = 0;
        for (float v : signal)
            peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, ceiling * (1 + 1e-6f));
        EXPECT_GT(peak, ceiling * 0.99f);
    }

    // The peak sample itself is brought down; afterwards the gain recovers.
    auto p = dsp::make("limiter");
    ASSERT_TRUE(p->set_param("ceiling", -6));
    std::vector<float> block = {1.0f, 1.0f, 0.1f, 0.1f, 0.1f, 0.1f};
    p->process(block);
    EXPECT_NEAR(block[0], 0.5012f, 0.0001f);
    EXPECT_GT(block[4], block[2]);
    EXPECT_LT(block[4], 0.1f);
}

TEST(DynamicsCurves, GateMutesBelowItsThresholdAndPassesAbove) {
    auto quiet = dsp::make("noise_gate");
    ASSERT_TRUE(quiet->set_param("threshold", -40));
    std::vector<float> below = dsp::square(-60, k_frames);
    dsp::run_periods(*quiet, below);
    EXPECT_EQ(below, std::vector<float>(below.size(), 0.0f));

    auto loud = dsp::make("noise_gate");
    ASSERT_TRUE(loud->set_param("threshold", -40));
    EXPECT_NEAR(settled_peak(*loud, dsp::square(-20, k_frames)), -20, 0.005);
}

// Gains the gate applies to a run of samples, on one channel.
std::vector<float> gate_gains(audio::DspProcessor &gate, const std::vector<float> &levels) {
    std::vector<float> gains;
    for (float level : levels) {
        std::vector<float> frame = {level};
        gate.process(frame);
        gains.push_back(level == 0 ? frame[0] : frame[0] / level);
    }
    return gains;
}

TEST(DynamicsCurves, GateOpensHoldsAndClosesByItsPhases) {
    auto gate = dsp::make("noise_gate");
    gate->prepare(1000, 1); // 1 ms is one sample
    ASSERT_TRUE(gate->set_param("threshold", -6));
    ASSERT_TRUE(gate->set_param("attack_ms", 2));  // +0.5 a sample
    ASSERT_TRUE(gate->set_param("release_ms", 4)); // -0.25 a sample
    ASSERT_TRUE(gate->set_param("hold_ms", 0));
    // The 5 ms detector keeps 0.82 of its value a sample at 1 kHz: after a full-scale run,
    // quiet samples stay above -6 dB (0.501) for three samples.
    const float q = 0.01f;
    const std::vector<float> levels = {1, 1, 1, 1, q, q, q, q, q, q, q, 1, 1, 1};
    const std::vector<float> want = {
        0,     0.5f, 1, 1, // closed -> attack at the crossing, then one step a sample up to open
        1,     1,    1,    // the detector still above
        1,     1,          // hold entered, release entered (hold 0): both still at full gain
        0.75f, 0.5f,       // falling
        0.25f,             // above again during release: this sample's step, then attack
        0.75f, 1,          // attacking from the current gain, not from 0
    };
    const std::vector<float> got = gate_gains(*gate, levels);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_FLOAT_EQ(got[i], want[i]) << "sample " << i;
}

TEST(DynamicsCurves, EachChannelIsDetectedOnItsOwn) {
    for (const char *id : {"compressor", "limiter", "noise_gate"}) {
        SCOPED_TRACE(id);
        auto p = dsp::make(id);
        (void)p->set_param("ceiling", -6);
        (void)p->set_param("threshold", -30);
        std::vector<float> s = dsp::square(-40, k_frames);
        const std::vector<float> loud = dsp::square(0, k_frames);
        for (size_t f = 0; f < k_frames; ++f)
            s[2 * f] = loud[2 * f];
        std::vector<float> alone = dsp::square(-40, k_frames);
        auto q = dsp::make(id);
        (void)q->set_param("ceiling", -6);
        (void)q->set_param("threshold", -30);
        dsp::run_periods(*p, s);
        dsp::run_periods(*q, alone);
        for (size_t f = 0; f < k_frames; ++f)
            ASSERT_EQ(s[2 * f + 1], alone[2 * f + 1]) << f;
    }
}

// A sample that is not a number (a damaged file) spoils its own channel's detector for good,
// but the other channel must go on being compressed, limited or gated as if it ran alone.
TEST(DynamicsCurves, ANonFiniteSampleStaysInItsChannel) {
    const float k_nan = std::numeric_limits<float>::quiet_NaN();
    const float k_inf = std::numeric_limits<float>::infinity();
    for (const char *id : {"compressor", "limiter", "noise_gate"}) {
        for (const float bad : {k_nan, k_inf}) {
            SCOPED_TRACE(std::string(id) + " " + std::to_string(bad));
            auto make = [&](uint8_t channels) {
                auto p = dsp::make(id);
                p->prepare(48000, channels);
                (void)p->set_param("ceiling", -6);
                (void)p->set_param("threshold", -30);
                return p;
            };
            std::vector<float> s = dsp::square(-6, 9600);
            s[2 * 100] = bad;
            std::vector<float> right(9600);
            for (size_t f = 0; f < right.size(); ++f)
                right[f] = s[2 * f + 1];
            auto both = make(2);
            auto alone = make(1);
            dsp::run_periods(*both, s);
            for (size_t at = 0; at < right.size(); at += 480)
                alone->process(std::span(right).subspan(at, 480));
            for (size_t f = 0; f < right.size(); ++f)
                ASSERT_EQ(std::bit_cast<uint32_t>(s[2 * f + 1]), std::bit_cast<uint32_t>(right[f]))
                    << "frame " << f;
        }
    }
}

// A stereo block is worked in chunks, with short cuts for stretches where nothing changes (a
// limiter at rest, a gate held open or shut); a mono one goes sample by sample. Each channel of
// a stereo run must equal that channel run alone, through stretches of every kind: silence,
// quiet, loud enough to be limited, and recovery long enough for the gains to settle.
TEST(DynamicsCurves, StereoRunsEqualEachChannelRunAlone) {
    struct Stretch {
        double db;
        size_t frames;
        bool square;
    };
    const Stretch stretches[] = {{-70, 3000, false}, {-10, 700, true},   {-3, 5000, false},
                                 {0, 300, true},     {-20, 9000, false}, {-90, 200, true},
                                 {-28, 4000, true},  {-12, 6000, false}, {-80, 8000, false}};
    std::vector<float> stereo;
    uint32_t seed = 3;
    for (const Stretch &st : stretches) {
        const auto part = st.square ? dsp::square(st.db, st.frames)
                                    : dsp::noise(dsp::db_to_amp(st.db), st.frames, seed++);
        stereo.insert(stereo.end(), part.begin(), part.end());
    }
    // The right channel follows its own course: quieter, and a little behind.
    const size_t frames = stereo.size() / 2;
    for (size_t f = frames - 1; f >= 150; --f)
        stereo[2 * f + 1] = 0.3f * stereo[2 * (f - 150)];
    const std::pair<const char *, float> set_ups[][2] = {
        {{"threshold", -30}, {"knee", 0}},
        {{"ceiling", -6}, {"release_ms", 5}},
        {{"threshold", -30}, {"hold_ms", 5}},
    };
    const char *const ids[] = {"compressor", "limiter", "noise_gate"};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(ids[k]);
        auto make = [&](uint8_t channels) {
            auto p = dsp::make(ids[k]);
            p->prepare(48000, channels);
            for (const auto &[name, value] : set_ups[k])
                EXPECT_TRUE(p->set_param(name, value));
            return p;
        };
        auto both = make(2);
        std::vector<float> out = stereo;
        dsp::run_periods(*both, out);
        for (size_t c = 0; c < 2; ++c) {
            auto alone = make(1);
            std::vector<float> mono(frames);
            for (size_t f = 0; f < frames; ++f)
                mono[f] = stereo[2 * f + c];
            for (size_t at = 0; at < frames; at += 480)
                alone->process(std::span(mono).subspan(at, std::min<size_t>(480, frames - at)));
            for (size_t f = 0; f < frames; ++f)
                ASSERT_EQ(std::bit_cast<uint32_t>(out[2 * f + c]), std::bit_cast<uint32_t>(mono[f]))
                    << "channel " << c << " frame " << f;
        }
    }
}

} // namespace
} // namespace zorvi::test
