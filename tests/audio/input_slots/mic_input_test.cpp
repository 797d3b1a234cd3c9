// Opening a capture device for an input slot: which configuration is chosen, what the capture
// callback writes, and that a failed open leaves the slot as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/engine/audio_devices.hpp"
#include "audio/input_slots/mic_input.hpp"
#include "platform/audio_host/virtual_host.hpp"
#include "platform/log.hpp"

namespace zorvi::audio {
namespace {

// The engine's lookup: the device of exactly that name, else the default.
std::expected<OpenedMicInput, records::MicError> open_named(platform::audio_host::Host &host,
                                                            const std::optional<std::string> &name,
                                                            MicChannel &slot,
                                                            uint32_t engine_rate) {
    auto device = name ? find_input_device(host, *name) : host.default_input_device();
    return open_mic_device_input(host, std::move(device), name, slot, engine_rate);
}

namespace ah = platform::audio_host;
using ah::ConfigRange;
using ah::SampleFormat;

TEST(ChooseInputConfig, RankingAndRateFallback) {
    const ConfigRange mono_f32{1, 44100, 48000, SampleFormat::F32};
    const ConfigRange stereo_f32{2, 44100, 48000, SampleFormat::F32};
    const ConfigRange mono_i16{1, 44100, 48000, SampleFormat::I16};
    const ConfigRange six_f32{6, 8000, 96000, SampleFormat::F32};
    const ConfigRange stereo_f64{2, 44100, 48000, SampleFormat::F64};
    struct Case {
        const char *name;
        std::vector<ConfigRange> ranges;
        uint32_t engine_rate;
        ConfigRange range;
        uint32_t rate;
        bool fallback;
    } cases[] = {
        {"mono float before stereo float", {stereo_f32, mono_f32}, 48000, mono_f32, 48000, false},
        {"stereo float before mono integer",
         {mono_i16, stereo_f32},
         48000,
         stereo_f32,
         48000,
         false},
        {"equal keys keep the device order",
         {stereo_f64, mono_i16},
         48000,
         stereo_f64,
         48000,
         false},
        {"six channels rank last", {six_f32, mono_i16}, 48000, mono_i16, 48000, false},
        {"a range that misses the rate is passed over",
         {{1, 8000, 22050, SampleFormat::F32}, stereo_f32},
         48000,
         stereo_f32,
         48000,
         false},
        {"only 44100",
         {{1, 44100, 44100, SampleFormat::F32}},
         48000,
         {1, 44100, 44100, SampleFormat::F32},
         44100,
         true},
        {"96000 to 192000 takes 96000",
         {{2, 96000, 192000, SampleFormat::F32}},
         48000,
         {2, 96000, 192000, SampleFormat::F32},
         96000,
         true},
        {"88200 before the maximum",
         {{2, 88200, 88200, SampleFormat::F32}},
         48000,
         {2, 88200, 88200, SampleFormat::F32},
         88200,
         true},
        {"otherwise the maximum",
         {{2, 8000, 32000, SampleFormat::F32}},
         48000,
         {2, 8000, 32000, SampleFormat::F32},
         32000,
         true},
        {"48000 in the best range at another engine rate",
         {{1, 8000, 48000, SampleFormat::F32}},
         96000,
         {1, 8000, 48000, SampleFormat::F32},
         48000,
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = choose_input_config(c.ranges, c.engine_rate);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->range, c.range);
        EXPECT_EQ(chosen->rate, c.rate);
        EXPECT_EQ(chosen->fallback, c.fallback);
    }
    EXPECT_FALSE(choose_input_config({}, 48000));
}

TEST(HighPassAlpha, EightyHertzCorner) {
    EXPECT_NEAR(high_pass_alpha(48000), 0.9896366f, 1e-6);
    EXPECT_NEAR(high_pass_alpha(44100), 0.0019894368 / (1.0 / 44100 + 0.0019894368), 1e-6);
    EXPECT_NEAR(high_pass_alpha(0), 0.0019894368 / (1.0 + 0.0019894368), 1e-6);
}

TEST(MicCaptureCallback, StereoFromTheFirstTwoChannelsTimesTheGain) {
    struct Case {
        const char *name;
        uint32_t channels;
        std::vector<float> in;
        bool muted;
        std::vector<float> ring;
    } cases[] = {
        {"mono is doubled", 1, {1, 2, 3}, false, {0.5f, 0.5f, 1, 1, 1.5f, 1.5f}},
        {"zero channels count as one", 0, {1}, false, {0.5f, 0.5f}},
        {"six channels give the first two",
         6,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         false,
         {0.5f, 1, 3.5f, 4}},
        {"a partial frame is ignored", 2, {1, 2, 3}, false, {0.5f, 1}},
        {"muted writes nothing", 2, {1, 2}, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        platform::FloatRing ring(64);
        std::atomic<bool> muted{c.muted};
        std::atomic<float> gain{0.5f};
        mic_capture_callback(muted, gain, ring, c.channels, c.in.data(), c.in.size());
        std::vector<float> got(ring.size());
        ring.pop(got.data(), got.size());
        EXPECT_EQ(got, c.ring);
    }
    // A full ring drops what does not fit, sample by sample.
    platform::FloatRing small(3);
    std::atomic<bool> muted{false};
    std::atomic<float> gain{1.0f};
    const float in[] = {1, 2, 3, 4};
    mic_capture_callback(muted, gain, small, 2, in, 4);
    float got[3];
    ASSERT_EQ(small.pop(got, 3), 3u);
    EXPECT_EQ(std::vector<float>(got, got + 3), (std::vector<float>{1, 2, 3}));
}

std::shared_ptr<ah::VirtualHost> host_of(const char *json) {
    auto devices = ah::parse_virtual_devices(json);
    EXPECT_TRUE(devices) << (devices ? "" : devices.error().message);
    ah::VirtualHostOptions options;
    options.devices = devices.value_or(std::vector<ah::VirtualDeviceDesc>{});
    options.clock_stopped = true;
    return ah::VirtualHost::create(options);
}

const char *kMicInputDevices = R"([
 {"name": "zorvi-virtual-out", "default": true},
 {"name": "Desk Mic", "direction": "input", "default": true,
  "ranges": [{"channels": 1, "min_rate": 44100, "max_rate": 48000},
             {"channels": 2, "min_rate": 44100, "max_rate": 48000}],
  "signal": {"tone_hz": 1000, "level": 0.5}},
 {"name": "Old Card", "direction": "input",
  "ranges": [{"channels": 1, "min_rate": 44100, "max_rate": 44100}]},
 {"name": "Unlisted", "direction": "input", "ranges": null},
 {"name": "Broken", "direction": "input", "fail_build": "no memory"},
 {"name": "Busy", "direction": "input", "fail_start": "device busy"}
])";

TEST(OpenMicDeviceInput, OpensAndPreparesTheSlot) {
    auto host = host_of(kMicInputDevices);
    MicChannel slot;
    slot.is_stream->store(true);
    slot.priming->store(true);
    slot.high_pass->left.x_prev = 0.3f;
    log::CaptureSink logs;
    auto opened = open_named(*host, std::nullopt, slot, 48000);
    ASSERT_TRUE(opened) << opened.error().fmt();
    EXPECT_EQ(opened->device_name, "Desk Mic");
    EXPECT_EQ(opened->sample_rate, 48000u);
    EXPECT_EQ(opened->channels, 1u);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<ah::Stream>>(opened->handle));
    EXPECT_TRUE(slot.active->load());
    EXPECT_FALSE(slot.is_stream->load());
    EXPECT_FALSE(slot.priming->load());
    EXPECT_EQ(slot.ring_channels->load(), 2u);
    EXPECT_EQ(slot.consumer->ring->capacity(), kDeviceRingSamples);
    EXPECT_EQ(slot.high_pass->left.x_prev, 0.0f);
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "[mic] Desk Mic: opening at 48000 Hz, 1 ch (engine rate 48000 Hz)",
                              kMicTarget));
    EXPECT_TRUE(logs.contains(
        log::Level::Info, "[mic] Opened input: Desk Mic @ 48000 Hz, 1 ch (ring buffer: stereo)"));
    size_t mic_lines = 0;
    for (const auto &r : logs.records())
        mic_lines += r.target == kMicTarget;
    EXPECT_EQ(mic_lines, 2u) << "no warning at the engine rate";

    // The capture stream writes doubled mono times the gain into the slot's ring.
    slot.gain->store(0.5f);
    host->advance_periods(2);
    auto &ring = *slot.consumer->ring;
    ASSERT_EQ(ring.size(), 2u * 480 * 2);
    std::vector<float> got(ring.size());
    ring.pop(got.data(), got.size());
    float peak = 0;
    for (size_t f = 0; f < got.size() / 2; ++f) {
        ASSERT_EQ(got[2 * f], got[2 * f + 1]);
        peak = std::max(peak, std::fabs(got[2 * f]));
    }
    EXPECT_NEAR(peak, 0.25f, 1e-3);
    slot.muted->store(true);
    host->advance_periods(1);
    EXPECT_EQ(ring.size(), 0u) << "a muted slot writes nothing";
}

