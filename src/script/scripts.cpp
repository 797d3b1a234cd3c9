/*
 * Keeps automation scripts in the station database, with the mutex held for the whole of each
 * operation. Until attach() supplies a database, the two reads answer with nothing and the three
 * writes fail with one fixed message. Afterwards each operation makes a single database call;
 * create() adds context to its errors, while update() and remove() return the database's own
 * result.
 */
#include "script/scripts.hpp"

#include "db/script_tables.hpp"
#include "platform/clock.hpp"
#include "platform/ids.hpp"

#include <fmt/format.h>

#include <utility>

namespace zorvi::script {
namespace {

std::int64_t now_ms() {
    const std::int64_t t = platform::unix_millis();
    // A clock set before 1970 counts as 0; without this, create() would turn a negative time into
    // a huge unsigned one.
    return t < 0 ? 0 : t;
}

} // namespace

void Scripts::attach(db::StationDb db) {
    // A later call replaces the handle, and the lock keeps that from happening in the middle of
    // another operation.
    std::lock_guard lock(mutex_);
    db_ = std::move(db);
}

std::vector<records::AutomationScriptSummary> Scripts::list() {
    std::lock_guard lock(mutex_);
    std::vector<records::AutomationScriptSummary> out;
    if (!db_)
        return out;
    for (const auto &s : db::script_list(*db_))
        out.push_back(records::AutomationScriptSummary::of(s));
    return out;
}

std::optional<records::AutomationScript> Scripts::get(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (!db_)
        return std::nullopt;
    return db::script_get(*db_, id);
}

Result<records::AutomationScript> Scripts::create(std::string name, std::string description,
                                                  std::string source) {
    std::lock_guard lock(mutex_);
    if (!db_)
        return fail(kScriptDbNotOpen);
    auto id = platform::new_uuid_v4();
    if (!id)
        return fail(fmt::format("Failed to create script id: {}", id.error().text()));
    // Read once, so both stamps of a new script are equal.
    const auto now = static_cast<std::uint64_t>(now_ms());
    records::AutomationScript script{
        std::move(*id), std::move(name), std::move(description), std::move(source), now, now};
    if (auto stored = db::script_insert(*db_, script); !stored)
        return fail(fmt::format("Could not store the script: {}", stored.error().text()));
    return script;
}

Result<bool> Scripts::update(std::string_view id, const records::AutomationScriptPatch &patch) {
    std::lock_guard lock(mutex_);
    if (!db_)
        return fail(kScriptDbNotOpen);
    return db::script_patch(*db_, id, patch.name, patch.description, patch.source, now_ms());
}

Result<bool> Scripts::remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (!db_)
        return fail(kScriptDbNotOpen);
    return db::script_delete(*db_, id);
}

} // namespace zorvi::script
