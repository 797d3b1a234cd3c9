/*
 * Reads and writes the saved state of two decks and the crossfader as one JSON text. Reading is
 * lenient about what is absent, in objects and arrays alike, and strict about wrong types,
 * repeated keys and leftover characters. The text always goes straight into visit_json_map, so
 * syntax and field errors come back through the same Result.
 */
#include "records/session_state.hpp"

#include <gtest/gtest.h>

namespace zorvi::records {
namespace {

// Serves both as an input and as the expected output, so it must match the writer's key order and
// number format to the character.
constexpr const char *kZero = "{\"deckA\":{\"trackPath\":null,\"positionSecs\":0.0,\"gain\":0.0},"
                              "\"deckB\":{\"trackPath\":null,\"positionSecs\":0.0,\"gain\":0.0},"
                              "\"crossfaderPos\":0.0,\"crossfaderCurve\":0,\"masterGain\":0.0}";

TEST(session_state, AbsentKeysAreZeroValues) {
    // An empty array is as good as an empty object: a missing element takes its zero value, just
    // like a missing key.
    for (const char *text : {"{}", "[]", " [ ] \n", kZero}) {
        SCOPED_TRACE(text);
        auto s = SessionState::visit_json_map(text);
        ASSERT_TRUE(s) << s.error().text();
        EXPECT_EQ(s->to_json_text(), kZero);
    }
}

TEST(session_state, ValuesRoundTrip) {
    SessionState s;
    // The quotes in the path check that the writer escapes them and the reader undoes it.
    s.deck_a.track_path = "/music/a \"b\".mp3";
    s.deck_a.position_secs = 12.25;
    // Must be written as 0.8, the short form of the 32-bit value; widened to a double first, it
    // would print as 0.800000011920929.
    s.deck_a.gain = 0.8f;
    s.crossfader_pos = 0.5f;
    s.crossfader_curve = 1;
    s.master_gain = 1.0f;
    const std::string text = s.to_json_text();
    EXPECT_EQ(text,
              "{\"deckA\":{\"trackPath\":\"/music/a \\\"b\\\".mp3\",\"positionSecs\":12.25,"
              "\"gain\":0.8},\"deckB\":{\"trackPath\":null,\"positionSecs\":0.0,\"gain\":0.0},"
              "\"crossfaderPos\":0.5,\"crossfaderCurve\":1,\"masterGain\":1.0}");
    auto back = SessionState::visit_json_map(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);

    // An array with one element sets deck A and leaves deck B and the rest at their defaults.
    auto short_deck = SessionState::visit_json_map(R"([{"trackPath":"/x"}])");
    ASSERT_TRUE(short_deck);
    EXPECT_EQ(short_deck->deck_a.track_path, "/x");
    EXPECT_EQ(short_deck->deck_b, DeckSessionState{});
    // A whole number is accepted for a floating-point field, but not the reverse: crossfaderCurve
    // refuses 1.0 in the next test.
    auto whole_number = SessionState::visit_json_map(R"({"crossfaderPos":1})");
    ASSERT_TRUE(whole_number);
    EXPECT_EQ(whole_number->crossfader_pos, 1.0f);
}

TEST(session_state, TextsThatFail) {
    struct Case {
        const char *name;
        std::string text;
        const char *error_start;
    };
    // A missing deck is fine but a null one is not. With a sixth element the reader has taken its
    // five and expects the closing bracket, hence the complaint about trailing characters.
    const Case cases[] = {
        {"null deck", R"({"deckA":null})", "invalid type: null, expected struct DeckSessionState"},
        {"curve above u8", R"({"crossfaderCurve":256})",
         "invalid value: integer `256`, expected u8"},
        {"curve as float", R"({"crossfaderCurve":1.0})",
         "invalid type: floating point `1.0`, expected u8"},
        {"null gain", R"({"masterGain":null})", "invalid type: null, expected f32"},
        {"repeated deck key", R"({"deckA":{"gain":1,"gain":1}})", "duplicate field `gain`"},
        {"trailing letter", std::string(kZero) + "x", "trailing characters"},
        {"sixth element", R"([{},{},0,0,0,0])", "trailing characters"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto r = SessionState::visit_json_map(c.text);
        ASSERT_FALSE(r);
        // rfind with position 0 can match at the very start only, so this is a prefix test that
        // ignores what follows in the message.
        EXPECT_EQ(r.error().text().rfind(c.error_start, 0), 0u) << r.error().text();
    }
}

} // namespace
} // namespace zorvi::records
