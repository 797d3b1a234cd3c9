#pragma once
// One stored automation script, as its `automation_scripts` row holds it.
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
};

} // namespace zorvi::records
