#pragma once
// The operator's play queue service: slots in play order, head first, its "queue-changed"
// announcement and its row set in zorvi.db.
#include "audio/engine/emitter.hpp"
#include "platform/error.hpp"
#include "records/playlist_entry.hpp"
#include "records/queue_slot.hpp"

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace zorvi::db {
class StationStore;
}

namespace zorvi::studio {
using audio::Emitter;

inline constexpr std::string_view kSlotIdFailed = "Failed to create slot id: {}";

// Threads: every method from any thread (commands on the command thread, the pump's advance,
// the restore and the close-time flush). Lock order: the queue lock is held only for the change
// itself; it is taken alone or inside the emitter's lock (the ordered "queue-changed"), and the
// station store is called with it let go.
class PlayQueue {
public:
    PlayQueue(std::shared_ptr<Emitter> emitter, std::shared_ptr<db::StationStore> store);
    PlayQueue(const PlayQueue &) = delete;
    PlayQueue &operator=(const PlayQueue &) = delete;

    // Changes alone, neither announced nor stored.
    // Appends a normal slot under `slot_id` when it is given and not queued yet, else under a
    // fresh id; without an id nothing changes.
    Result<void> append(records::PlaylistEntry entry, std::string_view slot_id = {});
    // Inserts an urgent slot right after the leading run of urgent slots.
    Result<void> insert_urgent(records::PlaylistEntry entry, std::string_view slot_id = {});
    // Replaces every slot; an empty slot id gets a fresh one (a slot that cannot get one is
    // dropped).
    void replace_all(std::vector<records::QueueSlot> slots);
    bool remove_slot(std::size_t index);
    // `to` indexes the queue without the moved slot.
    bool move_slot(std::size_t from, std::size_t to);
    std::optional<records::QueueSlot> take_head();
    std::vector<records::QueueSlot> snapshot() const;
    std::optional<records::PlaylistEntry> peek_next() const;

    // "queue-changed" with the whole queue, when a handle is attached; a failed emit is dropped.
    void announce() const;
    // The whole queue into `broadcast_queue`, when the station database is open. A change is
    // never undone for a failed save (playout goes on with it): the first failure of a run is
    // logged, and every later change saves the whole queue again until one succeeds.
    void persist() const;

    // The commands' changes: each is announced, then stored.
    Result<void> push(records::PlaylistEntry entry, std::string_view slot_id = {});
    Result<void> push_urgent(records::PlaylistEntry entry, std::string_view slot_id = {});
    void clear();
    // True when a slot was removed or moved.
    bool remove(std::size_t index);
    bool reorder(std::size_t from, std::size_t to);
    // The same, naming the slot by its id (`to` stays an index); an unknown id changes nothing.
    bool remove_id(std::string_view slot_id);
    bool reorder_id(std::string_view slot_id, std::size_t to);
    // Takes the head and announces the change; no table write.
    std::optional<records::QueueSlot> take_next();

private:
    // The given id when it is not queued yet, else a fresh one (call with mutex_ held).
    Result<std::string> id_for(std::string_view slot_id) const;
    std::shared_ptr<Emitter> emitter_;
    std::shared_ptr<db::StationStore> store_;
    mutable std::mutex mutex_;
    std::deque<records::QueueSlot> slots_; // guarded by mutex_
    // Set from a failed save to the next one that succeeds; one log line per such run.
    mutable std::atomic<bool> save_failed_{false};
};

} // namespace zorvi::studio
