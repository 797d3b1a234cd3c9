// What every processor kind shares: ids, defaults and their order, parameter checks and their
// texts, whole-frame processing, the 48 kHz set-up at creation and clones that carry state.
#include <gtest/gtest.h>

#include <bit>
#include <limits>

#include "signals.hpp"

namespace zorvi::test {
namespace {

using Params = std::vector<std::pair<std::string, float>>;

// Loops over this list cover only what it names, so a new processor kind has to be added here by
// hand. The registry test keeps its own table and would not notice the omission.
const char *const k_ids[] = {"highpass",   "lowpass", "equalizer",  "graphic_eq",
                             "compressor", "limiter", "noise_gate", "stereo_enhancer"};

// Both equalisers share these defaults. The order of freq, gain, q within ascending bands is part
// of the expectation, because the result is compared as a whole vector. Every gain is 0, so the
// default curve is flat.
Params eq_defaults() {
    return {{"band0_freq", 100},   {"band0_gain", 0},    {"band0_q", 0.707f},  {"band1_freq", 400},
            {"band1_gain", 0},     {"band1_q", 1},       {"band2_freq", 1000}, {"band2_gain", 0},
            {"band2_q", 1},        {"band3_freq", 4000}, {"band3_gain", 0},    {"band3_q", 1},
            {"band4_freq", 10000}, {"band4_gain", 0},    {"band4_q", 0.707f}};
}

TEST(DspProcessors, RegistryMakesEachKindWithItsNameAndDefaultsInOrder) {
    struct Case {
        const char *id;
        const char *display;
        Params params;
    };
    // Row order is significant: row i is checked against the registry's factory i, so a kind
    // registered in a different place fails even if its defaults are right.
    const Case cases[] = {
        {"highpass", "High-Pass Filter", {{"freq", 80}, {"q", 0.707f}}},
        {"lowpass", "Low-Pass Filter", {{"freq", 18000}, {"q", 0.707f}}},
        {"equalizer", "5-Band Parametric EQ", eq_defaults()},
        {"graphic_eq", "5-Band Graphic EQ", eq_defaults()},
        {"compressor",
         "Compressor",
         {{"threshold", -18},
          {"ratio", 3},
          {"attack_ms", 10},
          {"release_ms", 100},
          {"makeup_gain", 0},
          {"knee", 6}}},
        {"limiter", "Brick-Wall Limiter", {{"ceiling", -1}, {"release_ms", 50}}},
        {"noise_gate",
         "Noise Gate",
         {{"threshold", -60}, {"attack_ms", 1}, {"hold_ms", 50}, {"release_ms", 100}}},
        {"stereo_enhancer", "Stereo Enhancer", {{"width", 1.2f}}},
    };
    const audio::DspRegistry registry = audio::make_default_dsp_registry();
    // An assertion rather than an expectation, since the loop below indexes the factories by the
    // table's length and a shorter registry would be read past its end.
    ASSERT_EQ(registry.factories().size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.id);
        EXPECT_EQ(registry.factories()[i].id, c.id);
        EXPECT_EQ(registry.factories()[i].display_name, c.display);
        auto p = registry.create(c.id);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->name(), c.id);
        EXPECT_EQ(p->params(), c.params);
        for (const auto &[name, value] : c.params)
            EXPECT_EQ(p->get_param(name), value) << name;
        // No kind has a parameter called plain "gain", though the equalisers have band2_gain and
        // the compressor makeup_gain. A lookup that matched on the tail of a name would fail here.
        EXPECT_EQ(p->get_param("gain"), std::nullopt);
        EXPECT_EQ(p->clone()->name(), c.id);
    }
    // "Compressor" is a display name, not an id. Creation goes by the exact id and answers null
    // for anything else.
    EXPECT_EQ(registry.create("Compressor"), nullptr);
    EXPECT_EQ(registry.create("reverb"), nullptr);
}

// NaN compares false with both ends of a range, so a check written as below-low or above-high
// would let it through. The table below feeds it to several kinds to hold them to refusing it.
constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();
constexpr float k_inf = std::numeric_limits<float>::infinity();

