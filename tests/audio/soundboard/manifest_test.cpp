// Manifest files: the two forms and their errors, and a load replacing the wall in memory.
#include <gtest/gtest.h>

#include "audio/soundboard/manifest.hpp"
#include "audio/soundboard/soundboard.hpp"
#include "pad_files.hpp"
#include "platform/log.hpp"
#include "support/temp_home.hpp"

#include <filesystem>

#include <sys/stat.h>

namespace zorvi::test {
namespace {

using audio::Soundboard;

// Expected where the text is valid JSON but fits neither the banks form nor the flat list of
// sounds. Broken JSON and trailing text get messages of their own.
constexpr const char *kUntagged =
    "parse manifest: data did not match any variant of untagged enum ManifestFile";

TEST(ManifestTest, FormsAndTheirErrors) {
    struct Case {
        const char *name;
        const char *text;
        std::string banks;  // "id:name:count,..." or the error's beginning
        std::string sounds; // "id@bank,..."
    };
    // A bank's count is the number of pads listed under it, even when a pad's own bankId points
    // elsewhere: bank "a" counts 2 although "s2" ends up in "other". Sounds of a flat list without
    // a bankId go to a bank "default", which exists even when the list is empty.
    const Case cases[] = {
        {"empty flat list", R"({"sounds":[]})", "default:Default:0", ""},
        {"bank without pads", R"({"banks":[{"id":"a","name":"A"}]})", "a:A:0", ""},
        {"banks settle the bank of their sounds",
         R"({"banks":[{"id":"a","name":"A","pads":[
             {"id":"s1","title":"S1","file":"1.wav","duration":1,"keyboardShortcut":""},
             {"id":"s2","title":"S2","file":"2.wav","duration":1.5,"keyboardShortcut":"x",
              "bankId":"other"}]},
            {"id":"b","name":"B","pads":[
             {"id":"s3","title":"S3","file":"3.wav","duration":2,"keyboardShortcut":""}]}]})",
         "a:A:2,b:B:1", "s1@a,s2@other,s3@b"},
        {"array forms, trailing optional values left out",
         R"({"sounds":[["s1","T","f.wav",1.5,"1"],["s2","T","f.wav",2,"",""]]})",
         "default:Default:2", "s1@default,s2@default"},
        {"valid banks win over sounds",
         R"({"sounds":[],"banks":[{"id":"a","name":"A"}],"other":1})", "a:A:0", ""},
        {"invalid banks fall back to a valid flat list",
         R"({"banks":[{"id":"a"}],"sounds":[
             {"id":"s1","title":"T","file":"f","duration":1,"keyboardShortcut":""}]})",
         "default:Default:1", "s1@default"},
        {"a sound without keyboardShortcut",
         R"({"sounds":[{"id":"s1","title":"T","file":"f","duration":1}]})", kUntagged, ""},
        {"a repeated key", R"({"sounds":[{"id":"s1","id":"s2","title":"T","file":"f",
             "duration":1,"keyboardShortcut":""}]})",
         kUntagged, ""},
        {"a fraction of a millisecond", R"({"sounds":[{"id":"s1","title":"T","file":"f",
             "duration":1,"keyboardShortcut":"","fadeInMs":1.5}]})",
         kUntagged, ""},
        {"too many array values", R"({"sounds":[["s","T","f",1,"","","","",0,0,9]]})", kUntagged,
         ""},
        {"not an object", R"([])", kUntagged, ""},
        // An array of banks or sounds is no form of the file, though a bank or sound may be one.
        {"a top-level list of banks", R"([[{"id":"b1","name":"One"}]])", kUntagged, ""},
        {"a top-level list of sounds", R"([[["s1","T","f.wav",1,""]]])", kUntagged, ""},
        {"trailing text", R"({"sounds":[]} x)", "parse manifest: trailing characters", ""},
        {"not JSON", R"({"sounds":)", "parse manifest: ", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto m = audio::parse_manifest(c.text);
        // The prefix alone marks a case as an error, as no expected bank list begins with it.
        if (c.banks.starts_with("parse manifest: ")) {
            ASSERT_FALSE(m);
            // Compared only as far as the expected text goes, since the "not JSON" case leaves the
            // parser's reason open.
            EXPECT_EQ(m.error().text().substr(0, c.banks.size()), c.banks);
            continue;
        }
        ASSERT_TRUE(m) << m.error().text();
        // Both lists are flattened in parsed order, so a wrong order fails as well as a wrong
        // value.
        std::string banks, sounds;
        for (const auto &b : m->banks)
            banks += (banks.empty() ? "" : ",") + b.id + ":" + b.name + ":" +
                     std::to_string(b.pad_count);
        for (const auto &s : m->sounds)
            sounds += (sounds.empty() ? "" : ",") + s.id + "@" + s.bank_id;
        EXPECT_EQ(banks, c.banks);
        EXPECT_EQ(sounds, c.sounds);
    }
    // 4294967295 is the largest 32-bit unsigned value, so the fade time must be read without
    // passing through a signed or narrower type. The colour is kept as the text given.
    auto wide = audio::parse_manifest(R"({"sounds":[{"id":"s","title":"T","file":"f",
        "duration":1,"keyboardShortcut":"","fadeInMs":4294967295,"colorHex":"#e67e22"}]})");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->sounds[0].fade_in_ms, 4294967295u);
    EXPECT_EQ(wide->sounds[0].color_hex, "#e67e22");
}

