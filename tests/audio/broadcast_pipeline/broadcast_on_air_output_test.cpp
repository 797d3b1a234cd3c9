// An output added on air takes its defaults from the encoder that is running, not from the
// stored profile's encoder settings (a codec override may have changed them).
#include "audio/broadcast_pipeline/broadcast.hpp"
#include "studio/audio_engine.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;
using studio::AudioEngine;

records::BroadcastOutputCfg hls_out(std::string id, const fs::path &dir, bool enabled) {
    records::BroadcastOutputCfg o;
    o.id = id;
    o.label = id;
    o.output_type = "hls";
    o.enabled = enabled;
    o.output_dir = dir.string();
    o.segment_secs = 1;
    o.max_segments = 0;
    return o;
}

bool wait_for_file(const fs::path &p) {
    // hang bound: tries of 50 ms: the recorder output opens its first segment.
    for (int i = 0; i < 1200; ++i) {
        if (fs::exists(p))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

TEST(BroadcastOnAir, AddedOutputTakesTheRunningBitRate) {
    test::TempDir dir;
    test::EnvGuard env;
    env.set("ZORVI_AUDIO_HOST", "virtual");
    env.set("ZORVI_VIRTUAL_CAPTURE", dir.path().string());
    auto made = AudioEngine::create();
    ASSERT_TRUE(made) << made.error().message;
    std::shared_ptr<AudioEngine> engine = *made;

    records::BroadcastCfg cfg = default_broadcast_cfg(); // mp3 at 128 kbps
    auto first = hls_out("a", dir.path() / "a", true);
    first.codec = "mp3";
    first.codec_bitrate_kbps = 64; // the encoder runs at 64 kbps
    cfg.outputs = {first, hls_out("b", dir.path() / "b", false)};
    engine->broadcast->configure(cfg);
    ASSERT_TRUE(engine->broadcast->start_with_stored_config());
    ASSERT_TRUE(engine->broadcast->start_output("b"));

    // One second at 64 kbps is 8000 bytes; at the stored 128 kbps it would be 16000.
    const fs::path seg = dir.path() / "b" / "seg_000000.mp3";
    ASSERT_TRUE(wait_for_file(seg));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    engine->broadcast->stop();
    const auto size = fs::file_size(seg);
    EXPECT_GE(size, 8000u);
    EXPECT_LT(size, 12000u);
}

} // namespace
} // namespace zorvi::audio
