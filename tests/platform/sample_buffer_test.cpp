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

TEST(SampleBuffer, WarmingLeavesTheSamplesAsWritten) {
    // The warmer only maps pages: samples written before it starts, while it runs and after it
    // stopped all stay as written, over a range large enough to be warmed and one too small.
    for (const size_t n : {size_t{24} << 20, size_t{1000}}) {
        SCOPED_TRACE(n);
        std::vector<float> v;
        reserve_samples(v, n);
        const size_t before = n / 3;
        for (size_t i = 0; i < before; ++i)
            v.push_back(static_cast<float>(i % 65521));
        PageWarmer warmer;
        warmer.start(v.data(), v.capacity());
        for (size_t i = before; i < n; ++i)
            v.push_back(static_cast<float>(i % 65521));
        warmer.stop();
        ASSERT_EQ(v.size(), n);
        for (size_t i = 0; i < n; ++i)
            ASSERT_EQ(v[i], static_cast<float>(i % 65521)) << "sample " << i;
        // A warmer stopped before its end, or never started, ends cleanly.
        PageWarmer again;
        again.start(v.data(), v.size());
        again.stop();
        again.stop();
        PageWarmer idle;
    }
}

} // namespace
} // namespace zorvi::platform::media
