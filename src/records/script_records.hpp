/*
 * Carries script data between stored scripts and the JSON that commands exchange. A full script is
 * cut down to a summary for listing, a patch brings in changed texts, and a run result brings back
 * the outcome with its log lines and preview tracks. Each type holds plain values and a
 * json_record table that ties its camelCase keys to its members.
 */
#pragma once
// The records of stored scripts and their runs as the commands send and read them.
#include "records/automation_script.hpp"
#include "records/json/record.hpp"
#include "records/playlist_entry.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvi::records {

// A short form for lists: it has no source text, so a reader who needs the code must fetch the
// full script.
struct AutomationScriptSummary {
    std::string id;
    std::string name;
    std::string description;
    std::uint64_t updated_at = 0;

    static AutomationScriptSummary of(const AutomationScript &s) {
        // The values fill the members in the order they are declared. The first three are all
        // strings, so reordering the members without changing this line would still compile and
        // mix them up.
        return {s.id, s.name, s.description, s.updated_at};
    }
    static constexpr auto json_record() {
        namespace j = json;
        using S = AutomationScriptSummary;
        return j::record<S>("struct AutomationScriptSummary", j::field("id", &S::id),
                            j::field("name", &S::name), j::field("description", &S::description),
                            j::field("updatedAt", &S::updated_at));
    }
};

// Absent or null keeps the stored text; a text, the empty one included, replaces it.
struct AutomationScriptPatch {
    // An optional is needed to tell "leave as it is" from "set to empty", which a plain string
    // could not do.
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> source;

    static constexpr auto json_record() {
        namespace j = json;
        using P = AutomationScriptPatch;
        return j::record<P>("struct AutomationScriptPatch", j::field("name", &P::name),
                            j::field("description", &P::description),
                            j::field("source", &P::source));
    }
};

// Lexer and parser errors always carry a line; run-time limits may not.
struct ScriptError {
    std::string message;
    std::optional<std::uint64_t> line;
    bool operator==(const ScriptError &) const = default;

    static constexpr auto json_record() {
        namespace j = json;
        using E = ScriptError;
        return j::record<E>("struct ScriptError", j::field("message", &E::message),
                            j::field("line", &E::line));
    }
};

struct ScriptRunResult {
    // Starts as false with no error, and the type does not tie the two together: whoever fills in
    // the result has to set both to match.
    bool success = false;
    std::optional<ScriptError> error;
    std::vector<PlaylistEntry> preview_tracks;
    std::vector<std::string> logs;
    std::uint64_t execution_ms = 0;

    static constexpr auto json_record() {
        namespace j = json;
        using R = ScriptRunResult;
        return j::record<R>("struct ScriptRunResult", j::field("success", &R::success),
                            j::field("error", &R::error),
                            j::field("previewTracks", &R::preview_tracks),
                            j::field("logs", &R::logs), j::field("executionMs", &R::execution_ms));
    }
};

} // namespace zorvi::records
