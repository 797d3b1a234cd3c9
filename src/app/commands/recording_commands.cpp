#include "app/commands/recording_commands.hpp"

#include "app/commands/adapter.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/folder_commands.hpp"
#include "audio/recorder/master_recorder.hpp"
#include "db/settings_keys.hpp"
#include "db/station_store.hpp"
#include "platform/text/utf8.hpp"
#include "studio/app_settings_ops.hpp"
#include "studio/audio_engine.hpp"

#include <fmt/format.h>

#include <utility>

namespace zorvi::app::commands {
namespace {

constexpr std::string_view kUnreadable = "Settings could not be read; nothing was changed: {}";

// The stored record as load_app_settings_record gives it, but a read that fails or a text that
// does not parse is an error instead of the defaults; absent settings are the defaults.
Result<records::AppSettings> read_settings_for_change(studio::AudioEngine &e) {
    records::AppSettings settings;
    if (e.station_store->is_open()) {
        auto text = e.station_store->read_setting(db::keys::kAppSettings);
        if (!text)
            return fail(fmt::format(kUnreadable, text.error().text()));
        if (*text) {
            auto parsed = records::parse_json_app_settings(**text);
            if (!parsed)
                return fail(fmt::format(kUnreadable, parsed.error().text()));
            settings = std::move(*parsed);
        }
    }
    if (!settings.program_recording_dir)
        settings.program_recording_dir = studio::default_recordings_dir().string();
    if (!settings.compliance_logger_dir)
        settings.compliance_logger_dir = studio::default_recorder_dir().string();
    return settings;
}

records::AppSettings get_settings(studio::AudioEngine &e) {
    return studio::load_app_settings_record(e);
}

Result<void> save_settings(studio::AudioEngine &e, const SettingsArg &a) {
    return studio::save_app_settings(e, a.s);
}

} // namespace

Result<std::string> begin_program_recording(studio::AudioEngine &e, StartProgramArgs a) {
    records::AppSettings settings = studio::load_app_settings_record(e);
    audio::StartProgram command;
    command.program_id = std::move(a.program_id);
    command.title = std::move(a.title);
    command.folder = settings.program_recording_dir ? *settings.program_recording_dir
                                                    : studio::default_recordings_dir().string();
    command.format = settings.program_recording_format;
    command.host_name = std::move(a.host_name);
    command.subtitle = std::move(a.subtitle);
    command.artwork_url = std::move(a.artwork_url);
    command.bitrate_kbps = settings.program_recording_bitrate;
    if (!e.recorder)
        return fail("Failed to send StartProgram: sending on a disconnected channel");
    // A file that cannot be opened (a full or read-only disk) is the answer, not "started".
    if (auto started = e.recorder->start_program_recording(std::move(command)); !started)
        return std::unexpected(started.error());
    return std::string("started");
}

std::optional<std::string> stop_program_recording(studio::AudioEngine &e) {
    if (!e.recorder)
        return std::nullopt;
    auto path = e.recorder->stop_program_recording();
    if (!path)
        return std::nullopt;
    return platform::text::lossy_utf8(*path);
}

MasterRecorderStatus get_master_recorder_status(studio::AudioEngine &e) {
    const auto folder = studio::default_recorder_dir();
    if (!e.recorder)
        return {};
    MasterRecorderStatus s = e.recorder->status(folder);
    // Paths go to the page as text.
    for (auto *text : {&s.program_title, &s.program_file_path, &s.compliance_file_path})
        if (*text)
            **text = platform::text::lossy_utf8(**text);
    return s;
}

Result<void> set_compliance_logger(studio::AudioEngine &e, const EnabledArg &a) {
    auto settings = read_settings_for_change(e);
    if (!settings)
        return std::unexpected(settings.error());
    settings->compliance_logger_enabled = a.enabled;
    return studio::save_app_settings(e, *settings);
}

// The rows of the command set for this area (app/commands/command_table.hpp). The programme
// recording's start and stop wait on the recorder (a file on a possibly stalled disk): they run
// on the pool, in the broadcast lane.
constexpr CommandEntry kRecordingRows[] = {
    row("get_master_recorder_status", Sync, &adapt<&get_master_recorder_status>),
    row("get_settings", Sync, &adapt<&get_settings>),
    row("open_recordings_folder", InOrder, &adapt<&open_recordings_folder>),
    row("restart_app", Sync, &restart_app),
    row("reveal_library_folder", InOrder, &adapt<&reveal_library_folder>),
    row("save_settings", Sync, &adapt<&save_settings>),
    row("set_compliance_logger", Sync, &adapt<&set_compliance_logger>),
    row("start_program_recording", InOrder, Lane::Broadcast, &adapt<&begin_program_recording>),
    row("stop_program_recording", InOrder, Lane::Broadcast, &adapt<&stop_program_recording>),
};

std::span<const CommandEntry> recording_rows() noexcept {
    return kRecordingRows;
}

} // namespace zorvi::app::commands
