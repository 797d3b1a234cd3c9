// Playlists and the standby source through the engine: neutral answers without a database,
// standby keys, and deck loading from a playlist.
#include "audio/engine/decks.hpp"
#include "db/fixture.hpp"
#include "records/json/reader.hpp"
#include "studio/app_handle.hpp"
#include "studio/content/playlist_store.hpp"
#include "studio/engine_rig.hpp"
#include "studio/restore.hpp"
#include "support/audio_fixtures.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace zorvi::studio {
using audio::AppHandle;

namespace {

// Receives the engine's events in place of the application and keeps the parsed deck state changes
// in order of arrival. The mutex guards the list, so events may be emitted on one thread while the
// test waits on another.
struct DeckEvents : AppHandle {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<records::json::JsonValue> events;
    Result<void> emit(std::string_view event, std::string payload) override {
        std::lock_guard lock(mutex);
        // Other events and payloads that do not parse are not stored, so they do not shift the
        // numbers passed to nth.
        if (event == "deck-state-changed")
            if (auto v = records::json::parse_json_value(payload))
                events.push_back(std::move(*v));
        cv.notify_all();
        return {};
    }
    // Waits for the event at zero-based position n, or gives nothing when time runs out. An event
    // that came before the call counts too, because the predicate is tested before waiting.
    std::optional<records::json::JsonValue> nth(size_t n) {
        std::unique_lock lock(mutex);
        // hang bound: one short decode on a slow, busy machine.
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return events.size() > n; }))
            return std::nullopt;
        // The copy is made while the lock is held, since a later push_back may move the vector's
        // elements.
        return events[n];
    }
};

// A missing or non-string field gives a marker text, so a comparison fails with a readable message
// and no null pointer is followed.
std::string playlists_field(const records::json::JsonValue &v, std::string_view key) {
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

// An engine with a database: the station is adopted first, then a store loaded from that same
// station is attached. Without the attach step the playlists object answers as in the
// NeutralAnswers test.
class PlaylistOps : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.engine) << rig.error;
        auto opened = db::StationDb::open(folder.path());
        ASSERT_TRUE(opened) << opened.error().text();
        adopt_station_db(*rig.engine, *opened);
        rig.engine->playlists->attach(PlaylistStore::load_from_db(*opened));
    }
    // Counts the stored standby keys as text. A set source takes two, one for the id and one for
    // the kind, so "0" and "2" are the two complete states.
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
    // Creating has to hand back a playlist, so without a store it can only answer with an error.
    auto created = e.playlists->create("M", "", records::PlaylistScope::Local);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text(), "Playlist engine not ready");
    EXPECT_TRUE(e.playlists->list().empty());
    EXPECT_FALSE(e.playlists->get("x"));
    // A false Result means an error here, not a stored false; the later tests compare with
    // Result<bool>(false) to tell the two apart.
    EXPECT_FALSE(e.playlists->update_meta("x", "a", "b"));
    EXPECT_FALSE(e.playlists->set_standby_source("x", "playlist"));
    EXPECT_FALSE(e.playlists->clear_standby_source());
    EXPECT_FALSE(e.playlists->standby_source());
    EXPECT_FALSE(e.playlists->active_state(0));
    // These two calls have no answer to check and only have to return without a store behind them.
    e.playlists->next(0);
    e.playlists->remove("x");
}

TEST_F(PlaylistOps, StandbySourceKeysAndFlag) {
    AudioEngine &e = *rig.engine;
    auto morning = e.playlists->create("Morning", "", records::PlaylistScope::Local);
    auto other = e.playlists->create("Other", "", records::PlaylistScope::Local);
    ASSERT_TRUE(morning && other);

    // The kind must be spelled exactly "playlist" for this id. A refusal is a successful false and
    // leaves no key behind.
    for (const char *kind : {"Playlist", "playlists", "", "smart"}) {
        EXPECT_EQ(e.playlists->set_standby_source(morning->id, kind), Result<bool>(false)) << kind;
        EXPECT_EQ(standby_rows(), "0") << kind;
    }
    EXPECT_EQ(e.playlists->set_standby_source("unknown", "playlist"), Result<bool>(false));
    EXPECT_EQ(standby_rows(), "0");

    ASSERT_EQ(e.playlists->set_standby_source(morning->id, "playlist"), Result<bool>(true));
    EXPECT_EQ(standby_rows(), "2");
    // The flag is worked out for each summary, so one playlist has it and the other does not.
    for (const auto &s : e.playlists->list())
        EXPECT_EQ(s.is_standby, s.id == morning->id) << s.name;
    EXPECT_TRUE(e.playlists->get(morning->id)->is_standby);
    EXPECT_FALSE(e.playlists->get(other->id)->is_standby);
    auto ref = e.playlists->standby_source();
    ASSERT_TRUE(ref);
    // The name is not an argument of set_standby_source; it comes from the playlist. The text
    // comparison also fixes the order of the JSON keys.
    EXPECT_EQ(records::json::to_json_string(*ref),
              R"({"id":")" + morning->id + R"(","kind":"playlist","name":"Morning"})");

    EXPECT_EQ(e.playlists->set_standby_source(morning->id, "smart"), Result<bool>(false));
    EXPECT_EQ(e.playlists->standby_source()->id, morning->id) << "a refused kind keeps the source";

    e.playlists->remove(morning->id);
    // The id still stored no longer leads to a playlist, so there is no source to report although
    // both keys remain.
    EXPECT_FALSE(e.playlists->standby_source());
    EXPECT_EQ(standby_rows(), "2") << "a deleted playlist leaves the keys";
    EXPECT_EQ(e.playlists->clear_standby_source(), Result<bool>(true));
    EXPECT_EQ(standby_rows(), "0");
    EXPECT_EQ(e.playlists->clear_standby_source(), Result<bool>(true))
        << "clearing nothing still succeeds";
}

