#include "studio/app_settings_ops.hpp"

#include "audio/broadcast_pipeline/broadcast.hpp"
#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "studio/audio_engine.hpp"
#include "studio/recording_settings.hpp"

#include <cstdlib>
#include <fmt/format.h>
#include <optional>
#include <system_error>

namespace zorvi::studio {
namespace {

std::filesystem::path studio_dir(std::string_view leaf, std::string_view fallback,
                                 bool create = true) {
    std::filesystem::path dir;
    if (auto music = platform::resolve_music_dir()) {
        dir = *music / "Zorvi" / leaf;
    } else if (const char *home = std::getenv("HOME"); home && *home) {
        dir = std::filesystem::path(home) / "Music" / "Zorvi" / leaf;
    } else {
        dir = fallback;
    }
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
    }
    return dir;
}

// What the saved record changes at once, stored or not.
void apply_at_once(AudioEngine &engine, const records::AppSettings &settings) {
    (void)apply_recording_settings(engine, settings);
    if (engine.broadcast)
        engine.broadcast->follow_sleep_setting(settings.prevent_sleep_during_broadcast);
}

} // namespace

std::filesystem::path default_recordings_dir() {
    return studio_dir("Recordings", "recordings");
}

std::filesystem::path default_recorder_dir() {
    return studio_dir("Compliance", "compliance");
}

std::filesystem::path default_recordings_path() {
    return studio_dir("Recordings", "recordings", false);
}

std::filesystem::path default_recorder_path() {
    return studio_dir("Compliance", "compliance", false);
}

records::AppSettings load_app_settings_record(AudioEngine &engine) {
    records::AppSettings settings;
    // A failed read is logged by the database layer; it still gives the defaults, as no
    // database does.
    auto text = engine.station_store->read_setting(db::keys::kAppSettings);
    if (text && *text) {
        if (auto parsed = records::parse_json_app_settings(**text))
            settings = std::move(*parsed);
        else
            log::warn(db::kLogTarget, "[settings] stored settings unreadable: {}",
                      parsed.error().text());
    }
    // Only absent folders are filled; an empty text is the operator's choice.
    if (!settings.program_recording_dir)
        settings.program_recording_dir = default_recordings_dir().string();
    if (!settings.compliance_logger_dir)
        settings.compliance_logger_dir = default_recorder_dir().string();
    return settings;
}

Result<void> save_app_settings(AudioEngine &engine, const records::AppSettings &settings) {
    if (!engine.station_store->is_open()) {
        log::error(db::kLogTarget, "[settings] not saved: the station database is not open");
        // Unstored settings still take effect until the next start.
        apply_at_once(engine, settings);
        return fail("The station database is not open; settings were not saved");
    }
    auto text = records::json::to_json_string(settings);
    if (!text) {
        log::error(db::kLogTarget, "[settings] could not write settings: {}", text.error().text());
        return fail(fmt::format("Could not write settings: {}", text.error().text()));
    }
    // setting_set logs its own failure. The recorder follows the settings either way, as the
    // record in memory does.
    auto stored = engine.station_store->write_setting(db::keys::kAppSettings, *text);
    apply_at_once(engine, settings);
    if (!stored)
        return fail(fmt::format("Could not store settings: {}", stored.error().text()));
    return {};
}

} // namespace zorvi::studio