// Builds one pad object for a manifest. The id and file go in unescaped, so they must not contain
// quotes or backslashes.
std::string sound(const std::string &id, const std::string &file) {
    return R"({"id":")" + id + R"(","title":"T )" + id + R"(","file":")" + file +
           R"(","duration":0.5,"keyboardShortcut":"k"})";
}

TEST(ManifestTest, ALoadReplacesTheWallInMemory) {
    TempDir dir("zorvi-manifest");
    // Relative names are resolved from the manifest's own directory, "m", not from the working
    // directory.
    write_pad_wav(dir.path() / "m" / "one.wav", 100);
    write_pad_wav(dir.path() / "m" / "sub" / "two.wav", 200);
    // Lies outside "m" but does exist, so the refusal of "../x.wav" comes from its path and not
    // from a missing file. The same file loads as "p5" through its absolute path.
    write_pad_wav(dir.path() / "x.wav", 300);
    const auto abs = (dir.path() / "x.wav").string();
    const auto path = dir.write_file(
        "m/wall.json", R"({"banks":[{"id":"a","name":"A","pads":[)" + sound("p1", "one.wav") + "," +
                           sound("p2", "sub/two.wav") + "," + sound("p3", "../x.wav") +
                           R"(]},{"id":"b","name":"B","pads":[)" + sound("p4", "missing.wav") +
                           "," + sound("p5", abs) + "]}]}");
    Soundboard wall;
    wall.volume = 1.0f;
    // Playing before the load: silent after it, even under the same id.
    auto old = wall.load_manifest(
        dir.write_file("m/old.json", R"({"sounds":[)" + sound("p1", "sub/two.wav") + "]}")
            .string());
    ASSERT_TRUE(old);
    // No period is mixed before the second load, so "p1" is still playing when the wall is
    // replaced.
    wall.trigger_pad("p1");

    // Created after the first load, so only messages of the second one are captured.
    log::CaptureSink logs;
    auto pads = wall.load_manifest(path.string());
    ASSERT_TRUE(pads) << pads.error().text();
    // Pads whose audio failed to load are still listed, so the result has all five.
    ASSERT_EQ(pads->size(), 5u);
    // The 0.5 is the manifest's duration, not the length of "one.wav", which holds only 100
    // frames.
    EXPECT_EQ((*pads)[0],
              (records::CartPadState{"p1", "T p1", 0.5, "k", false, true, "a", "", "", 0, 0}));
    EXPECT_TRUE((*pads)[1].is_loaded);
    EXPECT_FALSE((*pads)[2].is_loaded); // ".." is refused by the path check
    EXPECT_FALSE((*pads)[3].is_loaded);
    EXPECT_TRUE((*pads)[4].is_loaded);
    EXPECT_EQ((*pads)[4].bank_id, "b");
    EXPECT_EQ(wall.bank_pads("a").size(), 3u);
    // The counts include pads that did not load: "b" has 2 although "missing.wav" failed.
    EXPECT_EQ(wall.bank_list(),
              (std::vector<records::CartBankSummary>{{"a", "A", 3}, {"b", "B", 2}}));
    EXPECT_TRUE(logs.contains(log::Level::Info,
                              "[soundboard] pad[1] p2 \u2014 200 frames @ 48000 Hz",
                              audio::kSoundboardLog));
    size_t failed = 0;
    // Matches on the beginning, because the reason after the colon is left open. Each match adds
    // 1, so the two bad files give 2.
    for (const auto &r : logs.records())
        failed += r.level == log::Level::Error &&
                  (r.message.starts_with("[soundboard] Failed to load 'missing.wav': ") ||
                   r.message.starts_with("[soundboard] Failed to load '../x.wav': "));
    EXPECT_EQ(failed, 2u);

    std::vector<float> cart;
    wall.mix_period(cart, 4);
    // Four stereo frames of zeros: the new "p1" does not take over the playing state of the old
    // one.
    EXPECT_EQ(cart, std::vector<float>(8, 0.0f));
    wall.trigger_pad("p5");
    // Pads that failed keep their slots, so "p5" stays at its manifest position 4 instead of
    // moving up to 2.
    EXPECT_EQ(wall.find_pad_index("p5"), 4u);
    wall.mix_period(cart, 4);
    EXPECT_EQ(cart[0], pad_sample(0, 0));
}

