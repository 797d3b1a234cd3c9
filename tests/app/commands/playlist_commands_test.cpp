/*
 * Drives the playlist commands through the dispatcher and checks each effect twice: in the answer
 * text and, for stored changes, in the rows of the station database. The rig runs posted work
 * inline and can leave the database out, which splits the tests into those that write through and
 * one that expects the neutral answers. Playlists get a new id at creation, so tests first create
 * one and splice its id into later arguments. Errors come back as text starting with "!".
 */
#include "app/commands/playlist_commands.hpp"

#include "app/commands/call_command.hpp"
#include "app/dispatch.hpp"
#include "db/fixture.hpp"
#include "records/json/reader.hpp"
#include "studio/content/playlist_store.hpp"
#include "studio/engine_rig.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace zorvi::app {
namespace {

// The rig member has to stay first, because zorvi_dir is built from its temporary folder during
// construction.
struct PlaylistCommandsRig {
    test::EngineRig rig;
    CommandContext ctx;
    std::filesystem::path zorvi_dir = rig.dir.path() / "zorvi";

    // Without a database the constructor stops before attaching one, so the commands meet an
    // engine whose station store was never set up.
    explicit PlaylistCommandsRig(bool with_db = true) {
        ctx.engine = rig.engine;
        ctx.post_blocking = [](std::function<void()> work) { work(); };
        if (!with_db)
            return;
        rig.attach_station_db();
    }

    std::string call(const std::string &name, std::string_view args_json = "{}") {
        return test::call_command(ctx, name, args_json);
    }
    // Reads the database file through a separate reader, so a test sees what was stored and not
    // what the engine holds in memory. Columns of a row come joined with "|".
    std::vector<std::string> rows(const std::string &sql) {
        db::testing::Peek peek(zorvi_dir / "zorvi.db");
        return peek.rows(sql);
    }
    // Returns the new playlist's id. An answer that is not JSON fails the check and gives an empty
    // id, so the caller goes on with an id that should match nothing.
    std::string create() {
        auto body =
            call("create_playlist", R"({"name":"Morning","description":"","scope":"local"})");
        auto v = records::json::parse_json_value(body);
        EXPECT_TRUE(v) << body;
        return v ? v->find("id")->as_string() : "";
    }
};

// Canonical lower-case form, version 4, variant 10.
bool is_uuid_v4(const std::string &id) {
    if (id.size() != 36)
        return false;
    for (size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        // One comparison covers both mistakes: a dash missing at one of the four fixed places and
        // a dash anywhere else.
        if (dash != (c == '-'))
            return false;
        if (!dash && !(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f')))
            return false;
    }
    // Index 14 holds the version digit. Index 19 holds the variant, whose top two bits are 10,
    // which leaves the hex digits 8, 9, a and b.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// Builds one entry with a two-second duration, the figure behind the 6.0 total expected for three
// entries. The path goes in as it stands, so pass text that needs no JSON escaping.
std::string entry_json(const std::string &path) {
    return R"({"path":")" + path +
           R"(","title":"T","durationSecs":2.0,"softScore":0,"musicalKey":"8A"})";
}

TEST(PlaylistCommands, CreateAnswersTheDetailInKeyOrder) {
    PlaylistCommandsRig r;
    auto body = r.call("create_playlist", R"({"name":"Morning","description":"","scope":"local"})");
    auto v = records::json::parse_json_value(body);
    ASSERT_TRUE(v) << body;
    const std::string id = v->find("id")->as_string();
    EXPECT_TRUE(is_uuid_v4(id)) << id;
    // Comparing the raw text up to createdAt fixes the key order as well as the values. The times
    // differ on each run, so the prefix stops before them and updatedAt is just looked for
    // afterwards.
    const std::string prefix =
        R"({"id":")" + id +
        R"(","name":"Morning","description":"","isStandby":false,"scope":"local",)"
        R"("mode":"ordered","loopMode":"none","entries":[],"currentIndex":0,)"
        R"("shuffleOrder":[],"createdAt":)";
    EXPECT_EQ(body.rfind(prefix, 0), 0u) << body;
    EXPECT_NE(body.find(R"(,"updatedAt":)", prefix.size()), std::string::npos) << body;
    EXPECT_EQ(r.rows("select name,scope,mode,loop_mode from playlists"),
              std::vector<std::string>{"Morning|local|ordered|none"});
}

