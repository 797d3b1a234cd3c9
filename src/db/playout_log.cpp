// The two append-only logs: what went on air (playout_log) and what the automation did
// (automation_log). Every value reaches SQLite as a bound parameter.
#include "db/station_db.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zorvi::db {
namespace {

using records::AutomationLogEntry;
using records::PlayoutLogEntry;

// Has no WHERE or ORDER BY, because playout_log_search appends its own. The column order is the
// one read_playout_row relies on, as in the two full SELECTs below.
constexpr std::string_view kPlayoutColumns =
    "SELECT entry_id, timestamp_utc, title, artist, album, duration_secs, deck, path, "
    "played_at_unix_secs FROM playout_log";

constexpr std::string_view kPlayoutInsert =
    "INSERT INTO playout_log (entry_id, timestamp_utc, title, artist, album, duration_secs, "
    "deck, path, played_at_unix_secs) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// Both ends are inclusive. The bounds are bound as text, so they have to be written in the same
// format as the stored timestamps for the comparison to follow time.
constexpr std::string_view kPlayoutRange =
    "SELECT entry_id, timestamp_utc, title, artist, album, duration_secs, deck, path, "
    "played_at_unix_secs FROM playout_log WHERE timestamp_utc >= ?1 AND timestamp_utc <= ?2 "
    "ORDER BY timestamp_utc ASC LIMIT ?3";
// Compares the integer time rather than the text timestamp and has no LIMIT, so the result grows
// with the span asked for.
constexpr std::string_view kPlayoutSince =
    "SELECT entry_id, timestamp_utc, title, artist, album, duration_secs, deck, path, "
    "played_at_unix_secs FROM playout_log WHERE played_at_unix_secs >= ?1 "
    "ORDER BY played_at_unix_secs ASC";
// Selects just the three columns read_play_row needs, which spares callers that only look at path,
// artist and time from loading whole entries.
constexpr std::string_view kPlaysSince =
    "SELECT path, artist, played_at_unix_secs FROM playout_log WHERE played_at_unix_secs >= ?1 "
    "ORDER BY played_at_unix_secs ASC";
constexpr std::string_view kAutomationInsert =
    "INSERT INTO automation_log (rule_id, station_id, fired_at, trigger_type, action_type, "
    "result, success) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kAutomationGet =
    "SELECT id, rule_id, station_id, fired_at, trigger_type, action_type, result, success "
    "FROM automation_log ORDER BY id DESC LIMIT ?1";

Result<PlayoutLogEntry> read_playout_row(const Statement &s) {
    PlayoutLogEntry e;
    // Maps columns 0 to 4 to the members they fill. The array has to follow the column order; as
    // all are strings, a swap would compile and silently mix up the fields.
    std::string *texts[] = {&e.id, &e.timestamp_utc, &e.title, &e.artist, &e.album};
    for (int col = 0; col < 5; ++col) {
        auto t = s.text(col);
        if (!t)
            return std::unexpected(t.error());
        *texts[col] = std::move(*t);
    }
    ZORVI_TRY(e.duration_secs, s.f64(5));
    ZORVI_TRY(e.deck, s.text(6));
    ZORVI_TRY(e.path, s.text(7));
    // SQLite integers are signed 64-bit, so the time is read as such and then converted to the
    // record's unsigned type.
    auto played = s.i64(8);
    if (!played)
        return std::unexpected(played.error());
    e.played_at_unix_secs = static_cast<std::uint64_t>(*played);
    return e;
}

Result<records::PlayoutPlay> read_play_row(const Statement &s) {
    records::PlayoutPlay p;
    ZORVI_TRY(p.path, s.text(0));
    ZORVI_TRY(p.artist, s.text(1));
    auto played = s.i64(2);
    if (!played)
        return std::unexpected(played.error());
    p.played_at_unix_secs = static_cast<std::uint64_t>(*played);
    return p;
}

Result<AutomationLogEntry> read_automation_row(const Statement &s) {
    AutomationLogEntry e;
    ZORVI_TRY(e.id, s.i64(0));
    // Column 0 is the integer id, read above, so the texts start at column 1 and the index is
    // shifted by one: column 1 goes to texts[0], the rule_id, and column 6 to texts[5], the
    // result.
    std::string *texts[] = {&e.rule_id,      &e.station_id,  &e.fired_at,
                            &e.trigger_type, &e.action_type, &e.result};
    for (int col = 1; col <= 6; ++col) {
        auto t = s.text(col);
        if (!t)
            return std::unexpected(t.error());
        *texts[col - 1] = std::move(*t);
    }
    ZORVI_TRY(e.success, s.wide_flag(7));
    return e;
}

// Unicode White_Space: a blank query typed with a no-break or ideographic space is no query.
bool is_white_space(char32_t c) {
    // The range from 0x2000 ends at 0x200A, so the zero width space U+200B is not trimmed.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the character of `len` bytes at `at` (the bytes are known to be UTF-8 lead plus
// continuation bytes); U+FFFD for anything malformed, which is never white space.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t len) {
    // The cast matters where char is signed: a byte such as 0xE3 would otherwise turn negative and
    // spoil the masks and shifts below.
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (len == 1)
        return b(0);
    // The lead byte gives its low 5, 4 or 3 bits, and each continuation byte adds 6 more. For E3
    // 80 80 the value goes from 0x3 to 0xC0 to 0x3000, the ideographic space.
    char32_t c = len == 2 ? (b(0) & 0x1F) : len == 3 ? (b(0) & 0x0F) : (b(0) & 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0xFFFD;
        c = (c << 6) | (b(i) & 0x3F);
    }
    return c;
}

// Tells from the first byte how many bytes the character has. 0 means the byte cannot start one: a
// continuation byte (0x80 to 0xBF) or a value from 0xF8 up.
std::size_t lead_length(unsigned char c) {
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0)
        return 2;
    if ((c & 0xF0) == 0xE0)
        return 3;
    if ((c & 0xF8) == 0xF0)
        return 4;
    return 0;
}