// Each case uses a new processor, so its parameters before the call are the defaults and no
// earlier refusal can influence a later one.
TEST(DspProcessors, RefusedParametersAnswerTheKindsTextAndChangeNothing) {
    struct Case {
        const char *id;
        const char *name;
        float value;
        const char *text;
        bool name_known; // the refusal comes from the range test: get_param still answers
    };
    // The texts are compared in full, so each kind's own wording, units and dash count. For band
    // names the refusal depends on how far parsing gets: "bandx" has no underscore and is
    // malformed, "band_gain", "band+_gain" and "band1x_gain" have no clean number, an index too
    // large for an integer is a bad index too, and only a readable number such as 5 is reported as
    // out of range.
    const Case cases[] = {
        {"compressor", "ratio", 0.5f, "compressor: ratio 0.5 out of 1..20", true},
        {"compressor", "threshold", k_nan, "compressor: threshold NaN out of -60..0", true},
        {"compressor", "attack_ms", 0.05f, "compressor: attack_ms 0.05 out of 0.1..200", true},
        {"compressor", "release_ms", 2001, "compressor: release_ms 2001 out of 10..2000", true},
        {"compressor", "makeup_gain", -k_inf, "compressor: makeup_gain -inf out of -12..+24", true},
        {"compressor", "knee", -0.5f, "compressor: knee -0.5 out of 0..24", true},
        {"compressor", "gain", 1, "compressor: unknown param 'gain'", false},
        {"limiter", "ceiling", 0.5f, "limiter: ceiling 0.5 out of -12..0 dBFS", true},
        {"limiter", "release_ms", k_inf, "limiter: release_ms inf out of 1..500", true},
        {"limiter", "gain", 1, "limiter: unknown param 'gain'", false},
        {"noise_gate", "threshold", -90.5f, "noise_gate: threshold -90.5 out of -90..0", true},
        {"noise_gate", "attack_ms", 51, "noise_gate: attack_ms 51 out of 0.1..50", true},
        {"noise_gate", "hold_ms", k_nan, "noise_gate: hold_ms NaN out of 0..500", true},
        {"noise_gate", "release_ms", 0.0000001f, "noise_gate: release_ms 0.0000001 out of 1..2000",
         true},
        {"noise_gate", "gain", 1, "noise_gate: unknown param 'gain'", false},
        {"lowpass", "freq", 10, "lowpass: freq 10 out of range 20\u201320000", true},
        {"lowpass", "q", 10.5f, "lowpass: q 10.5 out of range 0.1\u201310", true},
        {"highpass", "freq", 20001, "highpass: freq 20001 out of range 20\u201320000", true},
        {"highpass", "q", k_nan, "highpass: q NaN out of range 0.1\u201310", true},
        {"highpass", "Freq", 100, "highpass: unknown param 'Freq'", false},
        {"equalizer", "band5_gain", 1, "equalizer: band 5 out of range 0\u20134", false},
        {"equalizer", "band_gain", 1, "equalizer: bad band index in 'band_gain'", false},
        {"equalizer", "band+_gain", 1, "equalizer: bad band index in 'band+_gain'", false},
        {"equalizer", "band-1_gain", 1, "equalizer: bad band index in 'band-1_gain'", false},
        {"equalizer", "band1x_gain", 1, "equalizer: bad band index in 'band1x_gain'", false},
        {"equalizer", "band99999999999999999999_gain", 1,
         "equalizer: bad band index in 'band99999999999999999999_gain'", false},
        {"equalizer", "bandx", 1, "equalizer: malformed param 'bandx'", false},
        {"equalizer", "band1_Q", 1, "equalizer: unknown sub-param 'Q'", false},
        {"equalizer", "band1_freq_hz", 100, "equalizer: unknown sub-param 'freq_hz'", false},
        {"equalizer", "gain", 1, "equalizer: unknown param 'gain'", false},
        {"equalizer", "band0_freq", 10, "equalizer: freq 10 out of range", true},
        {"equalizer", "band2_gain", -24.001f, "equalizer: gain -24.001 out of range -24..+24 dB",
         true},
        {"equalizer", "band2_gain", k_nan, "equalizer: gain NaN out of range -24..+24 dB", true},
        {"equalizer", "band3_q", 0, "equalizer: q 0 out of range 0.1\u201310", true},
        {"graphic_eq", "band1_gain", 30, "graphic_eq: gain 30 out of range -24..+24 dB", true},
        {"graphic_eq", "band7_q", 1, "graphic_eq: band 7 out of range 0\u20134", false},
        {"stereo_enhancer", "width", 3.5f, "stereo_enhancer: width 3.5 out of 0.0..3.0", true},
        {"stereo_enhancer", "width", -0.1f, "stereo_enhancer: width -0.1 out of 0.0..3.0", true},
        {"stereo_enhancer", "gain", 1, "stereo_enhancer: unknown param 'gain'", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.name);
        auto p = dsp::make(c.id);
        ASSERT_TRUE(p);
        const Params before = p->params();
        const auto r = p->set_param(c.name, c.value);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.text);
        EXPECT_EQ(p->params(), before);
        // Reading uses the same name as the refused set. A value out of range leaves a readable
        // parameter behind, while a name that cannot be resolved gives no value either way.
        EXPECT_EQ(p->get_param(c.name).has_value(), c.name_known);
    }
}

