/*
 * Compares the JSON text of event payloads, from meter levels to MIDI learn, with exact expected
 * strings. A write_ function puts its payload into a JsonWriter, and finish() then yields the text
 * or the failure met on the way. Two rules run through the tests: a non-finite number becomes null
 * without failing, while a path with invalid UTF-8 fails the whole payload.
 */
#include "records/event_payloads.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorvi::records {
namespace {

using json::JsonWriter;

// finish() is called on an rvalue and uses the writer up, so f has to leave one complete payload
// behind.
template <class F> std::string written(F f) {
    JsonWriter w;
    f(w);
    return std::move(w).finish().value();
}

TEST(EventPayloads, MeterLevelsShortestF32AndNullForNonFinite) {
    std::vector<std::string> names{"deck_a_l", "deck_a_r", "peak_a_l", "rms_a_l"};
    // Names and levels pair up by position. JSON has no form for infinity or NaN, so those two
    // become null and their keys stay.
    std::vector<float> levels{0.0f, 0.8f, std::numeric_limits<float>::infinity(), std::nanf("")};
    EXPECT_EQ(written([&](JsonWriter &w) { write_meter_levels(w, names, levels); }),
              R"({"deck_a_l":0.0,"deck_a_r":0.8,"peak_a_l":null,"rms_a_l":null})");
}

TEST(EventPayloads, DeckStateKeepsAllKeysAndNullsANonFiniteTime) {
    // The empty artist stays an empty string; null here stands for the NaN time alone.
    DeckStatePayload p{"A", "playing", std::nan(""), 182.5, "/m/a.mp3", "T", "", "Al"};
    EXPECT_EQ(
        written([&](JsonWriter &w) { write_deck_state(w, p); }),
        R"({"deck":"A","state":"playing","current_time":null,"duration":182.5,"track_path":"/m/a.mp3","title":"T","artist":"","album":"Al"})");
}

TEST(EventPayloads, NowPlayingOfAManualUpdate) {
    NowPlayingPayload p;
    p.title = "News";
    p.artist = "Desk";
    p.deck = "MANUAL";
    p.timestamp_ms = 1700000000000;
    EXPECT_EQ(
        written([&](JsonWriter &w) { write_now_playing(w, p); }),
        R"({"title":"News","artist":"Desk","album":null,"durationSecs":0.0,"trackPath":null,"coverArt":null,"deck":"MANUAL","timestampMs":1700000000000})");
}

TEST(EventPayloads, NowPlayingWithAPathThatIsNotUtf8Fails) {
    NowPlayingPayload p;
    // The byte ff cannot occur in UTF-8. The failure comes out at finish(), so a caller has to
    // check that result.
    p.track_path = std::string("/m/\xff.mp3");
    JsonWriter w;
    write_now_playing(w, p);
    EXPECT_FALSE(std::move(w).finish());
    // The deck's track path is a path too: the whole payload fails, not just the key.
    DeckStatePayload d{"B", "loaded", 0.0, 1.0, "/m/\xc0\xaf.mp3", "T", "", ""};
    // A fresh writer is needed because finish() used up the first. The bytes c0 af are an overlong
    // form of the slash, which UTF-8 forbids.
    JsonWriter dw;
    write_deck_state(dw, d);
    auto text = std::move(dw).finish();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
}

TEST(EventPayloads, MicStateAndMidiLearn) {
    // A closed slot sends an empty name and zeros, not nulls.
    MicStatePayload closed{"mic1", "closed", "", 0, 0};
    EXPECT_EQ(written([&](JsonWriter &w) { write_mic_state(w, closed); }),
              R"({"slot":"mic1","state":"closed","device_name":"","sample_rate":0,"channels":0})");
    MidiLearnPayload note{0, "note", 60, 100};
    EXPECT_EQ(written([&](JsonWriter &w) { write_midi_learn(w, note); }),
              R"({"channel":0,"msg_type":"note","number":60,"value":100})");
}

} // namespace
} // namespace zorvi::records
