// Deck stepping from one thread while another edits and reassigns: no torn records, and the
// cursor always names a position inside the list.
#include "db/fixture.hpp"
#include "studio/content/playlist_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zorvi::studio {
namespace {

// The "/m/t" prefix is what the stepping thread looks for, so a damaged path would be counted.
records::PlaylistEntry entry(int i) {
    records::PlaylistEntry e;
    e.path = "/m/t" + std::to_string(i) + ".wav";
    e.title = "T";
    e.duration_secs = 1.0;
    return e;
}

TEST(PlaylistStoreConcurrency, SteppingAndEditingInterleaveSafely) {
    db::testing::TempFolder folder;
    auto opened = db::StationDb::open(folder.path());
    ASSERT_TRUE(opened);
    auto store = PlaylistStore::load_from_db(*opened);
    auto p = store->create("P", "", records::PlaylistScope::Local);
    ASSERT_TRUE(p);
    ASSERT_EQ(store->add_tracks(p->id, {entry(0), entry(1), entry(2)}), Result<bool>(true));
    ASSERT_EQ(store->set_mode(p->id, records::PlaybackMode::Shuffle), Result<bool>(true));
    ASSERT_EQ(store->set_loop_mode(p->id, records::LoopMode::Playlist), Result<bool>(true));
    store->assign_to_deck(0, p->id, 0);

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    // Both decks play the same playlist, so they push one cursor in opposite directions. From here
    // to join nothing may return early, since destroying a joinable std::thread ends the process;
    // that is why the loop below makes no assertions.
    std::thread stepper([&] {
        while (!stop.load()) {
            store->next_track(0);
            store->previous_track(1);
            if (auto st = store->deck_state(0, false, false))
                if (st->current_entry && st->current_entry->path.rfind("/m/t", 0) != 0)
                    ++bad;
            store->peek_next_for_deck(0);
        }
    });
    // Each round adds one entry and removes one, so the list holds three or four entries and is
    // never empty.
    for (int i = 0; i < 200; ++i) {
        store->add_tracks(p->id, {entry(i + 3)});
        store->remove_track(p->id, 0);
        store->reorder_tracks(p->id, 0, 1);
        // Start positions soon run far past the end of the list, and unloading every 50 rounds
        // also lets the stepper meet an unassigned deck.
        store->assign_to_deck(1, p->id, static_cast<std::uint64_t>(i));
        if (i % 50 == 0)
            store->unload_from_deck(1);
    }
    stop = true;
    stepper.join();
    EXPECT_EQ(bad.load(), 0);
    auto d = store->get(p->id);
    ASSERT_TRUE(d);
    // 3 + 200 - 200 = 3 however the threads interleave, because the stepper only moves the cursor.
    EXPECT_EQ(d->entries.size(), 3u);
    EXPECT_LT(d->current_index, 3u);
}

} // namespace
} // namespace zorvi::studio