// Leaves one known track and the default modes in place, sends a row of bad arguments, then reads
// the tables to show that none of them got through.
TEST(PlaylistCommands, ArgumentErrorsComeBeforeAnyChange) {
    PlaylistCommandsRig r;
    const auto id = r.create();
    ASSERT_EQ(r.call("add_tracks_to_playlist",
                     R"({"id":")" + id + R"(","entries":[)" + entry_json("/m/t1.wav") + "]}"),
              "true");
    // The fragment is a piece of the error that names the offending field or value. 1e39 is a
    // valid double but above the float limit of about 3.4e38, so it must be refused and not become
    // infinity. Mode and scope names are case-sensitive.
    struct Case {
        std::string command;
        std::string args;
        std::string fragment;
    } cases[] = {
        {"add_tracks_to_playlist",
         R"({"id":")" + id + R"(","entries":[{"path":"/m/x.wav","title":"X","durationSecs":1}]})",
         "missing field `softScore`"},
        {"add_tracks_to_playlist",
         R"({"id":")" + id +
             R"(","entries":[{"path":"/m/x.wav","title":"X","durationSecs":1,"softScore":0,"cueInSecs":1e39}]})",
         "expected a finite f32"},
        {"add_tracks_to_playlist",
         R"({"id":")" + id +
             R"(","entries":[{"path":"/m/x.wav","title":"X","durationSecs":1,"softScore":0,"bpm":1e39}]})",
         "expected a finite f32"},
        {"set_playlist_mode", R"({"id":")" + id + R"(","mode":"Shuffle"})", "Shuffle"},
        {"set_playlist_loop_mode", R"({"id":")" + id + R"(","mode":"all"})", "all"},
        {"set_playlist_scope", R"({"id":")" + id + R"(","scope":"Local"})", "Local"},
        {"remove_track_from_playlist", R"({"id":")" + id + R"(","index":-1})", "index"},
        {"reorder_playlist_tracks", R"({"id":")" + id + R"(","from":0.5,"to":0})", "from"},
        {"set_entry_crossfade", R"({"playlistId":")" + id + R"(","index":0,"config":{"x":1}})",
         "config"},
    };
    for (const auto &c : cases) {
        auto answer = r.call(c.command, c.args);
        EXPECT_EQ(answer.rfind("!", 0), 0u) << c.command << " " << answer;
        EXPECT_NE(answer.find(c.fragment), std::string::npos) << c.command << " " << answer;
    }
    // Still the single row added at the start: a partly applied add would show up here as a second
    // path.
    EXPECT_EQ(r.rows("select path,sort_order from playlist_tracks"),
              std::vector<std::string>{"/m/t1.wav|0"});
    EXPECT_EQ(r.rows("select mode,loop_mode,scope from playlists"),
              std::vector<std::string>{"ordered|none|local"});
}

