#pragma once
// One stored, named broadcast profile. `config_json` is the profile text as stored; it is
// passed on without being parsed (it holds passwords: never log it).
#include <string>

namespace zorvi::records {

namespace json {
class JsonWriter;
}

struct BroadcastConfigRow {
    std::string id;
    std::string name;
    std::string config_json;
    bool is_active = false;

    bool operator==(const BroadcastConfigRow &) const = default;

    // {"id":…,"name":…,"configJson":<the text as a JSON string>,"isActive":…}
    void serialize_json(json::JsonWriter &w) const;
};

} // namespace zorvi::records
