#pragma once
// The schedule service: the schedule slot holding the block store once the restore loaded it
// from zorvi.db. The engine reaches it through ScheduleService only.
#include "schedule/schedule_service.hpp"
#include "schedule/schedule_store.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace zorvi::schedule {

// Threads: the commands on the command thread, the clock on the pump, the restore once. Lock
// order: the slot lock for each whole call (the clock: for a whole batch of due blocks), then
// the store's cache lock, then the connection lock; the clock's `fire` takes the queue, the
// playlists, the mixer and the station store inside the slot, and none of those takes it.
class Schedule final : public ScheduleService {
public:
    void load_from_db(const db::StationDb &db) override;
    void fire_due(const std::function<void(const records::ScheduleBlock &,
                                           const std::string &fired_at)> &fire) override;
    std::vector<records::ScheduleBlock> list(std::optional<std::string_view> from,
                                             std::optional<std::string_view> to) override;
    Result<std::string> list_json(std::optional<std::string_view> from,
                                  std::optional<std::string_view> to) override;
    Result<void> add(records::ScheduleBlock block) override;
    Result<bool> update(records::ScheduleBlock block) override;
    Result<bool> remove(std::string_view id) override;
    void forget_program(std::string_view program_id) override;

private:
    std::mutex mutex_;
    std::optional<ScheduleStore> store_; // guarded by mutex_
};

} // namespace zorvi::schedule
