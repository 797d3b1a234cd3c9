/*
 * Writes output states and statuses as JSON through their codecs, and copies a status field by
 * field. to_json_text runs the status writer on a writer of its own and moves the buffer out.
 */
#include "records/output_status_json.hpp"

namespace zorvi::records {

void serialize_json(json::JsonWriter &w, OutputState state) {
    json::JsonCodec<OutputState>::write(w, state);
}

void serialize_json(json::JsonWriter &w, const OutputStatus &status) {
    json::JsonCodec<OutputStatus>::write(w, status);
}

std::string to_json_text(const OutputStatus &status) {
    json::JsonWriter w;
    serialize_json(w, status);
    return std::move(w.buffer());
}

OutputStatus clone_output_status(const OutputStatus &status) {
    // A field added to OutputStatus needs a line here too, or the copy keeps that field's default.
    OutputStatus copy;
    copy.id = std::string(status.id.data(), status.id.size());
    copy.label = std::string(status.label.data(), status.label.size());
    copy.output_type = std::string(status.output_type.data(), status.output_type.size());
    copy.state = status.state;
    if (status.last_error)
        copy.last_error = std::string(*status.last_error);
    copy.retry_count = status.retry_count;
    copy.reconnect_count = status.reconnect_count;
    copy.dropped_frames = status.dropped_frames;
    copy.bytes_sent = status.bytes_sent;
    return copy;
}

} // namespace zorvi::records
