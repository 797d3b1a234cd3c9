// The local device output on the virtual host with its clock stopped: which device is taken,
// the start error texts, the one-second ring (full ring drops the newest samples, a short ring
// is padded with silence) and what reaches the device, read back from its capture.
#include "audio/outputs/local_device/local_device_output.hpp"

#include "platform/audio_host/virtual_host.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace zorvi::audio {
namespace {

namespace ah = platform::audio_host;
namespace fs = std::filesystem;
using Level = log::Level;
// The log target the started and stopped lines must carry, given to each contains check along with
// the level and the text.
constexpr std::string_view kLocalDeviceOutputLog = "app_lib::audio::outputs::local_device::output";

// A stereo float device that takes 8000 to 192000 Hz, so the 48000 Hz, two-channel output of these
// tests fits its range. The cases set only what they vary: the name, the default flag, the
// direction or a failure text.
ah::VirtualDeviceDesc device(std::string name, bool is_default = false,
                             ah::Direction direction = ah::Direction::Output) {
    ah::VirtualDeviceDesc d;
    d.name = std::move(name);
    d.direction = direction;
    d.is_default = is_default;
    d.ranges = std::vector<ah::ConfigRange>{{2, 8000, 192000, ah::SampleFormat::F32}};
    d.default_config = ah::StreamConfig{2, 48000, 0, ah::SampleFormat::F32};
    return d;
}

// With the clock stopped the device pulls nothing by itself, so the ring's fill can be checked to
// the sample. Audio moves only when a test calls advance_periods.
std::shared_ptr<ah::VirtualHost>
local_device_output_host_with(std::vector<ah::VirtualDeviceDesc> devices,
                              std::optional<std::string> capture = std::nullopt) {
    ah::VirtualHostOptions o;
    o.devices = std::move(devices);
    o.capture_dir = std::move(capture);
    o.clock_stopped = true;
    return ah::VirtualHost::create(std::move(o));
}

// The float samples of a capture file (44-byte header).
std::vector<float> captured(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that is absent, or holds no more than the header, gives an empty vector. The size
    // test comes first because b.size() - 44 is unsigned and would wrap to a huge length.
    std::vector<float> out(b.size() > 44 ? (b.size() - 44) / 4 : 0);
    if (!out.empty())
        std::memcpy(out.data(), b.data() + 44, out.size() * 4);
    return out;
}

// Samples are numbered from first + 1, so none is 0 and real audio can't be mistaken for the
// silence that pads a short ring. counting(95000, 2000) holds 95001 to 97000, all of them exact as
// floats.
TapBlock counting(size_t first, size_t samples) {
    TapBlock b;
    for (size_t i = 0; i < samples; ++i)
        b.samples.push_back(static_cast<float>(first + i + 1));
    return b;
}

// Each case starts a fresh output on a shared host and compares either the success state or the
// full error text. Names must match exactly: case, spaces and direction all count, and a missing
// host reads the same as a missing device.
TEST(LocalDeviceOutput, ChoosesTheDeviceByExactNameOrTheDefault) {
    log::CaptureSink logs;
    auto busy = device("Busy");
    // Busy fails while the stream is being built and Mute only when it is started, so the two
    // steps must report with different prefixes.
    busy.fail_build = "busy";
    auto mute = device("Mute");
    mute.fail_start = "device is muted";
    auto nameless = device("Hidden");
    nameless.name_readable = false;
    auto host = local_device_output_host_with({device("Main", true), device("Mon"),
                                               device("Mic", false, ah::Direction::Input), busy,
                                               mute, nameless});
    // This host has an output device, but none marked as default. Starting without a name must
    // fail here and not fall back to Mon.
    auto no_default = local_device_output_host_with({device("Mon")});
    struct Case {
        const char *name;
        std::shared_ptr<ah::Host> host;
        std::optional<std::string> device_name;
        std::string want; // empty: started
    };
    const Case cases[] = {
        {"the default device", host, std::nullopt, ""},
        {"by name", host, "Mon", ""},
        {"no default device", no_default, std::nullopt, "no default output device available"},
        {"letter case differs", host, "mon", "output device not found: mon"},
        {"surrounding space", host, "Mon ", "output device not found: Mon "},
        {"an input device", host, "Mic", "output device not found: Mic"},
        {"a name that cannot be read", host, "Hidden", "output device not found: Hidden"},
        {"no host", nullptr, "Mon", "output device not found: Mon"},
        {"the stream cannot be built", host, "Busy", "build_output_stream: busy"},
        {"the stream cannot start", host, "Mute", "stream play: device is muted"},
    };
    for (const auto &c : cases) {
        LocalDeviceOutput out(c.host, c.device_name, 48000, 2);
        // The id is known before start and stays the configured name even if no such device
        // exists; without a name it is "default".
        EXPECT_EQ(out.output_id(), c.device_name.value_or("default")) << c.name;
        auto started = out.start();
        if (c.want.empty()) {
            ASSERT_TRUE(started) << c.name << ": " << started.error().text();
            // One second of audio: 48000 frames * 2 channels = 96000 samples.
            EXPECT_EQ(out.ring_capacity(), 96000u) << c.name;
            EXPECT_TRUE(logs.contains(
                Level::Info, fmt::format("[local_device] started on '{}'", out.output_id()),
                kLocalDeviceOutputLog))
                << c.name;
        } else {
            ASSERT_FALSE(started) << c.name;
            EXPECT_EQ(started.error().text(), c.want) << c.name;
            EXPECT_EQ(out.ring_capacity(), 0u) << c.name; // left as it was
        }
        // Stop is called after failed starts too, so it has to cope with an output that holds no
        // stream.
        out.stop();
    }
    // Checked once after the whole table: neither the started cases nor the failed Busy and Mute
    // ones may leave a stream running on this host.
    EXPECT_EQ(host->running_streams(), 0u);
}

TEST(LocalDeviceOutput, WritesOutsideStartAndStopAndTheDefaultRefusal) {
    log::CaptureSink logs;
    LocalDeviceOutput out(local_device_output_host_with({device("Main", true)}), std::nullopt,
                          48000, 2);
    // With no stream the samples are discarded, yet the call reports success, so a caller need not
    // track whether the output is running.
    EXPECT_TRUE(out.write_pcm(counting(0, 100)));
    out.stop(); // no stream: still logged
    EXPECT_TRUE(
        logs.contains(Level::Info, "[local_device] stopped 'default'", kLocalDeviceOutputLog));
    // This output takes PCM only. The refusal begins with the output id, which is "default" as no
    // device name was given.
    auto refused = out.write_encoded(std::vector<uint8_t>{1, 2});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "default: encoded mode not supported");
    ASSERT_TRUE(out.start());
    out.stop();
    EXPECT_TRUE(out.write_pcm(counting(0, 100)));
    // A write after stop must not be kept in the ring, where it would be stale audio for a later
    // start.
    EXPECT_EQ(out.ring_fill(), 0u);
}

