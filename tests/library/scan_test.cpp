/*
 * Runs library scans over a small tree of real audio files and checks what comes out: progress
 * events, table rows, log lines and the completion count. Each test builds its own `ScanFolder`,
 * whose `Recorder` supplies the hooks; the scan reaches the database through them and leaves its
 * events there to be taken afterwards. `run_library_scan` is used where completion or logged
 * failures matter, `scan_paths` where the test needs the result or the events and rows alone.
 * Waveform peaks may also be filled by a thread that goes on after the scan has returned, so one
 * test polls for them.
 */
#include "library/scan.hpp"

#include "platform/log.hpp"
#include "scan_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace zorvi::library {
namespace {

namespace fs = std::filesystem;
using test_support::Recorder;
using test_support::tone;

// The tree under `M` yields six audio paths: three with readable audio besides `link/g.wav`, the
// `e.ogg` in `sub`, and `corrupt.mp3`, which has the right extension but no readable metadata. A
// scan of it therefore reports six files and stores five rows.
struct ScanFolder {
    // Declared first because `music` is built from it; members are initialised in this order.
    test::TempDir dir{"zorvi-scan"};
    fs::path music = dir.path() / "M";
    // `hooks()` calls `shared_from_this`, which throws unless a `shared_ptr` already owns the
    // recorder, so it can't be a plain member.
    std::shared_ptr<Recorder> holder = std::make_shared<Recorder>();
    Recorder &rec = *holder;

