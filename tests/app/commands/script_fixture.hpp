/*
 * Sets up an engine for script command tests and turns the queue and playlist they leave behind
 * into short strings to compare. The constructor wires scripts and smart playlists to one engine,
 * attaches the station database when asked, and opens the library in the same folder. Library rows
 * are inserted by a separate sqlite3 process, so a test seeds them after construction and before
 * the script that reads them.
 */
#pragma once
// An engine with zorvi.db in its slots, the script service attached, and a library.db holding
// Alpha (Rock, 1 s), bravo (Jazz, 2 s) and Charlie (rock, 3 s); P is an empty playlist.
#include "app/commands/script_commands.hpp"
#include "script/scripts.hpp"
#include "studio/content/library.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/content/playlist_store.hpp"
#include "studio/content/smart_playlist_store.hpp"
#include "studio/engine_rig.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorvi::test {

struct ScriptRig {
    EngineRig rig;
    // Initialised from rig.dir, so it must stay declared after rig: members are built in
    // declaration order.
    std::filesystem::path zorvi = rig.dir.path() / "zorvi";
    std::optional<db::StationDb> db;
    std::string p; // the playlist P
    studio::AudioEngine &engine() { return *rig.engine; }

    explicit ScriptRig(bool with_db = true) {
        rig.engine->scripts = std::make_shared<script::Scripts>();
        rig.engine->smart_playlists->set_script_runner(
            &app::commands::run_smart_playlist_script_on);
        std::filesystem::create_directories(zorvi);
        // With false, db stays empty, P is not created and p is an empty string, while the script
        // service, the runner and the library are still set up.
        if (with_db) {
            db = rig.attach_station_db();
            if (db) {
                rig.engine->scripts->attach(*db);
                rig.engine->smart_playlists->attach(studio::SmartPlaylistStore::load_from_db(*db));
            }
            auto made = rig.engine->playlists->create("P", "", records::PlaylistScope::Local);
            EXPECT_TRUE(made);
            if (made)
                p = made->id;
        }
        rig.engine->library->open(zorvi.string());
    }

    // values is pasted into the SQL as it stands, so it must hold whole parenthesised rows in the
    // column order of the statement. No table is created here; tracks has to exist already.
    void seed_library(const std::string &values) {
        auto r = run_process({"sqlite3", (zorvi / "library.db").string(),
                              "INSERT INTO tracks (path, title, genres_json, duration_secs) "
                              "VALUES " +
                                  values});
        EXPECT_TRUE(r.ok()) << r.err;
    }
    // Letter case matters in these rows: byte order gives Alpha, Charlie, bravo, an order that
    // ignores case gives Alpha, bravo, Charlie, and "Rock" equals "rock" only when case is
    // ignored.
    void seed_abc() {
        seed_library("('/m/a.flac','Alpha','[\"Rock\"]',1),('/m/b.flac','bravo','[\"Jazz\"]',2),"
                     "('/m/c.flac','Charlie','[\"rock\"]',3)");
    }

    records::ScriptRunResult preview(std::string source,
                                     std::optional<std::string> target = std::nullopt) {
        return app::commands::preview_automation_script(engine(),
                                                        {std::move(source), std::move(target)});
    }

    // "Alpha,bravo!" : titles of the queue, "!" after an urgent slot.
    std::string queue_titles() {
        std::string out;
        for (const auto &s : engine().queue->snapshot()) {
            if (!out.empty())
                out += ',';
            out += s.entry.title;
            if (s.priority == records::QueuePriority::Urgent)
                out += '!';
        }
        return out;
    }
    std::string playlist_titles() {
        // "?" marks a playlist that could not be read, which keeps it apart from an empty one,
        // whose titles are "".
        auto detail = engine().playlists->get(p);
        return detail ? titles(detail->entries) : "?";
    }
    static records::PlaylistEntry entry(std::string path, std::string title) {
        records::PlaylistEntry e;
        e.path = std::move(path);
        e.title = std::move(title);
        return e;
    }
    static std::string titles(const std::vector<records::PlaylistEntry> &entries) {
        std::string out;
        for (const auto &e : entries) {
            if (!out.empty())
                out += ',';
            out += e.title;
        }
        return out;
    }
};

} // namespace zorvi::test
