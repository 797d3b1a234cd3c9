#include "library/scan.hpp"

#include "scan_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace zorvi::library {
namespace {

using test_support::Recorder;
using test_support::tone;

// hang bound: a scan of a few short files on a slow, busy machine.
constexpr auto kHang = std::chrono::seconds(60);

// Empty files with audio names: the expansion only needs them to exist, and the tests below
// read them with a hook.
std::vector<std::string> listed_files(test::TempDir &dir, int count) {
    for (int i = 0; i < count; ++i)
        dir.write_file("M/f" + std::to_string(i) + ".wav", "");
    return expand_scan_paths({(dir.path() / "M").string()});
}

// What every table row of a scan holds but the time it was added.
std::vector<std::string> rows_of(LibraryDb &db, const std::vector<std::string> &files) {
    std::vector<std::string> out;
    for (const auto &f : files) {
        auto t = db.track_by_path(f).value();
        if (!t)
            continue;
        t->added_at = 0;
        out.push_back(records::json::to_json_string(*t).value());
    }
    return out;
}

// Counts reads that are running, and lets one wait until enough of them run at once.
struct Readers {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    int most = 0;
    int started = 0;

    void enter() {
        std::lock_guard lock(mutex);
        ++started;
        most = std::max(most, ++running);
        changed.notify_all();
    }
    void leave() {
        std::lock_guard lock(mutex);
        --running;
    }
    bool wait_started(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kHang, [&] { return started >= n; });
    }
};

// Ends the pool's jobs before a test's locals go: a read that the scan took over from a starved
// worker may still run on that worker when the scan returns, and the hooks here refer to them.
struct PoolDrainedAtEnd {
    ScanHooks &hooks;
    Recorder &rec;
    void drain() {
        hooks.pool.reset();
        rec.pool.reset();
    }
    ~PoolDrainedAtEnd() { drain(); }
};

FileMetadata made_up(const std::string &path) {
    FileMetadata m;
    m.title = std::filesystem::path(path).stem().string();
    m.duration_secs = 1.5;
    return m;
}

// The first listed file's read waits until two later ones have started: a scan that read one
// file at a time would wait out the bound. Events and rows still follow the list, and the
// library is free while files are read.
TEST(LibraryScanConcurrency, FilesAreReadAtOnceWhileEventsAndRowsKeepListOrder) {
    test::TempDir dir("zorvi-scan-pool");
    const auto files = listed_files(dir, 12);
    auto rec = std::make_shared<Recorder>();
    rec->db = LibraryDb::open((dir.path() / "library.db").string()).value();
    ScanHooks hooks = rec->hooks();
    Readers readers;
    std::atomic<bool> overlapped{false};
    std::atomic<bool> library_free{true};
    PoolDrainedAtEnd drained{hooks, *rec};
    hooks.read_metadata = [&](const std::string &path) -> Result<FileMetadata> {
        readers.enter();
        if (path == files[0])
            overlapped = readers.wait_started(3);
        const bool answered = hooks.with_library([](LibraryDb &db) { (void)db.stats(); });
        if (!answered)
            library_free = false;
        readers.leave();
        return made_up(path);
    };
    auto done = std::async(std::launch::async,
                           [&] { return scan_paths(hooks, {(dir.path() / "M").string()}); });
    // hang bound: a scan of a few short files on a slow, busy machine.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    ASSERT_TRUE(done.get());
    EXPECT_TRUE(overlapped) << "no other file was read while the first one was";
    EXPECT_GE(readers.most, 2);
    EXPECT_TRUE(library_free);

    const auto events = rec->taken_events();
    ASSERT_EQ(events.size(), files.size() + 1);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(events[i].current_file, files[i]) << i;
        EXPECT_EQ(events[i].scanned, i + 1);
        EXPECT_EQ(events[i].total, files.size());
    }
    EXPECT_EQ(records::json::to_json_string(events.back()).value(),
              R"({"currentFile":"","scanned":12,"total":12})");
    for (size_t i = 0; i < files.size(); ++i) {
        auto t = rec->db->track_by_path(files[i]).value();
        ASSERT_TRUE(t) << files[i];
        EXPECT_EQ(t->id, static_cast<std::int64_t>(i + 1)) << "rows are written in list order";
    }
}

