// The HLS output in a temp folder: where segments are cut, what the playlist says, pruning,
// failed writes, and a restart of the same output.
#include "audio/outputs/hls/hls_output.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/outputs/hls/hls_kind.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;

// Feeds made-up packets to HlsOutput and compares the segment files and the playlist text with
// what playlist() builds. Packets are collected until they reach the size threshold. Then the
// segment is written, old ones are removed and the playlist is rewritten, and stop() adds the end
// tag. Several tests set the segment length to 0, which makes every packet a segment, so writes
// and segment numbers match one to one.
std::string read_text(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The segment files in the folder, by name.
std::vector<std::string> segments_in(const fs::path &dir) {
    std::vector<std::string> out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("seg_"))
            out.push_back(e.path().filename().string());
    // A directory is listed in no fixed order. The zero-padded numbers make name order equal to
    // segment order here.
    std::sort(out.begin(), out.end());
    return out;
}

HlsSettings settings_in(const fs::path &dir, uint32_t secs = 6, uint32_t kbps = 128,
                        uint64_t max = 5) {
    // The base address and the extension keep the defaults of HlsSettings.
    HlsSettings s;
    s.folder = dir;
    s.segment_secs = secs;
    s.bitrate_kbps = kbps;
    s.max_segments = max;
    return s;
}

std::string playlist(uint32_t secs, uint64_t first, uint64_t count, bool final,
                     std::string_view prefix = "", std::string_view ext = "mp3") {
    // The expected text, built apart from the output's own code. The target duration is one second
    // above the segment length, and an empty playlist has sequence number 0.
    std::string out = fmt::format(
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:{}\n#EXT-X-MEDIA-SEQUENCE:{}\n", secs + 1,
        count ? first : 0);
    for (uint64_t n = first; n < first + count; ++n)
        out += fmt::format("#EXTINF:{}.000,\n{}seg_{:06}.{}\n", secs, prefix, n, ext);
    if (final)
        out += "#EXT-X-ENDLIST\n";
    return out;
}

TEST(HlsOutput, SegmentsAreCutBySizeBetweenWrites) {
    struct Case {
        const char *name;
        uint32_t secs, kbps;
        size_t packet, packets;
        uint64_t threshold;
        std::vector<size_t> sizes; // segment files written
    };
    // The threshold is secs * kbps * 1000 / 8, so 6 s at 128 give 96000 bytes, and it is at least
    // 1. Cuts fall only between packets: 32000 / 418 is about 76.6, so 77 packets go into a
    // segment, which makes 32186 bytes. 200 packets fill two of these, and 46 stay in memory. In
    // the last case the product would overflow, so it stops at UINT64_MAX before the division.
    const Case cases[] = {
        {"1000-byte packets", 6, 128, 1000, 97, 96000, {96000}},
        {"50000-byte packets", 6, 128, 50000, 3, 96000, {100000}},
        {"no length: every packet", 0, 128, 10, 3, 1, {10, 10, 10}},
        {"no bit rate: every packet", 6, 0, 7, 2, 1, {7, 7}},
        {"418-byte packets, 2 s at 128", 2, 128, 418, 200, 32000, {32186, 32186}},
        {"saturating size", 4294967295u, 4294967295u, 5, 1, UINT64_MAX / 8, {}},
    };
    for (const auto &c : cases) {
        test::TempDir dir;
        HlsOutput out(settings_in(dir.path(), c.secs, c.kbps, 0));
        EXPECT_EQ(out.bytes_per_segment(), c.threshold) << c.name;
        ASSERT_TRUE(out.start()) << c.name;
        const std::vector<uint8_t> packet(c.packet, 0xAB);
        for (size_t i = 0; i < c.packets; ++i)
            ASSERT_TRUE(out.write_encoded(packet)) << c.name;
        std::vector<size_t> sizes;
        // Measured without a stop(), so the bytes still waiting for a full segment are not in any
        // file.
        for (const auto &name : segments_in(dir.path()))
            sizes.push_back(fs::file_size(dir.path() / name));
        EXPECT_EQ(sizes, c.sizes) << c.name;
        // The playlist first appears with the first segment, not at start.
        EXPECT_EQ(fs::exists(dir.path() / "playlist.m3u8"), !c.sizes.empty()) << c.name;
    }
}

