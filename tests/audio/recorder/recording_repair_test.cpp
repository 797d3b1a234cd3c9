// Unfinished recordings after a crash: WAV sizes set from the length, final names that never
// replace a file, and what is left alone.
#include "audio/recorder/recording_repair.hpp"

#include "audio/encoders/wav/wav_writer.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> recording_repair_bytes_of(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
uint32_t recording_repair_u32_at(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
// What a crashed writer leaves: the header with zero sizes and `data` bytes of samples.
fs::path crashed_wav(const fs::path &path, size_t data, uint16_t bits = 16) {
    WavFormat f;
    f.bits_per_sample = bits;
    auto header = wav_header(f);
    header.resize(header.size() + data, 0x11);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(header.data()), static_cast<long>(header.size()));
    return path;
}

TEST(RecordingRepair, WavIsCutToWholeFramesWithItsSizesSetAndRenamed) {
    test::TempDir dir;
    log::CaptureSink logs;
    crashed_wav(dir.path() / "show.wav.part", 4 * 1000 + 3); // a frame cut short
    dir.write_file("show.wav", "kept");                      // the final name is taken
    auto repaired = repair_unfinished_recordings(dir.path());
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0], dir.path() / "show_1.wav");
    EXPECT_FALSE(fs::exists(dir.path() / "show.wav.part"));
    EXPECT_EQ(fs::file_size(dir.path() / "show.wav"), 4u);
    const auto b = recording_repair_bytes_of(repaired[0]);
    ASSERT_EQ(b.size(), 44u + 4000u);
    EXPECT_EQ(recording_repair_u32_at(b, 4), b.size() - 8);
    EXPECT_EQ(recording_repair_u32_at(b, 40), b.size() - 44);
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "[recorder] Repaired unfinished recording " + repaired[0].string(),
                              "app_lib::audio::recorder"));
}

TEST(RecordingRepair, Mp3IsRenamedAsItIsAndEverythingElseIsLeft) {
    test::TempDir dir;
    log::CaptureSink logs;
    dir.write_file("compliance_a.mp3.part", "ID3-and-frames");
    crashed_wav(dir.path() / "deep.wav.part", 40, 24);       // not our header
    dir.write_file("notes.txt.part", "someone else's");      // not a recording
    dir.write_file("sub/inner.mp3.part", "not looked into"); // no recursion
    fs::create_symlink(dir.path() / "compliance_a.mp3", dir.path() / "link.mp3.part");
    auto repaired = repair_unfinished_recordings(dir.path());
    ASSERT_EQ(repaired.size(), 1u);
    EXPECT_EQ(repaired[0], dir.path() / "compliance_a.mp3");
    EXPECT_EQ(recording_repair_bytes_of(repaired[0]).size(), 14u);
    for (const char *left : {"deep.wav.part", "notes.txt.part", "sub/inner.mp3.part"})
        EXPECT_TRUE(fs::exists(dir.path() / left)) << left;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.mp3.part"));
    EXPECT_EQ(recording_repair_bytes_of(dir.path() / "deep.wav.part").size(), 68u + 40u);
    size_t warnings = 0;
    for (const auto &r : logs.records())
        warnings += r.level == log::Level::Warn;
    EXPECT_EQ(warnings, 2u); // the foreign WAV and the link
    EXPECT_TRUE(repair_unfinished_recordings(dir.path() / "missing").empty());
}

} // namespace
} // namespace zorvi::audio
