#include "platform/media/sample_buffer.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace zorvi::platform::media {
namespace {

TEST(SampleBuffer, GrowingKeepsTheHeldSamples) {
    // Past a few megabytes the storage is replaced by one that takes the huge-page hint before
    // the held samples are copied in; they must all arrive, in order, and the size not change.
    struct Case {
        const char *name;
        size_t held;
        size_t reserve;
    };
    const Case cases[] = {
        {"small to small", 1000, 4000},
        {"small to large", 1000, size_t{3} << 20},
        {"large to larger", size_t{2} << 20, size_t{5} << 20},
        {"empty to large", 0, size_t{3} << 20},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> v(c.held);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<float>(i % 65521);
        reserve_samples(v, c.reserve);
        ASSERT_EQ(v.size(), c.held);
        EXPECT_GE(v.capacity(), c.reserve);
        for (size_t i = 0; i < v.size(); ++i)
            ASSERT_EQ(v[i], static_cast<float>(i % 65521)) << "sample " << i;
        // Room already there is kept as it is.
        const float *data = v.data();
        reserve_samples(v, c.reserve / 2);
        EXPECT_EQ(v.data(), data);
    }
}

} // namespace
} // namespace zorvi::platform::media
