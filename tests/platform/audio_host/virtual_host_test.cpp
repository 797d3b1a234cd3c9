// The virtual host: its device file, stream building rules, the stopped clock and capture.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/audio_host/virtual_host.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace zorvi::platform::audio_host {
namespace {

using test::TempDir;

TEST(VirtualHostTest, DefaultDevices) {
    // Empty options give the built-in devices, without a device file.
    auto host = VirtualHost::create({});
    auto devices = host->devices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0]->name().value(), "zorvi-virtual-out");
    EXPECT_EQ(devices[1]->name().value(), "zorvi-virtual-mon");
    EXPECT_EQ(devices[2]->name().value(), "zorvi-virtual-in");
    EXPECT_EQ(host->default_output_device()->name().value(), "zorvi-virtual-out");
    EXPECT_EQ(host->default_input_device()->name().value(), "zorvi-virtual-in");
    EXPECT_EQ(devices[0]->supported_configs(Direction::Output).value(),
              (std::vector<ConfigRange>{{2, 8000, 192000, SampleFormat::F32}}));
    // A direction the device does not serve gives an empty list, not an error; value() would throw
    // on one.
    EXPECT_TRUE(devices[0]->supported_configs(Direction::Input).value().empty());
    EXPECT_EQ(devices[0]->default_config(Direction::Output).value(),
              (StreamConfig{2, 48000, 0, SampleFormat::F32}));
}

TEST(VirtualHostTest, DeviceFileErrors) {
    // `error_part` is searched for within the message, so the wording around it may change.
    // Positions in the messages count from 0: `signal[1]` is the second entry of the list.
    struct Case {
        const char *json;
        const char *error_part;
    } cases[] = {
        {"[{\"name\": \"a\"", "at line 1"},
        {R"([{"name": "a", "ranges": [{"channels": 2, "min_rate": 1, "max_rate": 2,
             "format": "f24"}]}])",
         "unknown sample format \"f24\""},
        {R"([{"name": "a", "colour": "red"}])", "unknown key \"colour\""},
        {R"([{"direction": "output"}])", "name is required"},
        {R"([{"name": "a", "direction": "sideways"}])", "devices[0].direction"},
        {R"({"speakers": []})", "unknown key \"speakers\""},
        {R"([{"name": "a", "stop_after_periods": -1}])", "devices[0].stop_after_periods"},
        {R"([{"name": "a", "signal": [{"dc": 0.1}, "noise"]}])", "devices[0].signal[1]"},
        {R"([{"name": "a", "signal": {"dc": 0.1, "level": 1}}])", "dc value stands alone"},
    };
    for (const auto &c : cases) {
        auto parsed = parse_virtual_devices(c.json);
        ASSERT_FALSE(parsed) << c.json;
        EXPECT_NE(parsed.error().message.find(c.error_part), std::string::npos)
            << parsed.error().message;
    }
    TempDir dir;
    auto file = dir.write_file("devices.json", "[{\"name\": 5}]");
    // Loading from a file adds the file's path to the parser's message, so both parts are looked
    // for.
    auto loaded = load_virtual_devices_file(file.string());
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().message.find(file.string()), std::string::npos);
    EXPECT_NE(loaded.error().message.find("devices[0].name: expected a string"), std::string::npos);

    test::EnvGuard env;
    // The same file, now named by the environment variable. The error has to pass through both
    // options_from_env() and make_host() with the path still in it.
    env.set("ZORVI_VIRTUAL_DEVICES", file.string());
    auto from_env = VirtualHost::options_from_env();
    ASSERT_FALSE(from_env);
    EXPECT_NE(from_env.error().message.find(file.string()), std::string::npos);
    auto made = make_host(HostChoice::Virtual);
    ASSERT_FALSE(made);
    EXPECT_NE(made.error().message.find(file.string()), std::string::npos);
}

