#pragma once
// Automation scripts: the argument records, the seven commands and the engine's script host.
#include "app/commands/arg_records.hpp"
#include "platform/error.hpp"
#include "records/script_records.hpp"
#include "script/interpreter/script_host.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zorvi::studio {
class AudioEngine;
}
namespace zorvi::library {
class LibraryDb;
}

namespace zorvi::app::commands {

// The built-ins on the engine. With `held` (a smart playlist's evaluation, which holds the
// library lock) library queries use that handle and take no lock; otherwise each call locks
// the part it touches for that call alone.
class EngineScriptHost final : public script::ScriptHost {
public:
    explicit EngineScriptHost(studio::AudioEngine &engine, const library::LibraryDb *held = nullptr)
        : engine_(engine), held_(held) {}

    Result<std::vector<records::Track>>
    query_library_tracks(const records::TrackFilter &filter) override;
    Result<std::vector<records::Track>> search_library_tracks(const std::string &text) override;
    bool add_tracks_to_playlist(std::string_view id,
                                std::vector<records::PlaylistEntry> entries) override;
    bool set_playlist_tracks(std::string_view id,
                             std::vector<records::PlaylistEntry> entries) override;
    Result<void> queue_push(records::PlaylistEntry entry) override;
    Result<void> queue_push_urgent(records::PlaylistEntry entry) override;
    void queue_clear() override;

private:
    studio::AudioEngine &engine_;
    const library::LibraryDb *held_;
};

// A script-mode smart playlist's run: no target playlist, the evaluation's library handle.
Result<std::vector<records::PlaylistEntry>>
run_smart_playlist_script_on(studio::AudioEngine &engine, const library::LibraryDb &library,
                             const std::string &source);

struct CreateScriptArgs {
    std::string name;
    std::string description;
    std::string source;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = CreateScriptArgs;
        return j::record<A>("CreateScriptArgs", j::field("name", &A::name),
                            j::field("description", &A::description),
                            j::field("source", &A::source));
    }
};

struct UpdateScriptArgs {
    std::string id;
    records::AutomationScriptPatch patch;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = UpdateScriptArgs;
        return j::record<A>("UpdateScriptArgs", j::field("id", &A::id),
                            j::field("patch", &A::patch));
    }
};

struct RunScriptArgs {
    std::string id;
    std::optional<std::string> target_playlist_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = RunScriptArgs;
        return j::record<A>("RunScriptArgs", j::field("id", &A::id),
                            j::field("targetPlaylistId", &A::target_playlist_id));
    }
};

struct PreviewScriptArgs {
    std::string source;
    std::optional<std::string> target_playlist_id;
    static constexpr auto json_record() {
        namespace j = records::json;
        using A = PreviewScriptArgs;
        return j::record<A>("PreviewScriptArgs", j::field("source", &A::source),
                            j::field("targetPlaylistId", &A::target_playlist_id));
    }
};

std::vector<records::AutomationScriptSummary> list_automation_scripts(studio::AudioEngine &e);
std::optional<records::AutomationScript> get_automation_script(studio::AudioEngine &e,
                                                               const IdArg &a);
Result<records::AutomationScript> create_automation_script(studio::AudioEngine &e,
                                                           CreateScriptArgs a);
Result<bool> update_automation_script(studio::AudioEngine &e, const UpdateScriptArgs &a);
Result<bool> delete_automation_script(studio::AudioEngine &e, const IdArg &a);
// The source is fetched under the script slot and run with it released; one log row.
records::ScriptRunResult run_automation_script(studio::AudioEngine &e, RunScriptArgs a);
// A full run of the given source; no log row.
records::ScriptRunResult preview_automation_script(studio::AudioEngine &e, PreviewScriptArgs a);

} // namespace zorvi::app::commands
