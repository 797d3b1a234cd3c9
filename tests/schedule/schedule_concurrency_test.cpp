// The clock's batches and the commands on two threads: the slot keeps them apart, and a block
// that falls due fires once however the edits interleave.
#include "db/station_db.hpp"
#include "platform/clock.hpp"
#include "schedule/schedule.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace zorvi::schedule {
namespace {

records::ScheduleBlock due_now(std::string id) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    records::ScheduleBlock b;
    b.id = std::move(id);
    b.date = platform::today_local_date();
    b.label = "News";
    b.block_type = "live";
    // Early in the day's window, so the minute can roll over while this runs.
    b.start_minute = static_cast<std::uint32_t>(std::max(0, tm.tm_hour * 60 + tm.tm_min - 5));
    b.duration_minutes = 60;
    return b;
}

TEST(ScheduleConcurrency, ClockBatchesAndCommandsInterleaveAndEachBlockFiresOnce) {
    test::TempDir dir("zorvi-schedule");
    auto db = db::StationDb::open(dir.path());
    ASSERT_TRUE(db);
    Schedule schedule;
    schedule.load_from_db(*db);

    std::atomic<bool> done{false};
    std::mutex mutex;
    std::map<std::string, int> fired; // guarded by mutex
    // The blocks that stay (a deleted one may also have fired before its delete).
    auto kept_fired = [&] {
        std::lock_guard lock(mutex);
        int n = 0;
        for (int i = 0; i < 100; ++i)
            n += i % 3 != 0 && fired.count("b" + std::to_string(i)) != 0;
        return n;
    };
    std::thread clock([&] {
        while (!done.load()) {
            schedule.fire_due([&](const records::ScheduleBlock &b, const std::string &) {
                std::lock_guard lock(mutex);
                ++fired[b.id];
            });
        }
    });
    for (int i = 0; i < 100; ++i) {
        const std::string id = "b" + std::to_string(i);
        schedule.add(due_now(id));
        // Edits of blocks that are never due, between the clock's batches.
        auto later = due_now("later" + std::to_string(i % 5));
        later.date = "2999-01-01";
        schedule.update(later);
        (void)schedule.list(std::nullopt, std::nullopt);
        if (i % 3 == 0)
            schedule.remove(id);
    }
    // Let the clock see what is left, then stop it.
    // hang bound: tries of 10 ms: the clock's next batches fire what is left.
    for (int i = 0; i < 6000 && kept_fired() < 66; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    done.store(true);
    clock.join();
    for (const auto &[id, n] : fired)
        EXPECT_EQ(n, 1) << id;
    // The two-thirds that stayed all fired (the rest may have fired before their delete).
    for (int i = 0; i < 100; ++i) {
        if (i % 3 != 0) {
            EXPECT_EQ(fired.count("b" + std::to_string(i)), 1u) << i;
        }
    }
}

} // namespace
} // namespace zorvi::schedule
