#include "records/output_status_json.hpp"

namespace zorvi::records {

void serialize_json(json::JsonWriter &w, OutputState state) {
    w.string(output_state_name(state));
}

void serialize_json(json::JsonWriter &w, const OutputStatus &status) {
    auto o = json::json_begin_object(w);
    json::json_write_string_field(o, "id", status.id);
    json::json_write_string_field(o, "label", status.label);
    json::json_write_string_field(o, "output_type", status.output_type);
    json::json_write_key(o, "state");
    serialize_json(w, status.state);
    json::json_write_opt_string_field(o, "last_error", status.last_error);
    json::json_write_u32_field(o, "retry_count", status.retry_count);
    json::json_write_u32_field(o, "reconnect_count", status.reconnect_count);
    json::json_write_u64_field(o, "dropped_frames", status.dropped_frames);
    json::json_write_u64_field(o, "bytes_sent", status.bytes_sent);
    json::json_end_object(o);
}

std::string to_json_text(const OutputStatus &status) {
    json::JsonWriter w;
    serialize_json(w, status);
    return std::move(w.buffer());
}

OutputStatus clone_output_status(const OutputStatus &status) {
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
