#pragma once
// The schedule as the engine sees it: the slot that the schedule service fills, and that the
// engine's clock fires on every 30th cycle of the event pump.
#include "db/station_db.hpp"
#include "records/schedule_records.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::schedule {

// Threads: any thread. Lock order: the schedule slot first; `fire` runs inside it and may take
// the queue, the playlists, the mixer and the station store, none of which ever takes the slot.
class ScheduleService {
public:
    virtual ~ScheduleService() = default;

    // The restore: loads the store from zorvi.db into the slot.
    virtual void load_from_db(const db::StationDb &db) = 0;
    // Under the slot lock: the blocks due now, each stamped with its firing time, then handed
    // to `fire` with that time, in order. Nothing without a store.
    virtual void fire_due(const std::function<void(const records::ScheduleBlock &,
                                                   const std::string &fired_at)> &fire) = 0;

    // The commands (empty slot: an empty list; a change answers "Database is not ready or
    // failed to open"). A change answers the database's error and then keeps nothing.
    virtual std::vector<records::ScheduleBlock> list(std::optional<std::string_view> from,
                                                     std::optional<std::string_view> to) = 0;
    // The same listing as the command's JSON array, written without an intermediate list.
    virtual Result<std::string> list_json(std::optional<std::string_view> from,
                                          std::optional<std::string_view> to) = 0;
    virtual Result<void> add(records::ScheduleBlock block) = 0;
    virtual Result<bool> update(records::ScheduleBlock block) = 0;
    virtual Result<bool> remove(std::string_view id) = 0;
    // After a programme was deleted: its cached blocks lose their programme id.
    virtual void forget_program(std::string_view program_id) = 0;
};

} // namespace zorvi::schedule
