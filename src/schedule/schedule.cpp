/*
 * Guards the block store with one mutex and passes each call on to it. Until load_from_db has run
 * there is no store: listings come back empty, edits fail with the database-not-ready text, and
 * fire_due and forget_program do nothing. Calls hold the mutex to their end, so the store is not
 * replaced under a running one.
 */
#include "schedule/schedule.hpp"

#include "db/station_store.hpp"

#include "platform/clock.hpp"

#include <utility>

namespace zorvi::schedule {

void Schedule::load_from_db(const db::StationDb &db) {
    // Read before the lock is taken, so other calls do not wait on the load.
    ScheduleStore loaded = ScheduleStore::load_from_db(db);
    std::lock_guard lock(mutex_);
    store_.emplace(std::move(loaded));
}

void Schedule::fire_due(
    const std::function<void(const records::ScheduleBlock &, const std::string &)> &fire) {
    std::lock_guard lock(mutex_);
    if (!store_)
        return;
    // One clock reading judges the whole batch, and the batch is kept in its own vector while
    // mark_executed changes the store.
    const std::vector<records::ScheduleBlock> due = store_->due_blocks(local_now(platform::now()));
    for (const auto &block : due) {
        // Stamped before its condition is tested: a skipped block is done for its day too.
        const std::string fired_at = platform::now_rfc3339_local();
        // The stamp is in local time because is_due compares its leading date with the local day.
        store_->mark_executed(block.id, fired_at);
        // Runs with the mutex held. std::mutex is not recursive, so the callback must not call
        // back into this object.
        fire(block, fired_at);
    }
}

std::vector<records::ScheduleBlock> Schedule::list(std::optional<std::string_view> from,
                                                   std::optional<std::string_view> to) {
    std::lock_guard lock(mutex_);
    return store_ ? store_->list_range(from, to) : std::vector<records::ScheduleBlock>{};
}

Result<std::string> Schedule::list_json(std::optional<std::string_view> from,
                                        std::optional<std::string_view> to) {
    std::lock_guard lock(mutex_);
    // An empty JSON array rather than an error, in line with list.
    if (!store_)
        return std::string("[]");
    return store_->list_range_json(from, to);
}

Result<void> Schedule::add(records::ScheduleBlock block) {
    std::lock_guard lock(mutex_);
    // Unlike the listings, an edit must report the absent store, or the caller would take the
    // block as saved.
    if (!store_)
        return fail(std::string(db::kDatabaseNotReady));
    return store_->add_block(std::move(block));
}

Result<bool> Schedule::update(records::ScheduleBlock block) {
    std::lock_guard lock(mutex_);
    if (!store_)
        return fail(std::string(db::kDatabaseNotReady));
    return store_->update_block(std::move(block));
}

Result<bool> Schedule::remove(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (!store_)
        return fail(std::string(db::kDatabaseNotReady));
    return store_->delete_block(id);
}

void Schedule::forget_program(std::string_view program_id) {
    std::lock_guard lock(mutex_);
    // With no store loaded there is nothing to clear, and the caller is not told.
    if (store_)
        store_->clear_program(program_id);
}

} // namespace zorvi::schedule
