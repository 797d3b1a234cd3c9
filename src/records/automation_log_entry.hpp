#pragma once
// One row of the automation log as the commands send it (snake_case keys, `id` assigned by the
// table), and the seven fields of a new row.
#include "records/json/record.hpp"

#include <cstdint>
#include <string>

namespace zorvi::records {

struct AutomationLogEntry {
    std::int64_t id = 0;
    std::string rule_id;
    std::string station_id;
    std::string fired_at;
    std::string trigger_type;
    std::string action_type;
    std::string result;
    bool success = false;

    static constexpr auto json_record() {
        namespace j = json;
        using A = AutomationLogEntry;
        return j::record<A>(
            "struct AutomationLogEntry", j::field("id", &A::id), j::field("rule_id", &A::rule_id),
            j::field("station_id", &A::station_id), j::field("fired_at", &A::fired_at),
            j::field("trigger_type", &A::trigger_type), j::field("action_type", &A::action_type),
            j::field("result", &A::result), j::field("success", &A::success));
    }
};

struct NewAutomationLogEntry {
    std::string rule_id;
    std::string station_id;
    std::string fired_at;
    std::string trigger_type;
    std::string action_type;
    std::string result;
    bool success = false;
};

} // namespace zorvi::records
