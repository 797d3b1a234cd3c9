/*
 * These tests read playlist entries and their crossfade and gapless settings from JSON, write them
 * again, convert entries to and from track rows, and check the shuffle functions. Most JSON cases
 * pass through parse() into a JsonValue and then a from_json_value reader, while the stored-text
 * tests hand raw text straight to a parser that also checks the syntax. Refusals are compared by
 * message text, so the wording and the order in which problems are found belong to the contract.
 * The shuffle tests are statistical: they repeat a random call many times and check counts or
 * fixed properties of the result.
 */
#include "records/playlist_entry.hpp"

#include "records/json/reader.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace zorvi::records {
namespace {

// Uses EXPECT and not ASSERT because a gtest ASSERT can only be used in a function returning void.
// After a failed parse it hands back a default JsonValue, so the caller still has something to
// read and the bad text is shown in the failure.
json::JsonValue parse(std::string_view text) {
    auto v = json::parse_json_value(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : json::JsonValue{};
}

// Returns the Result unopened, so a test can look at either the entry or the error. Bad syntax
// already fails inside parse(), which leaves the error here to come from the record reader.
Result<PlaylistEntry> entry_from(std::string_view text) {
    return PlaylistEntry::from_json_value(parse(text));
}

// Twelve elements without brackets, to be placed after path and title: artist, album, durationSecs
// (3.5), eight nulls from bpm to loudnessLufs, and softScore (0). With the two leading elements
// that makes 14, leaving slotIndex as the one position a test adds or leaves out.
constexpr const char *kNullEntry = R"(null,null,3.5,null,null,null,null,null,null,null,null,0)";

// Path, title, durationSecs and softScore must be present, and the "minimal" case shows that the
// other keys may be absent. Where several keys are missing, the error names the first in field
// order: with durationSecs alone given, path is reported and title is not mentioned.
TEST(playlist_entry, ObjectFormRequiredKeysAndTypes) {
    struct Case {
        const char *name;
        std::string text;
        std::string error; // empty: reads
    };
    // The bpm case uses 1e39 because the largest 32-bit float is about 3.4e38; the number fits a
    // double but would turn infinite when narrowed, so it is refused. A null is an error for
    // durationSecs, though optional fields accept it.
    const std::vector<Case> cases = {
        {"minimal", R"({"path":"/a.mp3","title":"A","durationSecs":3,"softScore":0})", ""},
        {"no softScore", R"({"path":"/a.mp3","title":"A","durationSecs":3})",
         "missing field `softScore`"},
        {"only the first missing key is named", R"({"durationSecs":3})", "missing field `path`"},
        {"title before durationSecs", R"({"path":"/a"})", "missing field `title`"},
        {"energy with a fraction",
         R"({"path":"/a","title":"A","durationSecs":3,"softScore":0,"energy":0.5})",
         "invalid type: floating point `0.5`, expected i64"},
        {"slotIndex negative",
         R"({"path":"/a","title":"A","durationSecs":3,"softScore":0,"slotIndex":-1})",
         "invalid value: integer `-1`, expected usize"},
        {"bpm past the f32 range",
         R"({"path":"/a","title":"A","durationSecs":3,"softScore":0,"bpm":1e39})",
         "invalid value: floating point `1e+39`, expected a finite f32"},
        {"durationSecs null", R"({"path":"/a","title":"A","durationSecs":null,"softScore":0})",
         "invalid type: null, expected f64"},
        {"override without curve",
         R"({"path":"/a","title":"A","durationSecs":3,"softScore":0,"crossfadeOverride":{"overlapMs":1}})",
         "missing field `curve`"},
        {"not a record", R"("x")", "invalid type: string \"x\", expected struct PlaylistEntry"},
    };
    for (const auto &c : cases) {
        // Adds the case name to failures reported inside this pass of the loop; without it the
        // message would not tell which row failed.
        SCOPED_TRACE(c.name);
        auto e = entry_from(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(e.has_value()) << e.error().text();
        } else {
            // Must be an ASSERT, because the error is read on the next line and exists only when
            // the read failed. It ends the whole test, so later rows do not run.
            ASSERT_FALSE(e.has_value());
            EXPECT_EQ(e.error().text(), c.error);
        }
    }
}

// Input and output differ on purpose: the override goes in as the array [3000,1] and comes out as
// an object, bpm goes in as 120 and comes out as 120.0, and the unknown key is skipped and not
// written back.
TEST(playlist_entry, FieldsReadAndWrite) {
    auto e = entry_from(
        R"({"path":"/m/a.flac","title":"A","artist":"B","album":null,"durationSecs":180.5,)"
        R"("bpm":120,"cueInSecs":1.5,"cueOutSecs":null,"crossfadeOverride":[3000,1],)"
        R"("coverArt":"data:image/png;base64,AA==","musicalKey":"8A","energy":-3,)"
        R"("loudnessLufs":-9.5,"softScore":0.25,"slotIndex":7,"unknown":{"x":[1]}})");
    ASSERT_TRUE(e.has_value()) << e.error().text();
    EXPECT_EQ(e->bpm, 120.0f);
    EXPECT_EQ(e->crossfade_override, (CrossfadeEntryConfig{3000, 1}));
    EXPECT_EQ(e->energy, -3);
    EXPECT_EQ(e->slot_index, 7u);
    // An explicit null reads as an empty optional, the same state as an absent key, and is written
    // as null again below.
    EXPECT_FALSE(e->album.has_value());
    // Comparing the complete text fixes the key order, the null for empty fields and the ".0" on
    // whole floating-point numbers. Reordering fields in the writer breaks this check.
    EXPECT_EQ(
        e->to_json_text(),
        R"({"path":"/m/a.flac","title":"A","artist":"B","album":null,"durationSecs":180.5,)"
        R"("bpm":120.0,"cueInSecs":1.5,"cueOutSecs":null,"crossfadeOverride":{"overlapMs":3000,"curve":1},)"
        R"("coverArt":"data:image/png;base64,AA==","musicalKey":"8A","energy":-3,)"
        R"("loudnessLufs":-9.5,"softScore":0.25,"slotIndex":7})");
    // The second read takes the override in its object form, so equality here shows that both
    // forms give the same entry.
    auto back = entry_from(e->to_json_text());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, *e);
}

// JSON has no spelling for NaN or infinity, so the writer puts null in their place. The trip loses
// information: a bpm of NaN comes back as an empty optional, which is why the test does not
// compare whole entries.
TEST(playlist_entry, NonFiniteFloatsAreWrittenNull) {
    PlaylistEntry e;
    e.path = "/a";
    e.title = "A";
    e.bpm = std::numeric_limits<float>::quiet_NaN();
    e.loudness_lufs = std::numeric_limits<double>::infinity();
    // Path and title are set above, and the other required fields keep their defaults, so the text
    // can be read back further down.
    const std::string text = e.to_json_text();
    EXPECT_NE(text.find(R"("bpm":null)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("loudnessLufs":null)"), std::string::npos) << text;
    auto back = entry_from(text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_FALSE(back->bpm.has_value());
    EXPECT_FALSE(back->loudness_lufs.has_value());
}

// An array lists the fields in the order in which the object form writes them. Of the 15 positions
// only the last, slotIndex, may be left out: 14 elements read, while 13 lack softScore and are
// refused with the full length of 15 in the message.
TEST(playlist_entry, ArrayForm) {
    // Holds the opening bracket and the first two elements; the rows add kNullEntry and the
    // closing bracket, so this is not valid JSON by itself.
    const std::string head = R"(["/a","A",)";
    struct Case {
        const char *name;
        std::string text;
        std::string error;
        std::optional<std::uint64_t> slot;
    };
    // Elements are checked from left to right before a short length is noticed: in ["/a",5] the
    // wrong type of the title is reported, not the length 2. The last row puts an object at the
    // ninth position, so an inner record may use the other form than the array around it.
    const std::vector<Case> cases = {
        {"15 elements", head + kNullEntry + ",4]", "", 4u},
        {"14 elements: no slot", head + kNullEntry + "]", "", std::nullopt},
        {"13 elements", R"(["/a","A",null,null,3.5,null,null,null,null,null,null,null,null])",
         "invalid length 13, expected struct PlaylistEntry with 15 elements", std::nullopt},
        {"16 elements", head + kNullEntry + ",4,5]",
         "invalid length 16, expected fewer elements in array", std::nullopt},
        {"a bad element before the short length", R"(["/a",5])",
         "invalid type: integer `5`, expected a string", std::nullopt},
        {"override as an object inside the array",
         R"(["/a","A",null,null,3.5,null,null,null,{"overlapMs":2,"curve":0},null,null,null,null,0])",
         "", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto e = entry_from(c.text);
        // Refused rows stop here, since the checks below open the entry. The rows that do read
        // share the same path and duration, so those expected values are written once.
        if (!c.error.empty()) {
            ASSERT_FALSE(e.has_value());
            EXPECT_EQ(e.error().text(), c.error);
            continue;
        }
        ASSERT_TRUE(e.has_value()) << e.error().text();
        EXPECT_EQ(e->path, "/a");
        EXPECT_EQ(e->duration_secs, 3.5);
        // Compares optional with optional: a missing slot must come back empty, and a 0 in its
        // place would fail.
        EXPECT_EQ(e->slot_index, c.slot);
    }
}

// All three settings are required in both forms. The number limits come from the field types:
// curve is a u8, so 256 is one too many, and overlapMs is a u32, so neither -1 nor 3000.5 is
// taken.
TEST(gapless_config, Forms) {
    struct Case {
        const char *text;
        std::string error;
    };
    const Case cases[] = {
        {R"({"preDecodeAheadMs":5000,"overlapMs":3000,"curve":1})", ""},
        {"[5000,3000,1]", ""},
        {"[5000,3000]", "invalid length 2, expected struct GaplessConfig with 3 elements"},
        {"[5000,3000,1,0]", "invalid length 4, expected fewer elements in array"},
        {R"({"overlapMs":3000,"curve":1})", "missing field `preDecodeAheadMs`"},
        {"[5000,3000,256]", "invalid value: integer `256`, expected u8"},
        {"[5000,-1,1]", "invalid value: integer `-1`, expected u32"},
        {"[5000,3000.5,1]", "invalid type: floating point `3000.5`, expected u32"},
        {"true", "invalid type: boolean `true`, expected struct GaplessConfig"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto g = GaplessConfig::from_json_value(parse(c.text));
        if (c.error.empty()) {
            ASSERT_TRUE(g.has_value()) << g.error().text();
            // The object row and the array row describe the same settings, so one expected value
            // serves both.
            EXPECT_EQ(*g, (GaplessConfig{5000, 3000, 1}));
        } else {
            ASSERT_FALSE(g.has_value());
            EXPECT_EQ(g.error().text(), c.error);
        }
    }
    // The writer is passed in and filled by serialize_json, and its buffer then holds the finished
    // text, here in object form with the keys in declared order.
    json::JsonWriter w;
    GaplessConfig{5000, 3000, 1}.serialize_json(w);
    EXPECT_EQ(w.buffer(), R"({"preDecodeAheadMs":5000,"overlapMs":3000,"curve":1})");
}

// This parser takes text and not a JsonValue, so it has to judge the surroundings of the value
// too. Blanks before and after it are accepted, but a stray "x" after a complete object makes the
// read fail, as does an empty string.
TEST(crossfade_entry_config, StoredText) {
    struct Case {
        const char *text;
        std::optional<CrossfadeEntryConfig> value;
    };
    const Case cases[] = {
        {R"({"overlapMs":3000,"curve":1})", CrossfadeEntryConfig{3000, 1}},
        {" [3000, 1] \r\n\t", CrossfadeEntryConfig{3000, 1}},
        {R"({"curve":1,"extra":[{}],"overlapMs":7})", CrossfadeEntryConfig{7, 1}},
        {"{", std::nullopt},
        {"[3000]", std::nullopt},
        {R"({"overlapMs":3000,"curve":1} x)", std::nullopt},
        {R"({"overlapMs":3000})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        auto r = parse_json_crossfade_entry_config(c.text);
        if (c.value) {
            ASSERT_TRUE(r.has_value()) << r.error().text();
            EXPECT_EQ(*r, *c.value);
        } else {
            EXPECT_FALSE(r.has_value());
        }
    }
    // Only the start of the message is compared here and below, so whatever the text parser adds
    // after it does not matter.
    auto missing = parse_json_crossfade_entry_config(R"({"curve":1})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().text().starts_with("missing field `overlapMs`"))
        << missing.error().text();
    auto short_array = parse_json_crossfade_entry_config("[1]");
    ASSERT_FALSE(short_array.has_value());
    EXPECT_TRUE(short_array.error().text().starts_with(
        "invalid length 1, expected struct CrossfadeEntryConfig with 2 elements"))
        << short_array.error().text();

    // A repeated key is an error even though both values are valid; neither the first nor the last
    // one wins.
    auto twice = parse_json_crossfade_entry_config(R"({"overlapMs":1,"overlapMs":2,"curve":1})");
    ASSERT_FALSE(twice.has_value());
    EXPECT_TRUE(twice.error().text().starts_with("duplicate field `overlapMs`"))
        << twice.error().text();

    // There are two layers to tell apart: the outer Result says the read succeeded, and the inner
    // optional is empty because null means no override.
    auto none = value_to_option_crossfade_entry_config(parse("null"));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

// Converts an entry to a track row and back, then replaces the stored crossfade text to see how
// the row reader treats bad content.
TEST(playlist_entry, TrackRows) {
    PlaylistEntry e;
    e.path = "/m/a.mp3";
    e.title = "A";
    e.artist = "B";
    e.duration_secs = 200.0;
    e.bpm = 128.0f;
    e.cue_in_secs = 0.5f;
    e.crossfade_override = CrossfadeEntryConfig{3000, 1};
    e.cover_art = "data:x";
    e.musical_key = "8A";
    e.energy = 5;
    e.loudness_lufs = -8.0;
    e.soft_score = 0.9;
    e.slot_index = 2;

    PlaylistTrackRow row = e.to_track_row("pl-1", 4);
    EXPECT_EQ(row.playlist_id, "pl-1");
    EXPECT_EQ(row.sort_order, 4);
    // The override travels in the row as JSON text, in the same object form the entry writer uses.
    EXPECT_EQ(row.crossfade_json, std::optional<std::string>(R"({"overlapMs":3000,"curve":1})"));
    EXPECT_FALSE(row.album.has_value());

    PlaylistEntry back = PlaylistEntry::from_track_row(row);
    // The expected entry starts as a copy and then drops what does not survive the row: musical
    // key, energy, loudness and slot index come back empty. The soft score is a plain number with
    // no empty state, so it comes back as 0.0 and not 0.9.
    PlaylistEntry want = e;
    want.musical_key.reset();
    want.energy.reset();
    want.loudness_lufs.reset();
    want.slot_index.reset();
    want.soft_score = 0.0;
    EXPECT_EQ(back, want);

    // Text that does not parse costs the entry its override and nothing else; from_track_row
    // returns a plain entry and has no error to report. An empty column and a broken one therefore
    // look alike to the caller.
    struct Case {
        const char *name;
        std::optional<std::string> stored;
        std::optional<CrossfadeEntryConfig> override_;
    };
    const Case cases[] = {
        {"NULL column", std::nullopt, std::nullopt},
        {"lone brace", "{", std::nullopt},
        {"wrong shape", R"({"overlapMs":"x","curve":1})", std::nullopt},
        {"valid", R"({"overlapMs":10,"curve":0})", CrossfadeEntryConfig{10, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        row.crossfade_json = c.stored;
        EXPECT_EQ(PlaylistEntry::from_track_row(row).crossfade_override, c.override_);
    }
    // With no override the column stays empty; it must not hold the text "null".
    e.crossfade_override.reset();
    EXPECT_FALSE(e.to_track_row("pl-1", 0).crossfade_json.has_value());
}

TEST(shuffle, AllPermutationsEquallyLikely) {
    // 24 orders of 4 items; 24000 shuffles, so about 1000 each. The chi-square statistic has
    // 23 degrees of freedom; 60 is beyond its 0.9999 quantile, so a fair shuffle fails about
    // once in ten thousand runs while a biased one (e.g. drawing from 0..n-1 each time) fails
    // always.
    constexpr int kRuns = 24000;
    // Keyed by the shuffled order itself, since vectors compare element by element, so equal
    // orders fall on the same counter.
    std::map<std::vector<int>, int> seen;
    for (int r = 0; r < kRuns; ++r) {
        std::vector<int> v = {0, 1, 2, 3};
        shuffle_tracks_random(v);
        ++seen[v];
    }
    // Needed before the sum below, which visits only orders that occurred: a missing order would
    // otherwise leave out its own share of 1000.
    ASSERT_EQ(seen.size(), 24u);
    double chi2 = 0.0;
    const double expected = kRuns / 24.0;
    // An order seen 1030 times adds 30 * 30 / 1000 = 0.9, so ordinary scatter over 24 orders stays
    // far below the limit.
    for (const auto &[order, count] : seen)
        chi2 += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chi2, 60.0);

    // One element and no elements are the edge sizes, where there is nothing to swap and the input
    // must come back unchanged.
    std::vector<std::string> one = {"x"};
    shuffle_tracks_random(one);
    EXPECT_EQ(one, std::vector<std::string>{"x"});
    std::vector<std::string> none;
    shuffle_tracks_random(none);
    EXPECT_TRUE(none.empty());
}

// The bound is part of the range, so an argument of 4 gives five results, 0 to 4. With 5000 draws
// each is expected about 1000 times with a standard deviation near 28, so the floor of 800 lies
// about seven deviations down and a fair generator practically never reaches it.
TEST(shuffle, RandomIndexCoversItsRange) {
    std::vector<int> hits(5, 0);
    for (int i = 0; i < 5000; ++i) {
        auto j = random_index_inclusive(4);
        // Has to stop the test, because an index above 4 would write past the end of hits on the
        // next line.
        ASSERT_LE(j, 4u);
        ++hits[j];
    }
    for (int h : hits)
        EXPECT_GT(h, 800);
    EXPECT_EQ(random_index_inclusive(0), 0u);
}

// An order is a list of positions into the entries, and the entry whose path matches the second
// argument must not come first.
TEST(shuffle, NewOrderMovesTheCurrentEntryOffTheFront) {
    // Fills in the path alone, which is what the current entry is given by.
    auto entries = [](std::vector<std::string> paths) {
        std::vector<PlaylistEntry> out;
        for (auto &p : paths) {
            PlaylistEntry e;
            e.path = p;
            out.push_back(e);
        }
        return out;
    };
    const auto four = entries({"/a", "/b", "/c", "/d"});
    std::map<std::uint64_t, int> firsts;
    for (int r = 0; r < 400; ++r) {
        auto order = new_shuffle_order(four, "/c");
        ASSERT_EQ(order.size(), 4u);
        // Sorts a copy, because the first element of the original order is still needed below.
        // Sorted, it must be exactly 0 to 3: no position lost and none repeated.
        std::vector<std::uint64_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::uint64_t>{0, 1, 2, 3}));
        // "/c" is at position 2, the one value barred from the front.
        ASSERT_NE(order[0], 2u);
        ++firsts[order[0]];
    }
    // All three other entries must have led at least once, so a rule that put one fixed
    // replacement in front would fail.
    EXPECT_EQ(firsts.size(), 3u);

    // With two entries and "/a" barred from the front, {1, 0} is the one order left. It is
    // repeated 50 times because an unrestricted shuffle would pass a single try half of the time.
    const auto two = entries({"/a", "/b"});
    for (int r = 0; r < 50; ++r)
        EXPECT_EQ(new_shuffle_order(two, "/a"), (std::vector<std::uint64_t>{1, 0}));
    // A lone entry stays at the front even though it is the current one, as there is nothing to
    // trade places with.
    EXPECT_EQ(new_shuffle_order(entries({"/a"}), "/a"), std::vector<std::uint64_t>{0});
    EXPECT_TRUE(new_shuffle_order({}, "/a").empty());
    // No match: any order, all positions present.
    EXPECT_EQ(new_shuffle_order(four, "").size(), 4u);
}

} // namespace
} // namespace zorvi::records
