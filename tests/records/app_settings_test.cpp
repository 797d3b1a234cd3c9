/*
 * Pins down how AppSettings becomes JSON and comes back, by two ways in: parse_json_app_settings
 * takes stored text, and AppSettings::from_json_value takes a value that json::parse_json_value
 * has already built. Both fill in defaults for what is absent, and both accept an array in field
 * order. Their messages differ: the text reader adds a line and column and stops at the first
 * surplus element, while the value reader reports the full array length.
 */
#include "records/app_settings.hpp"

#include <gtest/gtest.h>

namespace zorvi::records {
namespace {

// Compared byte for byte, so key order, spelling and number form count: 1.0 may not turn into 1.
// The 35 keys stand in the order that the array form and match_field_name use.
constexpr const char *kDefaultText =
    "{\"theme\":\"dark\",\"themeMode\":\"system\",\"colorTheme\":\"default\","
    "\"customColorHex\":\"#6366f1\",\"outputDevice\":null,\"monDevice\":null,\"pflDevice\":null,"
    "\"masterVolume\":1.0,\"pflVolume\":1.0,\"pflSplitCue\":false,\"talkbackDevice\":null,"
    "\"talkbackGain\":0.8,\"crossfadeEnabled\":true,\"crossfadePreset\":\"smooth-broadcast\","
    "\"crossfadeCurve\":\"equal-power\",\"crossfadeDurationMs\":2500,"
    "\"crossfadeDurationToAms\":2500,\"crossfadeDurationToBms\":2500,"
    "\"crossfadeMinTrackSecs\":35,\"gapKillerEnabled\":true,\"gapKillerThresholdDb\":-28,"
    "\"gapKillerIgnoreSpikesMs\":10,\"nowPlayingWebhookUrl\":null,"
    "\"preventSleepDuringBroadcast\":true,\"programRecordingEnabled\":true,"
    "\"programRecordingDir\":null,\"programRecordingFormat\":\"mp3\","
    "\"programRecordingBitrate\":192,\"complianceLoggerEnabled\":false,"
    "\"complianceLoggerDir\":null,\"complianceLoggerFormat\":\"mp3\","
    "\"complianceLoggerBitrate\":128,\"complianceLoggerSegmentMins\":60,"
    "\"complianceLoggerRetentionDays\":30,\"minDiskFreeMb\":500}";

TEST(settings_record, DefaultsAreWrittenWithEveryMemberInOrder) {
    EXPECT_EQ(AppSettings::defaults().to_json_text(), kDefaultText);
    // Blanks around the record are accepted, and an object without members gives the full defaults
    // rather than a missing-field error.
    auto empty = parse_json_app_settings(" {} \n");
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(*empty, AppSettings::defaults());
    auto back = parse_json_app_settings(kDefaultText);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, AppSettings::defaults());
}

TEST(settings_record, StoredTextsKeepDefaultsAndDropUnknownKeys) {
    // An unknown key is skipped instead of failing, and the last check shows that it is not
    // carried along into the text written later.
    auto one = parse_json_app_settings(R"({"crossfadeDurationMs":4000,"mic1Gain":3})");
    ASSERT_TRUE(one) << one.error().text();
    AppSettings want = AppSettings::defaults();
    want.crossfade_duration_ms = 4000;
    EXPECT_EQ(*one, want);
    EXPECT_EQ(one->to_json_text().find("mic1Gain"), std::string::npos);
}

TEST(settings_record, StoredTextsThatFail) {
    struct Case {
        const char *name;
        std::string text;
        const char *error_start;
    };
    // The repeated key is reported at its closing quote: the second themeMode spans columns 18 to
    // 28. The 36-value array fails because the text reader wants the closing bracket after value
    // 35. A -28.0 is a floating point token, so an i32 member refuses it although the number is
    // whole.
    const Case cases[] = {
        {"repeated key", R"({"themeMode":"a","themeMode":"b"})",
         "duplicate field `themeMode` at line 1 column 28"},
        {"trailing letter", "{} x", "trailing characters"},
        {"36 values",
         std::string(R"(["a","b","c","d",null,null,null,1,1,false,null,0.8,true,)") +
             R"("p","c",1,1,1,1,true,-1,1,null,true,true,null,"mp3",1,false,)" +
             R"(null,"mp3",1,1,1,1,2])",
         "trailing characters"},
        {"white space only", "  ", "EOF while parsing a value"},
        {"negative threshold as fraction", R"({"gapKillerThresholdDb":-28.0})",
         "invalid type: floating point `-28.0`, expected i32"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = parse_json_app_settings(c.text);
        ASSERT_FALSE(r);
        // rfind with start 0 can match at the beginning and nowhere else, so a row may leave off
        // the position that follows the message.
        EXPECT_EQ(r.error().text().rfind(c.error_start, 0), 0u) << r.error().text();
    }
}

TEST(settings_record, ParsedValues) {
    struct Case {
        const char *name;
        const char *json;
        const char *error; // nullptr: reads
    };
    // Row order matters: cases[6] and cases[8] are read again by index below the loop. 1e39 is
    // above the largest f32, about 3.4e38, and is refused rather than stored as infinity.
    const Case cases[] = {
        {"non-finite level", R"({"masterVolume":1e39})",
         "invalid value: floating point `1e+39`, expected a finite f32"},
        {"null text", R"({"theme":null})", "invalid type: null, expected a string"},
        {"fraction in u32", R"({"crossfadeDurationMs":2500.5})",
         "invalid type: floating point `2500.5`, expected u32"},
        {"negative u32", R"({"crossfadeDurationMs":-1})",
         "invalid value: integer `-1`, expected u32"},
        {"string for a bool", R"({"pflSplitCue":"true"})",
         "invalid type: string \"true\", expected a boolean"},
        {"not a record", "5", "invalid type: integer `5`, expected struct AppSettings"},
        {"wide and negative values",
         R"({"gapKillerThresholdDb":-40,"minDiskFreeMb":5000000000,"masterVolume":1})", nullptr},
        {"null optional", R"({"outputDevice":null})", nullptr},
        {"short array", R"(["light","dark"])", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto v = json::parse_json_value(c.json);
        ASSERT_TRUE(v);
        auto r = AppSettings::from_json_value(*v);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        } else {
            EXPECT_TRUE(r) << r.error().text();
        }
    }
    // 5000000000 is above 4294967295 and so needs a 64-bit member; the integer token 1 is accepted
    // by a float member.
    auto wide = AppSettings::from_json_value(*json::parse_json_value(cases[6].json));
    EXPECT_EQ(wide->gap_killer_threshold_db, -40);
    EXPECT_EQ(wide->min_disk_free_mb, 5000000000ull);
    EXPECT_EQ(wide->master_volume, 1.0f);
    // Two elements fill the first two fields, and the third already shows its default.
    auto short_array = AppSettings::from_json_value(*json::parse_json_value(cases[8].json));
    EXPECT_EQ(short_array->theme, "light");
    EXPECT_EQ(short_array->theme_mode, "dark");
    EXPECT_EQ(short_array->color_theme, "default");
}

TEST(settings_record, ArrayLengthLimitFromParsedValue) {
    const AppSettings d = AppSettings::defaults();
    // 35 values in field order read; a 36th fails.
    auto values = json::parse_json_value(
        "[\"dark\",\"system\",\"default\",\"#6366f1\",null,null,null,1.0,1.0,false,null,0.8,"
        "true,\"smooth-broadcast\",\"equal-power\",2500,2500,2500,35,true,-28,10,null,true,true,"
        "null,\"mp3\",192,false,null,\"mp3\",128,60,30,500]");
    ASSERT_TRUE(values);
    auto r = AppSettings::from_json_value(*values);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, d);
    // Adding to an array that has just been read successfully leaves the length as the sole cause
    // of the failure.
    values->push_back(1);
    auto too_long = AppSettings::from_json_value(*values);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().text(), "invalid length 36, expected fewer elements in array");
}

TEST(settings_record, KeysMatchExactly) {
    // The result is a position counted from 1 in written order, with 0 for no match. Letter case
    // counts: Ams matches and AMs does not.
    EXPECT_EQ(AppSettings::match_field_name("theme"), 1);
    EXPECT_EQ(AppSettings::match_field_name("crossfadeDurationToAms"), 17);
    EXPECT_EQ(AppSettings::match_field_name("crossfadeDurationToAMs"), 0);
    EXPECT_EQ(AppSettings::match_field_name("minDiskFreeMb"), 35);
}

} // namespace
} // namespace zorvi::records