// The steps build on each other: the reorder decides which track sits at index 0 for the crossfade
// edits, and the final load needs the three entries still present.
TEST(PlaylistCommands, EditsAnswerAndWriteThrough) {
    PlaylistCommandsRig r;
    const auto id = r.create();
    std::string entries = "[" + entry_json("/m/t1.wav") + "," + entry_json("/m/t2.wav") + "," +
                          entry_json("/m/t3.wav") + "]";
    ASSERT_EQ(
        r.call("add_tracks_to_playlist", R"({"id":")" + id + R"(","entries":)" + entries + "}"),
        "true");
    // "to" is the position the track ends up at: moving 0 to 2 turns t1, t2, t3 into t2, t3, t1.
    // With three entries the last valid position is 2, so the next call with 3 answers false.
    EXPECT_EQ(r.call("reorder_playlist_tracks", R"({"id":")" + id + R"(","from":0,"to":2})"),
              "true");
    EXPECT_EQ(r.rows("select path from playlist_tracks order by sort_order"),
              (std::vector<std::string>{"/m/t2.wav", "/m/t3.wav", "/m/t1.wav"}));
    EXPECT_EQ(r.call("reorder_playlist_tracks", R"({"id":")" + id + R"(","from":0,"to":3})"),
              "false");
    EXPECT_EQ(
        r.call("set_entry_crossfade",
               R"({"playlistId":")" + id + R"(","index":0,"config":{"overlapMs":3000,"curve":1}})"),
        "true");
    EXPECT_EQ(r.rows("select crossfade_json from playlist_tracks where sort_order=0"),
              std::vector<std::string>{R"({"overlapMs":3000,"curve":1})"});
    // A null config removes the entry's own crossfade: the column goes back to SQL NULL, not to a
    // JSON text.
    EXPECT_EQ(
        r.call("set_entry_crossfade", R"({"playlistId":")" + id + R"(","index":0,"config":null})"),
        "true");
    EXPECT_EQ(r.rows("select crossfade_json from playlist_tracks where sort_order=0"),
              std::vector<std::string>{"NULL"});
    // An unknown id is not an error. The update answers false, while delete and get further down
    // answer null.
    EXPECT_EQ(r.call("update_playlist_meta", R"({"id":"nope","name":"a","description":"b"})"),
              "false");
    auto list = r.call("list_playlists");
    EXPECT_NE(list.find(R"("trackCount":3,"totalDurationSecs":6.0)"), std::string::npos) << list;
    EXPECT_EQ(r.call("delete_playlist", R"({"id":"nope"})"), "null");
    EXPECT_EQ(r.call("get_playlist", R"({"id":"nope"})"), "null");
    EXPECT_EQ(r.call("get_active_playlist_state", R"({"deck":"a"})"), "null");
    // Deck "Z" is accepted and lands on deck B, starting at index 1. The command itself answers
    // null, so the result is read back through the state of B.
    auto state = r.call("load_playlist_to_deck",
                        R"({"deck":"Z","playlistId":")" + id + R"(","startIndex":1})");
    EXPECT_EQ(state, "null");
    auto b = r.call("get_active_playlist_state", R"({"deck":"B"})");
    EXPECT_NE(b.find(R"("deck":"B","playlistId":")" + id + R"(","currentIndex":1)"),
              std::string::npos)
        << "any deck text but \"A\" is deck B: " << b;
}

// Reads fall back to an empty list or null, while creating a playlist and changing the standby
// source are refused with an error. The gapless settings are still answered in full.
TEST(PlaylistCommands, WithoutDatabaseTheNeutralAnswersHold) {
    PlaylistCommandsRig r(false);
    EXPECT_EQ(r.call("create_playlist", R"({"name":"M","description":"","scope":"local"})"),
              "!Playlist engine not ready");
    EXPECT_EQ(r.call("list_playlists"), "[]");
    EXPECT_EQ(r.call("get_playlist", R"({"id":"x"})"), "null");
    EXPECT_EQ(r.call("set_standby_source", R"({"id":"x","kind":"playlist"})"),
              "!Database is not ready or failed to open");
    EXPECT_EQ(r.call("clear_standby_source"), "!Database is not ready or failed to open");
    EXPECT_EQ(r.call("get_standby_source"), "null");
    EXPECT_EQ(r.call("get_gapless_config"), R"({"preDecodeAheadMs":5000,"overlapMs":0,"curve":1})");
}

} // namespace
} // namespace zorvi::app
