// The recorder handle: its thread, its channels and its end.
#include <gtest/gtest.h>

#include "../engine/engine_rig.hpp"
#include "audio/recorder/master_recorder.hpp"

namespace zorvi::test {
namespace {

using audio::MasterRecorder;

TEST(MasterRecorderTest, ThreadDrainsBlocksTakesCommandsAndEndsWhenTheChannelCloses) {
    auto recorder = MasterRecorder::create();
    EXPECT_TRUE(recorder->thread_running());
    EXPECT_TRUE(
        wait_until([] { return thread_named("zorvi-master-re"); }, std::chrono::seconds(10)));
    EXPECT_FALSE(recorder->recording_active()->load());

    auto pool = audio::TapPool::create(8, 480);
    audio::TapSender blocks = recorder->clone_block_sender();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(blocks.send(pool->acquire(480)), audio::TapSendStatus::Sent);
    EXPECT_TRUE(wait_until([&] { return pool->available() == 8; }, std::chrono::seconds(10)));

    EXPECT_EQ(recorder->command_sender().send(
                  audio::StartProgram{"p1", "Morning", "/nowhere", "wav", {}, {}, {}, 128}),
              platform::SendStatus::Ok);
    // A command the thread does not serve yet still answers its caller: the reply closes.
    auto [reply_tx, reply_rx] = platform::bounded_channel<std::optional<std::string>>(1);
    EXPECT_EQ(recorder->command_sender().send(audio::StopProgram{std::move(reply_tx)}),
              platform::SendStatus::Ok);
    auto [status, reply] = reply_rx.recv_timeout(std::chrono::seconds(10));
    EXPECT_EQ(status, platform::RecvStatus::Closed);

    blocks.reset();
    EXPECT_TRUE(recorder->shutdown(std::chrono::seconds(10)));
    EXPECT_FALSE(recorder->thread_running());
    EXPECT_FALSE(thread_named("zorvi-master-re"));
    EXPECT_FALSE(recorder->clone_block_sender());
}

} // namespace
} // namespace zorvi::test