TEST(ManifestTest, FortySoundsListThirtyTwoAndErrorsKeepTheWall) {
    TempDir dir("zorvi-manifest");
    write_pad_wav(dir.path() / "s.wav", 10);
    std::string sounds;
    // Ids run from "s0" to "s39", eight more than the wall has slots.
    for (int i = 0; i < 40; ++i)
        sounds += (i ? "," : "") + sound("s" + std::to_string(i), "s.wav");
    Soundboard wall;
    log::CaptureSink logs;
    auto pads = wall.load_manifest(dir.write_file("w.json", R"({"sounds":[)" + sounds + "]}"));
    ASSERT_TRUE(pads);
    EXPECT_EQ(pads->size(), 32u);
    // The bank count is taken before truncation, so it says 40 while only 32 pads are listed.
    EXPECT_EQ(wall.bank_list(),
              (std::vector<records::CartBankSummary>{{"default", "Default", 40}}));
    EXPECT_EQ(logs.count("[soundboard] Manifest has >MAX_PADS (32) entries; truncating."), 1u);
    // The first entries are kept: "s31" takes the last slot and "s32" is the first one dropped.
    EXPECT_FALSE(wall.find_pad_index("s32"));

    const auto fifo = dir.path() / "fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A link rather than the device itself, so the check has to look at the link's target.
    const auto zero_link = dir.path() / "zero.json";
    std::filesystem::create_symlink("/dev/zero", zero_link);
    // Sparse: one byte past the bound, and the bound itself (read, then refused as JSON).
    const auto huge = dir.write_file("huge.json", "");
    // Growing an empty file this way leaves a hole that reads as zero bytes, so neither large file
    // has to be written out. The two sizes sit on either side of the limit.
    std::filesystem::resize_file(huge, audio::kManifestMaxBytes + 1);
    const auto at_cap = dir.write_file("at_cap.json", "");
    std::filesystem::resize_file(at_cap, audio::kManifestMaxBytes);

    struct Case {
        std::string path;
        std::string error;
    };
    // The wall from above stays loaded throughout. The byte \xe9 begins a multi-byte sequence in
    // UTF-8 but is followed by a quote, so that file fails on its encoding before any JSON is
    // parsed. "wall.json" has no directory part from which pad files could be resolved.
    const Case cases[] = {
        {(dir.path() / "none.json").string(),
         "read manifest: No such file or directory (os error 2)"},
        {dir.path().string(), "read manifest: Is a directory (os error 21)"},
        {dir.write_file("bad.json", "{\"sounds\":[]} x").string(),
         "parse manifest: trailing characters"},
        {dir.write_file("latin.json", "{\"sounds\":[], \"x\":\"\xe9\"}").string(),
         "read manifest: stream did not contain valid UTF-8"},
        {"wall.json", "manifest has no parent directory"},
        {"/", "manifest has no parent directory"},
        {"//.", "manifest has no parent directory"},
        // Checked before a byte is read: a FIFO would block, a device never ends.
        {fifo.string(), "read manifest: not a regular file"},
        {zero_link.string(), "read manifest: not a regular file"},
        {huge.string(), "read manifest: file is larger than 16 MiB"},
        {at_cap.string(), "parse manifest: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        auto r = wall.load_manifest(c.path);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text().substr(0, c.error.size()), c.error);
        // A failed load must leave the earlier wall whole: all 32 pads listed and its last one
        // still found by id.
        EXPECT_EQ(wall.pad_list().size(), 32u);
        EXPECT_TRUE(wall.find_pad_index("s31"));
    }
}

} // namespace
} // namespace zorvi::test
