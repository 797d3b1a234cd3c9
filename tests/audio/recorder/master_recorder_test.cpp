// The master recorder: programme recordings on fixed clocks (names, counters, replacement,
// failures, the engine's rate, the WAV cap), their tags and covers, and the handle with its
// thread, its channels and its end.
#include <gtest/gtest.h>

#include "audio/recorder/master_recorder.hpp"
#include "file_size_limit.hpp"
#include "library/metadata/cover_art.hpp"
#include "platform/log.hpp"
#include "studio/engine_rig.hpp"
#include "support/temp_home.hpp"

#include <fstream>
#include <future>

namespace zorvi::test {
namespace {

namespace fs = std::filesystem;
using audio::MasterRecorder;
using audio::RecorderCommand;
using audio::StartProgram;

// A 1x1 PNG.
const std::vector<uint8_t> kPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
    0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0xc9, 0xfe, 0x92,
    0xef, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The data chunk's size field of a finished WAV file (its tags follow the samples).
uint32_t wav_data_size(const fs::path &p) {
    // Offset 40 holds the size field when the header is the plain 44 bytes. The bytes go through
    // uint8_t because a signed char from 0x80 up would widen to a negative int and set the higher
    // bits of the result. For 192000 the file holds 00 EE 02 00, and a sign-extended EE would
    // spoil the upper half.
    std::ifstream in(p, std::ios::binary);
    char b[4];
    in.seekg(40);
    in.read(b, 4);
    return static_cast<uint32_t>(static_cast<uint8_t>(b[0]) | static_cast<uint8_t>(b[1]) << 8 |
                                 static_cast<uint8_t>(b[2]) << 16 |
                                 static_cast<uint32_t>(static_cast<uint8_t>(b[3])) << 24);
}

// Drives a RecorderCore on the test's own thread, without the recorder thread, so what handle()
// and on_block() do themselves is finished when they return. Time stands still unless a test moves
// `mono` or `cal`; the fixed `cal` is what puts 20250101_060000 into the file names.
struct CoreRig {
    TempDir dir;
    std::chrono::steady_clock::time_point mono{std::chrono::hours(5)};
    std::chrono::system_clock::time_point cal{
        std::chrono::sys_days{std::chrono::year{2025} / std::chrono::January / 1} +
        std::chrono::hours(6)};
    std::shared_ptr<audio::RecorderCells> cells = std::make_shared<audio::RecorderCells>();
    // Read through a callback when the core asks for it, so a change takes effect without a
    // rebuild.
    uint32_t engine_rate = 48000;
    // Copied into the environment by build(), so a test that changes it must call build() again.
    uint64_t wav_cap = audio::kWavSizeFieldMax;
    std::optional<audio::RecorderCore> core;

    // Null unless a test sets it before build(). Without one a stop is answered before handle()
    // returns, which stop() below depends on.
    std::shared_ptr<audio::ProgramFinisher> finisher;

