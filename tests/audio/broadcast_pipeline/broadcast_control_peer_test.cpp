// The engine's broadcast against a real icecast2: on air, a second output added and a failing
// one replaced, status merging, the last output's stop ending the broadcast, and the bounded
// stop of the close path.
#include "audio/broadcast_pipeline/broadcast.hpp"
#include "platform/log.hpp"
#include "studio/audio_engine.hpp"
#include "support/icecast.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <thread>

namespace zorvi::audio {
namespace {

using studio::AudioEngine;

using namespace std::chrono_literals;

template <typename F> bool wait_until(F f, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (f())
            return true;
        std::this_thread::sleep_for(50ms);
    }
    return f();
}

records::BroadcastOutputCfg output(std::string id, std::string label, bool enabled, int port,
                                   std::string password, std::string mount) {
    records::BroadcastOutputCfg o;
    o.id = std::move(id);
    o.output_type = "icecast";
    o.label = std::move(label);
    o.enabled = enabled;
    o.host = "127.0.0.1";
    o.port = static_cast<uint16_t>(port);
    o.password = std::move(password);
    o.mount = std::move(mount);
    return o;
}

std::string states(const EngineBroadcastStatus &s) {
    std::string out;
    for (const auto &o : s.outputs)
        out += o.id + ":" + std::string(records::output_state_name(o.state)) + " ";
    return out;
}

class BroadcastControlPeer : public ::testing::Test {
protected:
    void SetUp() override {
        env_.set("ZORVI_AUDIO_HOST", "virtual");
        env_.set("ZORVI_VIRTUAL_CAPTURE", dir_.path().string());
        auto started = server_.start();
        ASSERT_TRUE(started) << started.error().text();
        auto made = AudioEngine::create();
        ASSERT_TRUE(made) << made.error().message;
        engine_ = *made;
    }
    void TearDown() override {
        if (engine_)
            engine_->broadcast->stop();
    }

    bool mounts_are(std::vector<std::string> want) {
        auto sources = server_.sources();
        if (!sources)
            return false;
        std::vector<std::string> got;
        for (const auto &s : *sources) {
            const auto url = s.field("listenurl");
            got.push_back(url.substr(url.rfind('/')));
        }
        std::sort(got.begin(), got.end());
        return got == want;
    }

    test::TempDir dir_;
    test::EnvGuard env_;
    test::IcecastPeer server_{dir_.path()};
    std::shared_ptr<AudioEngine> engine_;
};

TEST_F(BroadcastControlPeer, OnAirOutputsComeAndGo) {
    log::CaptureSink logs;
    const std::string pw(test::IcecastPeer::kSourcePassword);
    records::BroadcastCfg cfg = default_broadcast_cfg();
    cfg.outputs = {output("a", "Main", true, server_.port(), pw, "/a.mp3"),
                   output("b", "Backup", false, server_.port(), "wrong", "/b.mp3"),
                   output("c", "Third", false, server_.port(), pw, "/c.mp3")};
    engine_->broadcast->configure(cfg);

    auto started = engine_->broadcast->start_with_stored_config();
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_TRUE(engine_->broadcast->on_air());
    // hang bound: the mount appears once the output has connected.
    ASSERT_TRUE(wait_until([&] { return mounts_are({"/a.mp3"}); }, 60s));
    auto again = engine_->broadcast->start_with_stored_config();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "Broadcast already running");

    // b is refused by the server: it ends "failed" and a second start replaces its worker.
    ASSERT_TRUE(engine_->broadcast->start_output("b"));
    ASSERT_TRUE(wait_until(
        [&] { return states(engine_->broadcast->status()) == "a:on_air b:failed c:stopped "; },
        // hang bound: three refused attempts against a local server.
        60s))
        << states(engine_->broadcast->status());
    auto status = engine_->broadcast->status();
    EXPECT_EQ(status.output_count, 3u);
    EXPECT_EQ(status.enabled_output_count, 1u);
    EXPECT_EQ(status.encoder_type, "mp3");
    ASSERT_TRUE(engine_->broadcast->start_output("b"));
    EXPECT_TRUE(logs.contains(
        log::Level::Info,
        "[broadcast] Output 'b' was in stopped/failed state — replacing with fresh worker"));

    ASSERT_TRUE(engine_->broadcast->start_output("c"));
    EXPECT_TRUE(
        logs.contains(log::Level::Info,
                      "[broadcast] Dynamically started output 'Third' (c) on running pipeline"));
    // hang bound: the mount appears once the output has connected.
    ASSERT_TRUE(wait_until([&] { return mounts_are({"/a.mp3", "/c.mp3"}); }, 60s));
    auto missing = engine_->broadcast->start_output("zz");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "Output 'zz' not found in broadcast configuration");

    for (const char *id : {"c", "b"})
        engine_->broadcast->stop_output(id);
    EXPECT_TRUE(engine_->broadcast->on_air());
    // hang bound: the server drops the mount once its source has gone.
    ASSERT_TRUE(wait_until([&] { return mounts_are({"/a.mp3"}); }, 60s));
    engine_->broadcast->stop_output("a");
    EXPECT_FALSE(engine_->broadcast->on_air());
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "[broadcast] All outputs stopped — stopped broadcast pipeline"));
    EXPECT_EQ(states(engine_->broadcast->status()), "a:stopped b:stopped c:stopped ");
    // hang bound: the server drops the mount once its source has gone.
    EXPECT_TRUE(wait_until([&] { return mounts_are({}); }, 60s));
    for (const auto &r : logs.records())
        EXPECT_EQ(r.message.find(pw), std::string::npos) << r.message;
}

TEST_F(BroadcastControlPeer, BoundedStopEndsTheBroadcast) {
    records::BroadcastCfg cfg = default_broadcast_cfg();
    cfg.outputs = {output("a", "Main", true, server_.port(),
                          std::string(test::IcecastPeer::kSourcePassword), "/a.mp3")};
    ASSERT_TRUE(engine_->broadcast->start(cfg));
    // hang bound: the mount appears once the output has connected.
    ASSERT_TRUE(wait_until([&] { return mounts_are({"/a.mp3"}); }, 60s));
    // hang bound: the close path's 3 s, a promise a healthy stop must keep; it took under 40 ms
    // on a busy machine, so the margin holds far more than ten times slower.
    EXPECT_TRUE(engine_->broadcast->stop_within(3s));
    EXPECT_FALSE(engine_->broadcast->on_air());
    // hang bound: the server drops the mount once its source has gone.
    EXPECT_TRUE(wait_until([&] { return mounts_are({}); }, 60s));
    // Idle: nothing to stop.
    // hang bound: nothing on air: answered at once.
    EXPECT_TRUE(engine_->broadcast->stop_within(3s));
}

} // namespace
} // namespace zorvi::audio