TEST(OpenMicDeviceInput, RateFallbackWarnsTwice) {
    auto host = host_of(kMicInputDevices);
    MicChannel slot;
    log::CaptureSink logs;
    auto opened = open_named(*host, std::string("Old Card"), slot, 48000);
    ASSERT_TRUE(opened) << opened.error().fmt();
    EXPECT_EQ(opened->sample_rate, 44100u);
    EXPECT_EQ(slot.input_rate->load(), 44100.0f);
    EXPECT_NEAR(slot.high_pass->right.alpha, 0.98873f, 1e-5);
    EXPECT_TRUE(logs.contains(
        log::Level::Warn,
        "[mic] Old Card: no input config supports engine rate 48000; opening at 44100 Hz instead"));
    EXPECT_TRUE(logs.contains(
        log::Level::Warn,
        "[mic] Old Card: input rate 44100 Hz \u2260 engine rate 48000 Hz \u2014 audio will be "
        "pitch-shifted. Consider setting the device to 48000 Hz in System Preferences > Sound."));

    // A default device without ranges opens with its default configuration, or not at all.
    auto plain = host_of(R"([{"name": "zorvi-virtual-out", "default": true},
        {"name": "No Ranges", "direction": "input", "default": true, "ranges": [],
         "default_config": {"channels": 2, "sample_rate": 32000}}])");
    MicChannel other;
    auto fallback = open_named(*plain, std::nullopt, other, 48000);
    ASSERT_TRUE(fallback) << fallback.error().fmt();
    EXPECT_EQ(fallback->sample_rate, 32000u);
    EXPECT_EQ(fallback->channels, 2u);
    auto unlisted = host_of(R"([{"name": "zorvi-virtual-out", "default": true},
        {"name": "Unlisted", "direction": "input", "default": true, "ranges": null}])");
    auto refused = open_named(*unlisted, std::nullopt, other, 48000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fmt(), "No default input device");
}

