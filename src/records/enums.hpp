/*
 * Ties each enumeration to the strings that stand for it in JSON. For every enum there is an array
 * of names and a json_wire_names overload that returns it; the overload is picked by the
 * argument's type, and the argument's value is ignored. Code that knows only the enum type can
 * thus find its names, and the numeric value then selects one. The three parts must be kept in
 * step by hand.
 */
#pragma once
// Enumerations without data and their wire names, in declaration order (the value is the index).
#include "records/json/record.hpp"

#include <cstdint>
#include <string_view>

namespace zorvi::records {

// Enumerators count from 0 without gaps, which is what lets them index the arrays below. Give none
// of them an explicit value.
enum class TriggerType : std::uint8_t { PlayPlaylist, RunScript, PlayQueue };
enum class ConditionType : std::uint8_t { Always, QueueEmpty, QueueNotEmpty };
enum class RecurringFrequency : std::uint8_t { Daily, Weekly, Monthly };
enum class MidiMsgType : std::uint8_t { Note, Cc };
enum class GroupLogic : std::uint8_t { And, Or };
enum class ConditionMode : std::uint8_t { Hard, Soft };
enum class RuleMode : std::uint8_t { Rules, Script };
// The position matters, not the spelling: DurationSecs is 5 and k_rule_field_names[5] is
// "durationSecs". Insert a new field at the same place in both lists.
enum class RuleField : std::uint8_t {
    Title,
    Artist,
    Album,
    Genres,
    Year,
    DurationSecs,
    AddedAtDays,
    Bpm,
    MusicalKey,
    Energy,
    MoodTags,
    Explicit,
    CustomTags,
    Category
};
// Between is the last value, 8, and matches the ninth name, "between".
enum class RuleOperator : std::uint8_t {
    Contains,
    NotContains,
    Is,
    IsNot,
    IsOneOf,
    IsNotOneOf,
    GreaterThan,
    LessThan,
    Between
};
enum class QueuePriority : std::uint8_t { Normal, Urgent };
enum class AudioDeviceKind : std::uint8_t { Output, Input };
enum class PlaybackMode : std::uint8_t { Ordered, Shuffle };
enum class PlaylistScope : std::uint8_t { Local, Server };
enum class LoopMode : std::uint8_t { None, Playlist, Single };

// The arrays are inline constexpr, so they have static storage and all source files that include
// them share one copy; names handed out from them stay valid for the whole run.
inline constexpr std::string_view k_trigger_type_names[] = {"playPlaylist", "runScript",
                                                            "playQueue"};
inline constexpr std::string_view k_condition_type_names[] = {"always", "queueEmpty",
                                                              "queueNotEmpty"};
inline constexpr std::string_view k_recurring_frequency_names[] = {"daily", "weekly", "monthly"};
inline constexpr std::string_view k_midi_msg_type_names[] = {"note", "cc"};
inline constexpr std::string_view k_group_logic_names[] = {"and", "or"};
inline constexpr std::string_view k_condition_mode_names[] = {"hard", "soft"};
inline constexpr std::string_view k_rule_mode_names[] = {"rules", "script"};
inline constexpr std::string_view k_rule_field_names[] = {
    "title", "artist",     "album",  "genres",   "year",     "durationSecs", "addedAtDays",
    "bpm",   "musicalKey", "energy", "moodTags", "explicit", "customTags",   "category"};
inline constexpr std::string_view k_rule_operator_names[] = {
    "contains",   "notContains", "is",       "isNot",  "isOneOf",
    "isNotOneOf", "greaterThan", "lessThan", "between"};
inline constexpr std::string_view k_queue_priority_names[] = {"normal", "urgent"};
// These two names are capitalised, unlike the others here, so they cannot be derived from a common
// lower-case rule.
inline constexpr std::string_view k_audio_device_kind_names[] = {"Output", "Input"};
inline constexpr std::string_view k_playback_mode_names[] = {"ordered", "shuffle"};
inline constexpr std::string_view k_playlist_scope_names[] = {"local", "server"};
inline constexpr std::string_view k_loop_mode_names[] = {"none", "playlist", "single"};

// The overloads live in the enums' own namespace, so an unqualified call from another namespace
// finds them by argument-dependent lookup. A new enum needs its own overload here.
constexpr json::WireNames json_wire_names(TriggerType) {
    return k_trigger_type_names;
}
constexpr json::WireNames json_wire_names(ConditionType) {
    return k_condition_type_names;
}
constexpr json::WireNames json_wire_names(RecurringFrequency) {
    return k_recurring_frequency_names;
}
constexpr json::WireNames json_wire_names(MidiMsgType) {
    return k_midi_msg_type_names;
}
constexpr json::WireNames json_wire_names(GroupLogic) {
    return k_group_logic_names;
}
constexpr json::WireNames json_wire_names(ConditionMode) {
    return k_condition_mode_names;
}
constexpr json::WireNames json_wire_names(RuleMode) {
    return k_rule_mode_names;
}
constexpr json::WireNames json_wire_names(RuleField) {
    return k_rule_field_names;
}
constexpr json::WireNames json_wire_names(RuleOperator) {
    return k_rule_operator_names;
}
constexpr json::WireNames json_wire_names(QueuePriority) {
    return k_queue_priority_names;
}
constexpr json::WireNames json_wire_names(AudioDeviceKind) {
    return k_audio_device_kind_names;
}
constexpr json::WireNames json_wire_names(PlaybackMode) {
    return k_playback_mode_names;
}
constexpr json::WireNames json_wire_names(PlaylistScope) {
    return k_playlist_scope_names;
}
constexpr json::WireNames json_wire_names(LoopMode) {
    return k_loop_mode_names;
}

} // namespace zorvi::records