TEST_F(PlaylistOps, StandbyWriteFailureAnswersTheErrorAndWritesNothing) {
    AudioEngine &e = *rig.engine;
    auto p = e.playlists->create("Morning", "", records::PlaylistScope::Local);
    ASSERT_TRUE(p);
    db::testing::Peek peek(folder.path() / "zorvi.db");
    // Only the kind key is refused. Both keys have to be written as one unit, or an id without its
    // kind would stay in the settings.
    ASSERT_EQ(peek.exec("CREATE TRIGGER f BEFORE INSERT ON settings WHEN NEW.key = "
                        "'standby.source.kind' BEGIN SELECT RAISE(ABORT,'refused'); END"),
              "");
    auto refused = e.playlists->set_standby_source(p->id, "playlist");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("refused"), std::string::npos);
    EXPECT_EQ(standby_rows(), "0") << "the id key rolled back with the kind";
}

TEST_F(PlaylistOps, DeckLoadsFromPlaylistPaused) {
    AudioEngine &e = *rig.engine;
    auto events = std::make_shared<DeckEvents>();
    // Attached before any load, so that event 0 is the first state change of the load below.
    attach_app_handle(e, events);
    std::vector<std::string> paths;
    for (const char *title : {"One", "Two", "Three"}) {
        // The titles are tags inside the files, while entry gives every playlist entry the title
        // "T". Seeing "Three" later shows that the deck reports the file's own tag.
        auto f = test::make_audio_fixture({.seconds = 0.3, .tags = {{"title", title}}});
        ASSERT_TRUE(f) << f.error().message;
        paths.push_back(f->string());
    }
    auto p = e.playlists->create("M", "", records::PlaylistScope::Local);
    ASSERT_TRUE(p);
    std::vector<records::PlaylistEntry> list;
    for (const auto &path : paths)
        list.push_back(entry(path));
    ASSERT_EQ(e.playlists->add_tracks(p->id, list), Result<bool>(true));
    ASSERT_EQ(e.playlists->set_loop_mode(p->id, records::LoopMode::Playlist), Result<bool>(true));

    // Position 999 lands on the last of three entries, index 2. Each load reports twice, first
    // "loading" and then its outcome, so this one fills events 0 and 1.
    e.playlists->load_to_deck(playlist_deck_index("B"), p->id, 999);
    auto loading = events->nth(0);
    auto loaded = events->nth(1);
    ASSERT_TRUE(loading && loaded);
    EXPECT_EQ(playlists_field(*loading, "state"), "loading");
    EXPECT_EQ(playlists_field(*loaded, "state"), "paused");
    EXPECT_EQ(playlists_field(*loaded, "deck"), "B");
    EXPECT_EQ(playlists_field(*loaded, "title"), "Three");

    auto st = e.playlists->active_state(1);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->current_index, 2u);
    // From the last entry the Playlist loop mode leads back to the first file.
    EXPECT_EQ(st->next_entry->path, paths[0]);
    EXPECT_FALSE(e.playlists->active_state(0));

    e.playlists->prev(1);
    // The step back from index 2 to 1 starts a second load, whose outcome is event 3 after its own
    // "loading" at 2.
    auto prev = events->nth(3);
    ASSERT_TRUE(prev);
    EXPECT_EQ(playlists_field(*prev, "title"), "Two");

    // Unloading ends the link between deck and playlist only; the audio already in the deck keeps
    // its length.
    e.playlists->unload_from_deck(1);
    EXPECT_FALSE(e.playlists->active_state(1));
    EXPECT_EQ(e.decks->b()->length.load() > 0, true) << "the loaded track stays";
}

TEST_F(PlaylistOps, TraversalPathEndsInDeckError) {
    AudioEngine &e = *rig.engine;
    auto events = std::make_shared<DeckEvents>();
    attach_app_handle(e, events);
    auto p = e.playlists->create("M", "", records::PlaylistScope::Local);
    ASSERT_TRUE(p);
    // Adding accepts the path as it is. The failure comes when the deck loads it, as the second
    // event after "loading".
    ASSERT_EQ(e.playlists->add_tracks(p->id, {entry("/m/../t1.wav")}), Result<bool>(true));
    e.playlists->load_to_deck(0, p->id, 0);
    auto failed = events->nth(1);
    ASSERT_TRUE(failed);
    EXPECT_EQ(playlists_field(*failed, "state"), "error");
    EXPECT_EQ(playlists_field(*failed, "deck"), "A");
}

} // namespace
} // namespace zorvi::studio
