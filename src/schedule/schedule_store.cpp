/*
 * Holds schedule blocks in a map from date text to that date's blocks and mirrors edits into the
 * database. Adding, updating and deleting write the row first and change the map afterwards under
 * the cache lock, so a failed write returns with the map untouched. Listings expand a series into
 * passing occurrences, while the due test reads stored blocks up to today. Single blocks enter and
 * leave the map through cache_block and remove_first, which keep the date's count of series in
 * step.
 */
#include "schedule/schedule_store.hpp"

#include "db/schedule_tables.hpp"
#include "records/json/writer.hpp"

#include <array>
#include <utility>

namespace zorvi::schedule {

using records::ScheduleBlock;

// A mutex cannot be moved, so the new store starts with its own and holds the other's while the
// map changes hands.
ScheduleStore::ScheduleStore(ScheduleStore &&other) noexcept : db_(other.db_) {
    std::lock_guard lock(other.mutex_);
    cache_ = std::move(other.cache_);
}

ScheduleStore ScheduleStore::load_from_db(db::StationDb db) {
    ScheduleStore store(db);
    if (db::schedule_count(db) <= 0)
        return store;
    for (auto &row : db::schedule_list(db, std::nullopt, std::nullopt)) {
        store.cache_block(records::block_from_row(std::move(row)));
    }
    return store;
}

// The caller holds the cache lock. The search runs across dates, because an edit may bring a date
// other than the one the block was cached under. A date emptied here stays in the map with no
// blocks.
bool ScheduleStore::remove_first(std::string_view id, std::string_view base) {
    for (auto &[date, entry] : cache_) {
        for (auto it = entry.blocks.begin(); it != entry.blocks.end(); ++it) {
            if (it->id == id || it->id == base) {
                // Lowered before the erase, which leaves `it` dangling. A count that is too low
                // would make due_blocks pass over a series on a past date.
                if (it->recurring)
                    --entry.recurring;
                entry.blocks.erase(it);
                return true;
            }
        }
    }
    return false;
}

void ScheduleStore::cache_block(ScheduleBlock block) {
    std::string date = block.date;
    DateBlocks &entry = cache_[std::move(date)];
    if (block.recurring)
        ++entry.recurring;
    entry.blocks.push_back(std::move(block));
}

Result<void> ScheduleStore::add_block(ScheduleBlock block) {
    if (auto stored = db::schedule_insert(db_, records::encode_json_columns(block)); !stored)
        return stored;
    std::lock_guard lock(mutex_);
    // Two cached copies of one id would fire twice.
    while (remove_first(block.id, block.id)) {
    }
    cache_block(std::move(block));
    return {};
}

// An edited occurrence such as "b1_r_2025-03-04" is written as its series "b1". The lock taken to
// look up the rule is released before the database is called, then taken again to swap the cached
// block.
Result<bool> ScheduleStore::update_block(ScheduleBlock block) {
    const std::string given = block.id;
    const std::string base(records::base_block_id(given));
    if (given != base && !block.recurring) {
        // A listed occurrence carries no rule: the series keeps its own.
        std::lock_guard lock(mutex_);
        for (const auto &[date, entry] : cache_)
            for (const auto &cached : entry.blocks)
                if (!block.recurring && cached.id == base)
                    block.recurring = cached.recurring;
    }
    block.id = base;
    const records::ScheduleBlockRow row = records::encode_json_columns(block);
    auto updated = db::schedule_update(db_, row);
    if (!updated)
        return std::unexpected(updated.error());
    // An update that matches no row becomes an insert, so both ways end in a stored row and the
    // answer true.
    if (!*updated)
        if (auto inserted = db::schedule_insert(db_, row); !inserted)
            return std::unexpected(inserted.error());
    std::lock_guard lock(mutex_);
    remove_first(given, base);
    cache_block(std::move(block));
    return true;
}

Result<bool> ScheduleStore::delete_block(std::string_view id) {
    const std::string_view base = records::base_block_id(id);
    // Both rows in one transaction, so a failure leaves the series stored and cached.
    auto deleted = db_.transaction("schedule_delete", [&](db::Connection &conn) -> Result<void> {
        // For a plain id both passes bind the same text, and the second finds nothing left to
        // delete.
        for (std::string_view each : {base, id}) {
            const std::array params{db::Param::text(each)};
            if (auto r = conn.execute("DELETE FROM schedule_blocks WHERE id=?1", params); !r)
                return std::unexpected(r.error());
        }
        return {};
    });
    if (!deleted)
        return std::unexpected(deleted.error());
    std::lock_guard lock(mutex_);
    remove_first(id, base);
    return true;
}

template <class Visit>
void ScheduleStore::for_each_listed(std::string_view from, std::string_view to,
                                    Visit &&visit) const {
    ScheduleBlock occurrence;
    for (const auto &[date, entry] : cache_) {
        for (const ScheduleBlock &block : entry.blocks) {
            // Dates compare as text, which follows the calendar for zero-padded year-month-day. A
            // series that began before `from` is not visited itself, yet its occurrences below may
            // be.
            if (from <= date && date <= to)
                visit(block);
            if (!block.recurring)
                continue;
            const std::string_view until =
                block.recurring->until ? std::string_view(*block.recurring->until) : "9999-12-31";
            // With `to` at 2025-03-31 and a rule ending 2025-03-10, the expansion stops at
            // 2025-03-10.
            const std::string_view end = std::min(to, until);
            // A first date that does not parse leaves the series without occurrences; the block
            // itself may already have been visited above.
            auto first = parse_iso_date(block.date);
            if (!first)
                continue;
            // Assigned over one scratch block, so each occurrence reuses its text buffers.
            occurrence = block;
            occurrence.recurring.reset();
            for_each_occurrence(*block.recurring, *first, from, end, [&](std::string day) {
                occurrence.id.assign(block.id);
                occurrence.id += records::kOccurrenceMark;
                occurrence.id += day;
                occurrence.date = std::move(day);
                visit(occurrence);
            });
        }
    }
}

std::vector<ScheduleBlock> ScheduleStore::list_range(std::optional<std::string_view> from_opt,
                                                     std::optional<std::string_view> to_opt) const {
    std::vector<ScheduleBlock> out;
    std::lock_guard lock(mutex_);
    for_each_listed(from_opt.value_or("0001-01-01"), to_opt.value_or("9999-12-31"),
                    [&](const ScheduleBlock &b) { out.push_back(b); });
    return out;
}

Result<std::string> ScheduleStore::list_range_json(std::optional<std::string_view> from_opt,
                                                   std::optional<std::string_view> to_opt) const {
    const std::string_view from = from_opt.value_or("0001-01-01");
    const std::string_view to = to_opt.value_or("9999-12-31");
    records::json::JsonWriter w;
    // One lock spans both passes, so the count still holds when the text is written.
    std::lock_guard lock(mutex_);
    // The text is sized once from a count and the first block: growing a text of tens of
    // megabytes by doubling copies it and touches fresh pages at every step.
    std::size_t count = 0;
    for_each_listed(from, to, [&](const ScheduleBlock &) { ++count; });
    std::string &buf = w.buffer();
    buf.push_back('[');
    for_each_listed(from, to, [&](const ScheduleBlock &b) {
        // A size of 1 means just the bracket is there, so this is the first block. If it takes 400
        // bytes and count is 1001, the reserve is 401 + 465 * 1000 * 5 / 4 = 581651 bytes. The
        // subtraction in count - 1 cannot wrap, as a visit implies a count of at least 1.
        const std::size_t before = buf.size();
        if (before > 1)
            buf.push_back(',');
        records::json::JsonCodec<ScheduleBlock>::write(w, b);
        if (before == 1)
            buf.reserve(buf.size() + (buf.size() + 64) * (count - 1) * 5 / 4);
    });
    buf.push_back(']');
    return std::move(w).finish();
}

// Copies are returned, so the caller can fire them after the cache lock is gone; mark_executed
// takes that same lock.
std::vector<ScheduleBlock> ScheduleStore::due_blocks(const LocalNow &now) const {
    std::vector<ScheduleBlock> due;
    std::lock_guard lock(mutex_);
    for (const auto &[date, entry] : cache_) {
        // A one-off is due only on its date, a series from its first date on.
        if (date > now.today)
            break;
        if (date != now.today && entry.recurring == 0)
            continue;
        for (const ScheduleBlock &block : entry.blocks)
            if (is_due(block, now))
                due.push_back(block);
    }
    return due;
}

// Unlike the edits, the cache is stamped before the row is written, so the stamp holds in memory
// even if the database refuses it. An unknown id changes nothing.
void ScheduleStore::mark_executed(std::string_view id, const std::string &stamp) {
    std::lock_guard lock(mutex_);
    for (auto &[date, entry] : cache_) {
        for (ScheduleBlock &block : entry.blocks) {
            if (block.id != id)
                continue;
            block.last_executed_at = stamp;
            // A row the update cannot write (no row, or a NULL play_mode refused by its
            // NOT NULL column) is inserted, so the stamp survives a restart.
            const records::ScheduleBlockRow row = records::encode_json_columns(block);
            // A failure is logged by the database layer; the clock has no one to answer.
            if (auto updated = db::schedule_update(db_, row); !updated || !*updated)
                (void)db::schedule_insert(db_, row);
            return;
        }
    }
}

// Rows are not written here. mark_executed encodes the whole cached block, so an id left behind
// would be handed to the database again with the next stamp.
void ScheduleStore::clear_program(std::string_view program_id) {
    std::lock_guard lock(mutex_);
    for (auto &[date, entry] : cache_)
        for (ScheduleBlock &block : entry.blocks)
            if (block.program_id && *block.program_id == program_id)
                block.program_id.reset();
}

} // namespace zorvi::schedule
