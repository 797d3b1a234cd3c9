#pragma once
// One row of the stored play queue, in column order. Only these fields of a queue entry
// survive a restart; `sort_order` is the slot's place in the queue, counted from 0.
#include <cstdint>
#include <optional>
#include <string>

namespace zorvi::records {

struct QueueRow {
    std::string slot_id;
    std::string path;
    std::string title;
    std::optional<std::string> artist;
    std::optional<std::string> album;
    double duration_secs = 0.0;
    std::optional<float> bpm;
    std::string priority; // "urgent" or "normal"
    std::int64_t sort_order = 0;

    bool operator==(const QueueRow &) const = default;
};

} // namespace zorvi::records
