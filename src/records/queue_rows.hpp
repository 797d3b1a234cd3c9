#pragma once
// The play queue's stored form and back. Only path, title, artist, album, duration and tempo of
// an entry are kept; a row reads back urgent only when its priority is exactly "urgent".
#include "records/enums.hpp"
#include "records/playlist_entry.hpp"
#include "records/queue_row.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvi::records {

inline constexpr std::string_view kPriorityUrgent = "urgent";
inline constexpr std::string_view kPriorityNormal = "normal";

QueueRow queue_row_from_entry(std::string slot_id, const PlaylistEntry &entry, bool urgent,
                              std::int64_t sort_order);
// The entry of a stored row: the fields that were not stored are none, `softScore` 0.0.
PlaylistEntry entry_from_queue_row(const QueueRow &row);
bool queue_row_is_urgent(const QueueRow &row);

// One row per slot in queue order, `sort_order` counting up from `start`. A slot has `slot_id`,
// `entry` (a PlaylistEntry) and `priority` (a QueuePriority).
template <class Slot>
std::vector<QueueRow> collect_queue_rows(std::vector<Slot> slots, std::int64_t start) {
    std::vector<QueueRow> rows;
    rows.reserve(slots.size());
    std::int64_t n = start;
    for (Slot &slot : slots)
        rows.push_back(queue_row_from_entry(std::move(slot.slot_id), slot.entry,
                                            slot.priority == QueuePriority::Urgent, n++));
    return rows;
}

} // namespace zorvi::records
