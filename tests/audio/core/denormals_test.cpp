/*
 * Multiplies two floats into the subnormal range to see whether the product becomes zero inside
 * flush scopes, including a nested one.
 */
#include <gtest/gtest.h>

#include "audio/core/denormals.hpp"

namespace zorvi::audio {
namespace {

float tiny_product() {
    // volatile forces the multiplication at run time, under the thread's current mode.
    volatile float a = 1e-30f, b = 1e-10f; // 1e-40 is subnormal
    return a * b;
}

TEST(ScopedFlushDenormals, FlushesWhileInScopeAndRestoresTheThreadsMode) {
    ASSERT_NE(tiny_product(), 0.0f);
    {
        ScopedFlushDenormals flush;
        EXPECT_EQ(tiny_product(), 0.0f);
        {
            ScopedFlushDenormals nested;
            EXPECT_EQ(tiny_product(), 0.0f);
        }
        // The inner scope's end must leave the outer one's flushing on.
        EXPECT_EQ(tiny_product(), 0.0f);
    }
    EXPECT_NE(tiny_product(), 0.0f);
}

} // namespace
} // namespace zorvi::audio
