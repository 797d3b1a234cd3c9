#include "records/broadcast_config_row.hpp"

#include "records/json/writer.hpp"

namespace zorvi::records {

void BroadcastConfigRow::serialize_json(json::JsonWriter &w) const {
    auto o = json::json_begin_object(w);
    json::json_write_string_field(o, "id", id);
    json::json_write_string_field(o, "name", name);
    json::json_write_string_field(o, "configJson", config_json);
    json::json_write_bool_field(o, "isActive", is_active);
    json::json_end_object(o);
}

} // namespace zorvi::records
