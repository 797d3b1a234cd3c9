#include "library/scan.hpp"

#include "scan_support.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace zorvi::library {
namespace {

using test_support::Recorder;
using test_support::tone;

// While one file's metadata is being read, the scan holds no library lock: another thread can
// query the library meanwhile, and sees the rows inserted so far.
TEST(LibraryScanConcurrency, OtherLibraryUsersRunBetweenScanSteps) {
    test::TempDir dir("zorvi-scan-conc");
    for (const char *name : {"1.wav", "2.wav", "3.wav"})
        tone(dir.path() / "M" / name);
    auto rec = std::make_shared<Recorder>();
    rec->db = LibraryDb::open((dir.path() / "library.db").string()).value();
    ScanHooks hooks = rec->hooks();

    std::promise<std::int64_t> seen;
    auto seen_count = seen.get_future();
    int reads = 0;
    std::thread other;
    hooks.read_metadata = [&, inner = hooks.read_metadata](const std::string &path) {
        if (++reads == 3) {
            // The third file: a query from another thread must get through now.
            other = std::thread([&] {
                std::int64_t n = -1;
                hooks.with_library([&](LibraryDb &db) { n = db.stats().value().track_count; });
                seen.set_value(n);
            });
            const bool answered =
                seen_count.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
            EXPECT_TRUE(answered) << "the scan held the library while reading metadata";
        }
        return inner(path);
    };
    auto done = std::async(std::launch::async,
                           [&] { run_library_scan({(dir.path() / "M").string()}, hooks); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    other.join();
    ASSERT_EQ(seen_count.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(seen_count.get(), 2);
    EXPECT_EQ(rec->db->stats().value().track_count, 3);
}

} // namespace
} // namespace zorvi::library
