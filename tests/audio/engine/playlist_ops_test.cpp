// Playlists and the standby source through the engine: neutral answers without a database,
// standby keys, and deck loading from a playlist.
#include "audio/engine/app_handle.hpp"
#include "audio/engine/engine_rig.hpp"
#include "audio/engine/playlist_ops.hpp"
#include "audio/engine/restore.hpp"
#include "db/fixture.hpp"
#include "records/json/reader.hpp"
#include "support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace zorvi::audio {
namespace {

// Stores parsed deck events in arrival order. The lock and condition variable let the engine emit
// from another thread while a test waits in nth.
struct DeckEvents : AppHandle {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<records::json::JsonValue> events;
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        // Other events are dropped, and so is a payload that does not parse, so an index passed to
        // nth counts parsed deck events only.
        if (event == "deck-state-changed")
            if (auto v = records::json::parse_json_value(payload))
                events.push_back(std::move(*v));
        cv.notify_all();
        return {};
    }
    // Waits up to 30 seconds for event n, counted from 0, so nth(1) needs two events. Nothing is
    // ever removed, so an index means the same event for the whole test. The event is returned as
    // a copy, readable without the lock; a timeout gives nullopt.
    std::optional<records::json::JsonValue> nth(size_t n) {
        std::unique_lock lock(mutex);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return events.size() > n; }))
            return std::nullopt;
        return events[n];
    }
};

// A missing key and a value that is not a string both read as "<absent>", so a comparison fails
// with a readable value instead of following a null pointer.
std::string field(const records::json::JsonValue &v, std::string_view key) {
    const auto *m = v.find(key);
    return m && m->is_string() ? m->as_string() : "<absent>";
}

records::PlaylistEntry entry(std::string path) {
    records::PlaylistEntry e;
    e.path = std::move(path);
    e.title = "T";
    e.duration_secs = 1.0;
    return e;
}

// Runs the engine on a fresh station database in a temporary folder, so each test starts with no
// playlists and no standby keys.
class PlaylistOps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.engine) << rig.error;
        auto opened = db::StationDb::open(folder.path());
        ASSERT_TRUE(opened) << opened.error().text();
        adopt_station_db(*rig.engine, *opened);
        // The slot has to exist before its store can be assigned. The store loads from the same
        // database the engine has just adopted.
        rig.engine->playlists->value = std::make_shared<PlaylistStoreSlot>();
        rig.engine->playlists->value->store = PlaylistStore::load_from_db(*opened);
    }
    // Reads the database file directly, not through the engine, so it shows what was really
    // written. The count comes back as text, hence the comparisons with "0" and "2".
    std::string standby_rows() {
        db::testing::Peek peek(folder.path() / "zorvi.db");
        return peek.one("select count(*) from settings where key like 'standby.source.%'");
    }
    test::EngineRig rig;
    db::testing::TempFolder folder;
};

TEST(PlaylistOpsNoDatabase, NeutralAnswers) {
    test::EngineRig rig;
    ASSERT_TRUE(rig.engine) << rig.error;
    AudioEngine &e = *rig.engine;
    auto created = create_playlist(e, "M", "", records::PlaylistScope::Local);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text(), "Playlist engine not ready");
    EXPECT_TRUE(list_playlists(e).empty());
    EXPECT_FALSE(get_playlist(e, "x"));
    EXPECT_FALSE(update_playlist_meta(e, "x", "a", "b"));
    EXPECT_FALSE(set_standby_source(e, "x", "playlist"));
    EXPECT_FALSE(clear_standby_source(e));
    EXPECT_FALSE(get_standby_source(e));
    EXPECT_FALSE(get_active_playlist_state(e, 0));
    // These two calls have no result to compare; the test only needs them to return when there is
    // no playlist store.
    playlist_next(e, 0);
    delete_playlist(e, "x");
}

TEST_F(PlaylistOps, StandbySourceKeysAndFlag) {
    AudioEngine &e = *rig.engine;
    auto morning = create_playlist(e, "Morning", "", records::PlaylistScope::Local);
    auto other = create_playlist(e, "Other", "", records::PlaylistScope::Local);
    ASSERT_TRUE(morning && other);

    // The kind is matched exactly: a capital letter or a plural is refused. Counting rows after
    // each try shows that a refusal writes neither key.
    for (const char *kind : {"Playlist", "playlists", "", "smart"}) {
        EXPECT_FALSE(set_standby_source(e, morning->id, kind)) << kind;
        EXPECT_EQ(standby_rows(), "0") << kind;
    }
    EXPECT_FALSE(set_standby_source(e, "unknown", "playlist"));
    EXPECT_EQ(standby_rows(), "0");

    ASSERT_TRUE(set_standby_source(e, morning->id, "playlist"));
    // One row holds the id and the other the kind.
    EXPECT_EQ(standby_rows(), "2");
    for (const auto &s : list_playlists(e))
        EXPECT_EQ(s.is_standby, s.id == morning->id) << s.name;
    EXPECT_TRUE(get_playlist(e, morning->id)->is_standby);
    EXPECT_FALSE(get_playlist(e, other->id)->is_standby);
    auto ref = get_standby_source(e);
    ASSERT_TRUE(ref);
    // The text is compared whole, so the order of the JSON keys matters too. The name has no
    // standby key of its own.
    EXPECT_EQ(records::json::to_json_string(*ref),
              R"({"id":")" + morning->id + R"(","kind":"playlist","name":"Morning"})");

    EXPECT_FALSE(set_standby_source(e, morning->id, "smart"));
    EXPECT_EQ(get_standby_source(e)->id, morning->id) << "a refused kind keeps the source";

    delete_playlist(e, morning->id);
    // The source needs both the keys and a playlist that still exists, so leftover rows alone do
    // not make one.
    EXPECT_FALSE(get_standby_source(e));
    EXPECT_EQ(standby_rows(), "2") << "a deleted playlist leaves the keys";
    EXPECT_TRUE(clear_standby_source(e));
    EXPECT_EQ(standby_rows(), "0");
    EXPECT_TRUE(clear_standby_source(e)) << "clearing nothing still succeeds";
}