    ScanFolder() {
        rec.db = LibraryDb::open((dir.path() / "library.db").string()).value();
        // The blanks around the genre and key here, and around the BPM below, are deliberate: the
        // rows are expected to hold the trimmed values.
        tone(music / "a.mp3",
             {"-metadata", "title=Alpha", "-metadata", "artist=Ann", "-metadata", "genre= Rock ",
              "-metadata", "date=1999", "-metadata", "TKEY= 8A ", "-write_id3v1", "1"});
        tone(music / "B.FLAC", {"-metadata", "BPM= 128.5 "});
        dir.write_file("M/c.txt", "not audio");
        tone(music / "sub" / "01 Intro.wav");
        tone(music / "sub" / "e.ogg", {"-c:a", "libvorbis"});
        // A relative link target resolves from the link's own folder, `M/sub`, so `..` is `M`
        // itself and following it would never end.
        fs::create_directory_symlink("..", music / "sub" / "loop");
        // `outside` lies next to `M`, so a scan of `M` can reach this file only through the link
        // made below.
        tone(dir.path() / "outside" / "g.wav");
        fs::create_directory_symlink(dir.path() / "outside", music / "link");
        dir.write_file("M/corrupt.mp3", std::string(2048, '\x01'));
    }
    std::string at(const std::string &rel) const { return (music / rel).string(); }
};

// Drops the closing event, whose file name is empty, and sorts the rest so that tests needn't know
// the listing order. The sort is by byte, which puts `B.FLAC` before `a.mp3`.
std::vector<std::string> current_files(const std::vector<ScanProgress> &events) {
    std::vector<std::string> out;
    for (const auto &e : events)
        if (!e.current_file.empty())
            out.push_back(e.current_file);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LibraryScan, ScansAFolderReportsEachFileAndBackfillsPeaks) {
    ScanFolder f;
    log::CaptureSink logs;
    run_library_scan({f.music.string()}, f.rec.hooks());

    const auto events = f.rec.taken_events();
    // Six files and the closing event.
    ASSERT_EQ(events.size(), 7u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(events[i].scanned, i + 1);
        EXPECT_EQ(events[i].total, 6u);
    }
    EXPECT_EQ(records::json::to_json_string(events.back()).value(),
              R"({"currentFile":"","scanned":6,"total":6})");
    // The loop back into M is skipped; the link to another folder is followed.
    EXPECT_EQ(current_files(events),
              (std::vector<std::string>{f.at("B.FLAC"), f.at("a.mp3"), f.at("corrupt.mp3"),
                                        f.at("link/g.wav"), f.at("sub/01 Intro.wav"),
                                        f.at("sub/e.ogg")}));
    EXPECT_EQ(f.rec.completes, 1);

    size_t skips = 0;
    for (const auto &r : logs.records()) {
        if (r.message.starts_with("[library] Skipping ")) {
            ++skips;
            EXPECT_EQ(r.level, log::Level::Warn);
            EXPECT_EQ(r.target, "app_lib::library");
            EXPECT_TRUE(
                r.message.starts_with("[library] Skipping \"" + f.at("corrupt.mp3") + "\": "))
                << r.message;
        }
    }
    EXPECT_EQ(skips, 1u);

    auto &db = *f.rec.db;
    // One fewer than the files reported: the corrupt one gets an event but no row.
    EXPECT_EQ(db.stats().value().track_count, 5);
    auto a = db.track_by_path(f.at("a.mp3")).value().value();
    EXPECT_EQ(a.title, "Alpha");
    EXPECT_EQ(a.artist, "Ann");
    EXPECT_EQ(a.genres_json, R"(["Rock"])");
    EXPECT_EQ(a.year, 1999u);
    EXPECT_EQ(a.musical_key, "8A");
    EXPECT_GT(a.added_at, 1600000000000u);
    // The file carries no title tag, so the title is the file name without its extension.
    EXPECT_EQ(db.track_by_path(f.at("sub/01 Intro.wav")).value().value().title, "01 Intro");
    EXPECT_EQ(db.track_by_path(f.at("B.FLAC")).value().value().bpm, 128.5f);
    EXPECT_EQ(db.track_by_path(f.at("sub/01 Intro.wav")).value().value().genres_json, "[]");

    // Six files: no peaks during the scan; the backfill thread fills them afterwards.
    // hang bound: the backfill decodes six short files.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!db.paths_without_peaks(500).value().empty() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop also ends at the deadline, so the check is made again here to tell a finished
    // backfill from a timeout.
    EXPECT_TRUE(db.paths_without_peaks(500).value().empty());
    // Read after the scan, the row may already hold the backfill's peaks: count the runs instead.
    EXPECT_EQ(f.rec.peak_runs_before_complete.load(), 0);

    // A rescan reports every file again and reads no metadata of known ones.
    const int reads = f.rec.metadata_reads;
    run_library_scan({f.music.string()}, f.rec.hooks());
    EXPECT_EQ(f.rec.taken_events().size(), 7u);
    EXPECT_EQ(f.rec.metadata_reads, reads + 1); // only the corrupt file is tried again
    EXPECT_EQ(db.stats().value().track_count, 5);
}

TEST(LibraryScan, SmallScanComputesPeaksAndInsertsADuplicateOnce) {
    ScanFolder f;
    const std::string wav = f.at("sub/01 Intro.wav");
    // The text file and the missing path are dropped before counting, while the repeated path
    // stays in the list twice.
    auto r = scan_paths(f.rec.hooks(), {wav, f.at("c.txt"), wav, f.at("missing.mp3")});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(f.rec.taken_events().size(), 3u); // two listings of the file, then the close
    EXPECT_EQ(f.rec.db->stats().value().track_count, 1);
    const auto t = f.rec.db->track_by_path(wav).value().value();
    // 199 commas separate 200 peaks; the recorder's hook returns as many values of 0.25 as it is
    // asked for.
    EXPECT_EQ(std::count(t.waveform_peaks_json.begin(), t.waveform_peaks_json.end(), ','), 199);
    EXPECT_TRUE(t.waveform_peaks_json.starts_with("[0.25,"));
}

TEST(LibraryScan, EmptyRequestStillClosesAndCompletes) {
    ScanFolder f;
    run_library_scan({f.at("c.txt")}, f.rec.hooks());
    const auto events = f.rec.taken_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(records::json::to_json_string(events[0]).value(),
              R"({"currentFile":"","scanned":0,"total":0})");
    EXPECT_EQ(f.rec.completes, 1);
}

TEST(LibraryScan, WithoutALibraryLogsAndEmitsNothing) {
    ScanFolder f;
    // With no database `with_library` returns false, which is how the scan learns that the library
    // isn't ready.
    f.rec.db.reset();
    log::CaptureSink logs;
    run_library_scan({f.music.string()}, f.rec.hooks());
    EXPECT_TRUE(f.rec.taken_events().empty());
    EXPECT_EQ(f.rec.completes, 0);
    EXPECT_TRUE(logs.contains(log::Level::Error, "[library] Library not ready for scan",
                              "app_lib::audio::engine"));
}

TEST(LibraryScan, FailedInsertEndsTheScanWithoutClosingEvents) {
    ScanFolder f;
    auto raw = db::Connection::open((f.dir.path() / "library.db").string(), 2).value();
    // A trigger is stored in the database file, so one created over this second connection also
    // refuses inserts made through the recorder's.
    ASSERT_TRUE(raw.exec_batch("CREATE TRIGGER refuse BEFORE INSERT ON tracks BEGIN "
                               "SELECT RAISE(ABORT, 'disk is full'); END;"));
    log::CaptureSink logs;
    run_library_scan({f.at("a.mp3"), f.at("B.FLAC")}, f.rec.hooks());
    const auto events = f.rec.taken_events();
    // A file's event is sent before its insert: `a.mp3` is reported, then fails, and `B.FLAC` is
    // never reached.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].current_file, f.at("a.mp3"));
    EXPECT_EQ(f.rec.completes, 0);
    EXPECT_TRUE(logs.contains(log::Level::Error, "[library] Scan failed: disk is full",
                              "app_lib::audio::engine"));
}

TEST(LibraryScan, NonUtf8NamesAreCountedAndLeftOut) {
    ScanFolder f;
    const fs::path odd = f.dir.path() / "odd";
    tone(odd / "ok.wav");
    fs::copy_file(odd / "ok.wav", odd / "bad\xff.wav");
    log::CaptureSink logs;
    ASSERT_TRUE(scan_paths(f.rec.hooks(), {odd.string()}));
    const auto events = f.rec.taken_events();
    // Both files are reported, then the closing event; only `ok.wav` becomes a row.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].total, 2u);
    EXPECT_EQ(f.rec.db->stats().value().track_count, 1);
    // The byte `\xff` can't occur in UTF-8, so events and log show U+FFFD, encoded as `EF BF BD`,
    // in its place.
    const std::string shown = (odd / "bad\xEF\xBF\xBD.wav").string();
    EXPECT_TRUE(logs.contains(log::Level::Warn,
                              "[library] Skipping " + shown + ": file name is not valid UTF-8"));
    EXPECT_NE(std::find_if(events.begin(), events.end(),
                           [&](const ScanProgress &p) { return p.current_file == shown; }),
              events.end());
}

// Case is ignored and only the part after the last dot counts. A name that is nothing but `.mp3`
// has no extension, and an invalid byte in one simply fails to match.
TEST(LibraryScan, SupportedExtensions) {
    struct Case {
        const char *path;
        bool want;
    } cases[] = {
        {"/m/a.mp3", true},     {"/m/A.MP3", true},     {"/m/b.FlAc", true},
        {"/m/c.aiff", true},    {"/m/d.aif", true},     {"/m/e.opus", true},
        {"/m/f.m4a", true},     {"/m/g.aac", true},     {"/m/h.ogg", true},
        {"/m/i.wav", true},     {"/m/j.wma", false},    {"/m/.mp3", false},
        {"/m/mp3", false},      {"/m/k.", false},       {"/m/l.mp3.txt", false},
        {"/m/m.txt.mp3", true}, {"/m/n.mp\xff", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_supported_audio_extension(c.path), c.want) << c.path;
}

} // namespace
} // namespace zorvi::library
