// Against a real icecast2 on loopback: the pipeline, its worker and the Icecast source client.
#include "audio/broadcast_pipeline/broadcast_pipeline.hpp"
#include "audio/encoders/mp3/mp3_encoder.hpp"
#include "audio/outputs/icecast/icecast_output.hpp"
#include "platform/log.hpp"
#include "support/icecast.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <numbers>
#include <thread>

namespace zorvi::audio {
namespace {

using namespace std::chrono_literals;

class icecast_peer : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = peer_.start();
        ASSERT_TRUE(started) << started.error().text();
    }

    IcecastSettings settings(std::string mount, std::string password) const {
        IcecastSettings s;
        s.host = "127.0.0.1";
        s.port = static_cast<uint16_t>(peer_.port());
        s.mount = std::move(mount);
        s.password = std::move(password);
        s.content_type = "audio/mpeg";
        s.stream_name = "zorvi";
        s.stream_genre = "misc";
        s.bitrate_kbps = 128;
        return s;
    }

    // Worker waits are recorded, not slept, so retries run at once.
    std::unique_ptr<BroadcastPipeline> make_pipeline() {
        return std::make_unique<BroadcastPipeline>(
            std::make_unique<Mp3Encoder>(128, 3), 48000,
            PipelineOptions{
                WorkerTiming{[](std::chrono::milliseconds) { std::this_thread::yield(); }},
                // hang bound: the stop's wait for the tail, which a local server takes in
                // milliseconds.
                60000ms});
    }

    void add(BroadcastPipeline &p, std::string label, std::string mount, std::string password) {
        spawn_output_worker(p, "id-" + label, label, "icecast", {password},
                            std::make_unique<IcecastOutput>(settings(std::move(mount), password)));
    }

