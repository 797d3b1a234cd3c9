/*
 * Checks PlaylistStore against a real database in a temporary folder. Tests create a playlist,
 * assign it to a deck by index and step it, then compare the returned paths with the cursor that
 * get reports. That cursor belongs to the playlist, not to the deck, and in shuffle mode it is a
 * position in shuffle_order, whose values are indexes into entries. What was stored is read from
 * the database file by path, past the store's memory, and restarts are played out by loading a
 * second store from the same station.
 */
#include "db/fixture.hpp"
#include "db/playlist_tables.hpp"
#include "platform/log.hpp"
#include "studio/content/playlist_store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace zorvi::studio {
namespace {

using records::LoopMode;
using records::PlaybackMode;
using records::PlaylistEntry;
using records::PlaylistScope;

// The path doubles as the title, and the fixed two seconds make total durations easy to predict.
PlaylistEntry playlist_store_entry(const std::string &path, double secs = 2.0) {
    PlaylistEntry e;
    e.path = path;
    e.title = path;
    e.duration_secs = secs;
    return e;
}

// Names run from t0 to t(n-1), so after a move or removal a path still tells where its entry
// began.
std::vector<PlaylistEntry> entries(int n) {
    std::vector<PlaylistEntry> out;
    for (int i = 0; i < n; ++i)
        out.push_back(playlist_store_entry("t" + std::to_string(i)));
    return out;
}

// GoogleTest builds a new fixture object for each test, so no playlist or deck assignment carries
// over from one test to the next.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = db::StationDb::open(folder.path());
        ASSERT_TRUE(opened) << opened.error().text();
        station.emplace(*opened);
        store = PlaylistStore::load_from_db(*station);
    }
    // Creates a playlist with n entries and returns its id. Tracks go in before the mode, so a
    // Shuffle list comes back with an order over all its entries. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    std::string make(int n, PlaybackMode mode = PlaybackMode::Ordered,
                     LoopMode loop = LoopMode::None) {
        auto p = store->create("P", "", PlaylistScope::Local);
        EXPECT_TRUE(p);
        EXPECT_EQ(store->add_tracks(p->id, entries(n)), Result<bool>(true));
        EXPECT_EQ(store->set_mode(p->id, mode), Result<bool>(true));
        EXPECT_EQ(store->set_loop_mode(p->id, loop), Result<bool>(true));
        return p->id;
    }
    // Opens the file anew on each call, so it sees what has been stored up to then. Columns come
    // back joined with a bar, as in "t0|0".
    std::vector<std::string> rows(const std::string &sql) {
        db::testing::Peek peek(folder.path() / "zorvi.db");
        return peek.rows(sql);
    }
    // Declared first so that it is destroyed last, after the store and the station that use the
    // folder.
    db::testing::TempFolder folder;
    std::optional<db::StationDb> station;
    std::unique_ptr<PlaylistStore> store;
};

// Ops: 'n' next, 'p' previous, 's' seek to 1, 'S' seek to 9. "-" is nothing.
struct CursorCase {
    // One playlist and its walk: assigned is the path expected from assigning at start, paths
    // holds one expected answer per op, and final_index is the cursor after the last op.
    LoopMode loop;
    int count;
    std::uint64_t start;
    std::string assigned;
    std::string ops;
    std::vector<std::string> paths;
    std::uint64_t final_index;
};