// Removes whole characters, first from the front and then from the back, and stops at the first
// one that is not white space or not well formed. The result is a view into `text`, so it lives no
// longer than the caller's string; text of nothing but white space ends up empty.
std::string_view trim_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t len = lead_length(static_cast<unsigned char>(text.front()));
        // The length tests have to come before decode_at, which reads `len` bytes without checking
        // the end of the text.
        if (len == 0 || len > text.size() || !is_white_space(decode_at(text, 0, len)))
            break;
        text.remove_prefix(len);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the lead byte of the last character.
        std::size_t start = text.size() - 1;
        // Stops after four bytes, the longest UTF-8 character, so a long run of stray continuation
        // bytes is not walked through.
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::size_t len = text.size() - start;
        // The lead byte has to announce exactly the bytes stepped over. In "a" followed by a lone
        // 0x80 the walk ends on "a" with a length of 2, but "a" announces 1, so trimming stops.
        if (lead_length(static_cast<unsigned char>(text[start])) != len ||
            !is_white_space(decode_at(text, start, len)))
            break;
        text.remove_suffix(len);
    }
    return text;
}

} // namespace

// A plain INSERT, unlike an upsert: an entry is added and never overwrites an earlier one.
Result<void> StationDb::playout_log_insert(const PlayoutLogEntry &e) const {
    const std::array params = {
        Param::text(e.id),     Param::text(e.timestamp_utc), Param::text(e.title),
        Param::text(e.artist), Param::text(e.album),         Param::f64(e.duration_secs),
        Param::text(e.deck),   Param::text(e.path),          Param::u64(e.played_at_unix_secs),
    };
    if (auto r = write("playout_log_insert", kPlayoutInsert, params); !r)
        return std::unexpected(r.error());
    return {};
}

// Builds the statement from fixed pieces, adding one for each filter that is present. The
// placeholders are unnumbered, so parameters have to be pushed in the order their question marks
// appear: start, end, pattern three times, limit.
std::vector<PlayoutLogEntry>
StationDb::playout_log_search(std::int64_t limit, std::optional<std::string_view> query,
                              std::optional<std::string_view> start,
                              std::optional<std::string_view> end) const {
    std::string sql(kPlayoutColumns);
    // An always true condition, so that each optional filter can begin with AND whether or not
    // another came before it.
    sql += " WHERE 1=1";
    std::vector<Param> params;
    // Six is the most that can be pushed: two bounds, three patterns and the limit.
    params.reserve(6);
    if (start && !start->empty()) {
        sql += " AND timestamp_utc >= ?";
        params.push_back(Param::text(*start));
    }
    if (end && !end->empty()) {
        sql += " AND timestamp_utc <= ?";
        params.push_back(Param::text(*end));
    }
    // Kept alive until the listing has run: the parameters borrow it.
    std::string pattern;
    if (query) {
        std::string_view trimmed = trim_white_space(*query);
        // A query of white space only adds no filter, the same as no query at all. Otherwise "
        // abba " becomes the pattern %abba%, which finds the word anywhere in title, artist or
        // album.
        if (!trimmed.empty()) {
            sql += " AND (title LIKE ? OR artist LIKE ? OR album LIKE ?)";
            pattern.reserve(trimmed.size() + 2);
            pattern += '%';
            pattern += trimmed;
            pattern += '%';
            // Each of the three question marks takes its own parameter; all three borrow the same
            // string, which must not change after this point.
            for (int i = 0; i < 3; ++i)
                params.push_back(Param::text(pattern));
        }
    }
    // Newest insertions come first, whatever their timestamp says. SQLite treats a negative limit
    // as no limit.
    sql += " ORDER BY rowid DESC LIMIT ?";
    params.push_back(Param::i64(limit));
    return list_rows<PlayoutLogEntry>("playout_log_search", sql, params, read_playout_row);
}