TEST(LocalDeviceOutput, FullRingKeepsTheOldestAndTheDevicePlaysThemInOrder) {
    test::TempDir dir;
    auto host = local_device_output_host_with({device("Main", true)}, dir.path().string());
    LocalDeviceOutput out(host, "Main", 48000, 2);
    ASSERT_TRUE(out.start());
    ASSERT_TRUE(out.write_pcm(counting(0, 95000)));
    EXPECT_EQ(out.ring_fill(), 95000u);
    // 95000 + 2000 is 1000 more than the ring holds. The block is taken in part, not refused
    // whole, and the write still succeeds.
    ASSERT_TRUE(out.write_pcm(counting(95000, 2000))); // room for its first 1000 only
    EXPECT_EQ(out.ring_fill(), 96000u);
    // 101 periods of 480 frames: the ring's 96000 samples, then 960 of silence.
    host->advance_periods(101);
    out.stop();
    const auto played = captured(dir.path() / "Main-1.wav");
    // 101 periods * 480 frames * 2 channels = 96960 samples. The exact size shows that the last
    // period was delivered in full although the ring had run dry.
    ASSERT_EQ(played.size(), 101u * 960u);
    // Gathered into one flag, so a wrong order gives one failure and not up to 96000 of them.
    bool in_order = true;
    for (size_t i = 0; i < 96000; ++i)
        in_order = in_order && played[i] == static_cast<float>(i + 1);
    EXPECT_TRUE(in_order);
    EXPECT_EQ(played[95999], 96000.0f); // the block's first 1000 kept, the rest dropped
    for (size_t i = 96000; i < played.size(); ++i)
        ASSERT_EQ(played[i], 0.0f) << i;
}

// Calls fill_from_ring directly, with no host or device, to pin how a buffer is split between held
// samples and silence.
TEST(LocalDeviceOutput, DataCallbackPopsWhatIsHeldThenZeros) {
    struct Case {
        const char *name;
        size_t held;
        size_t buffer;
    };
    const Case cases[] = {
        {"600 held, 1024 asked", 600, 1024},
        {"more held than asked", 2000, 1024},
        {"nothing held", 0, 512},
    };
    for (const auto &c : cases) {
        // Larger than the biggest held count, 2000, so the push below drops nothing.
        platform::FloatRing ring(4096);
        std::vector<float> in(c.held);
        for (size_t i = 0; i < c.held; ++i)
            in[i] = static_cast<float>(i + 1);
        ring.push(in);
        // Filled with -1 so that a sample the callback leaves untouched shows up: the tail has to
        // be written as zeros, not merely skipped.
        std::vector<float> out(c.buffer, -1.0f);
        fill_from_ring(ring, out.data(), out.size());
        // With 600 held and 1024 asked, 600 samples come out and 424 zeros follow. With 2000 held,
        // 1024 come out and 976 must stay in the ring.
        const size_t got = std::min(c.held, c.buffer);
        for (size_t i = 0; i < got; ++i)
            ASSERT_EQ(out[i], static_cast<float>(i + 1)) << c.name << " " << i;
        for (size_t i = got; i < c.buffer; ++i)
            ASSERT_EQ(out[i], 0.0f) << c.name << " " << i;
        EXPECT_EQ(ring.size(), c.held - got) << c.name;
    }
}

} // namespace
} // namespace zorvi::audio
