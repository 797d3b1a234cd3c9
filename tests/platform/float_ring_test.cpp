#include "platform/float_ring.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace zorvi::platform {
namespace {

std::vector<float> seq(float from, size_t n) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

std::vector<float> pop_all(FloatRing &ring) {
    std::vector<float> out(ring.capacity() + 1, -1.0f);
    out.resize(ring.pop(out.data(), out.size()));
    return out;
}

TEST(FloatRing, OverflowKeepsOldestAndReportsDropped) {
    FloatRing ring(8);
    EXPECT_EQ(ring.push(seq(0, 5)), 0u);
    EXPECT_EQ(ring.push(seq(5, 6)), 3u); // room for 3 of 6
    EXPECT_EQ(ring.size(), 8u);
    EXPECT_EQ(ring.push(seq(100, 4)), 4u); // full: all dropped
    EXPECT_EQ(pop_all(ring), seq(0, 8));
    EXPECT_TRUE(ring.empty());
}

TEST(FloatRing, PopAndSkipKeepOrderAcrossWrap) {
    FloatRing ring(5);
    float next_in = 0, next_out = 0;
    // Many rounds so the positions wrap the storage several times at different offsets.
    for (int round = 0; round < 40; ++round) {
        size_t n = 1 + round % 5;
        size_t queued = static_cast<size_t>(next_in - next_out);
        size_t fits = std::min(n, 5 - queued);
        ASSERT_EQ(ring.push(seq(next_in, n)), n - fits) << "round " << round;
        next_in += static_cast<float>(fits);

        if (round % 3 == 0) {
            size_t skipped = ring.skip(2);
            next_out += static_cast<float>(skipped);
        }
        float buf[3] = {-1, -1, -1};
        size_t got = ring.pop(buf, 3);
        for (size_t i = 0; i < got; ++i)
            ASSERT_EQ(buf[i], next_out++) << "round " << round;
        ASSERT_EQ(ring.size(), static_cast<size_t>(next_in - next_out));
    }
}

TEST(FloatRing, PopAndSkipOnShortRingTakeWhatIsThere) {
    FloatRing ring(4);
    float buf[4] = {9, 9, 9, 9};
    EXPECT_EQ(ring.pop(buf, 4), 0u);
    EXPECT_EQ(buf[0], 9.0f); // untouched
    EXPECT_EQ(ring.skip(3), 0u);
    ring.push(seq(1, 3));
    EXPECT_EQ(ring.skip(10), 3u);
    EXPECT_EQ(ring.size(), 0u);
    ring.push(seq(7, 2));
    EXPECT_EQ(ring.pop(buf, 4), 2u);
    EXPECT_EQ(buf[0], 7.0f);
    EXPECT_EQ(buf[1], 8.0f);
    EXPECT_EQ(buf[2], 9.0f);
}

// Writing in place: the room splits at the wrap, is bounded by what is free, and only the
// committed part reaches the consumer, in order.
TEST(FloatRing, RoomWrittenInPlaceIsQueuedByCommitAcrossTheWrap) {
    FloatRing ring(6);
    ring.push(seq(0, 4));
    EXPECT_EQ(ring.skip(3), 3u); // write position 4, one queued
    FloatRing::Room room = ring.room(10);
    EXPECT_EQ(room.first.size(), 2u);  // up to the end of the storage
    EXPECT_EQ(room.second.size(), 3u); // then from its start: five free in all
    float v = 4;
    for (auto run : {room.first, room.second})
        for (float &x : run)
            x = v++;
    EXPECT_EQ(ring.size(), 1u); // nothing shows before the commit
    ring.commit(4);             // the last written sample is not queued
    EXPECT_EQ(pop_all(ring), seq(3, 5));
    EXPECT_EQ(ring.room(2).size(), 2u);
    EXPECT_EQ(ring.room(2).second.size(), 0u);
    ring.push(seq(0, 6));
    EXPECT_EQ(ring.room(1).size(), 0u); // full
}

TEST(FloatRing, ZeroCapacityDropsEverything) {
    FloatRing ring(0);
    EXPECT_EQ(ring.push(seq(0, 3)), 3u);
    float buf[1];
    EXPECT_EQ(ring.pop(buf, 1), 0u);
    EXPECT_EQ(ring.room(1).size(), 0u);
}

} // namespace
} // namespace zorvi::platform
