/*
 * Loads and saves the script panel's pages, kept as one JSON text under a single station setting.
 * Saving checks the shape of the text before it touches the database, and loading returns the
 * stored text without parsing it. Both commands answer with an error when the database is closed
 * or the access fails.
 */
#include "app/commands/script_panel_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "db/settings_keys.hpp"
#include "db/station_db.hpp"
#include "db/station_store.hpp"
#include "platform/log.hpp"
#include "records/json/reader.hpp"
#include "records/json/value.hpp"
#include "studio/audio_engine.hpp"

#include <fmt/format.h>

namespace zorvi::app::commands {

namespace {

constexpr std::string_view kNotAList = "expected a list of pages with text id, name and content";

// Extra fields are accepted and empty text passes. A page with id and name but no content is
// refused, as is one whose id is a number.
bool is_page(const records::json::JsonValue &v) {
    if (!v.is_object())
        return false;
    for (std::string_view key : {"id", "name", "content"}) {
        const auto *field = v.find(key);
        if (field == nullptr || !field->is_string())
            return false;
    }
    return true;
}

// An empty list is valid. One bad page refuses the whole text, and the message does not say which
// page it was.
Result<void> check_pages(std::string_view text) {
    auto parsed = records::json::parse_json_value(text);
    if (!parsed)
        return fail(parsed.error().text());
    if (!parsed->is_array())
        return fail(std::string(kNotAList));
    for (const auto &page : parsed->as_array())
        if (!is_page(page))
            return fail(std::string(kNotAList));
    return {};
}

} // namespace

// A failed read is an error and not an empty list, so the caller can tell unreadable pages from
// pages that were never stored.
Result<std::string> load_script(studio::AudioEngine &e) {
    const db::StationStore &store = *e.station_store;
    if (!store.is_open())
        return fail("The station database is not open");
    auto text = store.read_setting(db::keys::kScriptPages);
    if (!text) {
        log::error(db::kLogTarget, "[script] could not read script pages: {}", text.error().text());
        return fail(fmt::format("Could not read script pages: {}", text.error().text()));
    }
    // Reached only after a successful read: a setting that does not exist yet gives an empty list.
    return text->value_or("[]");
}

// The check comes first, so malformed pages are reported as such even when the database is closed.
// What is stored is the caller's text unchanged, not a rewritten form of the parsed value.
Result<void> save_script(studio::AudioEngine &e, const ScriptJsonArg &a) {
    if (auto checked = check_pages(a.json); !checked)
        return fail(fmt::format("Invalid script pages: {}", checked.error().text()));
    const db::StationStore &store = *e.station_store;
    if (!store.is_open()) {
        log::error(db::kLogTarget, "[script] not saved: the station database is not open");
        return fail("The station database is not open; script pages were not saved");
    }
    // Written now, on the command thread, so a failure is the answer.
    auto stored = store.write_setting(db::keys::kScriptPages, a.json);
    if (!stored)
        return fail(fmt::format("Could not store script pages: {}", stored.error().text()));
    return {};
}

// The rows of the command set for this area (app/commands/command_table.hpp).
constexpr CommandEntry kScriptPanelRows[] = {
    row("load_script", Sync, &adapt<&load_script>),
    row("save_script", Sync, &adapt<&save_script>),
};

std::span<const CommandEntry> script_panel_rows() noexcept {
    return kScriptPanelRows;
}

} // namespace zorvi::app::commands
