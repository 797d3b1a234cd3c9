/*
 * Checks which tag values are read from each container, and how the text helpers parse numbers and
 * trim white space. The file tests have ffmpeg make a short tone with given tags, run
 * read_tag_fields() on it and compare the fields; the MP4 test first adds its items through
 * TagLib. A value that can't be used is expected to be absent and does not spoil the other fields.
 * The last two tests call parse_decimal_f32() and trim_unicode_whitespace() directly on strings.
 */
#include "library/metadata/tag_fields.hpp"

#include "support/process.hpp"
#include "support/temp_home.hpp"

#include <gtest/gtest.h>
#include <mp4file.h>
#include <mp4tag.h>

#include <cmath>
#include <sys/stat.h>

namespace zorvi::library {
namespace {

namespace fs = std::filesystem;

using Tags = std::vector<std::pair<std::string, std::string>>;

// A short tone in `name`'s container with these tags written by ffmpeg.
fs::path make_tagged(const test::TempDir &dir, const std::string &name, const Tags &tags) {
    const fs::path out = dir.path() / name;
    std::vector<std::string> argv = {
        "ffmpeg", "-nostdin", "-v",
        "error",  "-y",       "-f",
        "lavfi",  "-i",       "sine=frequency=440:sample_rate=44100:duration=0.2"};
    // Fixes the ID3v2 version, so the MP3 cases do not depend on ffmpeg's default.
    if (name.ends_with(".mp3"))
        argv.insert(argv.end(), {"-id3v2_version", "4"});
    if (name.ends_with(".m4a"))
        argv.insert(argv.end(), {"-c:a", "aac"});
    // Each pair becomes a single argument, such as "BPM= 128.5 ", so outer spaces and empty values
    // belong to the tag text.
    for (const auto &[k, v] : tags)
        argv.insert(argv.end(), {"-metadata", k + "=" + v});
    argv.push_back(out.string());
    test::ProcessResult r = test::run_process(argv);
    // ASSERT can't be used in a function that returns a value, so after a failure the path is
    // still returned.
    EXPECT_TRUE(r.ok()) << r.err;
    return out;
}

TEST(TagFields, ReadsEachTagKind) {
    test::TempDir dir("zorvi-tags");
    struct Case {
        const char *name;
        std::string file;
        Tags tags;
        // A default TagFields has each field absent, so a case sets only the fields it expects to
        // find.
        TagFields want;
    };
    std::vector<Case> cases;
    {
        TagFields w;
        w.title = "Morning Theme";
        w.artist = "Desk";
        w.album = "Demo";
        w.genre = "Jazz";
        // Only the year is taken from the date "2019-05-01".
        w.year = 2019;
        w.musical_key = "8A";
        // 128.5 has an exact binary form, so the plain equality check below is sound.
        w.bpm = 128.5f;
        cases.push_back({"flac: vorbis comments, trimmed key and bpm",
                         "full.flac",
                         {{"title", "Morning Theme"},
                          {"artist", "Desk"},
                          {"album", "Demo"},
                          {"genre", "Jazz"},
                          {"date", "2019-05-01"},
                          {"INITIALKEY", " 8A "},
                          {"BPM", " 128.5 "}},
                         w});
    }
    {
        TagFields w;
        // A title of three spaces stays a title, unlike the key, where blank text counts as
        // absent. The BPM "fast" is dropped without harm to the rest.
        w.title = "   ";
        w.artist = "  Spaced  ";
        cases.push_back({"titles are not trimmed",
                         "blank.flac",
                         {{"title", "   "}, {"artist", "  Spaced  "}, {"BPM", "fast"}},
                         w});
    }
    // 1e39 is a well-formed number but exceeds the largest float, about 3.4e38. "0x10" and "1,5"
    // are refused because only plain decimal notation counts.
    for (const char *bad : {"nan", "inf", "-infinity", "1e39", "0x10", "1,5", ""}) {
        TagFields w;
        w.title = "x";
        // The table size serves as a unique number for the file name: two cases come before this
        // loop, so the names run from bad-2.ogg to bad-8.ogg.
        cases.push_back({"vorbis bpm that is not a finite number",
                         std::string("bad-") + std::to_string(cases.size()) + ".ogg",
                         {{"title", "x"}, {"BPM", bad}},
                         w});
    }
    {
        TagFields w;
        w.title = "Id3";
        w.musical_key = "8A";
        // `w.bpm` stays unset although the file carries TBPM 120, so any tempo read from that
        // frame fails the case.
        cases.push_back({"mp3: TKEY read, integer TBPM ignored",
                         "id3.mp3",
                         {{"title", "Id3"}, {"TKEY", " 8A "}, {"TBPM", "120"}},
                         w});
    }
    {
        TagFields w;
        w.title = "Id3 blank key";
        cases.push_back({"mp3: blank TKEY is absent",
                         "id3-blank.mp3",
                         {{"title", "Id3 blank key"}, {"TKEY", "   "}},
                         w});
    }
    {
        TagFields w;
        w.title = "Zero";
        cases.push_back({"year 0 is absent", "zero.flac", {{"title", "Zero"}, {"date", "0"}}, w});
    }
    {
        TagFields w;
        w.title = "Info Title";
        w.artist = "Info Artist";
        cases.push_back({"wav: RIFF INFO",
                         "info.wav",
                         {{"title", "Info Title"}, {"artist", "Info Artist"}},
                         w});
    }
    cases.push_back({"no tags at all", "plain.wav", {}, TagFields{}});

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = make_tagged(dir, c.file, c.tags);
        TagFields got = read_tag_fields(f.string());
        // Absent fields are compared too, so a value that shows up where none is expected also
        // fails.
        EXPECT_EQ(got.title, c.want.title);
        EXPECT_EQ(got.artist, c.want.artist);
        EXPECT_EQ(got.album, c.want.album);
        EXPECT_EQ(got.genre, c.want.genre);
        EXPECT_EQ(got.year, c.want.year);
        EXPECT_EQ(got.musical_key, c.want.musical_key);
        EXPECT_EQ(got.bpm, c.want.bpm);
    }
}

TEST(TagFields, Mp4FreeformItemsOnly) {
    test::TempDir dir("zorvi-tags-mp4");
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, std::string>> freeform;
        std::optional<int> tmpo;
        std::optional<float> bpm;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"freeform BPM and initialkey",
         {{"BPM", "99.5"}, {"initialkey", " 11B"}},
         std::nullopt,
         99.5f,
         "11B"},
        {"integer tmpo alone is ignored", {}, 120, std::nullopt, std::nullopt},
    };
    // Numbers the files t0.m4a, t1.m4a, so that no case reads the items of another.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = make_tagged(dir, "t" + std::to_string(n++) + ".m4a", {{"title", "Mp4"}});
        {
            // The block closes TagLib's handle before read_tag_fields() opens the same file.
            TagLib::MP4::File file(f.c_str());
            ASSERT_TRUE(file.isValid());
            // Freeform items are keyed by the full "----:com.apple.iTunes:" name, while `tmpo`
            // below is a standard integer atom.
            for (const auto &[name, value] : c.freeform)
                file.tag()->setItem(
                    "----:com.apple.iTunes:" + name,
                    TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
            if (c.tmpo)
                file.tag()->setItem("tmpo", TagLib::MP4::Item(*c.tmpo));
            ASSERT_TRUE(file.save());
        }
        TagFields got = read_tag_fields(f.string());
        EXPECT_EQ(got.title, std::optional<std::string>("Mp4"));
        EXPECT_EQ(got.bpm, c.bpm);
        EXPECT_EQ(got.musical_key, c.key);
    }
}

