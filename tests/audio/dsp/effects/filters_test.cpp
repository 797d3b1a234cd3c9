// Pass filters and equalisers: untouched audio before set-up, section memory that survives a
// new format or parameter, and the gains of the cookbook sections at their corner frequencies.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "audio/dsp/chain/dsp_chain.hpp"
#include "signals.hpp"

namespace zorvi::test {
namespace {

// Gain in dB of a sine at `hz` through the processor, once the filter has settled.
// RMS over the last half second, a whole number of periods of every frequency used here.
double sine_gain_db(audio::DspProcessor &p, double hz) {
    const std::vector<float> in = dsp::sine(-20, hz, 48000);
    std::vector<float> out = in;
    dsp::run_periods(p, out);
    return dsp::rms_db(out, 24000) - dsp::rms_db(in, 24000);
}

TEST(DspFilters, PassFiltersLeaveAudioUntouchedUntilSetUp) {
    for (const char *id : {"highpass", "lowpass"}) {
        SCOPED_TRACE(id);
        auto p = dsp::make(id);
        const std::vector<float> in = dsp::noise(0.5f, 480);
        std::vector<float> block = in;
        p->process(block);
        EXPECT_EQ(block, in);

        auto given = dsp::make(id);
        ASSERT_TRUE(given->set_param("q", 0.707f)); // any accepted value builds the sections
        block = in;
        given->process(block);
        EXPECT_NE(block, in);
    }
    // A fresh equaliser's sections are identities.
    for (const char *id : {"equalizer", "graphic_eq"}) {
        auto p = dsp::make(id);
        const std::vector<float> in = dsp::noise(0.5f, 480);
        std::vector<float> block = in;
        p->process(block);
        EXPECT_EQ(block, in) << id;
    }
}

TEST(DspFilters, CornerAndBandGainsFollowTheCookbookSections) {
    struct Case {
        const char *name;
        const char *id;
        std::vector<std::pair<const char *, float>> params;
        double hz, gain_db;
    };
    const Case cases[] = {
        {"highpass corner", "highpass", {}, 80, -3.01},
        {"lowpass corner", "lowpass", {}, 18000, -3.01},
        {"peak centre", "equalizer", {{"band2_gain", 6}}, 1000, 6.0},
        {"low shelf midpoint", "equalizer", {{"band0_gain", 6}}, 100, 3.0},
        {"high shelf midpoint", "graphic_eq", {{"band4_gain", 6}}, 10000, 3.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto p = dsp::make(c.id);
        p->prepare(48000, 2);
        for (const auto &[name, value] : c.params)
            ASSERT_TRUE(p->set_param(name, value));
        EXPECT_NEAR(sine_gain_db(*p, c.hz), c.gain_db, 0.05);
    }
}

TEST(DspFilters, ShelvesIgnoreTheirQ) {
    auto plain = dsp::make("equalizer");
    auto with_q = dsp::make("equalizer");
    for (auto *p : {plain.get(), with_q.get()}) {
        ASSERT_TRUE(p->set_param("band0_gain", 6));
        ASSERT_TRUE(p->set_param("band4_gain", -6));
    }
    ASSERT_TRUE(with_q->set_param("band0_q", 4));
    ASSERT_TRUE(with_q->set_param("band4_q", 0.2f));
    EXPECT_EQ(with_q->get_param("band0_q"), 4.0f);
    std::vector<float> a = dsp::noise(0.3f, 4800), b = a;
    dsp::run_periods(*plain, a);
    dsp::run_periods(*with_q, b);
    EXPECT_EQ(a, b);
}

// Processing that stops half way for a new rate or parameter goes on from the same memory:
// with the same coefficients afterwards, the output equals one uninterrupted run.
TEST(DspFilters, PrepareAndParametersKeepTheSectionMemory) {
    struct Case {
        const char *id;
        const char *name; // set again to its own value half way
    };
    const Case cases[] = {{"highpass", "freq"},
                          {"lowpass", "q"},
                          {"equalizer", "band2_gain"},
                          {"graphic_eq", "band0_freq"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        auto whole = dsp::make(c.id);
        auto split = dsp::make(c.id);
        for (auto *p : {whole.get(), split.get()}) {
            p->prepare(48000, 2);
            ASSERT_TRUE(p->set_param("band2_gain", 6) || p->set_param("freq", 1000));
        }
        std::vector<float> a = dsp::noise(0.3f, 4800), b = a;
        dsp::run_periods(*whole, a);
        std::span<float> first = std::span(b).first(4800), second = std::span(b).subspan(4800);
        split->process(first);
        split->prepare(44100, 2);
        split->prepare(48000, 2);
        split->process(second.first(960));
        ASSERT_TRUE(split->set_param(c.name, *split->get_param(c.name)));
        split->process(second.subspan(960));
        EXPECT_EQ(a, b);
    }
}

// A flat equaliser at rest gives out what it takes, but only where its sections would: memory
// left by a band moved back to 0 dB still rings out, a -0 comes out +0, and an infinity spoils
// the memory so that what follows is NaN.
TEST(DspFilters, AFlatEqualiserActsAsItsSections) {
    const float k_inf = std::numeric_limits<float>::infinity();
    for (const char *id : {"equalizer", "graphic_eq"}) {
        SCOPED_TRACE(id);
        auto fresh = dsp::make(id);
        const std::vector<float> in = dsp::noise(0.5f, 480);
        std::vector<float> block = in;
        fresh->process(block);
        EXPECT_EQ(block, in);

        std::vector<float> odd = {0.5f, -0.25f, -0.0f, 0.0f, 0.5f, 0.5f};
        fresh->process(odd);
        EXPECT_EQ(std::bit_cast<uint32_t>(odd[2]), 0u) << "-0 in, +0 out";
        EXPECT_EQ(odd[4], 0.5f);
        std::vector<float> spoiled = {0.5f, 0.5f, k_inf, k_inf, 0.5f, 0.5f, 0.0f, 0.0f};
        fresh->process(spoiled);
        EXPECT_TRUE(std::isnan(spoiled[4]) && std::isnan(spoiled[7]));

        auto moved = dsp::make(id);
        ASSERT_TRUE(moved->set_param("band2_gain", 6));
        std::vector<float> loud = dsp::noise(0.5f, 480);
        moved->process(loud);
        ASSERT_TRUE(moved->set_param("band2_gain", 0));
        std::vector<float> silence(960, 0.0f);
        moved->process(silence);
        EXPECT_NE(silence[0], 0.0f) << "the memory rings out";
    }
}

TEST(DspFilters, AddedChannelsStartFromZeroAndTheOthersKeepTheirMemory) {
    auto mono_first = dsp::make("lowpass");
    mono_first->prepare(48000, 1);
    std::vector<float> warm = dsp::noise(0.5f, 480);
    mono_first->process(warm); // 960 mono frames
    mono_first->prepare(48000, 2);

    auto channel0 = dsp::make("lowpass");
    channel0->prepare(48000, 1);
    std::vector<float> same_warm = dsp::noise(0.5f, 480);
    channel0->process(same_warm);
    auto channel1 = dsp::make("lowpass");
    channel1->prepare(48000, 1);

    std::vector<float> stereo = dsp::noise(0.5f, 480, 7);
    std::vector<float> left(480), right(480);
    for (size_t f = 0; f < 480; ++f) {
        left[f] = stereo[2 * f];
        right[f] = stereo[2 * f + 1];
    }
    mono_first->process(stereo);
    channel0->process(left);
    channel1->process(right);
    for (size_t f = 0; f < 480; ++f) {
        ASSERT_EQ(stereo[2 * f], left[f]) << f;
        ASSERT_EQ(stereo[2 * f + 1], right[f]) << f;
    }
}

// The stereo block path gives each channel exactly what a one-channel processor gives it.
TEST(DspFilters, StereoEqualsEachChannelOnItsOwn) {
    for (const char *id : {"equalizer", "highpass", "lowpass"}) {
        SCOPED_TRACE(id);
        auto set_up = [&](uint8_t channels) {
            auto p = dsp::make(id);
            p->prepare(48000, channels);
            for (const auto &[name, value] : {std::pair{"band0_gain", 5.0f},
                                              {"band1_gain", -7.0f},
                                              {"band2_q", 3.0f},
                                              {"band3_gain", 9.0f},
                                              {"band4_gain", -4.0f},
                                              {"freq", 700.0f}})
                (void)p->set_param(name, value);
            return p;
        };
        auto stereo = set_up(2), left = set_up(1), right = set_up(1);
        std::vector<float> both = dsp::noise(0.5f, 4800, 3);
        std::vector<float> l(4800), r(4800);
        for (size_t f = 0; f < 4800; ++f) {
            l[f] = both[2 * f];
            r[f] = both[2 * f + 1];
        }
        dsp::run_periods(*stereo, both);
        left->process(l);
        right->process(r);
        for (size_t f = 0; f < 4800; ++f) {
            ASSERT_EQ(std::bit_cast<uint32_t>(both[2 * f]), std::bit_cast<uint32_t>(l[f])) << f;
            ASSERT_EQ(std::bit_cast<uint32_t>(both[2 * f + 1]), std::bit_cast<uint32_t>(r[f])) << f;
        }
    }
}

// Blocks of any length, down to a single frame, continue one another: the output of a run cut
// into uneven pieces equals one uninterrupted run.
TEST(DspFilters, UnevenBlocksEqualOneRun) {
    for (const char *id : {"equalizer", "highpass"}) {
        SCOPED_TRACE(id);
        auto whole = dsp::make(id), pieces = dsp::make(id);
        for (auto *p : {whole.get(), pieces.get()}) {
            p->prepare(48000, 2);
            for (const auto &[name, value] : {std::pair{"band0_gain", 5.0f},
                                              {"band2_gain", -7.0f},
                                              {"band4_gain", 4.0f},
                                              {"freq", 300.0f}})
                (void)p->set_param(name, value);
        }
        std::vector<float> a = dsp::noise(0.5f, 600, 5), b = a;
        whole->process(a);
        size_t at = 0;
        for (size_t frames : {1, 2, 3, 4, 5, 6, 9, 0, 70, 500}) {
            pieces->process(std::span(b).subspan(at, frames * 2));
            at += frames * 2;
        }
        ASSERT_EQ(at, b.size());
        EXPECT_EQ(a, b);
    }
}

// Neighbouring filters of a stereo chain run their sections together, skewed in time. What
// comes out equals each processor run on its own, bit for bit: for blocks shorter than the
// cascade is deep as well as whole periods, across a bypassed filter, around a flat equaliser
// at rest (which runs alone), past the most sections one cascade holds, and through -0,
// subnormals and an infinity.
TEST(DspFilters, FiltersRunTogetherInAChainEqualEachRunOnItsOwn) {
    struct Stage {
        const char *id;
        std::vector<std::pair<const char *, float>> params;
        bool bypassed = false;
    };
    const std::vector<Stage> stages = {
        {"highpass", {{"freq", 120.0f}}},
        {"equalizer", {{"band1_gain", 5.0f}, {"band3_gain", -6.0f}}},
        {"lowpass", {{"freq", 9000.0f}, {"q", 2.0f}}, true},
        {"graphic_eq", {{"band0_gain", 4.0f}, {"band4_gain", -3.0f}}},
        {"equalizer", {}},
        {"lowpass", {{"freq", 15000.0f}}},
        {"highpass", {{"freq", 40.0f}}},
        {"equalizer", {{"band2_gain", 8.0f}, {"band2_q", 4.0f}}},
        {"graphic_eq", {{"band2_gain", -8.0f}}},
        {"equalizer", {{"band0_gain", 2.0f}}},
    };
    audio::SharedDspChain shared;
    std::vector<std::unique_ptr<audio::DspProcessor>> alone;
    {
        std::lock_guard lock(shared.mutex);
        shared.chain.prepare(48000, 2);
        for (size_t i = 0; i < stages.size(); ++i) {
            shared.chain.add_processor(dsp::make(stages[i].id));
            alone.push_back(dsp::make(stages[i].id));
            alone.back()->prepare(48000, 2);
            for (const auto &[name, value] : stages[i].params) {
                ASSERT_TRUE(shared.chain.set_param(i, name, value));
                ASSERT_TRUE(alone.back()->set_param(name, value));
            }
            ASSERT_TRUE(shared.chain.set_bypassed(i, stages[i].bypassed));
        }
    }
    const float k_inf = std::numeric_limits<float>::infinity();
    uint32_t seed = 11;
    size_t block_index = 0;
    std::vector<float> last;
    for (size_t frames : {1, 2, 3, 5, 7, 10, 11, 12, 13, 480, 17, 1, 481, 4, 480, 9}) {
        SCOPED_TRACE(block_index);
        std::vector<float> in = dsp::noise(0.5f, frames, seed++);
        in[0] = -0.0f;
        if (in.size() > 3)
            in[3] = 1e-40f;
        if (block_index == 14)
            in[5] = k_inf; // frame 2, right
        std::vector<float> chained = in, expected = in;
        ASSERT_TRUE(audio::run_chain(*shared.published.read(), chained));
        for (size_t i = 0; i < stages.size(); ++i)
            if (!stages[i].bypassed)
                alone[i]->process(expected);
        for (size_t k = 0; k < in.size(); ++k)
            ASSERT_EQ(std::bit_cast<uint32_t>(chained[k]), std::bit_cast<uint32_t>(expected[k]))
                << "sample " << k;
        last = chained;
        ++block_index;
    }
    // The infinity came in on the right channel only.
    EXPECT_TRUE(std::isnan(last[1])) << "it spoiled the right channel's memories";
    EXPECT_TRUE(std::isfinite(last[0])) << "the left channel's stayed as they were";
}

} // namespace
} // namespace zorvi::test