// Oldest first, so when more than `limit` entries lie in the range, the newest ones are cut off.
std::vector<PlayoutLogEntry> StationDb::playout_log_range(std::string_view start,
                                                          std::string_view end,
                                                          std::int64_t limit) const {
    const std::array params = {Param::text(start), Param::text(end), Param::i64(limit)};
    return list_rows<PlayoutLogEntry>("playout_log_range", kPlayoutRange, params, read_playout_row);
}

std::vector<PlayoutLogEntry> StationDb::playout_log_since(std::int64_t unix_secs) const {
    const std::array params = {Param::i64(unix_secs)};
    return list_rows<PlayoutLogEntry>("playout_log_since", kPlayoutSince, params, read_playout_row);
}

std::vector<records::PlayoutPlay> StationDb::playout_plays_since(std::int64_t unix_secs) const {
    const std::array params = {Param::i64(unix_secs)};
    return list_rows<records::PlayoutPlay>("playout_plays_since", kPlaysSince, params,
                                           read_play_row);
}

Result<void> StationDb::playout_log_clear() const {
    if (auto r = write("playout_log_clear", "DELETE FROM playout_log", {}); !r)
        return std::unexpected(r.error());
    return {};
}

// The id is not part of the insert and is left to the table. Success is bound as the integer 1 or
// 0.
Result<void> StationDb::automation_log_insert(const records::NewAutomationLogEntry &e) const {
    const std::array params = {
        Param::text(e.rule_id),        Param::text(e.station_id),  Param::text(e.fired_at),
        Param::text(e.trigger_type),   Param::text(e.action_type), Param::text(e.result),
        Param::i32(e.success ? 1 : 0),
    };
    if (auto r = write("automation_log_insert", kAutomationInsert, params); !r)
        return std::unexpected(r.error());
    return {};
}

// Steps the statement itself instead of using list_rows. A failed prepare or bind gives an empty
// vector, and an error while stepping gives the rows read so far, so callers cannot see from the
// result that something failed.
std::vector<AutomationLogEntry> StationDb::automation_log_get(std::int64_t limit) const {
    std::vector<AutomationLogEntry> rows;
    // Held until the function returns, since the connection is shared. The statement is declared
    // after the lock and therefore destroyed before it is released.
    std::lock_guard lock(shared_->mutex);
    auto stmt = shared_->connection.prepare(kAutomationGet);
    if (!stmt) {
        log::error(kLogTarget, "automation_log_get prepare failed: {}", stmt.error().text());
        return rows;
    }
    if (auto bound = stmt->bind({Param::i64(limit)}); !bound) {
        log::error(kLogTarget, "automation_log_get query failed: {}", bound.error().text());
        return rows;
    }
    for (;;) {
        auto more = sqlite_rows_next(*stmt);
        if (!more) {
            log_failure("automation_log_get", more.error().text());
            break;
        }
        if (!*more)
            break;
        auto row = read_automation_row(*stmt);
        // One unreadable row costs only itself: the next pass steps on to the following row.
        if (!row) {
            log_skipped_row("automation_log_get");
            continue;
        }
        rows.push_back(std::move(*row));
    }
    return rows;
}

Result<void> StationDb::automation_log_clear() const {
    if (auto r = write("automation_log_clear", "DELETE FROM automation_log", {}); !r)
        return std::unexpected(r.error());
    return {};
}

} // namespace zorvi::db