TEST_F(StoreTest, OrderedCursorFollowsLoopMode) {
    // With None, "nnnp" from t0 gives t1, t2, nothing, t1: the failed step leaves the cursor on 2,
    // so going back reaches 1. With Playlist the same ops wrap to t0 and back to t2. Single
    // repeats only on next; previous still moves from t1 to t0. Starts and seeks past the end land
    // on the last entry, so 10 and 9 both mean index 2 here.
    const std::vector<CursorCase> cases = {
        {LoopMode::None, 3, 0, "t0", "nnnp", {"t1", "t2", "-", "t1"}, 1},
        {LoopMode::None, 3, 10, "t2", "n", {"-"}, 2},
        {LoopMode::None, 3, 0, "t0", "pp", {"t0", "t0"}, 0},
        {LoopMode::Playlist, 3, 0, "t0", "nnnp", {"t1", "t2", "t0", "t2"}, 2},
        {LoopMode::Playlist, 3, 0, "t0", "p", {"t2"}, 2},
        {LoopMode::Single, 3, 1, "t1", "nnpn", {"t1", "t1", "t0", "t0"}, 0},
        {LoopMode::Single, 3, 0, "t0", "p", {"t0"}, 0},
        {LoopMode::None, 3, 0, "t0", "sSn", {"t1", "t2", "-"}, 2},
        {LoopMode::Playlist, 0, 0, "-", "nps", {"-", "-", "-"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "loop " << int(c.loop) << " ops " << c.ops << " start " << c.start);
        // A new playlist per case keeps cursors apart; deck 1 is simply reassigned over the last
        // one.
        const auto id = make(c.count, PlaybackMode::Ordered, c.loop);
        EXPECT_EQ(store->assign_to_deck(1, id, c.start).value_or("-"), c.assigned);
        std::vector<std::string> got;
        for (char op : c.ops) {
            std::optional<std::string> p;
            if (op == 'n')
                p = store->next_track(1);
            else if (op == 'p')
                p = store->previous_track(1);
            else
                p = store->seek_to(1, op == 's' ? 1 : 9);
            got.push_back(p.value_or("-"));
        }
        EXPECT_EQ(got, c.paths);
        EXPECT_EQ(store->get(id)->current_index, c.final_index);
        EXPECT_FALSE(store->next_track(0)) << "deck A is not assigned";
    }
}

TEST_F(StoreTest, PeekAndDeckStateDoNotMove) {
    const auto id = make(3, PlaybackMode::Ordered, LoopMode::Playlist);
    // Position 2 is the last of three, so the next entry has to come from wrapping to t0.
    store->assign_to_deck(1, id, 2);
    // The two flags differ, so the checks on is_pre_decoding and pre_decode_ready would notice
    // them being swapped.
    auto st = store->deck_state(1, true, false);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->deck, "B");
    EXPECT_EQ(st->playlist_id, id);
    EXPECT_EQ(st->current_index, 2u);
    EXPECT_EQ(st->current_entry->path, "t2");
    EXPECT_EQ(st->next_entry->path, "t0");
    EXPECT_TRUE(st->is_pre_decoding);
    EXPECT_FALSE(st->pre_decode_ready);
    EXPECT_EQ(store->peek_next_for_deck(1)->path, "t0");
    EXPECT_EQ(store->get(id)->current_index, 2u);
    EXPECT_FALSE(store->deck_state(0, false, false));

    // Still on t2, the answer depends on the loop mode alone: None has nothing after the last
    // entry, and Single offers t2 again.
    ASSERT_EQ(store->set_loop_mode(id, LoopMode::None), Result<bool>(true));
    EXPECT_FALSE(store->peek_next_for_deck(1));
    ASSERT_EQ(store->set_loop_mode(id, LoopMode::Single), Result<bool>(true));
    EXPECT_EQ(store->peek_next_for_deck(1)->path, "t2");
}

TEST_F(StoreTest, EmptyPlaylistIsAssignedAndAppendedEntriesContinueFromZero) {
    const auto id = make(0);
    // No path comes back because there is nothing to play, yet the deck keeps the assignment. An
    // empty answer therefore does not by itself mean that assigning failed.
    EXPECT_FALSE(store->assign_to_deck(0, id, 0));
    EXPECT_EQ(store->assigned_playlist(0), id);
    ASSERT_EQ(store->add_tracks(id, entries(3)), Result<bool>(true));
    // The cursor already stands on 0, so the first step after appending goes to t1 and t0 is
    // passed over.
    EXPECT_EQ(store->next_track(0), "t1");
}