TEST(VirtualHostTest, BuildRules) {
    auto devices = parse_virtual_devices(R"([
        {"name": "picky", "default": true, "refuse_rates": [48000],
         "ranges": [{"channels": 2, "min_rate": 44100, "max_rate": 96000}]},
        {"name": "broken", "fail_build": "no such card"},
        {"name": "stuck", "fail_start": "device busy"},
        {"name": "mic", "direction": "input"}
    ])");
    ASSERT_TRUE(devices) << devices.error().message;
    VirtualHostOptions options;
    options.devices = *devices;
    options.clock_stopped = true;
    auto host = VirtualHost::create(options);
    auto d = host->devices();
    // Builds on device `i` with a render callback that does nothing and no error callback. Streams
    // that are not kept are freed at the end of their statement.
    auto build = [&](size_t i, StreamConfig c) {
        return host->build_output_stream(
            *d[i], c, [](float *, size_t) {}, nullptr);
    };
    // 48000 lies within 44100 to 96000, so the refusal comes from `refuse_rates` and has its own
    // message. 32000 is below the range, and 44100 fails only because the range has two channels,
    // not one.
    EXPECT_EQ(build(0, {2, 48000}).error().message, "sample rate 48000 Hz refused");
    EXPECT_EQ(build(0, {2, 32000}).error().message, "unsupported configuration: 32000 Hz, 2 ch");
    EXPECT_EQ(build(0, {1, 44100}).error().message, "unsupported configuration: 44100 Hz, 1 ch");
    // The upper end of the range is included.
    EXPECT_TRUE(build(0, {2, 96000}));
    EXPECT_EQ(build(0, {2, 44100, 0, SampleFormat::I16}).error().message,
              "unsupported sample format i16");
    EXPECT_EQ(build(1, {2, 48000}).error().message, "no such card");
    // A device with `fail_start` builds normally; its error appears only at start().
    auto stuck = build(2, {2, 48000});
    ASSERT_TRUE(stuck);
    EXPECT_EQ((*stuck)->start().error().message, "device busy");
    // An output stream cannot be built on an input device.
    EXPECT_FALSE(build(3, {2, 48000}));
    // `stuck` is still held here, but its start failed, so it does not count as running.
    EXPECT_EQ(host->running_streams(), 0u);
}

TEST(VirtualHostTest, StoppedClockRendersOnlyWhenAdvanced) {
    VirtualHostOptions options;
    options.clock_stopped = true;
    auto host = VirtualHost::create(options);
    std::atomic<uint64_t> calls{0}, samples{0};
    auto stream = host->build_output_stream(
        *host->default_output_device(), {2, 48000},
        [&](float *, size_t n) {
            calls.fetch_add(1);
            samples.fetch_add(n);
        },
        nullptr);
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    // 480 frames at 48000 Hz are 10 ms.
    EXPECT_EQ((*stream)->nominal_period_frames(), 480u);
    EXPECT_EQ(host->running_streams(), 1u);
    EXPECT_EQ(calls.load(), 0u);
    host->advance_periods(7);
    EXPECT_EQ(calls.load(), 7u);
    // The callback's `n` counts samples, not frames: 480 frames of 2 channels make 960, so seven
    // periods give 6720.
    EXPECT_EQ(samples.load(), 7u * 960u);
    // The arrow on the result reaches the owning pointer, so this frees the stream. Calls on the
    // stream itself need `(*stream)->`.
    stream->reset();
    EXPECT_EQ(host->running_streams(), 0u);
    host->advance_periods(3); // nothing left to run
    EXPECT_EQ(calls.load(), 7u);
}