// A worker that holds a file and gets no CPU (an idle-time worker on a busy machine, here one
// whose read waits) does not stall the scan: the scan reads that file itself, and the stale read
// that ends later changes nothing.
TEST(LibraryScanConcurrency, AFileHeldByAStarvedWorkerIsReadByTheScan) {
    test::TempDir dir("zorvi-scan-starved");
    const auto files = listed_files(dir, 6);
    auto rec = std::make_shared<Recorder>();
    rec->db = LibraryDb::open((dir.path() / "library.db").string()).value();
    ScanHooks hooks = rec->hooks();
    std::promise<void> held;
    std::shared_future<void> holding = held.get_future().share();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> stale_ended{false};
    std::atomic<std::thread::id> scan_thread{};
    PoolDrainedAtEnd drained{hooks, *rec};
    hooks.read_metadata = [&](const std::string &path) -> Result<FileMetadata> {
        const bool on_scan = std::this_thread::get_id() == scan_thread.load();
        if (path == files[0])
            // The first file is the scan's own: it waits until a worker holds the second.
            (void)holding.wait_for(kHang);
        if (path == files[1] && !on_scan) {
            held.set_value();
            // hang bound: released once the scan has ended.
            (void)released.wait_for(kHang);
            FileMetadata stale = made_up(path);
            stale.title = "stale";
            stale_ended = true;
            return stale;
        }
        return made_up(path);
    };
    auto done = std::async(std::launch::async, [&] {
        scan_thread = std::this_thread::get_id();
        return scan_paths(hooks, {(dir.path() / "M").string()});
    });
    // hang bound: a scan of a few made-up files on a slow, busy machine.
    const bool ended = done.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    release.set_value();
    ASSERT_TRUE(ended) << "the scan waited for a worker that made no headway";
    ASSERT_TRUE(done.get());
    // The pool's workers end their jobs, the stale one included, before it goes.
    drained.drain();
    EXPECT_TRUE(stale_ended);
    for (size_t i = 0; i < files.size(); ++i) {
        auto t = rec->db->track_by_path(files[i]).value();
        ASSERT_TRUE(t) << files[i];
        EXPECT_EQ(t->id, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(t->title, std::filesystem::path(files[i]).stem().string());
    }
}

// An insert that fails ends the scan where a one-at-a-time scan would end it, and the reads
// started ahead of it are finished or dropped before the scan returns.
TEST(LibraryScanConcurrency, AFailedInsertEndsTheScanAtThatFile) {
    test::TempDir dir("zorvi-scan-fail");
    const auto files = listed_files(dir, 12);
    auto rec = std::make_shared<Recorder>();
    rec->db = LibraryDb::open((dir.path() / "library.db").string()).value();
    const size_t refused = 4;
    auto raw = db::Connection::open((dir.path() / "library.db").string(), 2).value();
    ASSERT_TRUE(raw.exec_batch("CREATE TRIGGER refuse BEFORE INSERT ON tracks WHEN NEW.path = '" +
                               files[refused] +
                               "' BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"));
    ScanHooks hooks = rec->hooks();
    std::atomic<bool> returned{false};
    std::atomic<bool> read_after_return{false};
    std::atomic<int> running{0};
    PoolDrainedAtEnd drained_at_end{hooks, *rec};
    // Reads of the files past the refused one. (The read of a file up to it that the scan took
    // over from a starved worker may still run on that worker when the scan returns.)
    hooks.read_metadata = [&](const std::string &path) -> Result<FileMetadata> {
        const bool past = std::find(files.begin(), files.end(), path) - files.begin() >
                          static_cast<std::ptrdiff_t>(refused);
        if (past)
            ++running;
        if (past && returned)
            read_after_return = true;
        std::this_thread::yield();
        if (past)
            --running;
        return made_up(path);
    };
    auto r = scan_paths(hooks, {(dir.path() / "M").string()});
    returned = true;
    EXPECT_EQ(running.load(), 0) << "a read started ahead outlived the scan";
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "disk is full");

    const auto events = rec->taken_events();
    ASSERT_EQ(events.size(), refused + 1) << "no event after the refused file, no closing one";
    for (size_t i = 0; i <= refused; ++i)
        EXPECT_EQ(events[i].current_file, files[i]);
    EXPECT_EQ(rec->db->stats().value().track_count, static_cast<std::int64_t>(refused));
    // A job left queued would run before one submitted now.
    std::promise<void> drained;
    hooks.pool->submit(std::make_shared<ScanJob>([&] { drained.set_value(); }),
                       ScanPool::Priority::Scan);
    ASSERT_EQ(drained.get_future().wait_for(kHang), std::future_status::ready);
    EXPECT_FALSE(read_after_return);
}