TEST(HlsOutput, PruningAndThePlaylist) {
    struct Case {
        const char *name;
        uint64_t max;
        std::vector<std::string> files;
        uint64_t first, listed;
    };
    // Seven packets make segments 0 to 6. With a limit of 5, segments 0 and 1 go and the playlist
    // starts at 2. A limit of 0 keeps everything.
    const Case cases[] = {
        {"five kept of seven",
         5,
         {"seg_000002.mp3", "seg_000003.mp3", "seg_000004.mp3", "seg_000005.mp3", "seg_000006.mp3"},
         2,
         5},
        {"no limit",
         0,
         {"seg_000000.mp3", "seg_000001.mp3", "seg_000002.mp3", "seg_000003.mp3", "seg_000004.mp3",
          "seg_000005.mp3", "seg_000006.mp3"},
         0,
         7},
    };
    for (const auto &c : cases) {
        test::TempDir dir;
        log::CaptureSink logs;
        HlsOutput out(settings_in(dir.path(), 0, 128, c.max));
        ASSERT_TRUE(out.start());
        const uint8_t packet[] = {1, 2, 3};
        for (int i = 0; i < 7; ++i)
            ASSERT_TRUE(out.write_encoded(packet));
        EXPECT_EQ(segments_in(dir.path()), c.files) << c.name;
        EXPECT_EQ(read_text(dir.path() / "playlist.m3u8"), playlist(0, c.first, c.listed, false))
            << c.name;
        out.stop();
        EXPECT_EQ(read_text(dir.path() / "playlist.m3u8"), playlist(0, c.first, c.listed, true))
            << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / "playlist.m3u8.tmp")) << c.name;
        // Counts the segments written, including those already removed from the folder.
        EXPECT_TRUE(
            logs.contains(log::Level::Info,
                          fmt::format("[hls] finished — 7 segments in '{}'", dir.path().string())))
            << c.name;
    }
}

TEST(HlsOutput, SegmentAddresses) {
    struct Case {
        const char *name;
        std::string base, ext, prefix, want_ext;
    };
    // Trailing slashes shrink to exactly one before the file name, and an empty base stays empty.
    // Line breaks are taken out of the base and the extension, as either would split a playlist
    // entry over two lines.
    const Case cases[] = {
        {"no base", "", "mp3", "", "mp3"},
        {"trailing slashes", "http://h/hls//", "mp3", "http://h/hls/", "mp3"},
        {"base of one slash", "/", "mp3", "/", "mp3"},
        {"line breaks removed", "http://h/a\r\nb", "og\ng", "http://h/ab/", "ogg"},
    };
    for (const auto &c : cases) {
        test::TempDir dir;
        HlsSettings s = settings_in(dir.path(), 0);
        s.base_url = c.base;
        s.extension = c.ext;
        HlsOutput out(s);
        ASSERT_TRUE(out.start());
        const uint8_t packet[] = {1};
        ASSERT_TRUE(out.write_encoded(packet));
        EXPECT_EQ(read_text(dir.path() / "playlist.m3u8"),
                  playlist(0, 0, 1, false, c.prefix, c.want_ext))
            << c.name;
        EXPECT_TRUE(fs::exists(dir.path() / ("seg_000000." + c.want_ext))) << c.name;
    }
    test::TempDir dir;
    HlsOutput out(settings_in(dir.path()));
    EXPECT_EQ(out.segment_name(42), "seg_000042.mp3");
    // Six digits are a minimum width, so larger numbers are not cut.
    EXPECT_EQ(out.segment_name(1234567), "seg_1234567.mp3");
}

TEST(HlsOutput, StopRightAfterStartWritesAnEmptyFinalPlaylist) {
    test::TempDir dir;
    log::CaptureSink logs;
    HlsOutput out(settings_in(dir.path() / "new" / "hls"));
    ASSERT_TRUE(out.start());
    EXPECT_TRUE(
        logs.contains(log::Level::Info, fmt::format("[hls] writing to '{}' (6-s segments, max 5)",
                                                    (dir.path() / "new/hls").string())));
    out.stop();
    // Nothing is listed, yet the end tag is there, so a player does not wait for more.
    EXPECT_EQ(read_text(dir.path() / "new/hls/playlist.m3u8"), playlist(6, 0, 0, true));
    EXPECT_TRUE(segments_in(dir.path() / "new/hls").empty());
}

