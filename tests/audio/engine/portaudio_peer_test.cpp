// The engine on PortAudio's ALSA host, with PCMs of the test's own ~/.asoundrc: a null sink
// as the default and a file PCM that writes what it plays. Neither PCM is paced by a clock,
// so the run is bounded by the track's frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "audio/engine/audio_devices.hpp"
#include "audio/engine/decks.hpp"
#include "audio/engine/mixer.hpp"
#include "platform/audio_host/portaudio_host.hpp"
#include "studio/audio_engine.hpp"
#include "studio/engine_rig.hpp"

namespace zorvi::test {
namespace {

constexpr double kPi = 3.14159265358979323846;

TEST(PortAudioPeerTest, ListsConfiguredPcmsAndRendersADeckToTheFilePcm) {
    TempHome home;
    auto raw = home.root() / "out.raw";
    // PortAudio's ALSA host skips PCMs literally named "null" or "file".
    home.write_file("home/.asoundrc", "pcm.zorvi_sink { type null }\n"
                                      "pcm.zorvi_capture {\n"
                                      "  type file\n"
                                      "  slave.pcm \"zorvi_sink\"\n"
                                      "  file \"" +
                                          raw.string() +
                                          "\"\n"
                                          "  format \"raw\"\n"
                                          "}\n"
                                          "pcm.!default zorvi_sink\n");
    auto host = platform::audio_host::make_portaudio_host();
    ASSERT_TRUE(host) << host.error().message;
    auto devices = audio::enumerate_output_devices(**host);
    std::vector<std::string> names;
    for (const auto &d : devices)
        names.push_back(d.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "zorvi_sink"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "zorvi_capture"), names.end());
    for (const auto &d : devices)
        if (d.name == "zorvi_capture") {
            EXPECT_EQ(d.supported_sample_rates,
                      (std::vector<uint32_t>{44100, 48000, 88200, 96000, 192000}));
        }

    auto engine = studio::AudioEngine::create({*host});
    ASSERT_TRUE(engine) << engine.error().message;
    studio::AudioEngine &e = **engine;
    set_gains(e, 1.0f, 1.0f, 1.0f, 0.0f, 1);
    e.mixer->set_monitor_muted(false);
    auto switched = e.select_output_device("zorvi_capture");
    ASSERT_TRUE(switched) << switched.error().fmt();
    ASSERT_EQ(e.current_output_config()->channels, 2);
    ASSERT_EQ(e.sample_rate->load(), 48000u);
    install_track(*e.decks->a(), make_track(96000, [](size_t f, float &l, float &r) {
        l = r = 0.5f * float(std::sin(2.0 * kPi * 1000.0 * double(f) / 48000.0));
    }));
    // hang bound: two seconds of audio played at the device's pace.
    ASSERT_TRUE(wait_until([&] { return e.decks->a()->ended.load(); }, std::chrono::seconds(60)));
    engine->reset();

    // Frames before the deck started are silence; measure from the first sounding frame.
    std::string bytes = read_file(raw);
    size_t frames = bytes.size() / 8, first = frames;
    for (size_t f = 0; f < frames && first == frames; ++f) {
        float l;
        std::memcpy(&l, bytes.data() + 8 * f, 4);
        if (l != 0.0f)
            first = f;
    }
    ASSERT_GE(frames, first + 48000) << "frames " << frames << ", first " << first;
    auto stats = run_process({"sox", "-t", "raw", "-r", "48000", "-e", "float", "-b", "32", "-c",
                              "2", raw.string(), "-n", "trim", std::to_string(first - 1) + "s",
                              "48000s", "stats"});
    ASSERT_TRUE(stats.ok()) << stats.err;
    EXPECT_NE(stats.err.find("RMS lev dB     -9.03"), std::string::npos) << stats.err;
}

} // namespace
} // namespace zorvi::test
