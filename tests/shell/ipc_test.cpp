/*
 * Checks how an event's name and JSON payload are sorted into the kinds that decide whether a
 * newer message may replace a queued one.
 */
#include "shell/ipc.hpp"

#include <gtest/gtest.h>

namespace zorvi::shell {
namespace {

TEST(EventClassification, DeckStateCarriesDeckStateAndTrack) {
    OutKind k = classify_event(
        "deck-state-changed",
        R"({"deck":"A","state":"playing","current_time":1.5,"duration":3.0,"track_path":"/m/a.mp3","title":"t","artist":"a","album":null})");
    EXPECT_EQ(k.type, OutKind::Type::DeckState);
    EXPECT_EQ(k.deck, 'A');
    EXPECT_EQ(k.state, "playing");
    // The path keeps its JSON form, quotes included, so a missing track (null) can't be confused
    // with a track whose path is the text null.
    EXPECT_EQ(k.track_path, "\"/m/a.mp3\"");

    OutKind none =
        classify_event("deck-state-changed", R"({"deck":"B","state":"stopped","track_path":null})");
    EXPECT_EQ(none.type, OutKind::Type::DeckState);
    EXPECT_EQ(none.deck, 'B');
    EXPECT_EQ(none.track_path, "null");
}

TEST(EventClassification, OnlyMetersAndWellFormedDeckStatesCoalesce) {
    EXPECT_EQ(classify_event("meter-update", "{}").type, OutKind::Type::Meter);
    EXPECT_EQ(classify_event("queue-changed", "[]").type, OutKind::Type::Other);
    // The event name alone is not enough: a payload that is no object, or that has a deck but no
    // state, is classed as Other and never merged.
    EXPECT_EQ(classify_event("deck-state-changed", "null").type, OutKind::Type::Other);
    EXPECT_EQ(classify_event("deck-state-changed", R"({"deck":"A"})").type, OutKind::Type::Other);
}

} // namespace
} // namespace zorvi::shell