TEST(TagFields, UnreadableFilesGiveNothing) {
    test::TempDir dir("zorvi-tags-bad");
    // Opening a FIFO for reading blocks until a writer appears, and none does here. A reader that
    // opened the path without looking at its type first would hang the test.
    const fs::path fifo = dir.path() / "pipe.flac";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A missing file, a directory, 4096 bytes of junk and the FIFO: four ways for a path to hold
    // no tags.
    const std::vector<fs::path> paths = {dir.path() / "missing.flac", dir.path(),
                                         dir.write_file("junk.mp3", std::string(4096, 'j')), fifo};
    for (const auto &p : paths) {
        SCOPED_TRACE(p.string());
        TagFields got = read_tag_fields(p.string());
        EXPECT_FALSE(got.title || got.artist || got.album || got.genre || got.year ||
                     got.musical_key || got.bpm);
    }
}

TEST(TagFields, DecimalNumbers) {
    struct Case {
        const char *text;
        std::optional<float> value;
    };
    // The whole text must be one number: "1e" lacks its exponent digits and "12 5" has text left
    // over. One side of the point may be empty, as in ".5" and "5.", and one sign is allowed, but
    // not two.
    const Case cases[] = {
        {"128.5", 128.5f},     {"+1e2", 100.0f},       {".5", 0.5f},
        {"5.", 5.0f},          {"-3", -3.0f},          {"120", 120.0f},
        {"1,5", std::nullopt}, {"0x10", std::nullopt}, {"nan", std::nullopt},
        {"NaN", std::nullopt}, {"inf", std::nullopt},  {"1e39", std::nullopt},
        {"", std::nullopt},    {"+", std::nullopt},    {"++1", std::nullopt},
        {"1e", std::nullopt},  {"12 5", std::nullopt}, {"fast", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_decimal_f32(c.text), c.value);
    }
}

TEST(TagFields, TrimsUnicodeWhiteSpace) {
    struct Case {
        const char *text;
        const char *trimmed;
    };
    // The first no-break space literal is split because a hex escape takes in all hex digits that
    // follow: "\xa0" joined to "8A" would be read as one oversized escape. The space inside "x y"
    // must survive, since only the ends are trimmed.
    const Case cases[] = {
        {" 8A ", "8A"},
        {"\t\n8A\r", "8A"},
        {"\xc2\xa0"
         "8A"
         "\xe3\x80\x80",
         "8A"}, // no-break space, ideographic space
        {"\xe2\x80\x83"
         "x y"
         "\xe2\x80\xa8",
         "x y"},                  // em space, line separator
        {"\xc3\xa9", "\xc3\xa9"}, // é is no space
        {"   ", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(trim_unicode_whitespace(c.text), c.trimmed);
    }
}

} // namespace
} // namespace zorvi::library
