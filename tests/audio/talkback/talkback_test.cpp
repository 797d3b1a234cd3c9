// The talkback capture gate, gain and channel handling, and a full ring.
#include <gtest/gtest.h>

#include <vector>

#include "audio/talkback/talkback.hpp"

namespace zorvi::audio {
namespace {

// The size is read before the pop, so the vector matches what is queued, not the capacity. Nothing
// queued gives an empty vector, which is what the inactive case expects.
std::vector<float> drain(platform::FloatRing &ring) {
    std::vector<float> out(ring.size());
    ring.pop(out.data(), out.size());
    return out;
}

TEST(TalkbackCapture, WritesOnlyWhileActiveTimesTheGain) {
    struct Case {
        const char *name;
        bool active;
        uint16_t channels;
        std::vector<float> in;
        std::vector<float> want;
    } cases[] = {
        {"inactive: nothing", false, 2, {0.5f, 0.25f}, {}},
        {"stereo", true, 2, {0.5f, 0.25f, -1.0f, 0.0f}, {0.25f, 0.125f, -0.5f, 0.0f}},
        {"mono: right = left", true, 1, {0.5f, -0.25f}, {0.25f, 0.25f, -0.125f, -0.125f}},
        {"four channels: first two", true, 4, {0.5f, 0.25f, 0.9f, 0.9f}, {0.25f, 0.125f}},
        {"a partial frame is dropped", true, 2, {0.5f, 0.25f, 0.75f}, {0.25f, 0.125f}},
    };
    // Gain is 0.5 throughout, so each expected sample is half its input. These values are exact in
    // binary, so comparing floats with == holds. In the partial-frame case three samples at two
    // channels make one whole frame, and 0.75 is left over.
    for (const auto &c : cases) {
        std::atomic<bool> active{c.active};
        std::atomic<float> gain{0.5f};
        platform::FloatRing ring(16);
        talkback_capture_callback(active, gain, ring, c.channels, c.in.data(), c.in.size());
        EXPECT_EQ(drain(ring), c.want) << c.name;
    }
}

TEST(TalkbackCapture, FullRingDropsTheNewest) {
    std::atomic<bool> active{true};
    std::atomic<float> gain{1.0f};
    platform::FloatRing ring(3);
    // The ring counts samples, not frames: of two stereo frames the first three samples fit and
    // only 0.4 is lost.
    const float in[] = {0.1f, 0.2f, 0.3f, 0.4f};
    talkback_capture_callback(active, gain, ring, 2, in, 4);
    EXPECT_EQ(drain(ring), std::vector<float>({0.1f, 0.2f, 0.3f}));
}

TEST(TalkbackState, StartsInactiveAtGainPointEightWithoutRing) {
    auto s = TalkbackState::create();
    EXPECT_FALSE(s->active->load());
    EXPECT_FLOAT_EQ(s->gain->load(), 0.8f);
    EXPECT_EQ(s->ring.reader, nullptr);
}

} // namespace
} // namespace zorvi::audio