TEST_F(StoreTest, UnknownIdKeepsAssignment) {
    const auto id = make(2);
    store->assign_to_deck(0, id, 0);
    // An unknown id also answers with nothing, but here the deck stays on its earlier playlist.
    EXPECT_FALSE(store->assign_to_deck(0, "nope", 0));
    EXPECT_EQ(store->assigned_playlist(0), id);
}

TEST_F(StoreTest, ShuffleWrapNeverRepeatsTheLastTrack) {
    const auto id = make(5, PlaybackMode::Shuffle, LoopMode::Playlist);
    // Sorting a copy shows that the order is a permutation: each index from 0 to 4 appears exactly
    // once.
    auto order = store->get(id)->shuffle_order;
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));

    auto last = store->assign_to_deck(0, id, 0);
    ASSERT_TRUE(last);
    // Shuffling is random, so one wrap proves little. If an order could start with any of the five
    // entries, a repeat would turn up in about one wrap in five, and 200 rounds would almost
    // surely catch it.
    for (int round = 0; round < 200; ++round) {
        // last is always the entry at position 0 when a round begins, so it plus four steps covers
        // the whole order, and the fifth step is the wrap.
        std::set<std::string> seen{*last};
        for (int i = 0; i < 4; ++i) {
            auto p = store->next_track(0);
            ASSERT_TRUE(p);
            seen.insert(*p);
            last = p;
        }
        EXPECT_EQ(seen.size(), 5u) << "one pass plays every entry once";
        auto wrapped = store->next_track(0);
        ASSERT_TRUE(wrapped);
        EXPECT_NE(*wrapped, *last) << "round " << round;
        last = wrapped;
    }
}

TEST_F(StoreTest, PeekAtShuffledWrapShowsOldOrder) {
    const auto id = make(4, PlaybackMode::Shuffle, LoopMode::Playlist);
    store->assign_to_deck(0, id, 3);
    // Position 3 is the last of four. The details are taken before peeking, so old_first comes
    // from the order in force at that moment; peeking has to answer from it rather than draw a new
    // one.
    const auto d = store->get(id);
    ASSERT_TRUE(d);
    const auto old_first = d->entries.at(d->shuffle_order.at(0)).path;
    EXPECT_EQ(store->peek_next_for_deck(0)->path, old_first);
}

