/*
 * Turns queue slots into database rows and reads entries back from them, checking what the rows
 * keep and what they lose. Row order comes from the slot's position in the list, and priority
 * travels as text that is urgent for one exact spelling.
 */
#include "records/queue_rows.hpp"

#include <gtest/gtest.h>

namespace zorvi::records {
namespace {

// A type local to this test, so collect_queue_rows has to accept it as a template argument and
// reach the slots by their member names.
struct Slot {
    std::string slot_id;
    PlaylistEntry entry;
    QueuePriority priority = QueuePriority::Normal;
};

PlaylistEntry entry(std::string path) {
    PlaylistEntry e;
    e.path = std::move(path);
    e.title = "T";
    e.duration_secs = 61.5;
    e.soft_score = 0.7;
    return e;
}

TEST(db_queue_rows, SlotsBecomeRowsInOrderAndComeBackWithoutUnstoredFields) {
    PlaylistEntry first = entry("/a");
    first.artist = "X";
    first.bpm = 120.0f;
    first.cover_art = "data:image/png;base64,AA==";
    first.cue_in_secs = 1.5f;
    first.cue_out_secs = 60.0f;
    first.crossfade_override = CrossfadeEntryConfig{1000, 1};
    first.slot_index = 3;
    std::vector<Slot> slots = {{"s1", first, QueuePriority::Normal},
                               {"s2", entry("/b"), QueuePriority::Urgent},
                               {"s3", entry("/c"), QueuePriority::Normal}};
    // Numbering starts at the second argument, 0 here, and follows the list: the urgent slot in
    // the middle is not moved forward.
    const auto rows = collect_queue_rows(slots, 0);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].sort_order, 0);
    EXPECT_EQ(rows[2].sort_order, 2);
    EXPECT_EQ(rows[0].priority, "normal");
    EXPECT_EQ(rows[1].priority, "urgent");
    EXPECT_EQ(rows[0].artist, "X");
    EXPECT_EQ(rows[0].bpm, 120.0f);
    EXPECT_FALSE(rows[1].bpm);

    PlaylistEntry back = entry_from_queue_row(rows[0]);
    // Built anew rather than copied, so cover art, cues, override and slot index are expected to
    // be empty, and the soft score 0.7 to return as 0.0.
    PlaylistEntry want = entry("/a");
    want.artist = "X";
    want.bpm = 120.0f;
    want.soft_score = 0.0;
    EXPECT_EQ(back, want);
}

// Case and blanks count, and unknown or empty text is treated as not urgent instead of raising an
// error.
TEST(db_queue_rows, OnlyTheExactTextIsUrgent) {
    struct Case {
        const char *priority;
        bool urgent;
    };
    const Case cases[] = {
        {"urgent", true}, {"Urgent", false}, {"normal", false}, {"", false}, {"urgent ", false}};
    for (const auto &c : cases) {
        QueueRow row;
        row.priority = c.priority;
        EXPECT_EQ(queue_row_is_urgent(row), c.urgent) << c.priority;
    }
}

} // namespace
} // namespace zorvi::records
