// Each kind's parameter table as the four calls read it: every listed parameter has a range
// whose ends are accepted and the values just past them refused, holds its own value, and acts
// at once on a prepared processor; a name the kind does not know is refused with its text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "signals.hpp"

namespace zorvi::audio {
namespace {

TEST(DspParamRanges, AgreeWithWhatEachKindAccepts) {
    const DspRegistry registry = make_default_dsp_registry();
    for (const DspKind &kind : registry.factories()) {
        auto p = registry.create(kind.id);
        ASSERT_TRUE(p) << kind.id;
        p->prepare(48000, 2);
        EXPECT_FALSE(p->param_range("no_such_param")) << kind.id;
        EXPECT_FALSE(p->get_param("no_such_param")) << kind.id;
        const auto refused = p->set_param("no_such_param", 1.0f);
        ASSERT_FALSE(refused) << kind.id;
        EXPECT_EQ(refused.error().message,
                  std::string(kind.id) + ": unknown param 'no_such_param'");
        for (const auto &[name, value] : p->params()) {
            SCOPED_TRACE(std::string(kind.id) + " " + name);
            auto range = p->param_range(name);
            ASSERT_TRUE(range);
            EXPECT_LT(range->lo, range->hi);
            EXPECT_TRUE(value >= range->lo && value <= range->hi) << value;
            EXPECT_EQ(range->frequency, name.ends_with("freq"));
            EXPECT_TRUE(p->set_param(name, range->lo));
            EXPECT_TRUE(p->set_param(name, range->hi));
            EXPECT_FALSE(p->set_param(name, std::nextafter(range->lo, -INFINITY)));
            EXPECT_FALSE(p->set_param(name, std::nextafter(range->hi, INFINITY)));
        }
    }
}

// A value inside the range that differs from `now`: three eighths of the way up (on a
// logarithmic sweep for a frequency), else five eighths.
float inside(const ParamRange &range, float now) {
    const auto at = [&](float part) {
        return range.frequency ? float(range.lo * std::pow(range.hi / range.lo, part))
                               : range.lo + (range.hi - range.lo) * part;
    };
    return at(0.375f) != now ? at(0.375f) : at(0.625f);
}

// Each row on its own member: a set reads back and leaves every other parameter as it was.
TEST(DspParamRanges, EachParameterHoldsItsOwnValue) {
    const DspRegistry registry = make_default_dsp_registry();
    for (const DspKind &kind : registry.factories()) {
        auto p = registry.create(kind.id);
        ASSERT_TRUE(p) << kind.id;
        for (const auto &[name, now] : p->params()) {
            SCOPED_TRACE(std::string(kind.id) + " " + name);
            const auto range = p->param_range(name);
            ASSERT_TRUE(range);
            const float value = inside(*range, now);
            auto expected = p->params();
            for (auto &[other, held] : expected)
                if (other == name)
                    held = value;
            ASSERT_TRUE(p->set_param(name, value));
            EXPECT_EQ(p->get_param(name), value);
            EXPECT_EQ(p->params(), expected);
        }
    }
}

// A set on a prepared processor recomputes what the processor derives from the value
// (coefficients, steps): the output equals that of a processor given the value before set-up.
// The signal drives every kind's parameters: a full-scale square over the limiter's ceiling,
// noise over the compressor's threshold, then silence that closes the gate.
TEST(DspParamRanges, ASetActsAtOnceAsIfMadeBeforeSetUp) {
    std::vector<float> signal = test::dsp::square(0, 1200);
    const std::vector<float> noise = test::dsp::noise(0.3f, 2400);
    signal.insert(signal.end(), noise.begin(), noise.end());
    signal.resize(signal.size() + 2 * 4800, 0.0f);
    const DspRegistry registry = make_default_dsp_registry();
    for (const DspKind &kind : registry.factories()) {
        for (const auto &[name, now] : registry.create(kind.id)->params()) {
            SCOPED_TRACE(std::string(kind.id) + " " + name);
            auto after = registry.create(kind.id);
            auto before = registry.create(kind.id);
            const auto range = after->param_range(name);
            ASSERT_TRUE(range);
            const float value = inside(*range, now);
            after->prepare(44100, 2);
            ASSERT_TRUE(after->set_param(name, value));
            ASSERT_TRUE(before->set_param(name, value));
            before->prepare(44100, 2);
            std::vector<float> a = signal, b = signal;
            test::dsp::run_periods(*after, a);
            test::dsp::run_periods(*before, b);
            size_t differ = 0;
            for (size_t i = 0; i < a.size(); ++i)
                differ += std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i]);
            EXPECT_EQ(differ, 0u);
        }
    }
}

} // namespace
} // namespace zorvi::audio