// With one entry the rule against repeating at the wrap cannot be met, so the store has to give t0
// again instead of nothing.
TEST_F(StoreTest, SingleEntryShuffleRepeats) {
    const auto id = make(1, PlaybackMode::Shuffle, LoopMode::Playlist);
    store->assign_to_deck(0, id, 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(store->next_track(0), "t0");
}

TEST_F(StoreTest, EditsMoveTheCursorAsDocumented) {
    const auto id = make(4);
    store->assign_to_deck(0, id, 3);
    // The cursor is on 3 and the list shrinks to three entries, so it is pulled back to 2. The
    // next removal leaves two entries and pulls it to 1.
    ASSERT_EQ(store->remove_track(id, 3), Result<bool>(true));
    EXPECT_EQ(store->get(id)->current_index, 2u) << "removing the last entry under the cursor";
    ASSERT_EQ(store->remove_track(id, 0), Result<bool>(true));
    EXPECT_EQ(store->get(id)->current_index, 1u) << "fits the shorter list";
    // Entries now t1, t2: removing before the cursor leaves its number.
    ASSERT_EQ(store->add_tracks(id, {playlist_store_entry("x")}), Result<bool>(true));
    // The list goes from t1, t2, x to t2, x. The cursor stays 1, so it now names x where it named
    // t2 before.
    ASSERT_EQ(store->remove_track(id, 0), Result<bool>(true));
    EXPECT_EQ(store->get(id)->current_index, 1u);
    // Index 2 equals the size and is out of range. The answer is a successful Result holding
    // false, which differs from an error; a plain truth test would only tell whether there was an
    // error.
    EXPECT_EQ(store->remove_track(id, 2), Result<bool>(false));
    EXPECT_EQ(store->remove_track("nope", 0), Result<bool>(false));

    const auto r = make(4);
    // The target is the place in the finished list: t0 leaves the front and ends at index 2, after
    // t1 and t2.
    ASSERT_EQ(store->reorder_tracks(r, 0, 2), Result<bool>(true));
    const auto moved = store->get(r);
    ASSERT_TRUE(moved);
    std::vector<std::string> order;
    for (const auto &e : moved->entries)
        order.push_back(e.path);
    EXPECT_EQ(order, (std::vector<std::string>{"t1", "t2", "t0", "t3"}));
    ASSERT_EQ(store->reorder_tracks(r, 3, 0), Result<bool>(true));
    EXPECT_EQ(store->get(r)->entries[0].path, "t3");
    // With four entries the highest valid index is 3, for the target of a move and for a crossfade
    // alike.
    EXPECT_EQ(store->reorder_tracks(r, 0, 4), Result<bool>(false));
    EXPECT_EQ(store->set_entry_crossfade(r, 4, std::nullopt), Result<bool>(false));
}

TEST_F(StoreTest, ModeSwitchKeepsShuffleOrderAndCursor) {
    const auto id = make(6, PlaybackMode::Shuffle);
    store->assign_to_deck(0, id, 2);
    // A copy taken before the switches. Passing through Ordered must neither drop nor redraw the
    // order, or the deck would lose its place in the shuffle.
    const auto before = *store->get(id);
    ASSERT_EQ(store->set_mode(id, PlaybackMode::Ordered), Result<bool>(true));
    ASSERT_EQ(store->set_mode(id, PlaybackMode::Shuffle), Result<bool>(true));
    EXPECT_EQ(store->get(id)->shuffle_order, before.shuffle_order);
    EXPECT_EQ(store->get(id)->current_index, before.current_index);
}

TEST_F(StoreTest, SetTracksAvoidsWhatOldFirstPlaceNamesInNewList) {
    const auto id = make(2, PlaybackMode::Shuffle, LoopMode::Playlist);
    for (int i = 0; i < 50; ++i) {
        const auto d = *store->get(id);
        // set_tracks puts the cursor back to 0 and has to start with a different index than the
        // old order did. With two entries that leaves one choice: after the order 1, 0 the avoided
        // entry is b, so the new order must be 0, 1, and the next call turns it round again.
        ASSERT_EQ(store->set_tracks(id, {playlist_store_entry("a"), playlist_store_entry("b")}),
                  Result<bool>(true));
        const auto after = *store->get(id);
        EXPECT_EQ(after.current_index, 0u);
        const auto avoided = after.entries.at(d.shuffle_order.at(0)).path;
        EXPECT_NE(after.entries.at(after.shuffle_order.at(0)).path, avoided);
    }
}

TEST_F(StoreTest, DeleteClearsBothDecksAndRows) {
    const auto id = make(2);
    store->assign_to_deck(0, id, 0);
    store->assign_to_deck(1, id, 0);
    // One removal has to release both decks as well as the playlist row and its track rows.
    store->remove(id);
    EXPECT_FALSE(store->next_track(0));
    EXPECT_FALSE(store->assigned_playlist(1));
    EXPECT_EQ(rows("select count(*) from playlist_tracks"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("select count(*) from playlists"), std::vector<std::string>{"0"});
    // Nothing is checked afterwards; removing an unknown id only has to return normally.
    store->remove("unknown");
}

TEST_F(StoreTest, MetaEditsKeepStoredTracks) {
    const auto id = make(3);
    // These edits change the playlists row alone, and the counts and sort_order below show that
    // the track rows come through untouched. The mode column still reads ordered because no call
    // here changed it.
    ASSERT_EQ(store->update_meta(id, "Morning", "d"), Result<bool>(true));
    ASSERT_EQ(store->set_scope(id, PlaylistScope::Server), Result<bool>(true));
    ASSERT_EQ(store->set_loop_mode(id, LoopMode::Playlist), Result<bool>(true));
    EXPECT_EQ(rows("select count(*) from playlist_tracks"), std::vector<std::string>{"3"});
    EXPECT_EQ(rows("select name,scope,mode,loop_mode from playlists"),
              std::vector<std::string>{"Morning|server|ordered|playlist"});
    EXPECT_EQ(rows("select path,sort_order from playlist_tracks order by sort_order"),
              (std::vector<std::string>{"t0|0", "t1|1", "t2|2"}));
}

TEST_F(StoreTest, RestartLoadsAtPositionZeroWithoutDeckOrUnstoredFields) {
    const auto id = make(3, PlaybackMode::Shuffle, LoopMode::Playlist);
    auto e = playlist_store_entry("k");
    // Of these three fields only the crossfade is stored, as JSON. The key and the score live in
    // memory and are back at their defaults after loading.
    e.musical_key = "8A";
    e.soft_score = 4.0;
    e.crossfade_override = records::CrossfadeEntryConfig{3000, 1};
    ASSERT_EQ(store->add_tracks(id, {e}), Result<bool>(true));
    store->assign_to_deck(0, id, 3);
    EXPECT_EQ(rows("select crossfade_json from playlist_tracks where path='k'"),
              std::vector<std::string>{R"({"overlapMs":3000,"curve":1})"});

    // The first store is still alive with its cursor moved, but the new one sees only what the
    // database holds.
    auto reloaded = PlaylistStore::load_from_db(*station);
    auto d = reloaded->get(id);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->current_index, 0u);
    // The mode is stored but the order is not, so a loaded Shuffle playlist has no order until a
    // deck assignment builds one.
    EXPECT_TRUE(d->shuffle_order.empty());
    EXPECT_EQ(d->mode, PlaybackMode::Shuffle);
    EXPECT_EQ(d->loop_mode, LoopMode::Playlist);
    ASSERT_EQ(d->entries.size(), 4u);
    EXPECT_FALSE(d->entries[3].musical_key);
    EXPECT_EQ(d->entries[3].soft_score, 0.0);
    EXPECT_EQ(d->entries[3].crossfade_override, e.crossfade_override);
    EXPECT_FALSE(reloaded->assigned_playlist(0));
    // A fresh order always starts at position 0.
    reloaded->assign_to_deck(0, id, 3);
    // The requested start of 3 is not used, unlike an assignment to a playlist that already has
    // its order.
    EXPECT_EQ(reloaded->get(id)->current_index, 0u);
    EXPECT_EQ(reloaded->get(id)->shuffle_order.size(), 4u);
}

TEST_F(StoreTest, UnreadableStoredEnumsAndCrossfadeLoadAsDefaults) {
    // Made with Shuffle and Single so that the defaults expected below cannot be left over from
    // the values first stored.
    const auto id = make(1, PlaybackMode::Shuffle, LoopMode::Single);
    db::testing::Peek peek(folder.path() / "zorvi.db");
    // Stored words are matched exactly: "Shuffle" with a capital is not the stored spelling and
    // loads as Ordered. Broken crossfade JSON costs the entry its override, but not the entry
    // itself.
    EXPECT_EQ(peek.exec("update playlists set mode='Shuffle', loop_mode='x', scope='';"
                        "update playlist_tracks set crossfade_json='{bad'"),
              "");
    // The store is a temporary that is gone after this statement, so d has to own what it holds.
    auto d = PlaylistStore::load_from_db(*station)->get(id);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mode, PlaybackMode::Ordered);
    EXPECT_EQ(d->loop_mode, LoopMode::None);
    EXPECT_EQ(d->scope, PlaylistScope::Local);
    EXPECT_FALSE(d->entries.at(0).crossfade_override);
}

