/*
 * Pushes tagged messages into the outgoing queue and reads them back to see which were merged and
 * in what order. A message leaves in two steps, begin_front and finish_front, and between them it
 * must stay untouched. Newer meters and matching deck states take over the place of an unsent
 * older one; other messages are kept.
 */
#include "shell/outgoing_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zorvi::shell {
namespace {

OutMessage meter(std::string text) {
    return {{OutKind::Type::Meter, 0, {}, {}}, std::move(text)};
}
OutMessage other(std::string text) {
    return {{}, std::move(text)};
}
OutMessage deck(char d, std::string state, std::string path, std::string text) {
    return {{OutKind::Type::DeckState, d, std::move(state), std::move(path)}, std::move(text)};
}

// Plays the writer: the text is copied out before finish_front removes the message it belongs to.
std::vector<std::string> drain(OutgoingQueue &q) {
    std::vector<std::string> out;
    while (!q.empty()) {
        out.push_back(q.begin_front().text);
        q.finish_front();
    }
    return out;
}

TEST(OutgoingQueue, NewestMeterReplacesAnUnsentOne) {
    OutgoingQueue q(16);
    q.push(meter("m1"));
    q.push(other("x"));
    q.push(meter("m2"));
    q.push(meter("m3"));
    // m3 comes before x because a replacement keeps the queue position of the message it replaces,
    // here that of m1.
    EXPECT_EQ(drain(q), (std::vector<std::string>{"m3", "x"}));
}

TEST(OutgoingQueue, MessageBeingWrittenIsNeverReplaced) {
    OutgoingQueue q(16);
    q.push(meter("m1"));
    EXPECT_EQ(q.begin_front().text, "m1");
    // m1 is already being written, so m2 has to queue behind it. Once m1 is finished, m3 replaces
    // m2 and so still precedes a1.
    q.push(meter("m2"));
    q.push(deck('A', "playing", "\"/a\"", "a1"));
    q.finish_front();
    q.push(meter("m3"));
    EXPECT_EQ(drain(q), (std::vector<std::string>{"m3", "a1"}));
}

TEST(OutgoingQueue, DeckStatesCoalesceOnlyWhenDeckStateAndTrackMatch) {
    OutgoingQueue q(16);
    q.push(deck('A', "playing", "\"/a\"", "a1"));
    q.push(deck('A', "playing", "\"/a\"", "a2")); // same: replaces a1
    q.push(deck('B', "playing", "\"/a\"", "b1")); // other deck: kept
    q.push(deck('A', "paused", "\"/a\"", "a3"));  // state changed: kept
    q.push(deck('A', "paused", "\"/b\"", "a4"));  // track changed: kept
    q.push(deck('A', "paused", "\"/b\"", "a5"));  // same as a4: replaces it
    q.push(deck('A', "paused", "null", "a6"));    // no track vs a track: kept
    EXPECT_EQ(drain(q), (std::vector<std::string>{"a2", "b1", "a3", "a5", "a6"}));
}

TEST(OutgoingQueue, OnlyTheLatestStateOfThatDeckMayAbsorb) {
    OutgoingQueue q(16);
    q.push(deck('A', "playing", "\"/a\"", "a1"));
    q.push(deck('A', "paused", "\"/a\"", "a2"));
    // Equal to a1, but a2 came after it: merging would reorder the deck's history.
    q.push(deck('A', "playing", "\"/a\"", "a3"));
    EXPECT_EQ(drain(q), (std::vector<std::string>{"a1", "a2", "a3"}));
}

TEST(OutgoingQueue, OverTheBoundIsReportedNothingDropped) {
    OutgoingQueue q(3);
    EXPECT_TRUE(q.push(other("1")));
    EXPECT_TRUE(q.push(other("2")));
    EXPECT_TRUE(q.push(meter("m1")));
    EXPECT_TRUE(q.push(meter("m2"))); // coalesced: still within the bound
    // The fourth waiting message exceeds the bound of 3. The push returns false but still queues
    // it, as the drain below shows, so the caller has to act on the result.
    EXPECT_FALSE(q.push(other("3")));
    EXPECT_EQ(drain(q), (std::vector<std::string>{"1", "2", "m2", "3"}));
}

} // namespace
} // namespace zorvi::shell
