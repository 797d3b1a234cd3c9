// Device listing, lookups and the output configuration choice (with the 48000 Hz probe).
#include <gtest/gtest.h>

#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/engine/audio_devices.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "platform/audio_host/virtual_host.hpp"
#include "platform/log.hpp"
#include "studio/engine_rig.hpp"

namespace zorvi::test {
namespace {

namespace ah = platform::audio_host;
using audio::AudioDeviceInfo;
using audio::AudioDeviceKind;

// Turns JSON device descriptions into virtual hosts and checks what listing, lookup, configuration
// choice and engine start make of them. The listing and lookup tests call the audio functions
// straight on such a host. The two table suites splice a JSON fragment into a one-device list: the
// first asks for the chosen stream configuration, the second starts a whole engine through the rig
// and follows the rate into its parts, its log and the captured output. Device order in the JSON
// matters, because tests index the host's devices by it.
std::shared_ptr<ah::VirtualHost> host_with(const std::string &json) {
    auto devices = ah::parse_virtual_devices(json);
    // EXPECT, because ASSERT returns without a value and will not compile in a function that
    // returns one. After a bad description the test goes on with an empty device list, so look at
    // this failure first.
    EXPECT_TRUE(devices) << (devices ? "" : devices.error().message);
    ah::VirtualHostOptions options;
    options.devices = devices.value_or(std::vector<ah::VirtualDeviceDesc>{});
    options.clock_stopped = true;
    return ah::VirtualHost::create(options);
}

TEST(AudioDevicesTest, ListsOutputsFirstWithTheirDescriptions) {
    auto host = host_with(R"([
        {"name": "Desk Microphone", "direction": "input", "default": true,
         "ranges": [{"channels": 1, "min_rate": 44100, "max_rate": 192000}]},
        {"name": "Monitor of Built-in Audio", "default": true,
         "ranges": [{"channels": 2, "min_rate": 44100, "max_rate": 48000},
                    {"channels": 6, "min_rate": 44100, "max_rate": 44100}]},
        {"name": "Cable TV Tuner",
         "ranges": [{"channels": 2, "min_rate": 44100, "max_rate": 192000}]}
    ])");
    // The microphone comes first in the JSON but last in the result: outputs are listed ahead of
    // inputs, each group in host order.
    auto list = audio::enumerate_audio_devices(*host);
    ASSERT_EQ(list.size(), 3u);
    // Details are merged over both ranges: the channel count is the larger of 2 and 6, and the
    // range up to 48000 Hz leaves out 88200 and above.
    EXPECT_EQ(list[0], (AudioDeviceInfo{"Monitor of Built-in Audio",
                                        "Monitor of Built-in Audio",
                                        true,
                                        {44100, 48000},
                                        6,
                                        AudioDeviceKind::Output,
                                        true}));
    // A range of 44100 to 192000 takes in all five output rates. Without a "default" key the
    // default flag stays false.
    EXPECT_EQ(list[1], (AudioDeviceInfo{"Cable TV Tuner",
                                        "Cable TV Tuner",
                                        false,
                                        {44100, 48000, 88200, 96000, 192000},
                                        2,
                                        AudioDeviceKind::Output,
                                        true}));
    // The microphone has the same 44100 to 192000 range as the tuner, yet its list ends at 96000:
    // inputs are offered fewer rates than outputs. Its default flag is independent of the default
    // output's.
    EXPECT_EQ(list[2], (AudioDeviceInfo{"Desk Microphone",
                                        "Desk Microphone",
                                        true,
                                        {44100, 48000, 88200, 96000},
                                        1,
                                        AudioDeviceKind::Input,
                                        false}));
    EXPECT_EQ(audio::enumerate_input_devices(*host).size(), 1u);
}

// The verdict comes from the name string alone, so a row needs no host or device. Add a row here
// whenever the matching rules change, on the false side too, since ordinary names must stay
// unmarked.
TEST(AudioDevicesTest, VirtualNames) {
    struct Case {
        const char *name;
        bool is_virtual;
    } cases[] = {{"Monitor of Built-in Audio", true}, {"Cable TV Tuner", true},
                 {"Stereo Mix (Onboard)", true},      {"Line 1 (Virtual Audio Cable)", true},
                 {"alsa_output.pci.monitor", true},   {"PipeWire Sound Server", true},
                 {"Desk Microphone", false},          {"Headphones", false}};
    for (const auto &c : cases)
        EXPECT_EQ(audio::is_virtual_device_name(c.name), c.is_virtual) << c.name;
}

TEST(AudioDevicesTest, RateAndChannelFallbacks) {
    auto host = host_with(R"([
        {"name": "only32k", "default": true,
         "ranges": [{"channels": 2, "min_rate": 32000, "max_rate": 32000}]},
        {"name": "default-only", "ranges": [],
         "default_config": {"channels": 2, "sample_rate": 48000}},
        {"name": "neither", "ranges": [], "default_config": null},
        {"name": "unreadable-in", "direction": "input", "ranges": null},
        {"name": "hidden", "name_readable": false}
    ])");
    // Of the four outputs two are left: "neither" has no range and no default configuration to
    // describe it, and "hidden" has no readable name.
    auto outputs = audio::enumerate_output_devices(*host);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].name, "only32k");
    // 32000 Hz matches none of the offered rates, so the list falls back to 44100 and 48000. A
    // listed rate is therefore no proof that the device supports it.
    EXPECT_EQ(outputs[0].supported_sample_rates, (std::vector<uint32_t>{44100, 48000}));
    EXPECT_EQ(outputs[1].name, "default-only");
    // With no ranges to read, the channel count is taken from the default configuration.
    EXPECT_EQ(outputs[1].max_channels, 2u);
    EXPECT_EQ(outputs[1].supported_sample_rates, (std::vector<uint32_t>{44100, 48000}));
    // Being listed is not enough to be found: this device has an empty range list and lookup
    // passes it over, while "only32k" with its one range is found.
    EXPECT_FALSE(audio::find_output_device(*host, "default-only"));
    EXPECT_TRUE(audio::find_output_device(*host, "only32k"));

    // Listing drops the input whose ranges cannot be read, but asking for its details directly,
    // below, still succeeds with one channel and the fallback rates. The filter thus sits in the
    // listing, not in the collecting of details.
    EXPECT_TRUE(audio::enumerate_input_devices(*host).empty());
    auto devices = host->devices();
    // Indexes follow the JSON: 3 is "unreadable-in" and 4 is "hidden". Inserting a device above
    // them shifts both.
    auto info = audio::collect_input_device_infos(*devices[3], std::nullopt);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->max_channels, 1u);
    EXPECT_EQ(info->supported_sample_rates, (std::vector<uint32_t>{44100, 48000}));
    EXPECT_FALSE(audio::collect_output_device_infos(*devices[4], std::nullopt));
}

