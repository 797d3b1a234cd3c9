#pragma once
// The presenter's script pages, kept as one settings text so they survive a restart.
#include "app/commands/adapter.hpp"
#include "platform/error.hpp"

#include <string>

namespace zorvi::studio {
class AudioEngine;
}

namespace zorvi::app::commands {

struct ScriptJsonArg {
    std::string json;
    static constexpr auto json_record() {
        namespace j = records::json;
        return j::record<ScriptJsonArg>("ScriptJsonArg", j::field("json", &ScriptJsonArg::json));
    }
};

// The stored list text as a JSON string, "[]" when nothing was saved yet.
Result<std::string> load_script(studio::AudioEngine &e);
// Checks the text is a list of pages with text id, name and content, then stores it as sent;
// a refused or failed save leaves the stored text as it was.
Result<void> save_script(studio::AudioEngine &e, const ScriptJsonArg &a);

} // namespace zorvi::app::commands
