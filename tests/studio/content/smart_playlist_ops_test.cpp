// Smart playlists through the engine: the store written through to zorvi.db (failed writes
// logged, answers kept), evaluation against library.db, the requested playlist's repeat
// windows on a pinned clock, the standby flag and the empty slots.
#include "studio/content/smart_playlist_ops.hpp"

#include "db/fixture.hpp"
#include "db/station_store.hpp"
#include "platform/clock.hpp"
#include "platform/log.hpp"
#include "studio/content/library.hpp"
#include "studio/content/smart_playlist_store.hpp"
#include "studio/engine_rig.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

namespace zorvi::studio {

namespace {

using records::ConditionMode;
using records::RuleCondition;
using records::RuleField;
using records::RuleOperator;

// In seconds, the unit of the playout log. The test clock takes milliseconds, hence the factor
// 1000 where it is set.
constexpr std::int64_t kNowSecs = 1'700'000'000;

// An engine in a temporary directory with zorvi.db attached and the smart playlist store loaded
// from it, plus a three-track library if wanted. The directory path is computed from rig, so rig
// has to be declared before it.
struct SmartRig {
    test::EngineRig rig;
    std::filesystem::path zorvi = rig.dir.path() / "zorvi";
    std::optional<db::StationDb> db;
    AudioEngine &engine() { return *rig.engine; }