TEST(AudioDevicesTest, DefaultFlagAndLookupsMatchNamesExactly) {
    auto host = host_with(R"([
        {"name": "Speakers", "default": true},
        {"name": "Speakers", "period_frames": 256},
        {"name": "Mic", "direction": "input", "default": true}
    ])");
    auto outputs = audio::enumerate_output_devices(*host);
    ASSERT_EQ(outputs.size(), 2u);
    // Just the first "Speakers" is marked default in the JSON, yet both report it, because the
    // flag is decided by comparing names.
    EXPECT_TRUE(outputs[0].is_default);
    EXPECT_TRUE(outputs[1].is_default);
    auto found = audio::find_output_device(*host, "Speakers");
    ASSERT_TRUE(found);
    // Two devices share the name, so only comparing addresses can tell which was found: the first
    // in host order. This relies on the host handing out the same objects on each call.
    EXPECT_EQ(found.get(), host->devices()[0].get());
    // Neither case nor surrounding spaces are forgiven, and an exact name in the other direction
    // does not count either.
    EXPECT_FALSE(audio::find_output_device(*host, "speakers"));
    EXPECT_FALSE(audio::find_output_device(*host, "Speakers "));
    EXPECT_FALSE(audio::find_output_device(*host, "Mic"));
    EXPECT_FALSE(audio::find_input_device(*host, "mic"));
    EXPECT_TRUE(audio::find_input_device(*host, "Mic"));
}