// Real files read on several threads give the rows of a one-at-a-time scan, ids included.
TEST(LibraryScanConcurrency, PooledScanWritesTheRowsOfAOneAtATimeScan) {
    test::TempDir dir("zorvi-scan-same");
    const std::filesystem::path music = dir.path() / "M";
    tone(music / "a.mp3", {"-metadata", "title=Alpha", "-metadata", "genre= Rock "});
    tone(music / "b.flac", {"-metadata", "artist=Bea"});
    tone(music / "c.ogg", {"-c:a", "libvorbis"});
    tone(music / "d.wav");
    tone(music / "e.m4a", {"-c:a", "aac"});
    tone(music / "f.wav", {"-af", "volume=0.2"});
    dir.write_file("M/g.mp3", std::string(2048, '\x01'));
    const auto files = expand_scan_paths({music.string()});

    std::vector<std::vector<std::string>> rows;
    for (bool pooled : {false, true}) {
        auto rec = std::make_shared<Recorder>();
        rec->db = LibraryDb::open((dir.path() / (pooled ? "p.db" : "s.db")).string()).value();
        ScanHooks hooks = rec->hooks();
        if (!pooled)
            hooks.pool.reset();
        ASSERT_TRUE(scan_paths(hooks, {music.string()}));
        rows.push_back(rows_of(*rec->db, files));
    }
    EXPECT_EQ(rows[0].size(), 6u);
    EXPECT_EQ(rows[1], rows[0]);
}

// While one file's metadata is being read, the scan holds no library lock: another thread can
// query the library meanwhile, and sees the rows inserted so far.
TEST(LibraryScanConcurrency, OtherLibraryUsersRunBetweenScanSteps) {
    test::TempDir dir("zorvi-scan-conc");
    for (const char *name : {"1.wav", "2.wav", "3.wav"})
        tone(dir.path() / "M" / name);
    auto rec = std::make_shared<Recorder>();
    rec->db = LibraryDb::open((dir.path() / "library.db").string()).value();
    ScanHooks hooks = rec->hooks();
    // One file at a time, so "the rows so far" at the third read is exactly two.
    hooks.pool.reset();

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
                // hang bound: one query from another thread; a scan that held the library would
                // keep it out until this ends.
                seen_count.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
            EXPECT_TRUE(answered) << "the scan held the library while reading metadata";
        }
        return inner(path);
    };
    auto done = std::async(std::launch::async,
                           [&] { run_library_scan({(dir.path() / "M").string()}, hooks); });
    // hang bound: longer than the query's wait inside the scan.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    other.join();
    // hang bound: not a bound, the answer is in by now: asked without waiting.
    ASSERT_EQ(seen_count.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(seen_count.get(), 2);
    EXPECT_EQ(rec->db->stats().value().track_count, 3);
}

} // namespace
} // namespace zorvi::library