TEST_F(PlaylistOps, StandbyWriteFailureAnswersFalseAndWritesNothing) {
    AudioEngine &e = *rig.engine;
    auto p = create_playlist(e, "Morning", "", records::PlaylistScope::Local);
    ASSERT_TRUE(p);
    db::testing::Peek peek(folder.path() / "zorvi.db");
    // The trigger refuses only the kind key, so the id key could still be inserted. With two
    // separate writes an id row could remain and the count would be 1; 0 shows they succeed or
    // fail together.
    ASSERT_EQ(peek.exec("CREATE TRIGGER f BEFORE INSERT ON settings WHEN NEW.key = "
                        "'standby.source.kind' BEGIN SELECT RAISE(ABORT,'refused'); END"),
              "");
    EXPECT_FALSE(set_standby_source(e, p->id, "playlist"));
    EXPECT_EQ(standby_rows(), "0") << "the id key rolled back with the kind";
}

TEST_F(PlaylistOps, DeckLoadsFromPlaylistPaused) {
    AudioEngine &e = *rig.engine;
    auto events = std::make_shared<DeckEvents>();
    // Attached before the load, so that the load's "loading" event is number 0.
    attach_app_handle(e, events);
    std::vector<std::string> paths;
    for (const char *title : {"One", "Two", "Three"}) {
        // The title tag in the file differs from the "T" that entry() gives, so "Three" in the
        // loaded event must come from the file and not from the playlist entry.
        auto f = test::make_audio_fixture({.seconds = 0.3, .tags = {{"title", title}}});
        ASSERT_TRUE(f) << f.error().message;
        paths.push_back(f->string());
    }
    auto p = create_playlist(e, "M", "", records::PlaylistScope::Local);
    ASSERT_TRUE(p);
    std::vector<records::PlaylistEntry> list;
    for (const auto &path : paths)
        list.push_back(entry(path));
    ASSERT_TRUE(add_tracks_to_playlist(e, p->id, list));
    ASSERT_TRUE(set_playlist_loop_mode(e, p->id, records::LoopMode::Playlist));

    // A start index past the end is brought back to the last entry: 999 with three entries becomes
    // 2.
    load_playlist_to_deck(e, playlist_deck_index("B"), p->id, 999);
    auto loading = events->nth(0);
    auto loaded = events->nth(1);
    ASSERT_TRUE(loading && loaded);
    EXPECT_EQ(field(*loading, "state"), "loading");
    EXPECT_EQ(field(*loaded, "state"), "paused");
    EXPECT_EQ(field(*loaded, "deck"), "B");
    EXPECT_EQ(field(*loaded, "title"), "Three");

    auto st = get_active_playlist_state(e, 1);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->current_index, 2u);
    // Looping over the playlist makes the entry after index 2 wrap round to index 0.
    EXPECT_EQ(st->next_entry->path, paths[0]);
    EXPECT_FALSE(get_active_playlist_state(e, 0));

    playlist_prev(e, 1);
    // The first load produced events 0 and 1, so event 3 is the second one after the step back
    // from index 2 to 1.
    auto prev = events->nth(3);
    ASSERT_TRUE(prev);
    EXPECT_EQ(field(*prev, "title"), "Two");

    // Only the link between deck and playlist is dropped; the audio already on the deck keeps its
    // length.
    unload_playlist_from_deck(e, 1);
    EXPECT_FALSE(get_active_playlist_state(e, 1));
    EXPECT_EQ(e.decks->b()->length.load() > 0, true) << "the loaded track stays";
}

TEST_F(PlaylistOps, TraversalPathEndsInDeckError) {
    AudioEngine &e = *rig.engine;
    auto events = std::make_shared<DeckEvents>();
    attach_app_handle(e, events);
    auto p = create_playlist(e, "M", "", records::PlaylistScope::Local);
    ASSERT_TRUE(p);
    // The playlist accepts a path with ".." in it; the refusal shows up only when the deck loads
    // the entry, as the second deck event.
    ASSERT_TRUE(add_tracks_to_playlist(e, p->id, {entry("/m/../t1.wav")}));
    load_playlist_to_deck(e, 0, p->id, 0);
    auto failed = events->nth(1);
    ASSERT_TRUE(failed);
    EXPECT_EQ(field(*failed, "state"), "error");
    EXPECT_EQ(field(*failed, "deck"), "A");
}

} // namespace
} // namespace zorvi::audio
