#pragma once
// The operator's settings record, stored whole as JSON under "app_settings". Every field has a
// default, so any subset of keys (or a short array) reads. The three level fields refuse values
// that are not finite, so a save can never store a text its own reader refuses.
#include "platform/error.hpp"
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorvi::records {

std::string default_theme_mode();
std::string default_color_theme();
std::string default_custom_color_hex();
// For both recording format fields.
std::string default_recording_format();

struct AppSettings {
    std::string theme = "dark";
    std::string theme_mode = default_theme_mode();
    std::string color_theme = default_color_theme();
    std::string custom_color_hex = default_custom_color_hex();
    std::optional<std::string> output_device;
    std::optional<std::string> mon_device;
    std::optional<std::string> pfl_device;
    float master_volume = 1.0f;
    float pfl_volume = 1.0f;
    bool pfl_split_cue = false;
    std::optional<std::string> talkback_device;
    float talkback_gain = 0.8f;
    bool crossfade_enabled = true;
    std::string crossfade_preset = "smooth-broadcast";
    std::string crossfade_curve = "equal-power";
    std::uint32_t crossfade_duration_ms = 2500;
    std::uint32_t crossfade_duration_to_a_ms = 2500;
    std::uint32_t crossfade_duration_to_b_ms = 2500;
    std::uint32_t crossfade_min_track_secs = 35;
    bool gap_killer_enabled = true;
    std::int32_t gap_killer_threshold_db = -28;
    std::uint32_t gap_killer_ignore_spikes_ms = 10;
    std::optional<std::string> now_playing_webhook_url;
    bool prevent_sleep_during_broadcast = true;
    bool program_recording_enabled = true;
    std::optional<std::string> program_recording_dir;
    std::string program_recording_format = default_recording_format();
    std::uint32_t program_recording_bitrate = 192;
    bool compliance_logger_enabled = false;
    std::optional<std::string> compliance_logger_dir;
    std::string compliance_logger_format = default_recording_format();
    std::uint32_t compliance_logger_bitrate = 128;
    std::uint32_t compliance_logger_segment_mins = 60;
    std::uint32_t compliance_logger_retention_days = 30;
    std::uint64_t min_disk_free_mb = 500;

    bool operator==(const AppSettings &) const = default;

    // The record every absent field takes its value from.
    static AppSettings defaults() { return AppSettings{}; }
    static AppSettings json_default() { return defaults(); }

    // Appends the compact object (all 35 members, declaration order).
    void serialize_json(json::JsonWriter &w) const;
    std::string to_json_text() const;

    // Field number 1..35 of an exact key, or 0 for any other key (ignored by the readers).
    static int match_field_name(std::string_view key);

    // Parsed value: an object, or an array of up to 35 values in field order.
    static Result<AppSettings> from_json_value(const json::JsonValue &value);
    // The members of a parsed object.
    static Result<AppSettings> visit_value_map(const json::JsonValue &object);
    // One value (object or array form) at the reader's cursor.
    static Result<AppSettings> from_json_text(json::TextReader &r);
    // The members of an object whose "{" the caller has consumed with TextReader::enter().
    static Result<AppSettings> visit_json_map(json::TextReader &r);

    static constexpr auto json_record() {
        namespace j = json;
        using S = AppSettings;
        return j::record<S>(
                   "struct AppSettings", j::field("theme", &S::theme),
                   j::field("themeMode", &S::theme_mode), j::field("colorTheme", &S::color_theme),
                   j::field("customColorHex", &S::custom_color_hex),
                   j::field("outputDevice", &S::output_device),
                   j::field("monDevice", &S::mon_device), j::field("pflDevice", &S::pfl_device),
                   j::field("masterVolume", &S::master_volume).finite(),
                   j::field("pflVolume", &S::pfl_volume).finite(),
                   j::field("pflSplitCue", &S::pfl_split_cue),
                   j::field("talkbackDevice", &S::talkback_device),
                   j::field("talkbackGain", &S::talkback_gain).finite(),
                   j::field("crossfadeEnabled", &S::crossfade_enabled),
                   j::field("crossfadePreset", &S::crossfade_preset),
                   j::field("crossfadeCurve", &S::crossfade_curve),
                   j::field("crossfadeDurationMs", &S::crossfade_duration_ms),
                   j::field("crossfadeDurationToAms", &S::crossfade_duration_to_a_ms),
                   j::field("crossfadeDurationToBms", &S::crossfade_duration_to_b_ms),
                   j::field("crossfadeMinTrackSecs", &S::crossfade_min_track_secs),
                   j::field("gapKillerEnabled", &S::gap_killer_enabled),
                   j::field("gapKillerThresholdDb", &S::gap_killer_threshold_db),
                   j::field("gapKillerIgnoreSpikesMs", &S::gap_killer_ignore_spikes_ms),
                   j::field("nowPlayingWebhookUrl", &S::now_playing_webhook_url),
                   j::field("preventSleepDuringBroadcast", &S::prevent_sleep_during_broadcast),
                   j::field("programRecordingEnabled", &S::program_recording_enabled),
                   j::field("programRecordingDir", &S::program_recording_dir),
                   j::field("programRecordingFormat", &S::program_recording_format),
                   j::field("programRecordingBitrate", &S::program_recording_bitrate),
                   j::field("complianceLoggerEnabled", &S::compliance_logger_enabled),
                   j::field("complianceLoggerDir", &S::compliance_logger_dir),
                   j::field("complianceLoggerFormat", &S::compliance_logger_format),
                   j::field("complianceLoggerBitrate", &S::compliance_logger_bitrate),
                   j::field("complianceLoggerSegmentMins", &S::compliance_logger_segment_mins),
                   j::field("complianceLoggerRetentionDays", &S::compliance_logger_retention_days),
                   j::field("minDiskFreeMb", &S::min_disk_free_mb))
            .whole_default();
    }
};

// The reader of the stored "app_settings" text.
Result<AppSettings> parse_json_app_settings(std::string_view text);

} // namespace zorvi::records