TEST_F(StoreTest, FailedTrackRewriteAnswersTheErrorAndKeepsNothing) {
    const auto id = make(2);
    const auto updated_at = store->get(id)->updated_at;
    db::testing::Peek peek(folder.path() / "zorvi.db");
    // The trigger makes SQLite abort the insert of the one matching path, and its text "refused"
    // can then be followed into the returned error and the log.
    ASSERT_EQ(peek.exec("CREATE TRIGGER f BEFORE INSERT ON playlist_tracks WHEN NEW.path LIKE "
                        "'%fail.wav' BEGIN SELECT RAISE(ABORT,'refused'); END"),
              "");
    // Must exist before the failing call, or the log record would be missed.
    log::CaptureSink sink;
    auto added = store->add_tracks(id, {playlist_store_entry("fail.wav")});
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().text().find("refused"), std::string::npos);
    // Memory, timestamp and table must all look as they did before the call; a change left in just
    // one of them would make the store and the database disagree.
    EXPECT_EQ(store->get(id)->entries.size(), 2u);
    EXPECT_EQ(store->get(id)->updated_at, updated_at);
    EXPECT_EQ(rows("select path from playlist_tracks order by sort_order"),
              (std::vector<std::string>{"t0", "t1"}));
    bool logged = false;
    for (const auto &r : sink.records())
        logged |= r.level == log::Level::Error && r.target == "app_lib::db" &&
                  r.message.find("refused") != std::string::npos;
    EXPECT_TRUE(logged);

    // The next write stores the playlist as memory holds it: without the refused track.
    ASSERT_EQ(peek.exec("DROP TRIGGER f"), "");
    ASSERT_EQ(store->set_entry_crossfade(id, 0, std::nullopt), Result<bool>(true));
    EXPECT_EQ(rows("select path from playlist_tracks order by sort_order"),
              (std::vector<std::string>{"t0", "t1"}));
}

