#pragma once
// The schedule's blocks in memory, grouped by their date text, each change mirrored into
// `schedule_blocks` at once. A recurring block lives under its first date, under its base id.
#include "db/station_db.hpp"
#include "records/schedule_records.hpp"
#include "schedule/recurrence.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::schedule {

// Threads: any thread, though the schedule slot already keeps calls apart. Lock order: the
// cache lock, then the connection lock inside StationDb (the stamp writes while holding the
// cache; the edits write before they take it, the schedule slot keeping them apart).
class ScheduleStore {
public:
    // Every stored row; a JSON column that does not read drops only that field.
    static ScheduleStore load_from_db(db::StationDb db);
    explicit ScheduleStore(db::StationDb db) : db_(std::move(db)) {}
    ScheduleStore(ScheduleStore &&other) noexcept;

    // Each change is stored first and cached only once stored: a failed write answers the
    // database's error and keeps nothing.
    // Stored by insert-or-replace; a cached block of that id is replaced, never doubled.
    Result<void> add_block(records::ScheduleBlock block);
    // Stored and cached under the base id. An occurrence given without a rule keeps its
    // series' rule. True once stored.
    Result<bool> update_block(records::ScheduleBlock block);
    // Deletes the base id and the id itself in one transaction; true once done.
    Result<bool> delete_block(std::string_view id);
    // The stored blocks dated within [from, to], each series followed by its occurrences in
    // the range (ids "<id>_r_<date>", without a rule).
    std::vector<records::ScheduleBlock> list_range(std::optional<std::string_view> from,
                                                   std::optional<std::string_view> to) const;
    // The same listing written as its JSON array, without holding the whole list: a month of
    // daily series is tens of thousands of blocks.
    Result<std::string> list_range_json(std::optional<std::string_view> from,
                                        std::optional<std::string_view> to) const;
    std::vector<records::ScheduleBlock> due_blocks(const LocalNow &now) const;
    // Sets the block's stamp in the cache and its row (inserted when the update finds none).
    void mark_executed(std::string_view id, const std::string &stamp);
    // Clears `programId` in every cached block of the programme.
    void clear_program(std::string_view program_id);

private:
    // One date's blocks; the count of series among them lets the due test pass over past
    // dates that hold only one-offs without touching their blocks.
    struct DateBlocks {
        std::vector<records::ScheduleBlock> blocks;
        std::size_t recurring = 0;
    };

    // Removes the first block whose id is one of the two; true when one went.
    bool remove_first(std::string_view id, std::string_view base);
    void cache_block(records::ScheduleBlock block);
    // Calls `visit` with each block of the listing, in its order; an occurrence is a scratch
    // copy valid only during the call. Under the cache lock.
    template <class Visit>
    void for_each_listed(std::string_view from, std::string_view to, Visit &&visit) const;

    mutable std::mutex mutex_;
    std::map<std::string, DateBlocks, std::less<>> cache_;
    db::StationDb db_;
};

} // namespace zorvi::schedule
