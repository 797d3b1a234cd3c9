#pragma once
// Argument records that several commands share. A record names its fields in the order the
// command reads them; the first field that fails is the command's answer.
#include "platform/error.hpp"
#include "records/app_settings.hpp"
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::app::commands {

// The path rule of the frame: absolute, no ".." component (the check's own texts).
Result<void> check_path(std::string_view path);

struct DeckArg {
    std::string deck;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<DeckArg>("DeckArg", j::field("deck", &DeckArg::deck));
    }
};

struct IdArg {
    std::string id;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<IdArg>("IdArg", j::field("id", &IdArg::id));
    }
};

// A lever value that gets stored: not finite is refused.
struct FiniteValueArg {
    float value = 0.0f;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<FiniteValueArg>("FiniteValueArg",
                                         j::field("value", &FiniteValueArg::value).finite());
    }
};

struct EnabledArg {
    bool enabled = false;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<EnabledArg>("EnabledArg", j::field("enabled", &EnabledArg::enabled));
    }
};

struct PathArg {
    std::string path;
    Result<void> check() const { return check_path(path); }
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<PathArg>("PathArg", j::field("path", &PathArg::path));
    }
};

struct SettingsArg {
    records::AppSettings s;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<SettingsArg>("SettingsArg", j::field("s", &SettingsArg::s));
    }
};

} // namespace zorvi::app::commands
