// The recorder thread under load from every side at once: a render-like producer offering
// blocks without waiting, the command glue starting and stopping programmes and switching the
// compliance logger, and status readers; then the close and the end of the thread.
#include <gtest/gtest.h>

#include "audio/recorder/master_recorder.hpp"
#include "support/temp_home.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace zorvi::test {
namespace {

namespace fs = std::filesystem;

TEST(MasterRecorderConcurrency, BlocksCommandsAndStatusTogetherThenTheClose) {
    TempDir dir;
    auto recorder = audio::MasterRecorder::create([] { return 48000u; });
    std::atomic<bool> stop{false};

    std::thread producer([&] {
        auto pool = audio::TapPool::create(160, 480);
        audio::TapSender tx = recorder->clone_block_sender();
        while (!stop.load()) {
            if (recorder->recording_active()->load()) {
                if (auto h = pool->acquire(480)) {
                    h->sample_rate = 48000;
                    std::fill(h->samples.begin(), h->samples.end(), 0.1f);
                    tx.send(std::move(h)); // full: dropped, as on the audio thread
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::thread reader([&] {
        uint64_t last_total = 0;
        while (!stop.load()) {
            auto s = recorder->status(dir.path());
            EXPECT_GE(s.compliance_total_elapsed_secs, last_total);
            last_total = s.compliance_total_elapsed_secs;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    audio::ConfigureCompliance on;
    on.folder = (dir.path() / "comp").string();
    on.format = "mp3";
    on.bitrate_kbps = 64;
    on.segment_minutes = 1;
    on.retention_days = 30;
    on.enabled = true;
    std::vector<std::string> finished;
    for (int round = 0; round < 4; ++round) {
        audio::StartProgram p;
        p.program_id = "p";
        p.title = "Round " + std::to_string(round);
        p.folder = (dir.path() / "rec").string();
        p.format = round % 2 ? "wav" : "mp3";
        p.bitrate_kbps = 128;
        ASSERT_EQ(recorder->command_sender().send(p), platform::SendStatus::Ok);
        on.format = round % 2 ? "wav" : "mp3";
        ASSERT_EQ(recorder->command_sender().send(on), platform::SendStatus::Ok);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        recorder->advance_clock(std::chrono::seconds(61)); // a segment change on the next block
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto path = recorder->stop_program_recording();
        ASSERT_TRUE(path);
        finished.push_back(*path);
    }
    ASSERT_TRUE(
        // hang bound: the last short recordings finished and tagged.
        recorder->finish_recordings(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    stop.store(true);
    producer.join();
    reader.join();

    for (const auto &f : finished)
        EXPECT_TRUE(fs::is_regular_file(f)) << f;
    auto s = recorder->status(dir.path());
    EXPECT_FALSE(s.program_recording_active);
    EXPECT_FALSE(s.compliance_logger_active);
    EXPECT_GE(s.compliance_segments_count, 1u);
    for (const auto &e : fs::directory_iterator(dir.path() / "comp"))
        EXPECT_FALSE(e.path().string().ends_with(".part")) << e.path();
    // hang bound: the thread ends once nothing is left to finish.
    EXPECT_TRUE(recorder->shutdown(std::chrono::seconds(60)));
}

} // namespace
} // namespace zorvi::test
