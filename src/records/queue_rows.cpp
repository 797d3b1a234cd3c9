/*
 * Turns a play-queue entry into a flat row for storage and builds an entry again from such a row.
 * Slot id, priority and place exist only in the row, so code restoring a queue must take them from
 * there, with queue_row_is_urgent giving the priority.
 */
#include "records/queue_rows.hpp"

namespace zorvi::records {

QueueRow queue_row_from_entry(std::string slot_id, const PlaylistEntry &entry, bool urgent,
                              std::int64_t sort_order) {
    QueueRow row;
    row.slot_id = std::move(slot_id);
    row.path = entry.path;
    row.title = entry.title;
    row.artist = entry.artist;
    row.album = entry.album;
    row.duration_secs = entry.duration_secs;
    row.bpm = entry.bpm;
    row.priority = std::string(urgent ? kPriorityUrgent : kPriorityNormal);
    row.sort_order = sort_order;
    return row;
}

PlaylistEntry entry_from_queue_row(const QueueRow &row) {
    PlaylistEntry entry;
    entry.path = row.path;
    entry.title = row.title;
    entry.artist = row.artist;
    entry.album = row.album;
    entry.duration_secs = row.duration_secs;
    entry.bpm = row.bpm;
    entry.soft_score = 0.0;
    return entry;
}

bool queue_row_is_urgent(const QueueRow &row) {
    return row.priority == kPriorityUrgent;
}

} // namespace zorvi::records
