// Schedule store:
//   the due test over 10,000 stored blocks, none due, against a bare loop comparing each
//   block's date text and window (the floor any due test pays)
//   the unbounded listing of 20 daily series and 200 one-offs (about 73,200 blocks) written as
//   the command's JSON text; ZORVI_BENCH_OUT receives the text for bench/schedule_list_vs_jq.sh
#include "db/station_db.hpp"
#include "records/json/writer.hpp"
#include "schedule/schedule_store.hpp"
#include "temp_station.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace zorvi;
namespace fs = std::filesystem;

using bench::TempStation;

// Start minutes step by 7 and wrap at 1440, so block 206 starts at 1442 % 1440 = 2. Since 7 and
// 1440 share no factor, 1440 blocks in a row cover each minute of the day once.
records::ScheduleBlock block(int i, std::string date) {
    records::ScheduleBlock b;
    b.id = "blk-" + std::to_string(i);
    b.date = std::move(date);
    b.label = "Block " + std::to_string(i);
    b.block_type = "file";
    b.start_minute = static_cast<std::uint32_t>((i * 7) % 1440);
    b.duration_minutes = 30;
    b.path = "/music/block" + std::to_string(i) + ".flac";
    b.play_mode = "next";
    return b;
}

// The day stays within 1 to 28, so the date exists in any month, and the dates repeat after 12 *
// 28 = 336 values: i = 30 gives 2024-02-03, and so does i = 366.
std::string day(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "2024-%02d-%02d", 1 + (i / 28) % 12, 1 + i % 28);
    return text;
}

// Today is a date no block has.
schedule::LocalNow not_due() {
    schedule::LocalNow now;
    now.today = "2025-06-15";
    now.minute = 600;
    now.weekday = 0;
    now.day_of_month = 15;
    return now;
}

void BM_ScheduleDueBlocks(benchmark::State &state) {
    TempStation station;
    schedule::ScheduleStore store(*station.db);
    // Filling the store stays outside the timed loop.
    for (int i = 0; i < 10000; ++i)
        store.add_block(block(i, day(i)));
    const schedule::LocalNow now = not_due();
    for (auto _ : state)
        benchmark::DoNotOptimize(store.due_blocks(now));
}
BENCHMARK(BM_ScheduleDueBlocks)->Unit(benchmark::kMicrosecond);

void BM_ScheduleDueBareLoop(benchmark::State &state) {
    struct Plain {
        std::string date;
        std::uint32_t start, duration;
    };
    std::vector<Plain> blocks;
    for (int i = 0; i < 10000; ++i) {
        auto b = block(i, day(i));
        blocks.push_back({b.date, b.start_minute, b.duration_minutes});
    }
    const schedule::LocalNow now = not_due();
    for (auto _ : state) {
        std::size_t due = 0;
        for (const Plain &b : blocks) {
            // Widened to 64 bits before the addition, so the sum cannot wrap; a block shorter than
            // 30 minutes still gets a 30-minute window.
            const std::uint64_t end =
                std::uint64_t{b.start} + std::max<std::uint32_t>(b.duration, 30);
            // The date comes last, so the text is compared only when minute 600 lies in the
            // window, both ends included. Block 85 starts at 595 and ends at 625, but its date
            // 2024-04-02 differs, so it adds 0.
            due += b.start <= now.minute && now.minute <= end && b.date == now.today;
        }
        benchmark::DoNotOptimize(due);
    }
}
BENCHMARK(BM_ScheduleDueBareLoop)->Unit(benchmark::kMicrosecond);

void BM_ScheduleListUnbounded(benchmark::State &state) {
    TempStation station;
    schedule::ScheduleStore store(*station.db);
    for (int i = 0; i < 20; ++i) {
        auto b = block(i, "2024-01-01");
        b.recurring = records::RecurringRule{records::RecurringFrequency::Daily, {}, {}, {}};
        store.add_block(b);
    }
    // Numbering goes on from 20, which keeps these ids apart from those of the daily series.
    for (int i = 20; i < 220; ++i)
        store.add_block(block(i, day(i)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = store.list_range_json({}, {});
        bytes = text ? text->size() : 0;
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    // The listing is made once more after the timed loop, so writing the file does not count in
    // the result.
    if (const char *out = std::getenv("ZORVI_BENCH_OUT")) {
        std::ofstream(out) << *store.list_range_json({}, {});
    }
}
BENCHMARK(BM_ScheduleListUnbounded)->Unit(benchmark::kMillisecond);

} // namespace