TEST(DspProcessors, EdgesOfEachRangeAndEveryBandNameFormAreAccepted) {
    struct Case {
        const char *id;
        const char *name;
        float value;
        const char *reads_as; // the canonical name that now holds the value
    };
    // Range ends are inclusive. The band rows show that the index is read as a number: "+1" and
    // "01" both reach band 1, and "0004" reaches band 4.
    const Case cases[] = {
        {"compressor", "threshold", -60, "threshold"},
        {"compressor", "ratio", 20, "ratio"},
        {"compressor", "makeup_gain", 24, "makeup_gain"},
        {"compressor", "knee", 0, "knee"},
        {"limiter", "ceiling", -12, "ceiling"},
        {"limiter", "ceiling", 0, "ceiling"},
        {"noise_gate", "hold_ms", 0, "hold_ms"},
        {"noise_gate", "attack_ms", 0.1f, "attack_ms"},
        {"lowpass", "freq", 20, "freq"},
        {"highpass", "q", 10, "q"},
        {"equalizer", "band2_gain", -24, "band2_gain"},
        {"equalizer", "band2_gain", 24, "band2_gain"},
        {"equalizer", "band+1_gain", 3, "band1_gain"},
        {"equalizer", "band01_gain", -3, "band1_gain"},
        {"equalizer", "band0004_freq", 12000, "band4_freq"},
        {"graphic_eq", "band0_q", 0.1f, "band0_q"},
        {"stereo_enhancer", "width", 0, "width"},
        {"stereo_enhancer", "width", 3, "width"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.name);
        auto p = dsp::make(c.id);
        ASSERT_TRUE(p->set_param(c.name, c.value));
        EXPECT_EQ(p->get_param(c.reads_as), c.value);
        // The spelling used for the set must work for reading too, so "band+1_gain" and
        // "band1_gain" both return 3.
        EXPECT_EQ(p->get_param(c.name), c.value);
    }
}

// Set-ups where every kind does something audible: pass filters mid-band, a boosted band,
// dynamics working on the test signal.
std::unique_ptr<audio::DspProcessor> working(std::string_view id) {
    // There is no branch for stereo_enhancer because its default width of 1.2 already alters the
    // sound. The results of the sets are discarded, so a refused value would quietly leave the
    // defaults in place.
    auto p = dsp::make(id);
    if (id == "highpass")
        (void)p->set_param("freq", 2000);
    if (id == "lowpass")
        (void)p->set_param("freq", 500);
    // With all gains at 0 an equaliser passes audio through, and a test on it would prove little.
    // Lifting one band makes its section memory matter.
    if (id == "equalizer" || id == "graphic_eq")
        (void)p->set_param("band2_gain", 9);
    if (id == "compressor")
        (void)p->set_param("threshold", -40);
    // A ceiling of -12 dBFS is a peak of about 0.25, against about 0.89 for the default of -1, so
    // moderate signals make the limiter work as well as full-scale ones.
    if (id == "limiter")
        (void)p->set_param("ceiling", -12);
    if (id == "noise_gate")
        (void)p->set_param("threshold", -20);
    return p;
}

// Compares bit patterns instead of float values: identical NaNs count as equal, and +0 differs
// from -0. Vector equality would decide both the other way.
bool processors_same_bits(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i]))
            return false;
    return true;
}

TEST(DspProcessors, OnlyWholeFramesAreProcessed) {
    for (const char *id : k_ids) {
        SCOPED_TRACE(id);
        auto p = working(id);
        p->prepare(48000, 2);
        std::vector<float> block = dsp::noise(0.5f, 4);
        block.resize(7); // three frames and one sample
        const std::vector<float> in = block;
        p->process(block);
        // Sample 6 is the left half of a fourth frame that never arrives, so it must come out bit
        // for bit as it went in.
        EXPECT_EQ(std::bit_cast<uint32_t>(block[6]), std::bit_cast<uint32_t>(in[6]));
        // Guards against an empty pass: a processor that did nothing at all would also leave the
        // last sample alone.
        EXPECT_FALSE(processors_same_bits(std::span(block).first(6), std::span(in).first(6)));

        // One sample is less than a stereo frame, so the block holds zero whole frames and stays
        // as it is.
        std::vector<float> one = {0.5f};
        p->process(one);
        EXPECT_EQ(one[0], 0.5f);
        // With zero channels there is no frame size to divide the block by. Processing must leave
        // the audio untouched rather than compute a frame count.
        p->prepare(48000, 0);
        std::vector<float> any = in;
        p->process(any);
        EXPECT_TRUE(processors_same_bits(any, in));
    }
}

