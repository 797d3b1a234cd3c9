/*
 * Holds the SQL that creates the station database's tables and indexes, as two text constants;
 * nothing is executed here. Each CREATE is guarded by IF NOT EXISTS, so a batch can run again on a
 * file that already has its tables. The same guard means an existing table is left exactly as it
 * is: a column added to a definition here reaches new files only, and older files need a matching
 * ALTER TABLE among the upgrade statements in the header. The automation log's text is shared by
 * both constants through a macro.
 */
#include "db/schema.hpp"

namespace zorvi::db::schema {

// A macro and not a constant, because the compiler joins neighbouring string literals but cannot
// join a literal with a pointer variable, and kBaseSchema needs this text in its middle. Each
// statement ends with a semicolon, so whatever literal follows starts a new one. Keep // comments
// out of the body: the backslash joins the lines before comments are removed, so such a comment
// would swallow the rest of the macro. The name is undefined again at the end, once both constants
// have used it.
#define ZORVI_AUTOMATION_LOG_SQL                                                                   \
    "CREATE TABLE IF NOT EXISTS automation_log ("                                                  \
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "                                                       \
    "rule_id TEXT NOT NULL, "                                                                      \
    "station_id TEXT NOT NULL DEFAULT 'local', "                                                   \
    "fired_at TEXT NOT NULL, "                                                                     \
    "trigger_type TEXT NOT NULL, "                                                                 \
    "action_type TEXT NOT NULL, "                                                                  \
    "result TEXT NOT NULL DEFAULT '', "                                                            \
    "success INTEGER NOT NULL DEFAULT 1);\n"                                                       \
    "CREATE INDEX IF NOT EXISTS automation_log_fired_at ON automation_log(fired_at);\n"

// Expands to the same text that kBaseSchema contains, so a log table made by either batch has the
// same definition. Running both is harmless in either order, since the second finds the table and
// index present. A const at namespace scope is normally private to its source file; the extern
// declaration in the included header is what makes this constant and the next visible to others.
const char *const kAutomationLogBatch = ZORVI_AUTOMATION_LOG_SQL;