    // 10 ms blocks of a 1 kHz tone.
    void feed(BroadcastPipeline &p, int blocks) {
        TapBlock block;
        block.sample_rate = 48000;
        block.samples.resize(960);
        for (int b = 0; b < blocks; ++b) {
            for (size_t f = 0; f < 480; ++f, ++frame_) {
                float v = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 *
                                                             double(frame_) / 48000.0));
                block.samples[2 * f] = block.samples[2 * f + 1] = v;
            }
            p.process_block(block);
        }
    }

    std::optional<OutputStatus> status(BroadcastPipeline &p, const std::string &label) {
        for (auto &s : p.statuses())
            if (s.label == label)
                return s;
        return std::nullopt;
    }

    bool wait_state(BroadcastPipeline &p, const std::string &label, OutputState state) {
        // hang bound: tries of 10 ms: a minute for an output to reach a state against a local
        // server.
        for (int i = 0; i < 6000; ++i) {
            if (auto s = status(p, label); s && s->state == state)
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::optional<test::IcecastSource> source(std::string_view mount) {
        auto list = peer_.sources();
        if (!list)
            return std::nullopt;
        for (auto &s : *list)
            if (s.mount == mount)
                return s;
        return std::nullopt;
    }

    test::TempDir dir_;
    test::IcecastPeer peer_{dir_.path()};
    uint64_t frame_ = 0;
};

TEST_F(icecast_peer, streams_announces_and_retitles_a_mount) {
    log::CaptureSink logs;
    auto p = make_pipeline();
    add(*p, "Main", "/live.mp3", std::string(test::IcecastPeer::kSourcePassword));
    ASSERT_TRUE(p->start());
    ASSERT_TRUE(wait_state(*p, "Main", OutputState::OnAir));
    feed(*p, 100);
    // hang bound: the mount appears once the output has connected.
    ASSERT_TRUE(peer_.wait_for_mount("/live.mp3", 60s));
    auto src = source("/live.mp3");
    ASSERT_TRUE(src);
    EXPECT_EQ(src->field("server_type"), "audio/mpeg");
    EXPECT_EQ(src->field("server_name"), "zorvi");
    EXPECT_EQ(src->field("genre"), "misc");
    EXPECT_EQ(src->field("audio_info"),
              "ice-samplerate=48000;ice-bitrate=128;bitrate=128;ice-channels=2");

    p->update_metadata("C&D", "A B");
    std::string title;
    // hang bound: tries of 50 ms: the server takes the new title within a second.
    for (int i = 0; i < 1200 && title != "A B - C&D"; ++i) {
        feed(*p, 5);
        std::this_thread::sleep_for(50ms);
        if (auto s = source("/live.mp3"))
            title = s->field("title");
    }
    EXPECT_EQ(title, "A B - C&D");

    auto sent = status(*p, "Main")->bytes_sent;
    EXPECT_GT(sent, 0u);
    p->stop();
    bool stopped_logged = false;
    for (auto &r : logs.records())
        stopped_logged |= r.message.starts_with("[output/Main] stopped after sending ");
    EXPECT_TRUE(stopped_logged);
    EXPECT_TRUE(logs.contains(
        log::Level::Info,
        fmt::format("[icecast] disconnected from icecast://127.0.0.1:{}/live.mp3", peer_.port())));
    // hang bound: tries of 100 ms: the server drops the mount once its source has gone.
    for (int i = 0; i < 600 && source("/live.mp3"); ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(source("/live.mp3")); // the mount is gone with the source
}

TEST_F(icecast_peer, wrong_password_fails_after_three_attempts_without_leaking_it) {
    log::CaptureSink logs;
    auto p = make_pipeline();
    add(*p, "Main", "/live.mp3", "pw-Xq7");
    ASSERT_TRUE(p->start());
    ASSERT_TRUE(wait_state(*p, "Main", OutputState::Failed));
    auto s = status(*p, "Main");
    EXPECT_EQ(s->retry_count, 3u);
    EXPECT_EQ(s->last_error, "Icecast rejected source: HTTP/1.0 401 Authentication Required");
    EXPECT_TRUE(logs.contains(log::Level::Error,
                              "[output/Main] start failed after 3 attempts: Icecast "
                              "rejected source: HTTP/1.0 401 Authentication Required"));
    p->stop();
    for (auto &r : logs.records())
        EXPECT_EQ(r.message.find("pw-Xq7"), std::string::npos) << r.message;
}

TEST_F(icecast_peer, a_mount_in_use_refuses_the_second_source) {
    auto p = make_pipeline();
    std::string pw(test::IcecastPeer::kSourcePassword);
    add(*p, "A", "/live.mp3", pw);
    ASSERT_TRUE(p->start());
    ASSERT_TRUE(wait_state(*p, "A", OutputState::OnAir));
    feed(*p, 50);
    // hang bound: the mount appears once the output has connected.
    ASSERT_TRUE(peer_.wait_for_mount("/live.mp3", 60s));
    add(*p, "B", "/live.mp3", pw);
    ASSERT_TRUE(wait_state(*p, "B", OutputState::Failed));
    EXPECT_EQ(status(*p, "B")->last_error, "Icecast rejected source: HTTP/1.0 403 Forbidden");
    EXPECT_EQ(status(*p, "A")->state, OutputState::OnAir);
    p->stop();
}

// A stopped icecast2 still takes bytes into its socket for a while; once it has acknowledged
// nothing for 5 s the output says so, and once it runs again the output is back on air (on
// its connection, or on a new one when the server dropped the old one meanwhile).
TEST_F(icecast_peer, a_server_that_stops_reading_degrades_the_output_until_it_reads_again) {
    auto p = make_pipeline();
    add(*p, "Main", "/live.mp3", std::string(test::IcecastPeer::kSourcePassword));
    ASSERT_TRUE(p->start());
    ASSERT_TRUE(wait_state(*p, "Main", OutputState::OnAir));
    feed(*p, 50);
    // hang bound: the mount appears once the output has connected.
    ASSERT_TRUE(peer_.wait_for_mount("/live.mp3", 60s));
    // The stream at its own pace, until `done`; false when the bound runs out.
    auto stream_until = [&](const std::function<bool(const OutputStatus &)> &done) {
        // hang bound: 10 ms blocks for two minutes: the 5 s without an acknowledgement after
        // the server's buffers fill, on a machine ten times slower.
        for (int i = 0; i < 12000; ++i) {
            feed(*p, 1);
            if (auto s = status(*p, "Main"); s && done(*s))
                return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    ASSERT_EQ(::kill(peer_.pid(), SIGSTOP), 0);
    const bool degraded = stream_until([](const OutputStatus &s) {
        return s.state == OutputState::Degraded && s.last_error == std::string(kNotReadingText);
    });
    ASSERT_EQ(::kill(peer_.pid(), SIGCONT), 0);
    ASSERT_TRUE(degraded) << records::output_state_name(status(*p, "Main")->state);
    EXPECT_TRUE(stream_until(
        [](const OutputStatus &s) { return s.state == OutputState::OnAir && !s.last_error; }));
    p->stop();
}

TEST_F(icecast_peer, a_server_that_goes_away_is_retried_then_given_up) {
    log::CaptureSink logs;
    auto p = make_pipeline();
    add(*p, "Main", "/live.mp3", std::string(test::IcecastPeer::kSourcePassword));
    ASSERT_TRUE(p->start());
    ASSERT_TRUE(wait_state(*p, "Main", OutputState::OnAir));
    feed(*p, 50);
    // hang bound: the mount appears once the output has connected.
    ASSERT_TRUE(peer_.wait_for_mount("/live.mp3", 60s));
    peer_.stop();
    // Keep the stream going until the worker notices, retries ten times and gives up.
    // hang bound: tries of 10 ms; the retries' waits are recorded, not slept.
    for (int i = 0; i < 6000; ++i) {
        feed(*p, 1);
        auto s = status(*p, "Main");
        if (s && s->state == OutputState::Failed)
            break;
        std::this_thread::sleep_for(10ms);
    }
    auto s = status(*p, "Main");
    ASSERT_EQ(s->state, OutputState::Failed);
    EXPECT_EQ(s->last_error,
              fmt::format("connect to 127.0.0.1:{} failed: Connection refused (os error 111)",
                          peer_.port()));
    EXPECT_EQ(s->retry_count, 10u);
    bool send_error = false;
    for (auto &r : logs.records())
        send_error |= r.message.starts_with("[output/Main] send error: ") &&
                      r.message.ends_with(" — initiating reconnect loop");
    EXPECT_TRUE(send_error);
    EXPECT_TRUE(logs.contains(
        log::Level::Error, "[output/Main] output failed permanently after 10 reconnect attempts"));
    p->stop();
}

} // namespace
} // namespace zorvi::audio
