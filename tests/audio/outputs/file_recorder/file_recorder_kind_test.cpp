// The file output as built from a profile: its path, and two outputs of one template in one
// pipeline getting a file each.
#include "audio/outputs/file_recorder/file_recorder_kind.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "audio/broadcast_pipeline/output_factory.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>

namespace zorvi::audio {
namespace {

namespace fs = std::filesystem;

// Checks how a file output's record turns into a path on disk. file_out() builds the record, and
// path_for() sends it through JSON into FileRecorderFields and on to FileRecorderKind::read().
// Calls that share one PathReservation stand for the outputs of one pipeline, so their order
// decides who gets the plain name. The last test runs a real pipeline, which has to be stopped
// before the files are measured.
records::BroadcastOutputCfg file_out(std::string id, std::optional<std::string> dir,
                                     std::optional<std::string> file_path) {
    records::BroadcastOutputCfg o;
    o.id = id;
    o.output_type = "file";
    o.label = "File " + id;
    o.enabled = true;
    o.output_dir = std::move(dir);
    o.file_path = std::move(file_path);
    return o;
}

// Goes through the JSON form, so the record's keys must match the fields that the kind reads.
// `reserved` may be null, and then no other output's path is taken into account.
fs::path path_for(const records::BroadcastOutputCfg &out, PathReservation *reserved) {
    const records::BroadcastCfg cfg = default_broadcast_cfg();
    auto fields = records::json::read_json_value<FileRecorderFields>(out.to_json_value());
    EXPECT_TRUE(fields) << fields.error().text();
    return FileRecorderKind::read(
        *fields, OutputContext{cfg.encoder, std::nullopt, 48000, nullptr, reserved});
}

TEST(FileRecorderKind, PathFromFolderAndTemplate) {
    test::TempDir dir;
    const std::string folder = dir.path().string();
    EXPECT_EQ(path_for(file_out("a", std::nullopt, std::nullopt), nullptr),
              fs::path("broadcast.mp3"));
    EXPECT_EQ(path_for(file_out("a", folder, std::nullopt), nullptr), dir.path() / "broadcast.mp3");
    // Text of blanks only counts as not set, for the folder and for the template alike.
    EXPECT_EQ(path_for(file_out("a", "  ", "  "), nullptr), fs::path("broadcast.mp3"));
    const auto dated = path_for(file_out("a", folder, "show_{date}.opus"), nullptr);
    EXPECT_EQ(dated.parent_path(), dir.path());
    // The date changes from day to day, so only its length is checked: ten characters in place of
    // {date}.
    EXPECT_EQ(dated.filename().string().size(), std::string("show_2024-03-05.opus").size());

    const OutputKind *kind = output_registry().find("file");
    ASSERT_NE(kind, nullptr);
    EXPECT_TRUE(kind->make);
    EXPECT_TRUE(kind->encoded);
    EXPECT_TRUE(kind->secrets.empty());
}

TEST(FileRecorderKind, OnePipelineHandsOutEachPathOnce) {
    test::TempDir dir;
    const std::string folder = dir.path().string();
    PathReservation reserved;
    const auto first = path_for(file_out("a", folder, "show.opus"), &reserved);
    const auto second = path_for(file_out("b", folder, "show.opus"), &reserved);
    // The added "/." spells the same folder differently, and the path must still be recognised as
    // handed out.
    const auto third = path_for(file_out("c", folder + "/.", "show.opus"), &reserved);
    EXPECT_EQ(first, dir.path() / "show.opus");
    // show_YYYY-mm-dd_HH-MM-SS.opus, then the same with _1.
    const std::string s = second.filename().string();
    EXPECT_EQ(s.size(), std::string("show_2024-03-05_07-04-09.opus").size()) << s;
    EXPECT_TRUE(s.starts_with("show_") && s.ends_with(".opus")) << s;
    const std::string t = third.filename().string();
    // If the clock moves to the next second between the two calls, the third name is already
    // unique and gets no suffix, so the lengths are equal and this check is skipped.
    if (t.size() == s.size() + 2) { // within the same second
        // Cuts the five characters of ".opus" to put "_1" before the extension.
        EXPECT_EQ(t, s.substr(0, s.size() - 5) + "_1.opus");
    }
    EXPECT_NE(third.lexically_normal(), second.lexically_normal());
    EXPECT_FALSE(fs::exists(first)); // handed out, not created

    // Without the reservation only the disk decides.
    EXPECT_EQ(path_for(file_out("d", folder, "show.opus"), nullptr), first);
}

TapBlock file_recorder_kind_block_of(size_t frames) {
    TapBlock b;
    // Two interleaved samples per frame, so 1152 frames make 2304 values.
    b.samples.assign(frames * 2, 0.1f);
    b.sample_rate = 48000;
    return b;
}

TEST(FileRecorderKind, TwoOutputsOfOneTemplateRecordTwoFiles) {
    test::TempDir dir;
    records::BroadcastCfg cfg = default_broadcast_cfg();
    cfg.encoder.encoder_type = "mp3";
    cfg.outputs = {file_out("a", dir.path().string(), "show.mp3"),
                   file_out("b", dir.path().string(), "show.mp3")};
    auto built = validate_broadcast_cfg(cfg, {.sample_rate = 48000});
    ASSERT_TRUE(built) << built.error().text();
    auto &pipeline = **built;
    ASSERT_TRUE(pipeline.start());
    auto both_on_air = [&] {
        for (const auto &s : pipeline.statuses())
            if (s.state != OutputState::OnAir)
                return false;
        return true;
    };
    // hang bound: tries of 10 ms: both outputs open their files.
    for (int i = 0; i < 6000 && !both_on_air(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Blocks are sent only once both outputs are on air, since the equal sizes below need both to
    // get the same audio.
    ASSERT_TRUE(both_on_air());
    for (int i = 0; i < 20; ++i)
        pipeline.process_block(file_recorder_kind_block_of(1152));
    // Stopping writes out the bytes still held in each output's buffer, so the sizes below are
    // final.
    pipeline.stop();

    std::vector<fs::path> files;
    for (const auto &entry : fs::directory_iterator(dir.path()))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_GT(fs::file_size(files[0]), 0u);
    EXPECT_EQ(fs::file_size(files[0]), fs::file_size(files[1]));
}

} // namespace
} // namespace zorvi::audio
