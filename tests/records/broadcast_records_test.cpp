/*
 * Checks the JSON forms of a broadcast profile, its outputs, the status of a running output and a
 * stored config row. Profiles are read twice, from text by parse_json_broadcast_cfg and from a
 * parsed value by BroadcastCfg::from_json_value, and the fault table sets the two messages side by
 * side. Small helpers build profile texts around one shared encoder, so a row spells out just the
 * part under test. Status and row are checked in the writing direction alone.
 */
#include "records/broadcast_cfg.hpp"
#include "records/broadcast_config_row.hpp"
#include "records/output_status_json.hpp"

#include <gtest/gtest.h>

namespace zorvi::records {
namespace {

// The keys stand in written order, which lets the round-trip test compare texts directly.
constexpr const char *kEncoder =
    R"({"encoder_type":"mp3","bitrate_kbps":128,"quality":3,"bits_per_sample":16,"bit_depth":16})";

std::string profile_with_output(const std::string &output) {
    return std::string(R"({"encoder":)") + kEncoder + R"(,"outputs":[)" + output + "]}";
}

// Builds the array form of an output: four required members, then nulls up to n elements. n must
// be at least 4, since a smaller one still yields four. array_of(15) adds 11 nulls.
std::string array_of(int n) {
    std::string s = R"(["o1","icecast","Main",true)";
    for (int i = 4; i < n; ++i)
        s += ",null";
    return s + "]";
}

TEST(broadcast_records, FirstProfileOfTheInterfaceRoundTrips) {
    const std::string text = std::string(R"({"encoder":)") + kEncoder + R"(,"outputs":[]})";
    auto cfg = parse_json_broadcast_cfg(text);
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_FALSE(cfg->webhook_url);
    // Writing adds the absent address as null, so the expected text is the input without its last
    // brace, plus that key.
    EXPECT_EQ(cfg->to_json_text(), text.substr(0, text.size() - 1) + R"(,"webhook_url":null})");
}

TEST(broadcast_records, MinimalOutputWritesEveryOptionalKeyAsNull) {
    auto cfg = parse_json_broadcast_cfg(profile_with_output(
        R"({"id":"o1","output_type":"icecast","label":"Main","enabled":true})"));
    ASSERT_TRUE(cfg) << cfg.error().text();
    ASSERT_EQ(cfg->outputs.size(), 1u);
    const std::string written = cfg->to_json_text();
    size_t nulls = 0;
    // Restarting at at + 1 moves past the match just found; without it the loop would not end. The
    // 29 optional settings and the four required ones make up the 33 elements named in the array
    // errors below.
    for (size_t at = written.find(":null"); at != std::string::npos;
         at = written.find(":null", at + 1))
        ++nulls;
    EXPECT_EQ(nulls, 29u + 1u); // 29 output settings and the webhook address
    EXPECT_NE(written.find(R"("stream_public":null)"), std::string::npos);
    // An explicit null reads the same as an absent key, so the second record equals the first.
    auto again = parse_json_broadcast_cfg(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *cfg);
}

// The same faults through both readers; the parsed-value reason has no position.
TEST(broadcast_records, ReaderFaults) {
    struct Case {
        const char *name;
        std::string json;
        const char *value_error; // from a parsed value
        const char *text_error;  // start of the stored-text error
    };
    // Left without braces so that a row can put further members before or after it.
    const std::string base = R"("id":"o1","output_type":"icecast","label":"Main","enabled":true)";
    // With host and port both wrong, the parsed value is visited in sorted key order and fails on
    // host, while the text reader fails on port, which comes first in the text. A four-element
    // profile is measured whole when parsed, but the text reader stops after the third element.
    // The number in a length error need not be the count given: 15 elements report 17, while 14
    // report 14. When quality and bit depth are both absent, quality is the one named.
    const Case cases[] = {
        {"port too large", profile_with_output("{" + base + R"(,"port":70000})"),
         "invalid value: integer `70000`, expected u16",
         "invalid value: integer `70000`, expected u16 at line 1"},
        {"port as float", profile_with_output("{" + base + R"(,"port":8000.0})"),
         "invalid type: floating point `8000.0`, expected u16",
         "invalid type: floating point `8000.0`, expected u16"},
        {"host and port wrong, host sorts first",
         profile_with_output(R"({"port":"x","host":5,)" + base + "}"),
         "invalid type: integer `5`, expected a string",
         "invalid type: string \"x\", expected u16"},
        {"enabled missing", profile_with_output(R"({"id":"o1","output_type":"a","label":"b"})"),
         "missing field `enabled`", "missing field `enabled`"},
        {"array of 15", profile_with_output(array_of(15)),
         "invalid length 17, expected struct BroadcastOutputCfg with 33 elements",
         "invalid length 17, expected struct BroadcastOutputCfg with 33 elements"},
        {"array of 14", profile_with_output(array_of(14)),
         "invalid length 14, expected struct BroadcastOutputCfg with 33 elements",
         "invalid length 14, expected struct BroadcastOutputCfg with 33 elements"},
        {"four-element profile", std::string("[") + kEncoder + R"(,[],null,1])",
         "invalid length 4, expected fewer elements in array", "trailing characters"},
        {"outputs null", std::string(R"({"encoder":)") + kEncoder + R"(,"outputs":null})",
         "invalid type: null, expected a sequence", "invalid type: null, expected a sequence"},
        {"encoder a number", R"({"encoder":5,"outputs":[]})",
         "invalid type: integer `5`, expected struct BroadcastEncoderCfg",
         "invalid type: integer `5`, expected struct BroadcastEncoderCfg"},
        {"encoder without quality or bit depth",
         R"({"encoder":{"encoder_type":"mp3","bitrate_kbps":1,"bits_per_sample":1},"outputs":[]})",
         "missing field `quality`", "missing field `quality`"},
        {"profile true", "true", "invalid type: boolean `true`, expected struct BroadcastCfg",
         "invalid type: boolean `true`, expected struct BroadcastCfg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto value = json::parse_json_value(c.json);
        // The texts must be well-formed JSON, so that a failure below comes from the record reader
        // and not from the parser.
        ASSERT_TRUE(value) << value.error().text();
        auto from_value = BroadcastCfg::from_json_value(*value);
        ASSERT_FALSE(from_value);
        EXPECT_EQ(from_value.error().text(), c.value_error);
        auto from_text = parse_json_broadcast_cfg(c.json);
        ASSERT_FALSE(from_text);
        EXPECT_EQ(from_text.error().text().rfind(c.text_error, 0), 0u) << from_text.error().text();
    }
}

TEST(broadcast_records, ReadersCheckKindsOnly) {
    // An empty id, the output type "nothing" and port 0 all pass, because values are not judged
    // here. Id differs from id in letter case and is skipped as unknown, like the nested bitrate.
    // 10000000000 needs more than 32 bits.
    auto cfg = parse_json_broadcast_cfg(profile_with_output(
        R"({"id":"","output_type":"nothing","label":"x","enabled":false,"port":0,)"
        R"("max_segments":10000000000,"Id":"ignored","bitrate":{"a":[1]}})"));
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->outputs[0].port, 0);
    EXPECT_EQ(cfg->outputs[0].max_segments, 10000000000ull);
    // The array form may leave off the webhook position, and blanks after the record are accepted.
    auto two = parse_json_broadcast_cfg(std::string("[") + kEncoder + ",[]]\n ");
    ASSERT_TRUE(two) << two.error().text();
    EXPECT_FALSE(two->webhook_url);
    // A null still counts as having seen port, so the second one is a repeat.
    auto repeated = parse_json_broadcast_cfg(profile_with_output(
        R"({"port":null,"port":1,"id":"o","output_type":"a","label":"b","enabled":true})"));
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().text().rfind("duplicate field `port`", 0), 0u);
}

TEST(broadcast_records_status, WritesNineKeysInOrder) {
    // Members not set here are still written: the counters as 0 and the absent error as null.
    OutputStatus s;
    s.id = "o1";
    s.label = "Main";
    s.output_type = "icecast";
    s.state = OutputState::Reconnecting;
    s.retry_count = 3;
    s.reconnect_count = 1;
    EXPECT_EQ(to_json_text(s),
              R"({"id":"o1","label":"Main","output_type":"icecast","state":"reconnecting",)"
              R"("last_error":null,"retry_count":3,"reconnect_count":1,"dropped_frames":0,)"
              R"("bytes_sent":0})");
    s.last_error = "connect failed";
    s.state = OutputState::OnAir;
    s.bytes_sent = 18446744073709551615ull;
    OutputStatus copy = clone_output_status(s);
    EXPECT_EQ(copy, s);
    // Equal text at different addresses shows that the clone holds its own copy of the error
    // string.
    EXPECT_NE(copy.last_error->data(), s.last_error->data());
    EXPECT_NE(to_json_text(copy).find(R"("state":"on_air","last_error":"connect failed")"),
              std::string::npos);
}

TEST(broadcast_records_row, ConfigTextIsPassedOnAsAString) {
    // The config text is not valid JSON as a whole, so it has to go out as an escaped string;
    // embedding it raw would break the payload. Its line break becomes a backslash and an n, and
    // its quotes gain backslashes.
    BroadcastConfigRow row{"p2", "Alpha", "{\"a\":1}\nnot json", false};
    json::JsonWriter w;
    row.serialize_json(w);
    EXPECT_EQ(w.buffer(),
              R"({"id":"p2","name":"Alpha","configJson":"{\"a\":1}\nnot json","isActive":false})");
}

} // namespace
} // namespace zorvi::records