struct ChoiceCase {
    const char *name;
    const char *device; // ranges and default_config of the one output device
    // Empty when the choice must fail.
    std::optional<ah::StreamConfig> chosen;
};

class ChooseOutputConfigTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseOutputConfigTest, Chooses) {
    const ChoiceCase &c = GetParam();
    // The doubled braces are literal ones for the formatter. The fragment lands inside the object
    // after "default", so it must be bare key and value pairs without a leading or trailing comma.
    auto host = host_with(fmt::format(R"([{{"name": "dev", "default": true, {}}}])", c.device));
    auto config = studio::choose_output_config(*host->devices()[0]);
    // Returns here because a failed result holds no configuration to compare below.
    if (!c.chosen) {
        EXPECT_FALSE(config);
        return;
    }
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(*config, *c.chosen);
}

// Channels rank before format: stereo i16 wins over six channels. Format ranks before order: f64
// wins over an earlier i32. For the rate, a default inside the range wins, so 44100 is kept
// although 48000 fits too. A default of 48000 outside 8000 to 44100 gives 44100, and a range of
// 22050 to 32000, holding neither, gives its top, 32000. An empty list takes the default
// configuration unchanged, even mono at 22050, while an empty list without a default, or an
// unreadable one, fails.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseOutputConfigTest,
    ::testing::Values(
        ChoiceCase{"stereo_beats_six_channel_float",
                   R"("ranges": [{"channels": 6, "min_rate": 8000, "max_rate": 96000},
                                 {"channels": 2, "min_rate": 8000, "max_rate": 96000,
                                  "format": "i16"}])",
                   ah::StreamConfig{2, 48000, 0, ah::SampleFormat::I16}},
        ChoiceCase{"default_rate_inside_range",
                   R"("ranges": [{"channels": 2, "min_rate": 44100, "max_rate": 48000}],
                      "default_config": {"channels": 2, "sample_rate": 44100})",
                   ah::StreamConfig{2, 44100, 0, ah::SampleFormat::F32}},
        ChoiceCase{"no_preferred_rate_fits",
                   R"("ranges": [{"channels": 2, "min_rate": 22050, "max_rate": 32000}],
                      "default_config": null)",
                   ah::StreamConfig{2, 32000, 0, ah::SampleFormat::F32}},
        ChoiceCase{"default_rate_outside_takes_44100",
                   R"("ranges": [{"channels": 2, "min_rate": 8000, "max_rate": 44100}],
                      "default_config": {"channels": 2, "sample_rate": 48000})",
                   ah::StreamConfig{2, 44100, 0, ah::SampleFormat::F32}},
        ChoiceCase{"float64_before_int", R"("ranges": [
                      {"channels": 2, "min_rate": 8000, "max_rate": 96000, "format": "i32"},
                      {"channels": 2, "min_rate": 8000, "max_rate": 96000, "format": "f64"}])",
                   ah::StreamConfig{2, 48000, 0, ah::SampleFormat::F64}},
        ChoiceCase{"empty_list_uses_default",
                   R"("ranges": [], "default_config": {"channels": 1, "sample_rate": 22050})",
                   ah::StreamConfig{1, 22050, 0, ah::SampleFormat::F32}},
        ChoiceCase{"empty_list_without_default", R"("ranges": [], "default_config": null)",
                   std::nullopt},
        ChoiceCase{"unreadable_list", R"("ranges": null)", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

struct ProbeCase {
    const char *name;
    const char *device;
    // The rate the stream ends up with, which may differ from the one first chosen.
    uint32_t rate;
    const char *log; // nullptr: no probe line
};

class OutputProbeTest : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(OutputProbeTest, OpensAtTheProbedRate) {
    const ProbeCase &c = GetParam();
    // Must exist before the rig, since the lines checked below are logged while the engine starts.
    log::CaptureSink logs;
    EngineRig rig(fmt::format(R"([{{"name": "dev", "default": true, {}}}])", c.device));
    ASSERT_TRUE(rig.engine) << rig.error;
    // The engine, soundboard, master chain and output configuration each hold the rate, and all
    // must have the final one. A part left at the rate before the probe would process audio for
    // the wrong speed.
    EXPECT_EQ(rig.engine->sample_rate->load(), c.rate);
    EXPECT_EQ(rig.engine->soundboard->sample_rate.load(), c.rate);
    EXPECT_EQ(rig.engine->master_chain->chain.sample_rate(), c.rate);
    EXPECT_EQ(rig.engine->current_output_config()->sample_rate, c.rate);
    size_t probe_lines = 0;
    for (const auto &r : logs.records()) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that skips unrelated records.
        if (r.message.rfind("[audio] Device reported", 0) != 0)
            continue;
        {
            ++probe_lines;
            EXPECT_EQ(r.target, "app_lib::audio::engine");
            EXPECT_EQ(r.level, log::Level::Info);
            // A null text cannot be compared with a string. If a line turns up where none is
            // expected, the count after the loop catches it.
            if (c.log) {
                EXPECT_EQ(r.message, c.log);
            }
        }
    }
    EXPECT_EQ(probe_lines, c.log ? 1u : 0u);
    EXPECT_TRUE(
        logs.contains(log::Level::Info,
                      fmt::format("[audio] Output stream started — {} Hz, 2 ch (dev)", c.rate)));
    // One step of rendering gives the capture something to report, so the rate is also checked at
    // the device's end and not just in the engine's own fields.
    rig.advance(1);
    EXPECT_EQ(rig.read_capture("dev").sample_rate, c.rate);
}