// The device stopping a stream under it: the callback falls silent after the given period, the
// error callback hears of it once, and the stream stays built (nothing reopens it) until freed.
TEST(VirtualHostTest, DeviceStopsTheStreamAfterItsPeriods) {
    // The stop must look the same whether periods come from advance_periods() or from the
    // real-time clock.
    for (bool clock_stopped : {true, false}) {
        SCOPED_TRACE(clock_stopped ? "stopped clock" : "real-time clock");
        auto devices = parse_virtual_devices(R"([
            {"name": "out", "default": true, "stop_after_periods": 3, "period_frames": 48},
            {"name": "mic", "direction": "input", "default": true, "stop_after_periods": 2}
        ])");
        ASSERT_TRUE(devices) << devices.error().message;
        VirtualHostOptions options;
        options.devices = *devices;
        options.clock_stopped = clock_stopped;
        auto host = VirtualHost::create(options);
        // With the real-time clock the callbacks run on other threads than the test, hence the
        // atomics here and the mutex around the error lists.
        std::atomic<uint64_t> out_calls{0}, in_calls{0};
        std::mutex mutex;
        std::vector<std::string> out_errors, in_errors;
        // Makes an error callback that appends to the given list. It holds references to that list
        // and to `mutex`, so both must outlive the streams.
        auto collect = [&](std::vector<std::string> &into) {
            return [&](const std::string &e) {
                std::lock_guard lock(mutex);
                into.push_back(e);
            };
        };
        auto out = host->build_output_stream(
            *host->default_output_device(), {2, 48000},
            [&](float *, size_t) { out_calls.fetch_add(1); }, collect(out_errors));
        auto in = host->build_input_stream(
            *host->default_input_device(), {2, 48000},
            [&](const float *, size_t) { in_calls.fetch_add(1); }, collect(in_errors));
        ASSERT_TRUE(out && in);
        ASSERT_TRUE((*out)->start() && (*in)->start());
        auto reported = [&] {
            std::lock_guard lock(mutex);
            return !out_errors.empty() && !in_errors.empty();
        };
        if (clock_stopped) {
            host->advance_periods(2);
            // Two periods are one short of the output's limit of three, so it has not stopped yet.
            EXPECT_EQ(out_calls.load(), 2u);
            // Returns although the streams stop partway.
            host->advance_periods(5);
            // Both streams have ended by now. The call must still return, and it may not add to
            // the counts checked below.
            host->advance_periods(5);
        }
        // hang bound: tries of 10 ms: the stream's thread reports its end.
        for (int i = 0; i < 6000 && !reported(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(reported());
        // Five input and fifty output periods of real time: a running clock would call again.
        // hang bound: not a bound, the window in which no further call may come.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Exactly the configured numbers, `stop_after_periods` 3 and 2: the last permitted period
        // is still delivered.
        EXPECT_EQ(out_calls.load(), 3u);
        EXPECT_EQ(in_calls.load(), 2u);
        {
            std::lock_guard lock(mutex);
            // One entry each: the stop is reported once, not once for every period missed. The
            // input check spells the text out, which pins the wording of the constant as well.
            EXPECT_EQ(out_errors, (std::vector<std::string>{std::string(kStreamStoppedText)}));
            EXPECT_EQ(in_errors, (std::vector<std::string>{"stream stopped unexpectedly"}));
        }
        // Stopped streams still count as running; only freeing them brings the count to 0.
        EXPECT_EQ(host->running_streams(), 2u);
        out->reset();
        in->reset();
        EXPECT_EQ(host->running_streams(), 0u);
    }
}

TEST(VirtualHostTest, InputDeliversItsSignal) {
    auto devices = parse_virtual_devices(R"([
        {"name": "tone", "direction": "input", "default": true, "period_frames": 4800,
         "ranges": [{"channels": 1, "min_rate": 48000, "max_rate": 48000}],
         "signal": {"tone_hz": 1000, "level": 0.5}}
    ])");
    ASSERT_TRUE(devices);
    VirtualHostOptions options;
    options.devices = *devices;
    options.clock_stopped = true;
    auto host = VirtualHost::create(options);
    std::vector<float> got;
    auto stream = host->build_input_stream(
        *host->default_input_device(), {1, 48000},
        [&](const float *s, size_t n) { got.assign(s, s + n); }, nullptr);
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    // One period of 4800 frames is 0.1 s, or 100 whole cycles of 1000 Hz. The callback overwrites
    // `got` each time, so a second period would replace the first.
    host->advance_periods(1);
    ASSERT_EQ(got.size(), 4800u);
    float peak = 0;
    double sum = 0;
    for (float s : got) {
        peak = std::max(peak, std::fabs(s));
        sum += double(s) * s;
    }
    EXPECT_NEAR(peak, 0.5f, 1e-3);
    // Over whole cycles a sine's RMS is its peak divided by the square root of 2: 0.5 gives about
    // 0.354. This tells a sine from another shape with the same peak.
    EXPECT_NEAR(std::sqrt(sum / got.size()), 0.5 / std::sqrt(2.0), 1e-3);
}

// A list gives each channel its own signal; channels past the list stay silent.
TEST(VirtualHostTest, InputSignalPerChannel) {
    auto devices = parse_virtual_devices(R"([
        {"name": "multi", "direction": "input", "default": true, "period_frames": 4800,
         "ranges": [{"channels": 4, "min_rate": 48000, "max_rate": 48000}],
         "signal": [{"tone_hz": 500, "level": 0.5}, {"dc": 0.25}, "silence"]}
    ])");
    ASSERT_TRUE(devices);
    VirtualHostOptions options;
    options.devices = *devices;
    options.clock_stopped = true;
    auto host = VirtualHost::create(options);
    std::vector<float> got;
    auto stream = host->build_input_stream(
        *host->default_input_device(), {4, 48000},
        [&](const float *s, size_t n) { got.assign(s, s + n); }, nullptr);
    ASSERT_TRUE(stream);
    ASSERT_TRUE((*stream)->start());
    host->advance_periods(1);
    // Samples are interleaved, so channel c of frame f is at 4 * f + c.
    ASSERT_EQ(got.size(), 4u * 4800u);
    float peak[4] = {};
    int crossings = 0;
    for (size_t f = 0; f < 4800; ++f) {
        for (size_t c = 0; c < 4; ++c)
            peak[c] = std::max(peak[c], std::fabs(got[4 * f + c]));
        // A steady value must hold in every frame, so it is checked one by one and not by its
        // peak.
        EXPECT_FLOAT_EQ(got[4 * f + 1], 0.25f);
        // Counts sign changes on channel 0 between neighbouring frames. `f > 0` comes first
        // because frame 0 has no predecessor and the unsigned index would wrap.
        if (f > 0 && (got[4 * f] >= 0) != (got[4 * (f - 1)] >= 0))
            ++crossings;
    }
    EXPECT_NEAR(peak[0], 0.5f, 1e-3);
    EXPECT_NEAR(crossings, 100, 2); // 50 cycles of 500 Hz in 0.1 s
    // Exactly zero: channel 2 is "silence" in the list and channel 3 lies past its end.
    EXPECT_EQ(peak[2], 0.0f);
    EXPECT_EQ(peak[3], 0.0f);
}

