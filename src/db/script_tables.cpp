/*
 * Stores automation scripts, with reads that go through one shared row reader and writes that bind
 * numbered parameters. Both SELECT lists must keep the column order the reader expects. Inserting
 * replaces a complete row, while patching changes single texts and leaves created_at alone.
 */
#include "db/script_tables.hpp"

#include <array>

namespace zorvi::db {
namespace {

Result<records::AutomationScript> read_script_row(const Statement &s) {
    records::AutomationScript r;
    ZORVI_TRY(r.id, s.text(0));
    ZORVI_TRY(r.name, s.text(1));
    ZORVI_TRY(r.description, s.text(2));
    ZORVI_TRY(r.source, s.text(3));
    // SQLite integers are signed, so the times are read into signed values first and converted
    // below.
    std::int64_t created = 0;
    std::int64_t updated = 0;
    ZORVI_TRY(created, s.i64(4));
    ZORVI_TRY(updated, s.i64(5));
    // A negative stored time wraps to a huge unsigned one: -1 becomes 18446744073709551615. The
    // cast in script_insert turns it back into -1, so a round trip loses nothing.
    r.created_at = static_cast<std::uint64_t>(created);
    r.updated_at = static_cast<std::uint64_t>(updated);
    return r;
}

} // namespace

std::optional<records::AutomationScript> script_get(const StationDb &db, std::string_view id) {
    const std::array params{Param::text(id)};
    auto row = db.fetch_row<records::AutomationScript>(
        "script_get",
        "SELECT id, name, description, source, created_at, updated_at "
        "FROM automation_scripts WHERE id=?1",
        params, read_script_row);
    // The first test is for a failed query, the second for no matching row; both give an empty
    // optional.
    return row && *row ? std::move(**row) : std::optional<records::AutomationScript>{};
}

// Scripts with equal created_at have no guaranteed order among themselves.
std::vector<records::AutomationScript> script_list(const StationDb &db) {
    return db.list_rows<records::AutomationScript>(
        "script_list",
        "SELECT id, name, description, source, created_at, updated_at "
        "FROM automation_scripts ORDER BY created_at ASC",
        {}, read_script_row);
}

// Also overwrites created_at, which can move the script within script_list.
Result<void> script_insert(const StationDb &db, const records::AutomationScript &script) {
    const std::array params{Param::text(script.id),
                            Param::text(script.name),
                            Param::text(script.description),
                            Param::text(script.source),
                            Param::i64(static_cast<std::int64_t>(script.created_at)),
                            Param::i64(static_cast<std::int64_t>(script.updated_at))};
    auto written = db.write("script_insert",
                            "INSERT OR REPLACE INTO automation_scripts "
                            "(id, name, description, source, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                            params);
    if (!written)
        return std::unexpected(written.error());
    return {};
}

Result<bool> script_patch(const StationDb &db, std::string_view id,
                          const std::optional<std::string> &name,
                          const std::optional<std::string> &description,
                          const std::optional<std::string> &source, std::int64_t updated_at) {
    const std::array params{Param::opt_text(name), Param::opt_text(description),
                            Param::opt_text(source), Param::i64(updated_at), Param::text(id)};
    // An absent text binds NULL, so COALESCE falls back to the stored column. An empty string is
    // not NULL: passing "" as source clears it. With all three absent, updated_at is still
    // written.
    auto changed = db.write("script_patch",
                            "UPDATE automation_scripts SET name = COALESCE(?1, name), "
                            "description = COALESCE(?2, description), "
                            "source = COALESCE(?3, source), updated_at = ?4 WHERE id = ?5",
                            params);
    if (!changed)
        return std::unexpected(changed.error());
    return *changed > 0;
}

// An unknown id gives false, not an error.
Result<bool> script_delete(const StationDb &db, std::string_view id) {
    const std::array params{Param::text(id)};
    auto changed = db.write("script_delete", "DELETE FROM automation_scripts WHERE id=?1", params);
    if (!changed)
        return std::unexpected(changed.error());
    return *changed > 0;
}

} // namespace zorvi::db