    // With false the library stays closed while the store works, which is the half-ready state the
    // last test needs.
    explicit SmartRig(bool with_library = true) {
        db = rig.attach_station_db();
        if (db)
            rig.engine->smart_playlists->attach(SmartPlaylistStore::load_from_db(*db));
        if (!with_library)
            return;
        // Opening comes before the insert, because the sqlite3 command creates no table and relies
        // on tracks being there.
        rig.engine->library->open(zorvi.string());
        auto r = test::run_process(
            {"sqlite3", (zorvi / "library.db").string(),
             "INSERT INTO tracks (path, title, artist) VALUES ('/m/a.mp3','Alpha','Ann'),"
             "('/m/b.mp3','Beta','Bob'),('/m/c.mp3','Gamma','Ann')"});
        EXPECT_TRUE(r.ok()) << r.err;
    }
    // Makes a playlist with a single title rule and returns its id. Creating takes only a name and
    // a description, so rules, windows and fallback follow in an update. The name is used for the
    // create call first and moved from afterwards.
    std::string make(std::string name, std::string title_has, records::PlaybackBehaviour b,
                     std::optional<std::string> fallback = std::nullopt) {
        auto p = create_smart_playlist(engine(), name, "");
        EXPECT_TRUE(p);
        records::SmartPlaylistUpdate u;
        u.name = std::move(name);
        u.rule_groups = {records::RuleGroup{records::GroupLogic::And,
                                            {RuleCondition{RuleField::Title,
                                                           RuleOperator::Contains,
                                                           std::move(title_has),
                                                           {},
                                                           ConditionMode::Hard,
                                                           1.0}},
                                            10}};
        u.behaviour = b;
        u.fallback_id = std::move(fallback);
        EXPECT_EQ(update_smart_playlist(engine(), p->id, u), Result<bool>(true));
        return p->id;
    }
    // Logs a play at the given second. The id joins path and time, so repeated plays of one track
    // stay distinct entries.
    void play(const std::string &path, std::string artist, std::int64_t at) {
        records::PlayoutLogEntry e;
        e.id = fmt::format("{}{}", path, at);
        e.path = path;
        e.artist = std::move(artist);
        e.played_at_unix_secs = static_cast<std::uint64_t>(at);
        ASSERT_TRUE(engine().station_store->append_playout(e));
    }
    // Gives the track letters in result order, or "!" and the error text, so one string comparison
    // covers both outcomes.
    std::string paths(const Result<Entries> &r) {
        if (!r)
            return "!" + r.error().text();
        std::string out;
        for (const auto &e : *r)
            out += e.path.substr(3, 1);
        return out;
    }
};

TEST(SmartPlaylistOps, WindowsAreTheRequestedPlaylistsOnThePinnedClock) {
    // Pinned before the first call, since the windows are measured from this clock and the tests
    // below work to the exact second.
    platform::ScopedTestClock clock(platform::Instant::from_unix_millis(kNowSecs * 1000));
    SmartRig r;
    // The first behaviour number is the track window and the second the artist window, both in
    // minutes. No title contains "zzz", whereas "a" occurs in Alpha, Beta and Gamma alike, so F
    // yields all three.
    const std::string empty = r.make("E", "zzz", {60, {}, false});
    const std::string full = r.make("F", "a", {}, std::nullopt);
    // E yields nothing and falls back to F; E's window applies, F has none.
    records::SmartPlaylistUpdate u;
    u.name = "E";
    u.rule_groups = {};
    u.behaviour = {60, {}, false};
    u.fallback_id = full;
    // E is updated only now because its fallback needs F's id. It still yields nothing of its own,
    // now for want of rule groups.
    ASSERT_EQ(update_smart_playlist(r.engine(), empty, u), Result<bool>(true));
    // The two plays lie on either side of the 60-minute edge: 3599 seconds ago still blocks a,
    // while exactly 3600 lets b through, which gives "bc". Both have an empty artist, so only the
    // track window is at work.
    r.play("/m/a.mp3", "", kNowSecs - 3599);
    r.play("/m/b.mp3", "", kNowSecs - 3600);
    EXPECT_EQ(r.paths(evaluate_smart_playlist_filtered(r.engine(), empty)), "bc");
    // Asked for directly, F has no window and keeps a. The unfiltered call on E shows that the
    // window alone removed it, not the fallback.
    EXPECT_EQ(r.paths(evaluate_smart_playlist_filtered(r.engine(), full)), "abc");
    EXPECT_EQ(r.paths(evaluate_smart_playlist(r.engine(), empty)), "abc");
    // A second later the play of a is an hour old.
    clock.advance_millis(1000);
    EXPECT_EQ(r.paths(evaluate_smart_playlist_filtered(r.engine(), empty)), "abc");
    // The artist window alone reads back 45 minutes.
    const std::string artists = r.make("A", "a", {{}, 45, false});
    // The played file is not in the library, so only its artist can have an effect: a and c, both
    // by Ann, drop out and Bob's b stays. With the clock one second on, the play is 2641 seconds
    // old, inside the 2700 of the window.
    r.play("/m/x.mp3", "Ann", kNowSecs - 44 * 60);
    EXPECT_EQ(r.paths(evaluate_smart_playlist_filtered(r.engine(), artists)), "b");
}

TEST(SmartPlaylistOps, StoreWritesThroughAndFailedWritesAnswerTheErrorAndKeepNothing) {
    SmartRig r(false);
    auto p = create_smart_playlist(r.engine(), "Drive", "d");
    ASSERT_TRUE(p);
    // Reads the database file on its own, so the rows show what was stored and not what the engine
    // holds in memory.
    db::testing::Peek peek(r.zorvi / "zorvi.db");
    EXPECT_EQ(peek.rows("SELECT name, rule_mode, script_id IS NULL FROM smart_playlists"),
              std::vector<std::string>{"Drive|rules|1"});
    records::SmartPlaylistUpdate u;
    u.name = "Night";
    u.rule_mode = records::RuleMode::Script;
    u.script_id = "s";
    ASSERT_EQ(update_smart_playlist(r.engine(), p->id, u), Result<bool>(true));
    EXPECT_EQ(peek.rows("SELECT name, rule_mode, script_id, updated_at >= created_at "
                        "FROM smart_playlists"),
              std::vector<std::string>{"Night|script|s|1"});
    // An unknown id is a successful answer of false, not an error. The failed writes below return
    // errors, and the two must stay apart.
    EXPECT_EQ(update_smart_playlist(r.engine(), "nope", u), Result<bool>(false));
    // Without its table every statement fails: logged at error level, each answered with the
    // error, and memory keeps what it had.
    auto gone = test::run_process(
        {"sqlite3", (r.zorvi / "zorvi.db").string(), "DROP TABLE smart_playlists"});
    ASSERT_TRUE(gone.ok()) << gone.err;
    // Set up after the table is dropped, so the records checked below come from the three failing
    // calls.
    log::CaptureSink sink;
    EXPECT_FALSE(create_smart_playlist(r.engine(), "Late", ""));
    records::SmartPlaylistUpdate v;
    v.name = "Dawn";
    EXPECT_FALSE(update_smart_playlist(r.engine(), p->id, v));
    EXPECT_FALSE(delete_smart_playlist(r.engine(), p->id));
    std::vector<std::string> failed;
    // Keeps only errors of the database target and cuts each message at its first colon, which
    // leaves out the detail behind it. The remaining list also proves one record per failed call,
    // in call order.
    for (const auto &rec : sink.records())
        if (rec.level == log::Level::Error && rec.target == "app_lib::db")
            failed.push_back(rec.message.substr(0, rec.message.find(':')));
    EXPECT_EQ(failed, (std::vector<std::string>{"[db] smart_playlist_insert failed",
                                                "[db] smart_playlist_update failed",
                                                "[db] smart_playlist_delete failed"}));
    // One entry shows that "Late" was not added and the delete did not take effect; the name
    // "Night" shows that "Dawn" was not applied. Memory therefore changes only when the write
    // succeeds.
    ASSERT_EQ(list_smart_playlists(r.engine()).size(), 1u);
    EXPECT_EQ(get_smart_playlist(r.engine(), p->id)->name, "Night");
}

TEST(SmartPlaylistOps, StandbyFlagFollowsTheSettingsOnEveryRead) {
    SmartRig r(false);
    auto a = create_smart_playlist(r.engine(), "A", "");
    auto b = create_smart_playlist(r.engine(), "B", "");
    ASSERT_TRUE(a && b);
    // The kind is matched with case, and the id has to exist. Both refusals answer false instead
    // of an error.
    EXPECT_EQ(r.engine().playlists->set_standby_source(a->id, "Smart"), Result<bool>(false));
    EXPECT_EQ(r.engine().playlists->set_standby_source("nope", "smart"), Result<bool>(false));
    ASSERT_EQ(r.engine().playlists->set_standby_source(a->id, "smart"), Result<bool>(true));
    // Three digits: A and B from the list, in name order, then B again through the single lookup.
    // The last one checks that both ways of reading agree.
    auto flags = [&] {
        // Both rows may share a creation time, so the list is read by name, not position.
        std::map<std::string, bool> by_name;
        for (const auto &s : list_smart_playlists(r.engine()))
            by_name[s.name] = s.is_standby;
        std::string out;
        for (const auto &[name, standby] : by_name)
            out += standby ? "1" : "0";
        return out + (get_smart_playlist(r.engine(), b->id)->is_standby ? "1" : "0");
    };
    EXPECT_EQ(flags(), "100");
    auto ref = r.engine().playlists->standby_source();
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->name, "A");
    EXPECT_EQ(ref->kind, "smart");
    // Written straight to the settings, past the playlist calls. The flag drops although A's id
    // was not touched, so it is worked out from the settings on each read and not kept with the
    // playlist.
    ASSERT_TRUE(r.engine().station_store->write_setting("standby.source.kind", "playlist"));
    EXPECT_EQ(flags(), "000");
    // Puts the kind back first. Otherwise the missing standby source below could be due to the
    // kind and not to the deletion.
    ASSERT_TRUE(r.engine().station_store->write_setting("standby.source.kind", "smart"));
    delete_smart_playlist(r.engine(), a->id);
    EXPECT_FALSE(r.engine().playlists->standby_source());
}

TEST(SmartPlaylistOps, EmptySlotsAnswerTheirNeutralValues) {
    // A bare rig with neither store nor library attached. Creating and evaluating need the store
    // and answer with an error, while listing and lookup come back empty.
    test::EngineRig rig;
    AudioEngine &e = *rig.engine;
    auto created = create_smart_playlist(e, "x", "");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text(), kSmartPlaylistEngineNotReady);
    // Both forms of evaluation have to report the missing store with the same text.
    for (const auto &r :
         {evaluate_smart_playlist(e, "x"), evaluate_smart_playlist_filtered(e, "x")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), kSmartPlaylistEngineNotReady);
    }
    EXPECT_TRUE(list_smart_playlists(e).empty());
    EXPECT_FALSE(get_smart_playlist(e, "x"));
    EXPECT_FALSE(update_smart_playlist(e, "x", {}));
    EXPECT_FALSE(delete_smart_playlist(e, "x"));
    // A store without a library.
    SmartRig r(false);
    auto p = create_smart_playlist(r.engine(), "x", "");
    ASSERT_TRUE(p);
    EXPECT_EQ(r.paths(evaluate_smart_playlist(r.engine(), p->id)), "!Library not ready");
    EXPECT_EQ(r.paths(evaluate_smart_playlist_filtered(r.engine(), p->id)), "!Library not ready");
}

} // namespace
} // namespace zorvi::studio