// Two claims in one comparison: one processor is never prepared, the other is prepared after a
// loud block. Equal output needs creation to match a 48 kHz stereo set-up and prepare to drop the
// gain state the block left. The equalisers are absent as well, since their section memory
// survives prepare.
TEST(DspProcessors, CreationIsTheSetUpFor48kHzStereoAndPrepareClearsRunningState) {
    // The pass filters differ on purpose (no sections until prepared), see the filter tests.
    for (const char *id : {"compressor", "limiter", "noise_gate", "stereo_enhancer"}) {
        SCOPED_TRACE(id);
        auto fresh = working(id);
        auto prepared = working(id);
        std::vector<float> loud = dsp::square(0, 4800);
        prepared->process(loud);
        prepared->prepare(48000, 2);
        std::vector<float> a = dsp::noise(0.3f, 9600), b = a;
        dsp::run_periods(*fresh, a);
        dsp::run_periods(*prepared, b);
        EXPECT_TRUE(processors_same_bits(a, b));
    }
}

// Unlike prepare, reset must also empty the filters' section memory, which is why this loop runs
// over all of k_ids.
TEST(DspProcessors, ResetClearsRunningStateAndKeepsParameters) {
    for (const char *id : k_ids) {
        SCOPED_TRACE(id);
        auto p = working(id);
        p->prepare(48000, 2);
        // The clone is taken before the loud block, so it preserves the state right after prepare,
        // and the reset original is measured against it.
        auto untouched = p->clone();
        std::vector<float> loud = dsp::square(0, 4800);
        p->process(loud);
        p->reset();
        EXPECT_EQ(p->params(), untouched->params());
        std::vector<float> a = dsp::noise(0.3f, 4800), b = a;
        p->process(a);
        untouched->process(b);
        EXPECT_TRUE(processors_same_bits(a, b));
    }
}

TEST(DspProcessors, AClonePicksUpWhereItsOriginalIs) {
    for (const char *id : k_ids) {
        SCOPED_TRACE(id);
        auto p = working(id);
        p->prepare(48000, 2);
        std::vector<float> first = dsp::square(-3, 2400);
        dsp::run_periods(*p, first);
        auto copy = p->clone();
        std::vector<float> a = dsp::noise(0.3f, 4800), b = a;
        // The original runs on before its copy does. If the two shared any running state, this
        // pass would advance it and the copy's output would differ.
        dsp::run_periods(*p, a);
        dsp::run_periods(*copy, b);
        EXPECT_TRUE(processors_same_bits(a, b));
    }
}

// Envelopes, hold times and filter memory have to advance per frame, not per block. The signal
// turns from square to noise at frame 1200, in the middle of the single large block, so a gain
// worked out once per block would show.
TEST(DspProcessors, HowABlockIsCutDoesNotChangeTheOutput) {
    for (const char *id : k_ids) {
        SCOPED_TRACE(id);
        auto whole = working(id);
        auto frame_by_frame = working(id);
        std::vector<float> a = dsp::square(-2, 1200);
        const std::vector<float> tail = dsp::noise(0.5f, 1200, 5);
        a.insert(a.end(), tail.begin(), tail.end());
        std::vector<float> b = a;
        whole->process(a); // one block of 2400 frames
        for (size_t at = 0; at < b.size(); at += 2)
            frame_by_frame->process(std::span(b).subspan(at, 2));
        EXPECT_TRUE(processors_same_bits(a, b));
    }
}

TEST(DspProcessors, StereoEnhancerScalesTheSideOfTheFirstTwoChannels) {
    struct Case {
        const char *name;
        float width;
        uint8_t channels;
        std::vector<float> in, out;
    };
    // The expected values follow from mid = (L + R) / 2 and side = (L - R) / 2 × width, with
    // outputs mid + side and mid - side. For {1, 0} at width 2, mid is 0.5 and side 1, giving 1.5
    // and -0.5; nothing is clipped at full scale. Width 0 leaves just the mid, 0.5 on both sides.
    // In the mono case the two samples are separate frames, so even width 0 must not blend them.
    const Case cases[] = {
        {"mono fold", 0, 2, {1.0f, 0.0f}, {0.5f, 0.5f}},
        {"wider", 2, 2, {1.0f, 0.0f}, {1.5f, -0.5f}},
        {"equal channels stay", 3, 2, {0.3f, 0.3f}, {0.3f, 0.3f}},
        {"one channel untouched", 0, 1, {1.0f, 0.0f}, {1.0f, 0.0f}},
        {"four channels: the first two",
         0,
         4,
         {1, 0, 0.25f, -1, 0, 1, 1, 1},
         {0.5f, 0.5f, 0.25f, -1, 0.5f, 0.5f, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto p = dsp::make("stereo_enhancer");
        // The width is set before prepare, so the case also relies on prepare keeping parameters
        // while it changes the rate and channel count.
        ASSERT_TRUE(p->set_param("width", c.width));
        p->prepare(44100, c.channels);
        std::vector<float> block = c.in;
        p->process(block);
        EXPECT_EQ(block, c.out);
    }
}

} // namespace
} // namespace zorvi::test
