/*
 * Checks how library records cross the JSON boundary in both directions. Track, PlayoutLogEntry
 * and LibraryStats are written and compared as whole texts, so key names, key order and nulls are
 * all fixed. TrackFilter and TrackMetadataUpdate are read through a helper that parses text to a
 * value and then converts it. The key matchers are tested alone, since they decide which JSON
 * names reach which field.
 */
#include "records/library_records.hpp"

#include "records/json/reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvi::records {
namespace {

using json::parse_json_value;
using json::read_json_value;
using json::to_json_string;

TEST(TrackRecord, WritesEveryKeyWithNullsAndJsonTextsAsStrings) {
    Track t;
    t.id = 7;
    t.path = "/m/AC\\DC.mp3";
    t.title = "T";
    // This field already holds JSON text and is written as a plain string, so it is escaped a
    // second time: the \" inside Ro\"ck becomes \\\" in the output.
    t.genres_json = R"(["Ro\"ck"])";
    // NaN comes out as null, the same as an optional that was never set. The sampleRate, channels
    // and "[]" texts expected below come from the defaults of Track.
    t.duration_secs = std::numeric_limits<double>::quiet_NaN();
    t.added_at = 1700000000000;
    auto text = to_json_string(t);
    ASSERT_TRUE(text) << text.error().message;
    EXPECT_EQ(*text, R"({"id":7,"path":"/m/AC\\DC.mp3","title":"T","artist":null,"album":null,)"
                     R"("genresJson":"[\"Ro\\\"ck\"]","year":null,"durationSecs":null,)"
                     R"("sampleRate":44100,"channels":2,"addedAt":1700000000000,"bpm":null,)"
                     R"("musicalKey":null,"loudnessLufs":null,"energy":null,"moodTagsJson":"[]",)"
                     R"("explicit":false,"customTagsJson":"[]","waveformPeaksJson":"[]"})");
}

TEST(PlayoutLogEntryRecord, WritesSnakeCaseKeysInOrder) {
    // The members are set by position, so reordering them in the struct would put values under the
    // wrong keys. The empty album is written as "", not null.
    PlayoutLogEntry e{"e1", "2024-01-01T00:00:00Z", "T", "A", "", 3.5, "A", "/x.mp3", 42};
    auto text = to_json_string(e);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"id":"e1","timestamp_utc":"2024-01-01T00:00:00Z","title":"T",)"
                     R"("artist":"A","album":"","duration_secs":3.5,"deck":"A",)"
                     R"("path":"/x.mp3","played_at_unix_secs":42})");
}

TEST(LibraryStatsRecord, WritesKeysInOrder) {
    auto text = to_json_string(LibraryStats{3, 12.5, 2, 0});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"trackCount":3,"totalDurationSecs":12.5,"uniqueArtists":2,"uniqueAlbums":0})");
}

// A parse error is passed on unchanged; otherwise the result or error comes from the conversion to
// T.
template <class T> Result<T> read(std::string_view text) {
    auto v = parse_json_value(text);
    if (!v)
        return std::unexpected(v.error());
    return read_json_value<T>(*v);
}

