#include "library/metadata/tag_writer.hpp"
#include "library/scan.hpp"

#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace zorvi::library {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path &dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec))
        out.insert(e.path().filename().string());
    return out;
}

TEST(TagWriterConcurrency, AScanDuringASaveListsOnlyTheRealFile) {
    test::TempDir dir("zorvi-tagscan");
    const fs::path file = dir.path() / "song.wav";
    // A few megabytes, so each save's copy stays in the folder long enough to be seen.
    auto made = test::run_process({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "sine=d=10", "-ac", "2", file.string()});
    ASSERT_TRUE(made.ok()) << made.err;

    std::atomic<bool> done{false};
    std::atomic<int> scans_beside_a_copy{0};
    std::mutex mutex;
    std::vector<std::vector<std::string>> wrong; // guarded by mutex
    std::thread scanner([&] {
        while (!done) {
            const auto before = names_in(dir.path());
            auto listed = expand_scan_paths({dir.path().string()});
            const auto after = names_in(dir.path());
            // The same copy in the folder before and after the listing: it was there throughout.
            if (before.size() > 1 && before == after)
                ++scans_beside_a_copy;
            if (listed != std::vector<std::string>{file.string()}) {
                std::lock_guard lock(mutex);
                wrong.push_back(std::move(listed));
            }
        }
    });

    // hang bound: a save takes milliseconds; a minute holds on a slow, busy machine.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    std::string failed;
    for (int i = 0; scans_beside_a_copy == 0 && std::chrono::steady_clock::now() < give_up; ++i) {
        AudioTagValues v;
        v.title = "Take " + std::to_string(i);
        if (auto r = write_audio_tags(file.string(), v); !r) {
            failed = r.error().message;
            break;
        }
    }
    done = true;
    scanner.join();

    ASSERT_EQ(failed, "");
    EXPECT_GT(scans_beside_a_copy.load(), 0) << "no scan ran while a copy was there";
    std::lock_guard lock(mutex);
    ASSERT_TRUE(wrong.empty()) << "a scan listed " << wrong.front().size() << " files";
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"song.wav"});
}

} // namespace
} // namespace zorvi::library
