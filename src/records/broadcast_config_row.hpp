#pragma once
// One stored, named broadcast profile. `config_json` is the profile text as stored; it is
// passed on without being parsed (it holds passwords: never log it).
#include "records/json/record.hpp"

#include <string>

namespace zorvi::records {

struct BroadcastConfigRow {
    std::string id;
    std::string name;
    std::string config_json;
    bool is_active = false;

    bool operator==(const BroadcastConfigRow &) const = default;

    // {"id":…,"name":…,"configJson":<the text as a JSON string>,"isActive":…}
    void serialize_json(json::JsonWriter &w) const;

    static constexpr auto json_record() {
        namespace j = json;
        using R = BroadcastConfigRow;
        return j::record<R>("struct BroadcastConfigRow", j::field("id", &R::id),
                            j::field("name", &R::name), j::field("configJson", &R::config_json),
                            j::field("isActive", &R::is_active));
    }
};

} // namespace zorvi::records
