/*
 * Checks that samples come back as their raw 32-bit float bytes, lowest first, so 1.0f
 * (0x3F800000) gives 00 00 80 3F, with no header or tail added.
 */
#include "audio/encoders/passthrough/passthrough_encoder.hpp"

#include <gtest/gtest.h>

namespace zorvi::audio {
namespace {

TEST(passthrough_encoder, gives_raw_little_endian_floats) {
    PassthroughEncoder enc;
    const float samples[] = {1.0f, -0.5f};
    EXPECT_EQ(enc.encode(samples),
              (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xBF}));
    EXPECT_TRUE(enc.encode({}).empty());
    EXPECT_TRUE(enc.flush().empty());
    EXPECT_TRUE(enc.stream_header().empty());
    EXPECT_EQ(enc.name(), "passthrough");
}

} // namespace
} // namespace zorvi::audio
