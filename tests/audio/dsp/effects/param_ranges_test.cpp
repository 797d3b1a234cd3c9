// Each kind's parameter ranges, as controls that sweep them ask for: every parameter has one,
// its ends are accepted and the values just past them refused, and a name the kind does not
// know has none.
#include <gtest/gtest.h>

#include <cmath>

#include "audio/dsp/chain/dsp_registry.hpp"

namespace zorvi::audio {
namespace {

TEST(DspParamRanges, AgreeWithWhatEachKindAccepts) {
    const DspRegistry registry = make_default_dsp_registry();
    for (const DspKind &kind : registry.factories()) {
        auto p = registry.create(kind.id);
        ASSERT_TRUE(p) << kind.id;
        p->prepare(48000, 2);
        EXPECT_FALSE(p->param_range("no_such_param")) << kind.id;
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

} // namespace
} // namespace zorvi::audio
