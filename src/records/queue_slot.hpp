#pragma once
// Created by the play-queue work; the deck work shares this record.
// One slot of the play queue: an entry, its random slot id and its priority.
#include "records/enums.hpp"
#include "records/json/record.hpp"
#include "records/playlist_entry.hpp"

#include <string>

namespace zorvi::records {

struct QueueSlot {
    std::string slot_id;
    PlaylistEntry entry;
    QueuePriority priority = QueuePriority::Normal;

    bool operator==(const QueueSlot &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using S = QueueSlot;
        return j::record<S>("struct QueueSlot", j::field("slotId", &S::slot_id),
                            j::field("entry", &S::entry), j::field("priority", &S::priority));
    }
};

} // namespace zorvi::records