TEST(HlsOutput, FolderThatCannotBeMadeFailsTheStart) {
    test::TempDir dir;
    dir.write_file("file", "x");
    HlsOutput out(settings_in(dir.path() / "file" / "hls"));
    auto started = out.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "Not a directory (os error 20)");
}

TEST(HlsOutput, FailedSegmentWriteKeepsItsBytesAndNumber) {
    test::TempDir dir;
    HlsOutput out(settings_in(dir.path(), 0, 128, 0));
    ASSERT_TRUE(out.start());
    const uint8_t a[] = {'a'}, b[] = {'b'}, c[] = {'c'};
    ASSERT_TRUE(out.write_encoded(a));
    // A folder with the next segment's name makes that write fail.
    fs::create_directory(dir.path() / "seg_000001.mp3");
    auto failed = out.write_encoded(b);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Is a directory (os error 21)");
    // The playlist lists only segments that reached the disk, so it stays as it was.
    EXPECT_EQ(read_text(dir.path() / "playlist.m3u8"), playlist(0, 0, 1, false));
    fs::remove(dir.path() / "seg_000001.mp3");
    ASSERT_TRUE(out.write_encoded(c));
    // The bytes of the failed write were kept, and the next packet was added to them under the
    // same number.
    EXPECT_EQ(read_text(dir.path() / "seg_000001.mp3"), "bc");
    EXPECT_EQ(read_text(dir.path() / "playlist.m3u8"), playlist(0, 0, 2, false));
}

TEST(HlsOutput, RestartContinuesTheNumbering) {
    test::TempDir dir;
    HlsOutput out(settings_in(dir.path(), 0, 128, 3));
    ASSERT_TRUE(out.start());
    const uint8_t first[] = {'1'};
    // Makes segments 0 to 3. The limit of 3 removes segment 0, so the playlist starts at 1.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(out.write_encoded(first));
    out.stop();
    EXPECT_EQ(read_text(dir.path() / "playlist.m3u8"), playlist(0, 1, 3, true));

    // A reconnect: the same object starts again.
    ASSERT_TRUE(out.start());
    const uint8_t second[] = {'2'};
    ASSERT_TRUE(out.write_encoded(second));
    // Numbering goes on at 4 and the older segments stay listed, while segment 1 is pruned. The
    // end tag is gone, since the stream is live again.
    EXPECT_EQ(read_text(dir.path() / "playlist.m3u8"), playlist(0, 2, 3, false));
    EXPECT_EQ(segments_in(dir.path()),
              (std::vector<std::string>{"seg_000002.mp3", "seg_000003.mp3", "seg_000004.mp3"}));
    EXPECT_EQ(read_text(dir.path() / "seg_000004.mp3"), "2");
    EXPECT_EQ(read_text(dir.path() / "seg_000003.mp3"), "1");

    // A new broadcast is a new object and starts at 0.
    HlsOutput fresh(settings_in(dir.path(), 0, 128, 3));
    ASSERT_TRUE(fresh.start());
    ASSERT_TRUE(fresh.write_encoded(second));
    // The new object lists only its own segment, although files of the earlier one are still in
    // the folder.
    EXPECT_EQ(read_text(dir.path() / "playlist.m3u8"), playlist(0, 0, 1, false));
}

TEST(HlsKind, Defaults) {
    records::BroadcastCfg cfg = default_broadcast_cfg();
    // Set explicitly so that the check below shows the rate being taken from the encoder settings.
    cfg.encoder.bitrate_kbps = 192;
    const HlsSettings s =
        HlsKind::read(HlsFields{}, OutputContext{cfg.encoder, std::nullopt, 48000});
    EXPECT_EQ(s.folder, fs::path("hls_output"));
    EXPECT_EQ(s.base_url, "");
    EXPECT_EQ(s.extension, "mp3");
    EXPECT_EQ(s.segment_secs, 6u);
    EXPECT_EQ(s.max_segments, 5u);
    EXPECT_EQ(s.bitrate_kbps, 192u);
}

} // namespace
} // namespace zorvi::audio
