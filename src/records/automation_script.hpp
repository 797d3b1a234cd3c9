/*
 * Defines a plain value record of four strings and two unsigned 64-bit numbers, with the table
 * that ties each member to its JSON key.
 */
#pragma once
// One stored automation script, as its `automation_scripts` row holds it.
#include "records/json/record.hpp"

#include <cstdint>
#include <string>

namespace zorvi::records {

struct AutomationScript {
    std::string id;
    std::string name;
    std::string description;
    std::string source;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    bool operator==(const AutomationScript &) const = default;

    // The key strings are the JSON format, independent of member names: created_at travels as
    // createdAt. Renaming a member is harmless, changing a key is not.
    static constexpr auto json_record() {
        namespace j = json;
        using A = AutomationScript;
        return j::record<A>("struct AutomationScript", j::field("id", &A::id),
                            j::field("name", &A::name), j::field("description", &A::description),
                            j::field("source", &A::source), j::field("createdAt", &A::created_at),
                            j::field("updatedAt", &A::updated_at));
    }
};

} // namespace zorvi::records