TEST(TrackFilterReader, ReadsTypesAndRefusesWrongOnes) {
    // A null leaves an optional empty, just as a missing key does, and the integer 120 is accepted
    // for the float field.
    auto f = read<TrackFilter>(
        R"({"query":null,"genre":null,"sort":"title","limit":5000,"offset":0,"bpmMin":120})");
    ASSERT_TRUE(f) << f.error().message;
    EXPECT_FALSE(f->query);
    EXPECT_EQ(f->sort, "title");
    EXPECT_EQ(f->limit, 5000);
    EXPECT_EQ(f->offset, 0);
    EXPECT_EQ(f->bpm_min, 120.0f);

    auto empty = read<TrackFilter>("{}");
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->limit || empty->offset || empty->query || empty->genre);

    auto paged = read<TrackFilter>(
        R"({"descending":true,"pathPrefixes":["/a/","/b"],"tagMatch":{"genre":"Rock","paths":["/a/1.mp3"]}})");
    ASSERT_TRUE(paged) << paged.error().message;
    EXPECT_EQ(paged->descending, true);
    EXPECT_EQ(paged->path_prefixes, (std::vector<std::string>{"/a/", "/b"}));
    ASSERT_TRUE(paged->tag_match);
    EXPECT_EQ(paged->tag_match->genre, "Rock");
    EXPECT_EQ(paged->tag_match->paths, std::vector<std::string>{"/a/1.mp3"});
    EXPECT_FALSE(empty->descending || empty->path_prefixes || empty->tag_match);

    // One wrong element refuses the whole list, and a tagMatch without its paths is refused too.
    // Numbers are not coerced: 10.5 is no limit, "1" is no offset and 1 is no flag.
    for (const char *bad : {R"({"limit":10.5})", R"({"offset":"1"})", R"({"query":3})", R"("x")",
                            R"({"pathPrefixes":"/a/"})", R"({"pathPrefixes":["/a",2]})",
                            R"({"descending":1})", R"({"tagMatch":{"genre":"Rock"}})"})
        EXPECT_FALSE(read<TrackFilter>(bad)) << bad;
    // The array form holds the nine fields in their order; the later ones may follow.
    struct Case {
        const char *text;
        std::string result; // "sort limit descending" or the error
    };
    // Nine to twelve elements are accepted. With eight the limit is missing, and with thirteen
    // there is one more than the three optional trailing fields can take. Slots six to eight hold
    // sort, offset and limit, so "title",0,10 reads as limit 10.
    const Case arrays[] = {
        {R"([null,null,null,null,null,null,"title",0,10])", "title 10 -"},
        {R"(["q","Rock",90,130,60.5,300,"bpm",5,20,true])", "bpm 20 true"},
        {R"([null,null,null,null,null,null,"title",0,10,false,["/a/"],null])", "title 10 false"},
        {R"([null,null,null,null,null,null,"title",0])",
         "invalid length 8, expected struct TrackFilter with 9 elements"},
        {"[]", "invalid length 0, expected struct TrackFilter with 9 elements"},
        {R"([null,null,null,null,null,null,"title",0,10,true,null,null,1])",
         "invalid length 13, expected fewer elements in array"},
        {R"([null,null,null,null,null,null,"title",0,10.5])", "invalid type"},
    };
    for (const Case &c : arrays) {
        SCOPED_TRACE(c.text);
        auto a = read<TrackFilter>(c.text);
        // A row that expects an error but reads well falls through to the comparison below, and
        // one that expects values but fails is caught by the search here, so both kinds of
        // mismatch are reported.
        if (!a) {
            EXPECT_NE(a.error().message.find(c.result), std::string::npos) << a.error().message;
            continue;
        }
        // The fallbacks make an absent field visible: -1 for the limit and "-" for descending,
        // which keeps "not given" apart from false.
        EXPECT_EQ(a->sort.value_or("") + " " + std::to_string(a->limit.value_or(-1)) + " " +
                      (a->descending ? (*a->descending ? "true" : "false") : "-"),
                  c.result);
    }

    // The message has to name the expected struct, not just report a failure.
    auto as_string = read<TrackFilter>(R"("x")");
    ASSERT_FALSE(as_string);
    EXPECT_NE(as_string.error().message.find("struct TrackFilter"), std::string::npos);
}

TEST(TrackMetadataUpdateReader, TellsEditsFromNoEditsAndRefusesBadValues) {
    // An empty list is an edit that leaves no genres, while null means no edit at all. A caller
    // that treats the two alike would either wipe data or ignore a clear.
    auto u = read<TrackMetadataUpdate>(R"({"genres":[],"moodTags":null,"year":2001,"bpm":128.7})");
    ASSERT_TRUE(u) << u.error().message;
    ASSERT_TRUE(u->genres);
    EXPECT_TRUE(u->genres->empty());
    EXPECT_FALSE(u->mood_tags);
    EXPECT_EQ(u->year, 2001u);
    EXPECT_EQ(u->bpm, 128.7f);

    // Each text holds one bad value. 4294967296 is 2^32, one past the largest 32-bit unsigned
    // year, and 1e39 lies beyond the float maximum of about 3.4e38.
    struct Case {
        const char *name;
        const char *text;
    } cases[] = {
        {"negative year", R"({"year":-1})"},
        {"fractional year", R"({"year":1999.5})"},
        {"year past 32 bits", R"({"year":4294967296})"},
        {"fractional energy", R"({"energy":2.5})"},
        {"number as flag", R"({"explicit":1})"},
        {"list element not a string", R"({"genres":["Rock",1]})"},
        {"bpm past the float range", R"({"bpm":1e39})"},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(read<TrackMetadataUpdate>(c.text)) << c.name;
}

// A match returns the field's zero-based position: "limit" gives 8, the same slot it has in the
// array form. Case and underscores count, so "bpm_min" matches nothing. {} and std::nullopt both
// mean no match.
TEST(LibraryKeyMatchers, MatchExactKeysOnly) {
    struct Case {
        std::string_view key;
        std::optional<std::size_t> filter;
        std::optional<std::size_t> update;
    } cases[] = {
        {"query", 0, std::nullopt},
        {"bpmMin", 2, std::nullopt},
        {"BpmMin", {}, {}},
        {"bpm_min", {}, {}},
        {"bpmmin", {}, {}},
        {"limit", 8, std::nullopt},
        {"title", std::nullopt, 0},
        {"musicalKey", std::nullopt, 6},
        {"customTags", std::nullopt, 10},
        {"explicit", std::nullopt, 9},
        {"musical_key", {}, {}},
    };
    for (const auto &c : cases) {
        // Both matchers see every key, which also shows that neither one accepts a key of the
        // other.
        EXPECT_EQ(TrackFilter::match_field_name(c.key), c.filter) << c.key;
        EXPECT_EQ(TrackMetadataUpdate::match_field_name(c.key), c.update) << c.key;
    }
}

} // namespace
} // namespace zorvi::records