// D15: the slot keeps its ring, flags and filter when an open fails at any step.
TEST(OpenMicDeviceInput, FailuresLeaveTheSlotAsItWas) {
    auto host = host_of(kMicInputDevices);
    MicChannel slot;
    auto first = open_named(*host, std::string("Desk Mic"), slot, 48000);
    ASSERT_TRUE(first);
    auto *ring = slot.consumer->ring.get();
    const struct {
        std::optional<std::string> name;
        const char *text;
    } cases[] = {
        {"desk mic", "Device not found: desk mic"},
        {"", "Device not found: "},
        {"zorvi-virtual-out", "Device not found: zorvi-virtual-out"},
        {"Unlisted", "Device not found: Unlisted"},
        {"Broken", "Failed to build input stream: no memory"},
        {"Busy", "Failed to start input stream: device busy"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(*c.name);
        auto r = open_named(*host, c.name, slot, 48000);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().fmt(), c.text);
        EXPECT_EQ(slot.consumer->ring.get(), ring);
        EXPECT_TRUE(slot.active->load());
        EXPECT_EQ(slot.input_rate->load(), 48000.0f);
    }
    host->advance_periods(1);
    EXPECT_EQ(ring->size(), 960u) << "the first stream still feeds the slot";

    // A host without input devices has no default.
    auto bare = host_of(R"([{"name": "zorvi-virtual-out", "default": true}])");
    MicChannel empty;
    auto none = open_named(*bare, std::nullopt, empty, 48000);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().fmt(), "No default input device");
    EXPECT_FALSE(empty.active->load());
}

} // namespace
} // namespace zorvi::audio
