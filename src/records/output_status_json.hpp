#pragma once
// JSON form of the per-output status (the `outputs` list of the broadcast status) and its copy.
#include "records/json/writer.hpp"
#include "records/output_status.hpp"

#include <string>

namespace zorvi::records {

// The state's name as a JSON string.
void serialize_json(json::JsonWriter &w, OutputState state);
// The nine keys: id, label, output_type, state, last_error, retry_count, reconnect_count,
// dropped_frames, bytes_sent.
void serialize_json(json::JsonWriter &w, const OutputStatus &status);
std::string to_json_text(const OutputStatus &status);

// An independent copy (nothing shared with the source).
OutputStatus clone_output_status(const OutputStatus &status);

} // namespace zorvi::records
