// Device switches on the real-time clock, with both taps running while the old and the new
// stream render at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/dsp/chain/dsp_chain.hpp"
#include "audio/recorder/master_recorder.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "studio/engine_rig.hpp"

namespace zorvi::test {
namespace {

namespace fs = std::filesystem;

uintmax_t size_of(const fs::path &p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

TEST(DeviceSwitchConcurrencyTest, SwitchMovesTheProgramAndAFailedSwitchChangesNothing) {
    EngineRig rig(R"([
        {"name": "zorvi-virtual-out", "default": true},
        {"name": "zorvi-virtual-mon"},
        {"name": "busy-card", "fail_start": "device is busy",
         "ranges": [{"channels": 2, "min_rate": 44100, "max_rate": 44100}]}
    ])",
                  /*clock_stopped=*/false);
    ASSERT_TRUE(rig.engine) << rig.error;
    studio::AudioEngine &e = *rig.engine;
    auto out = rig.capture("zorvi-virtual-out");
    auto mon = rig.capture("zorvi-virtual-mon");

    auto [tx, rx] = audio::tap_channel(16);
    e.broadcast->tap()->attach(std::move(tx));
    e.recorder->recording_active()->store(true);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::thread reader([&] {
        while (!stop.load())
            // hang bound: not a bound, the slice after which the reader looks at `stop`.
            if (rx.recv_timeout(std::chrono::milliseconds(20)))
                blocks.fetch_add(1);
    });
    auto gain_writer = std::thread([&] {
        for (int i = 0; i < 200 && !stop.load(); ++i) {
            set_gains(e, 1.0f, 0.5f + (i % 2) * 0.5f, 1.0f, 0.5f, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    ASSERT_TRUE(
        // hang bound: a few tenths of a second of audio at the device's pace.
        wait_until([&] { return size_of(out) > 44 + 20 * 3840; }, std::chrono::seconds(60)));
    uint64_t max_before = e.performance().max_callback_time_us;

    auto switched = e.select_output_device("zorvi-virtual-mon");
    ASSERT_TRUE(switched) << switched.error().fmt();
    uintmax_t out_final = size_of(out);
    ASSERT_TRUE(
        // hang bound: a few tenths of a second of audio at the device's pace.
        wait_until([&] { return size_of(mon) > 44 + 20 * 3840; }, std::chrono::seconds(60)));
    EXPECT_EQ(size_of(out), out_final);
    EXPECT_GE(e.performance().max_callback_time_us, max_before);

    auto failed = e.select_output_device("busy-card");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().fmt(), "Failed to start output stream: device is busy");
    EXPECT_EQ(e.sample_rate->load(), 48000u);
    EXPECT_EQ(e.soundboard->sample_rate.load(), 48000u);
    {
        std::lock_guard lock(e.master_chain->mutex);
        EXPECT_EQ(e.master_chain->chain.sample_rate(), 48000u);
    }
    EXPECT_EQ(e.current_output_config(), (studio::OutputConfig{0, 48000, 2}));
    uintmax_t mon_now = size_of(mon);
    EXPECT_TRUE(
        // hang bound: a few tenths of a second of audio at the device's pace.
        wait_until([&] { return size_of(mon) > mon_now + 10 * 3840; }, std::chrono::seconds(60)));

    stop = true;
    gain_writer.join();
    reader.join();
    EXPECT_GT(blocks.load(), 0u);
}

} // namespace
} // namespace zorvi::test