// The first two rows have the same ranges and default, so the choice is 44100 in both. The probe
// then lifts it to 48000, unless the device refuses that rate, in which case 44100 stays. With
// 22050 to 32000 the choice is 32000 and the probe fails. With 8000 to 96000 the choice is 48000
// already, so nothing is probed or logged. Log texts are compared whole, spacing of the digits
// included.
INSTANTIATE_TEST_SUITE_P(
    Table, OutputProbeTest,
    ::testing::Values(
        ProbeCase{
            "accepted",
            R"("ranges": [{"channels": 2, "min_rate": 44100, "max_rate": 48000}],
                     "default_config": {"channels": 2, "sample_rate": 44100})",
            48000,
            "[audio] Device reported 44100 Hz; CoreAudio accepted 48 000 Hz — using 48 000 Hz"},
        ProbeCase{"refused",
                  R"("ranges": [{"channels": 2, "min_rate": 44100, "max_rate": 48000}],
                     "default_config": {"channels": 2, "sample_rate": 44100},
                     "refuse_rates": [48000])",
                  44100,
                  "[audio] Device reported 44100 Hz; 48 000 Hz probe failed — keeping 44100 Hz"},
        ProbeCase{"outside_range",
                  R"("ranges": [{"channels": 2, "min_rate": 22050, "max_rate": 32000}],
                     "default_config": null)",
                  32000,
                  "[audio] Device reported 32000 Hz; 48 000 Hz probe failed — keeping 32000 Hz"},
        ProbeCase{"48000_needs_no_probe",
                  R"("ranges": [{"channels": 2, "min_rate": 8000, "max_rate": 96000}])", 48000,
                  nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zorvi::test