TEST_F(StoreTest, CoverArtSetsEveryMatchingEntryAndKeepsUpdatedAt) {
    const auto id = make(0);
    // The same path appears twice on purpose: cover art is matched by path, so the first and third
    // entries both change.
    ASSERT_EQ(store->add_tracks(id, {playlist_store_entry("a"), playlist_store_entry("b"),
                                     playlist_store_entry("a")}),
              Result<bool>(true));
    const auto updated = store->get(id)->updated_at;
    store->set_track_cover_art(id, "a", "data:image/png;base64,AA");
    auto d = *store->get(id);
    EXPECT_EQ(d.updated_at, updated);
    EXPECT_EQ(d.entries[0].cover_art, "data:image/png;base64,AA");
    EXPECT_FALSE(d.entries[1].cover_art);
    EXPECT_EQ(d.entries[2].cover_art, "data:image/png;base64,AA");
    EXPECT_EQ(rows("select count(*) from playlist_tracks where cover_art like 'data:%'"),
              std::vector<std::string>{"2"});
    // Passing no art clears it to SQL NULL. The count is 3 because b never had any.
    store->set_track_cover_art(id, "a", std::nullopt);
    EXPECT_EQ(rows("select count(*) from playlist_tracks where cover_art is null"),
              std::vector<std::string>{"3"});
}

TEST_F(StoreTest, SummariesOldestFirstWithTotals) {
    const auto a = make(3);
    const auto b = make(1);
    auto list = store->list();
    ASSERT_EQ(list.size(), 2u);
    // Both playlists may get the same creation time, so equality is allowed and the loop tells
    // them apart by id instead of by place. Three entries of two seconds give the total of 6.0.
    EXPECT_LE(list[0].created_at, list[1].created_at);
    for (const auto &s : list) {
        if (s.id == a) {
            EXPECT_EQ(s.track_count, 3u);
            EXPECT_DOUBLE_EQ(s.total_duration_secs, 6.0);
        } else {
            EXPECT_EQ(s.id, b);
            EXPECT_EQ(s.track_count, 1u);
        }
    }
}

} // namespace
} // namespace zorvi::studio
