/*
 * Runs automation scripts and manages the stored ones. EngineScriptHost is the bridge between the
 * interpreter and the station: a script's library, playlist and queue calls arrive there and are
 * passed to the engine. Smart playlists, stored scripts and previews all go through
 * script::run_script with such a host, and differ in the library handle, the target playlist and
 * whether a log row follows. The commands on stored scripts forward to the engine's script store,
 * which may be absent.
 */
#include "app/commands/script_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "library/library_db.hpp"
#include "script/interpreter/script_interpreter.hpp"
#include "script/scripts.hpp"
#include "studio/audio_engine.hpp"
#include "studio/content/library.hpp"
#include "studio/content/play_queue.hpp"
#include "studio/content/playlist_store.hpp"

#include <fmt/format.h>

#include <utility>

namespace zorvi::app::commands {

// Going through engine_.library while an evaluation is running would ask for the library lock that
// the evaluation already holds, so the held handle has to come first.
Result<std::vector<records::Track>>
EngineScriptHost::query_library_tracks(const records::TrackFilter &filter) {
    if (held_)
        return held_->query_tracks(filter);
    return engine_.library->query(filter);
}

// On the held handle a search is an ordinary track query with only the text set; the other filter
// fields keep their defaults.
Result<std::vector<records::Track>>
EngineScriptHost::search_library_tracks(const std::string &text) {
    if (!held_)
        return engine_.library->search(text);
    records::TrackFilter filter;
    filter.query = text;
    return held_->query_tracks(filter);
}

// The script sees a plain bool, so an error and a false answer from the store both become false;
// only a successful call that answers true gives true.
bool EngineScriptHost::add_tracks_to_playlist(std::string_view id,
                                              std::vector<records::PlaylistEntry> entries) {
    auto added = engine_.playlists->add_tracks(id, std::move(entries));
    return added && *added;
}

// Folds errors into false in the same way as add_tracks_to_playlist.
bool EngineScriptHost::set_playlist_tracks(std::string_view id,
                                           std::vector<records::PlaylistEntry> entries) {
    auto set = engine_.playlists->set_tracks(id, std::move(entries));
    return set && *set;
}

// No slot id is given here, unlike the page's queue_push command, which passes one on.
Result<void> EngineScriptHost::queue_push(records::PlaylistEntry entry) {
    return engine_.queue->push(std::move(entry));
}

Result<void> EngineScriptHost::queue_push_urgent(records::PlaylistEntry entry) {
    return engine_.queue->push_urgent(std::move(entry));
}

void EngineScriptHost::queue_clear() {
    engine_.queue->clear();
}

// The caller must already hold the library lock and keep `library` alive for the whole run, since
// the host stores only a pointer to it. The preview tracks are the result; a failed run becomes an
// error with the script's message, or a general text when it has none.
Result<std::vector<records::PlaylistEntry>>
run_smart_playlist_script_on(studio::AudioEngine &engine, const library::LibraryDb &library,
                             const std::string &source) {
    EngineScriptHost host(engine, &library);
    auto result = script::run_script(source, host, std::nullopt);
    if (!result.success)
        return fail(result.error ? result.error->message : "Script failed");
    return std::move(result.preview_tracks);
}

// Without a script store the two reads answer empty, while creating, updating and deleting fail
// with kScriptDbNotOpen.
std::vector<records::AutomationScriptSummary> list_automation_scripts(studio::AudioEngine &e) {
    return e.scripts ? e.scripts->list() : std::vector<records::AutomationScriptSummary>{};
}

std::optional<records::AutomationScript> get_automation_script(studio::AudioEngine &e,
                                                               const IdArg &a) {
    return e.scripts ? e.scripts->get(a.id) : std::nullopt;
}

Result<records::AutomationScript> create_automation_script(studio::AudioEngine &e,
                                                           CreateScriptArgs a) {
    if (!e.scripts)
        return fail(script::kScriptDbNotOpen);
    return e.scripts->create(std::move(a.name), std::move(a.description), std::move(a.source));
}

Result<bool> update_automation_script(studio::AudioEngine &e, const UpdateScriptArgs &a) {
    if (!e.scripts)
        return fail(script::kScriptDbNotOpen);
    return e.scripts->update(a.id, a.patch);
}

Result<bool> delete_automation_script(studio::AudioEngine &e, const IdArg &a) {
    if (!e.scripts)
        return fail(script::kScriptDbNotOpen);
    return e.scripts->remove(a.id);
}

// A missing script or a failed run is reported inside the result, not as a command error, and both
// reach the logging call below just as a success does.
records::ScriptRunResult run_automation_script(studio::AudioEngine &e, RunScriptArgs a) {
    // The slot lock is let go here: the run takes the locks of what it touches.
    std::optional<records::AutomationScript> stored =
        e.scripts ? e.scripts->get(a.id) : std::nullopt;
    records::ScriptRunResult result;
    std::string outcome;
    // Empty for an unknown id and also when there is no script store, so both give the same "not
    // found" message.
    if (!stored) {
        result.error =
            records::ScriptError{fmt::format("Script '{}' not found", a.id), std::nullopt};
        outcome = result.error->message;
    } else {
        EngineScriptHost host(e);
        // Only the target playlist id is moved out of the arguments; a.id is still needed for the
        // log call.
        result = script::run_script(stored->source, host, std::move(a.target_playlist_id));
        // Three log lines and 12 ms give "Ran successfully (3 logs, 12 ms)". A failure logs the
        // script's message, or a general text when there is none.
        if (result.success)
            outcome = fmt::format("Ran successfully ({} logs, {} ms)", result.logs.size(),
                                  result.execution_ms);
        else
            outcome = result.error ? result.error->message : "Execution failed";
    }
    // Without a station database no row is written, and nothing is said.
    (void)e.log_automation_event(a.id, "local", "manual", "script", outcome, result.success);
    return result;
}

// The host is the same as for a stored script, so playlist and queue calls in the previewed source
// act on the engine itself.
records::ScriptRunResult preview_automation_script(studio::AudioEngine &e, PreviewScriptArgs a) {
    EngineScriptHost host(e);
    return script::run_script(a.source, host, std::move(a.target_playlist_id));
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kScriptRows[] = {
    row("create_automation_script", Sync, &adapt<&create_automation_script>),
    row("delete_automation_script", Sync, &adapt<&delete_automation_script>),
    row("get_automation_script", Sync, &adapt<&get_automation_script>),
    row("list_automation_scripts", Sync, &adapt<&list_automation_scripts>),
    row("preview_automation_script", Sync, &adapt<&preview_automation_script>),
    row("run_automation_script", Sync, &adapt<&run_automation_script>),
    row("update_automation_script", Sync, &adapt<&update_automation_script>),
};

std::span<const CommandEntry> script_rows() noexcept {
    return kScriptRows;
}

} // namespace zorvi::app::commands