// An index in this batch may only name columns that an older file's table already has, because
// CREATE TABLE IF NOT EXISTS will not add them and a failing statement would stop the ones after
// it. That is why the index on program_id is kept apart in the header. Pads and playlist tracks go
// with their parent through ON DELETE CASCADE, which SQLite applies only on connections with
// foreign keys switched on. schedule_blocks.program_id has no such reference, so program_delete
// clears it itself. The playlist_tracks index gives one playlist's tracks already in sort_order.
const char *const kBaseSchema =
    "CREATE TABLE IF NOT EXISTS cart_banks ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "sort_order INTEGER NOT NULL DEFAULT 0);\n"

    "CREATE TABLE IF NOT EXISTS cart_pads ("
    "id TEXT PRIMARY KEY, "
    "bank_id TEXT NOT NULL REFERENCES cart_banks(id) ON DELETE CASCADE, "
    "title TEXT NOT NULL DEFAULT '', "
    "file_path TEXT NOT NULL DEFAULT '', "
    "duration_secs REAL NOT NULL DEFAULT 0.0, "
    "color_hex TEXT NOT NULL DEFAULT '', "
    "category TEXT NOT NULL DEFAULT '', "
    "keyboard_shortcut TEXT NOT NULL DEFAULT '', "
    "fade_in_ms INTEGER NOT NULL DEFAULT 0, "
    "fade_out_ms INTEGER NOT NULL DEFAULT 0, "
    "is_loop INTEGER NOT NULL DEFAULT 0, "
    "gain REAL NOT NULL DEFAULT 1.0, "
    "sort_order INTEGER NOT NULL DEFAULT 0);\n"

    "CREATE TABLE IF NOT EXISTS automation_scripts ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "description TEXT NOT NULL DEFAULT '', "
    "source TEXT NOT NULL DEFAULT '', "
    "created_at INTEGER NOT NULL DEFAULT 0, "
    "updated_at INTEGER NOT NULL DEFAULT 0);\n"

    "CREATE TABLE IF NOT EXISTS broadcast_configs ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "config_json TEXT NOT NULL, "
    "is_active INTEGER NOT NULL DEFAULT 0);\n"

    "CREATE TABLE IF NOT EXISTS playlists ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "description TEXT NOT NULL DEFAULT '', "
    "scope TEXT NOT NULL DEFAULT 'local', "
    "mode TEXT NOT NULL DEFAULT 'ordered', "
    "loop_mode TEXT NOT NULL DEFAULT 'none', "
    "created_at INTEGER NOT NULL DEFAULT 0, "
    "updated_at INTEGER NOT NULL DEFAULT 0);\n"

    "CREATE TABLE IF NOT EXISTS playlist_tracks ("
    "rowid INTEGER PRIMARY KEY AUTOINCREMENT, "
    "playlist_id TEXT NOT NULL REFERENCES playlists(id) ON DELETE CASCADE, "
    "path TEXT NOT NULL, "
    "title TEXT NOT NULL DEFAULT '', "
    "artist TEXT, "
    "album TEXT, "
    "duration_secs REAL NOT NULL DEFAULT 0.0, "
    "bpm REAL, "
    "cue_in_secs REAL, "
    "cue_out_secs REAL, "
    "crossfade_json TEXT, "
    "sort_order INTEGER NOT NULL DEFAULT 0, "
    "cover_art TEXT);\n"
    "CREATE INDEX IF NOT EXISTS playlist_tracks_pid ON playlist_tracks(playlist_id, sort_order);\n"

    "CREATE TABLE IF NOT EXISTS broadcast_queue ("
    "rowid INTEGER PRIMARY KEY AUTOINCREMENT, "
    "slot_id TEXT NOT NULL, "
    "path TEXT NOT NULL, "
    "title TEXT NOT NULL DEFAULT '', "
    "artist TEXT, "
    "album TEXT, "
    "duration_secs REAL NOT NULL DEFAULT 0.0, "
    "bpm REAL, "
    "priority TEXT NOT NULL DEFAULT 'normal', "
    "sort_order INTEGER NOT NULL DEFAULT 0);\n"

    "CREATE TABLE IF NOT EXISTS playout_log ("
    "rowid INTEGER PRIMARY KEY AUTOINCREMENT, "
    "entry_id TEXT NOT NULL, "
    "timestamp_utc TEXT NOT NULL, "
    "title TEXT NOT NULL DEFAULT '', "
    "artist TEXT NOT NULL DEFAULT '', "
    "album TEXT NOT NULL DEFAULT '', "
    "duration_secs REAL NOT NULL DEFAULT 0.0, "
    "deck TEXT NOT NULL DEFAULT '', "
    "path TEXT NOT NULL DEFAULT '', "
    "played_at_unix_secs INTEGER NOT NULL DEFAULT 0);\n"
    "CREATE INDEX IF NOT EXISTS playout_log_ts ON playout_log(timestamp_utc);\n"
    // Repeat windows read the path and artist of the plays since a time from this index alone;
    // an older file gains it on its next open, and loses the play-time index it replaces.
    "CREATE INDEX IF NOT EXISTS playout_log_recent_plays "
    "ON playout_log(played_at_unix_secs, path, artist);\n"
    "DROP INDEX IF EXISTS playout_log_played_at;\n"

    ZORVI_AUTOMATION_LOG_SQL

    "CREATE TABLE IF NOT EXISTS schedule_blocks ("
    "id TEXT PRIMARY KEY, "
    "date TEXT NOT NULL, "
    "label TEXT NOT NULL DEFAULT '', "
    "block_type TEXT NOT NULL DEFAULT 'file', "
    "start_minute INTEGER NOT NULL DEFAULT 0, "
    "duration_minutes INTEGER NOT NULL DEFAULT 60, "
    "color TEXT, "
    "locked INTEGER NOT NULL DEFAULT 0, "
    "path TEXT, "
    "file_id INTEGER, "
    "playlist_id TEXT, "
    "artist TEXT, "
    "timezone TEXT, "
    "tz_offset_minutes INTEGER, "
    "last_executed_at TEXT, "
    "interrupt INTEGER NOT NULL DEFAULT 0, "
    "play_mode TEXT NOT NULL DEFAULT 'next', "
    "recurring_json TEXT, "
    "trigger_json TEXT, "
    "condition_json TEXT, "
    "program_id TEXT);\n"
    "CREATE INDEX IF NOT EXISTS schedule_blocks_date ON schedule_blocks(date);\n"

    "CREATE TABLE IF NOT EXISTS station_programs ("
    "id TEXT PRIMARY KEY, "
    "title TEXT NOT NULL, "
    "slug TEXT NOT NULL, "
    "description TEXT NOT NULL DEFAULT '', "
    "host_name TEXT NOT NULL DEFAULT '', "
    "artwork_url TEXT, "
    "category TEXT NOT NULL DEFAULT 'General', "
    "color TEXT NOT NULL DEFAULT '#f97316', "
    "default_duration_mins INTEGER NOT NULL DEFAULT 60, "
    "auto_record INTEGER NOT NULL DEFAULT 0, "
    "created_at TEXT NOT NULL, "
    "updated_at TEXT NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS station_programs_slug ON station_programs(slug);\n"

    "CREATE TABLE IF NOT EXISTS smart_playlists ("
    "id TEXT PRIMARY KEY, "
    "name TEXT NOT NULL, "
    "description TEXT NOT NULL DEFAULT '', "
    "rules_json TEXT NOT NULL DEFAULT '[]', "
    "rule_mode TEXT NOT NULL DEFAULT 'rules', "
    "script_id TEXT, "
    "behaviour_json TEXT NOT NULL DEFAULT '{}', "
    "fallback_id TEXT, "
    "created_at INTEGER NOT NULL DEFAULT 0, "
    "updated_at INTEGER NOT NULL DEFAULT 0);\n"

    "CREATE TABLE IF NOT EXISTS settings ("
    "key TEXT PRIMARY KEY, "
    "value TEXT NOT NULL);\n"

    "CREATE TABLE IF NOT EXISTS mic_slot_configs ("
    "slot_key TEXT PRIMARY KEY, "
    "label TEXT NOT NULL DEFAULT '', "
    "slot_type TEXT NOT NULL DEFAULT 'microphone', "
    "device_name TEXT, "
    "url TEXT, "
    "gain REAL NOT NULL DEFAULT 0.8, "
    "sort_order INTEGER NOT NULL DEFAULT 0);\n";

#undef ZORVI_AUTOMATION_LOG_SQL

} // namespace zorvi::db::schema
