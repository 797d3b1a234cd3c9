// The encoder thread pushing while the virtual device's own thread pops at real-time pace: what
// the device plays is the pushed sequence in order, with silence only where the ring ran dry.
#include "audio/outputs/local_device/local_device_output.hpp"

#include "platform/audio_host/virtual_host.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

namespace zorvi::audio {
namespace {

namespace ah = platform::audio_host;

TEST(LocalDeviceOutputConcurrency, DevicePlaysThePushedSamplesInOrder) {
    test::TempDir dir;
    ah::VirtualHostOptions o;
    o.capture_dir = dir.path().string();
    auto host = ah::VirtualHost::create(std::move(o));
    LocalDeviceOutput out(host, "zorvi-virtual-mon", 48000, 2);
    ASSERT_TRUE(out.start());

    // Render-sized blocks at about the device's pace, numbered from 1 (0 is silence).
    std::thread encoder([&] {
        float next = 1.0f;
        for (int b = 0; b < 60; ++b) {
            TapBlock block;
            for (int i = 0; i < 960; ++i)
                block.samples.push_back(next++);
            ASSERT_TRUE(out.write_pcm(block));
            std::this_thread::sleep_for(std::chrono::milliseconds(b % 3 == 0 ? 20 : 5));
        }
    });
    encoder.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out.stop();

    std::ifstream in(dir.path() / "zorvi-virtual-mon-1.wav", std::ios::binary);
    std::vector<char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(b.size(), 44u);
    std::vector<float> played((b.size() - 44) / 4);
    std::memcpy(played.data(), b.data() + 44, played.size() * 4);
    float last = 0.0f;
    size_t heard = 0;
    for (float v : played) {
        if (v == 0.0f)
            continue;
        ASSERT_EQ(v, last + 1.0f) << "after " << heard << " samples";
        last = v;
        ++heard;
    }
    EXPECT_GT(heard, 0u);
}

} // namespace
} // namespace zorvi::audio