    CoreRig() { build(); }
    // Replaces the core but keeps the same cells, so status() reads on from the same place. The
    // callbacks hold `this`: the rig must stay where it was made, neither copied nor moved.
    void build() {
        audio::RecorderEnvironment env;
        // Reports 2^40 free bytes whatever the real disk has, so the result does not hang on the
        // machine that runs the test.
        env.disk_free = [](const fs::path &) { return std::optional<uint64_t>(uint64_t{1} << 40); };
        env.rate_hint = [this] { return engine_rate; };
        env.wav_size_field_max = wav_cap;
        core.emplace(cells, audio::RecorderClock{[this] { return mono; }, [this] { return cal; }},
                     env, finisher);
    }
    // The "rec" folder does not exist yet; opening the first recording makes it.
    StartProgram start(std::string title, std::string format = "mp3") const {
        StartProgram p;
        p.program_id = "p1";
        p.title = std::move(title);
        p.folder = (dir.path() / "rec").string();
        p.format = std::move(format);
        p.bitrate_kbps = 128;
        return p;
    }
    // Samples are interleaved stereo, two per frame: block(48000) hands over 96000 samples, one
    // second at 48000 Hz.
    void block(size_t frames, uint32_t rate = 48000) {
        audio::TapBlock b;
        b.samples.assign(frames * 2, 0.2f);
        b.sample_rate = rate;
        core->on_block(b);
    }
    // Uses try_recv, which does not wait, so it fits a core that answers inside handle(). With a
    // finisher thread the answer may come later and a test has to wait for it itself. The
    // channel's optional says whether a message came, the inner one whether a file was finished;
    // both empty cases are returned as nullopt.
    std::optional<std::string> stop() {
        auto [tx, rx] = platform::bounded_channel<std::optional<std::string>>(1);
        core->handle(audio::StopProgram{std::move(tx)});
        auto [status, reply] = rx.try_recv();
        EXPECT_EQ(status, platform::RecvStatus::Ok);
        return reply ? *reply : std::nullopt;
    }
    audio::MasterRecorderStatus status() const { return cells->status(dir.path()); }
};

TEST(ProgramRecording, StartWriteStopAndTheStatusOnTheWay) {
    CoreRig rig;
    log::CaptureSink logs;
    // The format is matched without regard to case and the extension comes out in lower case. In
    // the title the colon and the space each become an underscore, hence the double one, and the
    // mark left by the final "!" is trimmed.
    rig.core->handle(rig.start("Morning Show: Live!", "WAV"));
    auto s = rig.status();
    ASSERT_TRUE(s.program_recording_active);
    EXPECT_EQ(s.program_title, "Morning Show: Live!");
    ASSERT_TRUE(s.program_file_path);
    const fs::path path = *s.program_file_path;
    EXPECT_EQ(path.filename().string(), "Morning_Show__Live_20250101_060000.wav");
    // The samples go to a ".part" file beside the final name; the finish renames it. A file under
    // its final name is therefore a finished one.
    EXPECT_TRUE(fs::exists(path.string() + ".part"));
    EXPECT_TRUE(rig.cells->recording_active->load());
    EXPECT_TRUE(
        logs.contains(log::Level::Info, "[recorder] Started program recording: " + path.string()));

    rig.block(47999); // 95998 samples: not yet a second
    EXPECT_EQ(rig.status().program_elapsed_secs, 0u);
    // The one missing frame: 95998 + 2 = 96000 samples, which is 2 channels * 48000 and so exactly
    // one second. Elapsed time is rounded down, which is why it was still 0 before.
    rig.block(1);
    rig.block(0); // an empty block adds nothing
    s = rig.status();
    EXPECT_EQ(s.program_elapsed_secs, 1u);
    // Each sample takes two bytes in the file, and the 44 bytes of the header are not counted.
    EXPECT_EQ(s.program_bytes_written, 2u * 96000u);

    EXPECT_EQ(rig.stop(), path.string());
    EXPECT_EQ(wav_data_size(path), 192000u);
    s = rig.status();
    EXPECT_FALSE(s.program_recording_active);
    EXPECT_FALSE(s.program_title);
    EXPECT_FALSE(s.program_file_path);
    EXPECT_EQ(s.program_bytes_written, 192000u) << "the last values stay";
    EXPECT_FALSE(rig.cells->recording_active->load());
    // A stop with nothing running is answered too, with no path, so a caller waiting on the
    // channel is not left hanging.
    EXPECT_EQ(rig.stop(), std::nullopt);
}

TEST(ProgramRecording, ANewStartFinishesTheOldAndAFailedOneLeavesNothingActive) {
    CoreRig rig;
    rig.core->handle(rig.start("One"));
    rig.block(4800);
    // Copied now, because the status names the second file once the next start has run.
    const std::string first = *rig.status().program_file_path;
    // Same second, same title: the second file takes the next name.
    rig.core->handle(rig.start("One"));
    // No stop was sent: the second start finished the first file, and it already has its final
    // name.
    EXPECT_TRUE(fs::exists(first));
    auto s = rig.status();
    EXPECT_EQ(fs::path(*s.program_file_path).filename().string(), "One_20250101_060000_1.mp3");
    // The counters belong to the current file and begin again with it, although the title is the
    // same.
    EXPECT_EQ(s.program_bytes_written, 0u);
    EXPECT_EQ(s.program_elapsed_secs, 0u);

    log::CaptureSink logs;
    // "file" is a regular file, so no folder can be made below it. This fails whatever rights the
    // test runs with, which a read-only folder would not do for root.
    StartProgram blocked = rig.start("Two");
    std::ofstream(rig.dir.path() / "file") << "x";
    blocked.folder = (rig.dir.path() / "file" / "sub").string();
    rig.core->handle(blocked);
    // The running recording is finished before the new one is opened. When the new one then fails,
    // the old file is complete under its final name, but no recording is left active.
    EXPECT_TRUE(fs::exists(rig.dir.path() / "rec" / "One_20250101_060000_1.mp3"));
    s = rig.status();
    EXPECT_FALSE(s.program_recording_active);
    EXPECT_FALSE(s.program_title);
    EXPECT_FALSE(s.program_file_path);
    EXPECT_FALSE(rig.cells->recording_active->load());
    size_t failed = 0;
    for (const auto &r : logs.records())
        failed += r.message.starts_with("[recorder] Failed to start program recording: ");
    EXPECT_EQ(failed, 1u);
}

TEST(ProgramRecording, AFinishWhosePartFileIsGoneAnswersNone) {
    CoreRig rig;
    rig.core->handle(rig.start("Gone"));
    rig.block(480);
    const std::string path = *rig.status().program_file_path;
    // On POSIX the open file can still be written after its name is gone, so the loss shows at the
    // finish, when the part file is looked up to be renamed.
    fs::remove(path + ".part");
    log::CaptureSink logs;
    EXPECT_EQ(rig.stop(), std::nullopt);
    EXPECT_TRUE(logs.contains(log::Level::Error,
                              "[recorder] Failed to finalize program recording: recording file "
                              "missing: " +
                                  path + ".part"));
    EXPECT_FALSE(rig.status().program_recording_active);
    // The failed finish leaves no empty file under the final name either.
    EXPECT_FALSE(fs::exists(path));
}

TEST(ProgramRecording, FilesFollowTheRateOfTheBlocks) {
    CoreRig rig;
    // No block has arrived when the file is opened, so its rate comes from the engine's hint.
    rig.engine_rate = 44100;
    rig.core->handle(rig.start("Rate", "wav"));
    EXPECT_EQ(rig.cells->program_rate.load(), 44100u);
    rig.block(44100, 44100);
    EXPECT_EQ(rig.status().program_elapsed_secs, 1u);
    const std::string first = *rig.status().program_file_path;
    // The device changed rate: the file is finished and the programme goes on in the next name.
    rig.block(48000, 48000);
    // The hint still says 44100 here; the rate carried by the block alone caused the new file.
    const std::string second = *rig.status().program_file_path;
    EXPECT_EQ(fs::path(second).filename().string(), "Rate_20250101_060000_1.wav");
    EXPECT_EQ(wav_data_size(first), 4u * 44100u);
    // One second, not two: the elapsed time restarts with the second file, as the byte count does.
    EXPECT_EQ(rig.status().program_elapsed_secs, 1u);
    // The answer names the file that was open at the stop; the first one was finished on the way.
    EXPECT_EQ(rig.stop(), second);
    EXPECT_EQ(wav_data_size(second), 4u * 48000u);
}

TEST(ProgramRecording, WavFilesStopBelowTheSizeLimitAndGoOn) {
    CoreRig rig;
    // The RIFF size field also counts 36 bytes of header beyond the data, so this cap leaves 4000
    // bytes, or 1000 stereo frames of 4 bytes, for each file.
    rig.wav_cap = 36 + 4 * 1000;
    rig.build();
    log::CaptureSink logs;
    rig.core->handle(rig.start("Long", "wav"));
    const std::string first = *rig.status().program_file_path;
    // A single block larger than two files: 1000 frames fill the first, 1000 the "_1" file, and
    // the remaining 500 go to "_2". The block is cut at the limits and nothing of it is dropped.
    rig.block(2500);
    const std::string last = *rig.status().program_file_path;
    EXPECT_EQ(fs::path(last).filename().string(), "Long_20250101_060000_2.wav");
    EXPECT_EQ(wav_data_size(first), 4000u);
    // Counts the third file's 500 frames, not the 2500 of the whole programme.
    EXPECT_EQ(rig.status().program_bytes_written, 4u * 500u);
    EXPECT_EQ(logs.count("[recorder] WAV size limit reached in " + first), 1u);
    EXPECT_EQ(rig.stop(), last);
}

// A tag save that takes long (it copies the whole file) holds up neither the next command nor
// the blocks of the compliance logger; the stop's answer comes once the file is tagged.
TEST(ProgramRecording, FilesAreFinishedAndTaggedOffTheRecorderThread) {
    CoreRig rig;
    // Holds the finisher back until set_value(). A shared_future is used because the callback is
    // stored and may be copied or called again, and once released it lets later calls through at
    // once.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    rig.finisher = std::make_shared<audio::ProgramFinisher>(audio::RecorderClock::system(),
                                                            [released] { released.wait(); });
    rig.build();
    // A second recording fed by the same blocks. An hour per segment keeps the whole test inside
    // one segment, so its sample count is not reset on the way.
    audio::ConfigureCompliance c;
    c.folder = (rig.dir.path() / "comp").string();
    c.format = "wav";
    c.segment_minutes = 60;
    c.enabled = true;
    rig.core->handle(c);
    rig.core->handle(rig.start("Slow Tags"));
    rig.block(4800);
    const std::string path = *rig.status().program_file_path;
    // The rig's own stop() would fail here, since it expects the answer at once.
    auto [tx, rx] = platform::bounded_channel<std::optional<std::string>>(1);
    rig.core->handle(audio::StopProgram{std::move(tx)});
    // The programme counts as stopped as soon as the command is handled, although its file still
    // waits for its tags.
    EXPECT_FALSE(rig.status().program_recording_active);
    for (int i = 0; i < 200; ++i) // more than the block channel holds
        rig.block(1024);
    // The count includes the 4800 frames from before the stop: 2 * (4800 + 204800) = 419200
    // samples. Had the recorder waited for the tagging, this line would not be reached.
    EXPECT_EQ(rig.cells->segment_samples.load(), 2u * (4800u + 200u * 1024u));
    EXPECT_EQ(rx.try_recv().first, platform::RecvStatus::Empty) << "not tagged yet";
    release.set_value();
    // hang bound: the finisher's thread only has to tag one short file.
    auto [status, reply] = rx.recv_timeout(std::chrono::seconds(30));
    ASSERT_EQ(status, platform::RecvStatus::Ok);
    EXPECT_EQ(*reply, path);
    EXPECT_TRUE(fs::exists(path));
    // hang bound: the finisher has no file left to tag.
    EXPECT_TRUE(rig.finisher->shutdown(std::chrono::seconds(60)));
}

// Blocks the render callback could not hand over: counted there, said here with their number,
// at most once a second.
TEST(ProgramRecording, BlocksThatCouldNotBeHandedOverAreLoggedWithTheirCount) {
    CoreRig rig;
    log::CaptureSink logs;
    auto drops = [&] {
        std::vector<std::string> out;
        for (const auto &r : logs.records())
            if (r.message.starts_with("[recorder] Dropped "))
                out.push_back(r.message);
        return out;
    };
    rig.core->tick();
    EXPECT_TRUE(drops().empty()) << "nothing dropped, nothing said";
    // Stands in for the render callback, which adds to the same counter. The core must not reset
    // it: it remembers how much it has reported and logs the difference.
    rig.cells->dropped_blocks->fetch_add(5);
    // Nothing was reported before, so the first drops are logged without waiting.
    rig.core->tick();
    rig.cells->dropped_blocks->fetch_add(3);
    // Half a second after the first message the three new drops are held back. At one full second
    // they are logged as 8 - 5 = 3, with 8 as the total. The last tick finds nothing new and stays
    // silent.
    rig.mono += std::chrono::milliseconds(500);
    rig.core->tick();
    rig.mono += std::chrono::milliseconds(500);
    rig.core->tick();
    rig.core->tick();
    EXPECT_EQ(drops(),
              (std::vector<std::string>{
                  "[recorder] Dropped 5 block(s) the recorder could not take (5 in total)",
                  "[recorder] Dropped 3 block(s) the recorder could not take (8 in total)"}));
}

// A programme on a disk that fills up and frees again: the bytes follow the file, the failure
// and the recovery are said once each, and the recording goes on by itself.
TEST(ProgramRecording, AFullDiskIsSaidOnceAndTheRecordingGoesOnWhenSpaceReturns) {
    CoreRig rig;
    log::CaptureSink logs;
    rig.core->handle(rig.start("Full", "wav"));
    const std::string path = *rig.status().program_file_path;
    // The sample bytes that have reached the disk: the part file without its 44 bytes of header.
    auto on_disk = [&] { return fs::file_size(path + ".part") - 44; };
    test::FileSizeLimit limit;
    // Room for 24576 bytes of samples. Each block below brings 1024 * 4 = 4096, so the 30 blocks,
    // 122880 bytes, run well past the limit.
    limit.set(44 + 3 * 8192);
    for (int i = 0; i < 30; ++i) {
        rig.block(1024);
        const uint64_t counted = rig.status().program_bytes_written;
        // Samples may wait in a buffer of 8192 bytes before they reach the file, so the count can
        // be ahead of the disk by that much but must not fall behind it. Blocks lost to the full
        // disk may not be counted.
        EXPECT_GE(counted, on_disk());
        EXPECT_LE(counted, on_disk() + 8192);
    }
    EXPECT_TRUE(rig.status().program_recording_active) << "still recording, waiting for space";
    const uint64_t full_at = on_disk();
    limit.lift();
    for (int i = 0; i < 10; ++i)
        rig.block(1024);
    // Ten blocks are 40960 bytes, several buffers full, so at least one flush must have reached
    // the file.
    EXPECT_GT(on_disk(), full_at);
    EXPECT_EQ(logs.count("[recorder] Program recording writes again: " + path), 1u);
    size_t failures = 0;
    for (const auto &r : logs.records())
        failures += r.message.starts_with("[recorder] Error writing program samples: ");
    EXPECT_EQ(failures, 1u);
    // Read before the stop: the finish writes out what is still buffered, and the header must then
    // give exactly this number.
    const uint64_t counted = rig.status().program_bytes_written;
    EXPECT_EQ(rig.stop(), path);
    EXPECT_EQ(wav_data_size(path), counted);
}

TEST(ProgramRecording, AStartOnAFullDiskAnswersTheErrorAndLeavesNoFile) {
    CoreRig rig;
    auto [tx, rx] = platform::bounded_channel<std::optional<std::string>>(1);
    StartProgram p = rig.start("Nowhere");
    // A start's reply carries an error text, so here an empty optional means success, while in a
    // stop's reply it means that no file was finished.
    p.reply = std::move(tx);
    {
        // The scope ends the limit before the second start, which needs a disk that accepts
        // writes.
        test::FileSizeLimit limit;
        limit.set(0);
        rig.core->handle(std::move(p));
    }
    auto [status, error] = rx.try_recv();
    ASSERT_EQ(status, platform::RecvStatus::Ok);
    // `error` itself says that a message came; the optional inside it holds the text.
    ASSERT_TRUE(*error);
    EXPECT_FALSE((*error)->empty());
    EXPECT_FALSE(rig.status().program_recording_active);
    // The folder was made and stays, but the part file of the failed start has been removed.
    EXPECT_TRUE(fs::is_empty(rig.dir.path() / "rec"));

    auto [ok_tx, ok_rx] = platform::bounded_channel<std::optional<std::string>>(1);
    // The failed start must leave the core able to record again.
    StartProgram q = rig.start("Somewhere");
    q.reply = std::move(ok_tx);
    rig.core->handle(std::move(q));
    auto [ok_status, none] = ok_rx.try_recv();
    ASSERT_EQ(ok_status, platform::RecvStatus::Ok);
    EXPECT_FALSE(*none) << "opened: no error";
}

TEST(ProgramTags, TitleHostAlbumGenreYearAndCover) {
    std::tm t{};
    // Years in a tm count from 1900, so 125 gives the 2025 expected below.
    t.tm_year = 125;
    t.tm_mday = 1;
    struct Case {
        const char *name;
        std::optional<std::string> subtitle;
        std::optional<std::string> host;
        const char *title_tag;
    };
    // The subtitle is trimmed before it is judged, so one of spaces adds no " - " to the title.
    // The host is passed through as given: an empty string stays an empty artist and is not turned
    // into none.
    const Case cases[] = {
        {"trimmed subtitle", " Hour 2 ", "Host One", "News - Hour 2"},
        {"spaces only", "   ", "", "News"},
        {"no subtitle", std::nullopt, std::nullopt, "News"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StartProgram p;
        p.title = "News";
        p.subtitle = c.subtitle;
        p.host_name = c.host;
        auto v = audio::master_recording_tags(p, t);
        EXPECT_EQ(v.title, c.title_tag);
        EXPECT_EQ(v.artist, c.host);
        EXPECT_EQ(v.album, "News");
        EXPECT_EQ(v.genre, "Broadcast Master");
        EXPECT_EQ(v.year, 2025u);
        // No artwork is set in these programmes, so none may be made up.
        EXPECT_FALSE(v.picture);
    }
}

TEST(ProgramTags, CoversAreTypedByTheirBytes) {
    TempDir dir;
    auto write = [&](const char *name, const std::vector<uint8_t> &bytes) {
        std::ofstream(dir.path() / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<long>(bytes.size()));
        return (dir.path() / name).string();
    };
    // Upper case on purpose: the extension must be matched without regard to case.
    const std::string png = write("cover.PNG", kPng);
    const std::string text = write("notes.png", {'h', 'i'});
    const std::string b64 = library::base64_encode(kPng);
    struct Case {
        const char *name;
        std::string url;
        std::optional<std::string> mime;
    };
    // The type comes from the bytes, so an image declared as jpeg is still reported as png, and a
    // text file named .png gives no cover. The relative and the traversal paths both name a
    // picture that exists; they are refused for their form, not because nothing is found.
    const Case cases[] = {
        {"absolute .PNG", png, "image/png"},
        {"data text", "data:image/png;base64," + b64, "image/png"},
        {"data text claiming jpeg", "data:image/jpeg;base64," + b64, "image/png"},
        {"invalid base64", "data:image/png;base64,@@@", std::nullopt},
        {"data text of no image", "data:image/png;base64,aGVsbG8=", std::nullopt},
        {"not an image file", text, std::nullopt},
        {"relative", "cover.PNG", std::nullopt},
        {"traversal", (dir.path() / ".." / dir.path().filename() / "cover.PNG").string(),
         std::nullopt},
        {"missing", (dir.path() / "none.png").string(), std::nullopt},
        {"a folder", dir.path().string(), std::nullopt},
    };
    // A refused artwork gives an empty result and no exception, so a bad cover cannot keep a
    // recording from being tagged.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto cover = audio::cover_from_artwork(c.url);
        EXPECT_EQ(cover ? std::optional<std::string>(cover->mime) : std::nullopt, c.mime);
        if (cover) {
            EXPECT_EQ(cover->bytes, kPng);
        }
    }
}

TEST(MasterRecorderTest, ThreadRecordsFromBlocksAnswersStopAndEndsWhenTheChannelCloses) {
    TempDir dir;
    auto recorder = MasterRecorder::create([] { return 48000u; });
    EXPECT_TRUE(recorder->thread_running());
    EXPECT_TRUE(
        // hang bound: the thread names itself as it starts.
        wait_until([] { return thread_named("zorvi-master-re"); }, std::chrono::seconds(60)));
    EXPECT_FALSE(recorder->recording_active()->load());

    StartProgram p;
    p.program_id = "p1";
    p.title = "Morning";
    p.folder = dir.path().string();
    p.format = "wav";
    p.bitrate_kbps = 128;
    StartProgram nowhere = p;
    std::ofstream(dir.path() / "file") << "x";
    nowhere.folder = (dir.path() / "file" / "sub").string();
    // The call waits for the recorder thread's answer, so an open that fails there comes back as
    // this call's error.
    auto refused = recorder->start_program_recording(nowhere);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("Failed to start program recording: "))
        << refused.error().text();
    EXPECT_TRUE(recorder->start_program_recording(p));
    // Can be checked at once: the start has returned, so the thread has already opened the file.
    EXPECT_TRUE(recorder->recording_active()->load());
    // As many blocks as the loop takes, so acquire() does not depend on how fast the thread gives
    // them back.
    auto pool = audio::TapPool::create(8, 480);
    audio::TapSender blocks = recorder->clone_block_sender();
    for (int i = 0; i < 8; ++i) {
        auto h = pool->acquire(480);
        h->sample_rate = 48000;
        EXPECT_EQ(blocks.send(std::move(h)), audio::TapSendStatus::Sent);
    }
    // hang bound: eight blocks written to a WAV file.
    EXPECT_TRUE(wait_until([&] { return pool->available() == 8; }, std::chrono::seconds(60)));
    // A block returns to the pool when the recorder is done with it. With all eight back, the
    // samples were taken before the stop, and the size below is exact: 8 * 480 * 4 = 15360 bytes.
    auto path = recorder->stop_program_recording();
    ASSERT_TRUE(path);
    EXPECT_EQ(wav_data_size(*path), 8u * 480u * 4u);
    EXPECT_FALSE(recorder->stop_program_recording());

    // This sender is a clone of the block channel's and would keep it open, so it has to go before
    // shutdown() can see the thread end.
    blocks.reset();
    // hang bound: the thread ends once its channel is closed.
    EXPECT_TRUE(recorder->shutdown(std::chrono::seconds(60)));
    EXPECT_FALSE(recorder->thread_running());
    EXPECT_FALSE(thread_named("zorvi-master-re"));
    // After the shutdown a clone is empty, so a caller has to test it before sending.
    EXPECT_FALSE(recorder->clone_block_sender());
    // The thread is gone: nothing more is sent.
    EXPECT_EQ(recorder->command_sender().send(p), platform::SendStatus::Closed);
    // With no thread left to answer, the stop must return none instead of waiting for a reply.
    EXPECT_FALSE(recorder->stop_program_recording());
}

} // namespace
} // namespace zorvi::test