TEST(VirtualHostTest, CaptureFilesAreNumberedPerDeviceAndAlwaysComplete) {
    TempDir dir;
    auto devices = parse_virtual_devices(R"([
        {"name": "Out 1/Main", "default": true, "error_after_periods": 2, "error_text": "boom"}
    ])");
    ASSERT_TRUE(devices);
    VirtualHostOptions options;
    options.devices = *devices;
    options.capture_dir = dir.path().string();
    options.clock_stopped = true;
    auto host = VirtualHost::create(options);
    // The space and the slash both become underscores, so the device name cannot lead into another
    // directory.
    EXPECT_EQ(capture_file_stem("Out 1/Main"), "Out_1_Main");
    std::vector<std::string> errors;
    // Opens and starts a stream that writes one constant value, which makes its samples easy to
    // recognise in the file.
    auto open = [&](float value) {
        auto s = host->build_output_stream(
            *host->default_output_device(), {2, 44100},
            [value](float *b, size_t n) { std::fill(b, b + n, value); },
            [&](const std::string &e) { errors.push_back(e); });
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns
        // the stream.
        EXPECT_TRUE(s);
        EXPECT_TRUE((*s)->start());
        return std::move(*s);
    };
    auto first = open(0.25f);
    host->advance_periods(3);
    // Read while the stream still runs: the size fields already match the data.
    std::string bytes = test::read_file(dir.path() / "Out_1_Main-1.wav");
    // A 44-byte header, then three periods of 960 samples at 4 bytes each: 11564 in all. The third
    // period is there although the device reports its error after the second.
    ASSERT_EQ(bytes.size(), 44u + 3 * 960 * 4);
    uint32_t riff, data;
    uint16_t format;
    // In this WAV header the RIFF size is at byte 4, the format code at 20 and the data size at
    // 40. Copying the bytes avoids unaligned reads and takes the host to be little-endian, as the
    // file is.
    std::memcpy(&riff, bytes.data() + 4, 4);
    std::memcpy(&data, bytes.data() + 40, 4);
    std::memcpy(&format, bytes.data() + 20, 2);
    // The RIFF size leaves out its own first 8 bytes: 11564 - 8 = 11556.
    EXPECT_EQ(riff, bytes.size() - 8);
    EXPECT_EQ(data, 3u * 960 * 4);
    // Format code 3 is IEEE float.
    EXPECT_EQ(format, 3);
    float sample;
    std::memcpy(&sample, bytes.data() + 44, 4);
    EXPECT_EQ(sample, 0.25f);
    // Reported once, though the stream ran on for another period.
    EXPECT_EQ(errors, (std::vector<std::string>{"boom"}));
    // Opened while the first stream still exists, so it needs a file of its own, numbered 2.
    auto second = open(0.5f);
    host->advance_periods(1);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "Out_1_Main-2.wav"));
    // Needs the `sox` program on the machine. It writes its statistics to standard error, hence
    // the search in `err`.
    auto stats =
        test::run_process({"sox", (dir.path() / "Out_1_Main-1.wav").string(), "-n", "stats"});
    ASSERT_TRUE(stats.ok()) << stats.err;
    // The constant 0.25 in decibels: 20 * log10(0.25) = -12.04. An outside program thus confirms
    // that the file is readable and its level is right.
    EXPECT_NE(stats.err.find("Pk lev dB     -12.04"), std::string::npos) << stats.err;
}

} // namespace
} // namespace zorvi::platform::audio_host
