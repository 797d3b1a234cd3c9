// Stable orderings of configuration ranges.
#include <gtest/gtest.h>

#include "platform/audio_host/config_order.hpp"

namespace zorvi::platform::audio_host {
namespace {

// The tag is stored as both rates, so a range can be recognised after sorting by its `min_rate`.
// Score checks leave it at 0.
ConfigRange r(uint16_t channels, SampleFormat format, uint32_t tag = 0) {
    return ConfigRange{channels, tag, tag, format};
}

// Turns a sorted list back into its tags, which the `order` lists are compared with.
std::vector<uint32_t> tags(const std::vector<ConfigRange> &v) {
    std::vector<uint32_t> out;
    for (const auto &x : v)
        out.push_back(x.min_rate);
    return out;
}

// `order` names the tags from front to back; a lower score comes first. Equal scores must keep the
// order they came in.
TEST(ConfigOrderTest, InputRanges) {
    struct Case {
        const char *name;
        std::vector<ConfigRange> in;
        std::vector<uint32_t> order;
    } cases[] = {
        {"mixed",
         {r(2, SampleFormat::I16, 1), r(1, SampleFormat::I16, 2), r(2, SampleFormat::F32, 3)},
         {3, 2, 1}},
        {"equal_keys_keep_order", {r(1, SampleFormat::I16, 1), r(2, SampleFormat::F64, 2)}, {1, 2}},
        {"six_channels_last", {r(6, SampleFormat::F32, 1), r(2, SampleFormat::I16, 2)}, {2, 1}},
        {"four_f32_before_three_i16",
         {r(3, SampleFormat::I16, 1), r(4, SampleFormat::F32, 2)},
         {2, 1}},
        {"mono_float_first", {r(2, SampleFormat::F32, 1), r(1, SampleFormat::F32, 2)}, {2, 1}},
        {"empty", {}, {}},
        {"one", {r(5, SampleFormat::U8, 9)}, {9}},
    };
    // Taken by non-const reference, since the sort works in place on the case's own list.
    for (auto &c : cases) {
        sort_input_configs_insert_tail(c.in);
        EXPECT_EQ(tags(c.in), c.order) << c.name;
    }
}

TEST(ConfigOrderTest, OutputRanges) {
    struct Case {
        const char *name;
        std::vector<ConfigRange> in;
        std::vector<uint32_t> order;
    } cases[] = {
        {"stereo_int_before_mono_float",
         {r(1, SampleFormat::F32, 1), r(2, SampleFormat::I16, 2)},
         {2, 1}},
        {"float_then_double_then_other",
         {r(2, SampleFormat::I32, 1), r(2, SampleFormat::F64, 2), r(2, SampleFormat::F32, 3)},
         {3, 2, 1}},
        {"ties_keep_device_order",
         {r(6, SampleFormat::F32, 1), r(1, SampleFormat::F32, 2)},
         {1, 2}},
        {"empty", {}, {}},
    };
    for (auto &c : cases) {
        sort_output_configs(c.in);
        EXPECT_EQ(tags(c.in), c.order) << c.name;
    }
    // These two scores explain the first case above: stereo I16 at 2 comes before mono F32 at 100,
    // so here the channel count outweighs the format.
    EXPECT_EQ(output_config_score(r(1, SampleFormat::F32)), 100u);
    EXPECT_EQ(output_config_score(r(2, SampleFormat::I16)), 2u);
    // The input scores behind "six_channels_last": 106 against 3, so six channels go last even as
    // F32.
    EXPECT_EQ(input_config_score(r(6, SampleFormat::F32)), 106u);
    EXPECT_EQ(input_config_score(r(2, SampleFormat::I16)), 3u);
}

} // namespace
} // namespace zorvi::platform::audio_host
