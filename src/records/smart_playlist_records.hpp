/*
 * Defines the values that carry a smart playlist between JSON, memory and its database row. Rule
 * groups and behaviour are typed values in SmartPlaylist but JSON texts in SmartPlaylistRow, and
 * from_row and to_row convert between the two. The structs that travel as JSON list their members
 * in json_record, which ties a camelCase key to a member pointer; a new member has to be added
 * there as well as to the struct.
 */
#pragma once
// Smart playlists: rule conditions and groups, the playback behaviour, the playlist with its
// summary, the update record of the page and the `smart_playlists` row form.
#include "platform/error.hpp"
#include "records/enums.hpp"
#include "records/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvi::records {

// Plain data: nothing here checks that op suits field or that value2 is present, so code applying
// a condition must cope with any combination.
struct RuleCondition {
    RuleField field = RuleField::Title;
    RuleOperator op = RuleOperator::Contains;
    std::string value;
    // Null and an empty string are different values, also for operator==.
    std::optional<std::string> value2;
    ConditionMode mode = ConditionMode::Hard;
    // The one member here that json_record marks defaulted(); a default-built condition carries
    // 1.0.
    double weight = 1.0;
    bool operator==(const RuleCondition &) const = default;
    static constexpr auto json_record() {
        namespace j = json;
        using C = RuleCondition;
        // The key is "operator" but the member is op, because operator is a reserved word in C++.
        return j::record<C>("struct RuleCondition", j::field("field", &C::field),
                            j::field("operator", &C::op), j::field("value", &C::value),
                            j::field("value2", &C::value2), j::field("mode", &C::mode),
                            j::field("weight", &C::weight).defaulted());
    }
};

// A list of conditions with the logic that joins them; a default-built group has no conditions.
struct RuleGroup {
    GroupLogic logic = GroupLogic::And;
    std::vector<RuleCondition> conditions;
    // Nothing here ties this to the number of conditions: it may be 0 or exceed conditions.size().
    std::uint32_t count = 1;
    bool operator==(const RuleGroup &) const = default;
    static constexpr auto json_record() {
        namespace j = json;
        using G = RuleGroup;
        return j::record<G>("struct RuleGroup", j::field("logic", &G::logic),
                            j::field("conditions", &G::conditions),
                            j::field("count", &G::count).defaulted());
    }
};

// The default value, with both intervals unset and prefer_harmonic false, is also what from_row
// leaves in a playlist whose behaviour text does not parse.
struct PlaybackBehaviour {
    // Unset is distinct from 0, so test the optional before using its number.
    std::optional<std::uint32_t> track_repeat_mins;
    std::optional<std::uint32_t> artist_repeat_mins;
    bool prefer_harmonic = false;
    bool operator==(const PlaybackBehaviour &) const = default;
    static constexpr auto json_record() {
        namespace j = json;
        using B = PlaybackBehaviour;
        return j::record<B>("struct PlaybackBehaviour",
                            j::field("trackRepeatMins", &B::track_repeat_mins),
                            j::field("artistRepeatMins", &B::artist_repeat_mins),
                            j::field("preferHarmonic", &B::prefer_harmonic));
    }
};

// One row of `smart_playlists`, in column order.
struct SmartPlaylistRow {
    // The member order matters beyond the table: to_row fills this struct by position, and
    // swapping two neighbouring strings would still compile while storing each in the other's
    // column.
    std::string id;
    std::string name;
    std::string description;
    // JSON text of the rule groups, kept unparsed so that a row can be held even when the text is
    // malformed.
    std::string rules_json;
    std::string rule_mode;
    std::optional<std::string> script_id;
    std::string behaviour_json;
    std::optional<std::string> fallback_id;
    // Signed in the row but unsigned in SmartPlaylist; from_row turns a negative time into 0.
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    bool operator==(const SmartPlaylistRow &) const = default;
};

// The full playlist in memory. A trip through to_row and from_row loses is_standby, which the row
// does not hold.
struct SmartPlaylist {
    std::string id;
    std::string name;
    std::string description;
    bool is_standby = false; // never stored; filled in on every read
    RuleMode rule_mode = RuleMode::Rules;
    std::vector<RuleGroup> rule_groups;
    std::optional<std::string> script_id;
    PlaybackBehaviour behaviour;
    std::optional<std::string> fallback_id;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    // Compares is_standby too, so a playlist marked standby differs from the same one fresh out of
    // from_row.
    bool operator==(const SmartPlaylist &) const = default;

    // Rules that do not read give no groups, a behaviour that does not read the default one;
    // any rule mode other than exactly "script" is rules.
    static SmartPlaylist from_row(const SmartPlaylistRow &row);
    // A JSON text that cannot be written is stored empty.
    SmartPlaylistRow to_row() const;

    static constexpr auto json_record() {
        namespace j = json;
        using S = SmartPlaylist;
        return j::record<S>(
            "struct SmartPlaylist", j::field("id", &S::id), j::field("name", &S::name),
            j::field("description", &S::description), j::field("isStandby", &S::is_standby),
            j::field("ruleMode", &S::rule_mode), j::field("ruleGroups", &S::rule_groups),
            j::field("scriptId", &S::script_id), j::field("behaviour", &S::behaviour),
            j::field("fallbackId", &S::fallback_id), j::field("createdAt", &S::created_at),
            j::field("updatedAt", &S::updated_at));
    }
};

// A SmartPlaylist without its rule groups and behaviour. from_smart_playlist fills it by position,
// so a change of member order here must be matched there.
struct SmartPlaylistSummary {
    std::string id;
    std::string name;
    std::string description;
    bool is_standby = false;
    RuleMode rule_mode = RuleMode::Rules;
    std::optional<std::string> script_id;
    std::optional<std::string> fallback_id;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;
    bool operator==(const SmartPlaylistSummary &) const = default;

    static SmartPlaylistSummary from_smart_playlist(const SmartPlaylist &p);

    static constexpr auto json_record() {
        namespace j = json;
        using S = SmartPlaylistSummary;
        return j::record<S>(
            "struct SmartPlaylistSummary", j::field("id", &S::id), j::field("name", &S::name),
            j::field("description", &S::description), j::field("isStandby", &S::is_standby),
            j::field("ruleMode", &S::rule_mode), j::field("scriptId", &S::script_id),
            j::field("fallbackId", &S::fallback_id), j::field("createdAt", &S::created_at),
            j::field("updatedAt", &S::updated_at));
    }
};

// The page's full replacement of a smart playlist. In the array form scriptId must be given
// (null for none); fallbackId may be left off the end.
struct SmartPlaylistUpdate {
    // There is no id, standby flag or time in this record; code applying an update has to take
    // those from elsewhere.
    std::string name;
    std::string description;
    RuleMode rule_mode = RuleMode::Rules;
    std::vector<RuleGroup> rule_groups;
    std::optional<std::string> script_id;
    PlaybackBehaviour behaviour;
    std::optional<std::string> fallback_id;
    static constexpr auto json_record() {
        namespace j = json;
        using U = SmartPlaylistUpdate;
        // fallbackId carries may_run_out() and stays last, since the array form can only drop
        // values from its end. A field added after it would take that place.
        return j::record<U>(
            "struct SmartPlaylistUpdate", j::field("name", &U::name),
            j::field("description", &U::description), j::field("ruleMode", &U::rule_mode),
            j::field("ruleGroups", &U::rule_groups), j::field("scriptId", &U::script_id),
            j::field("behaviour", &U::behaviour),
            j::field("fallbackId", &U::fallback_id).may_run_out());
    }
};

// The stored texts, read whole.
Result<std::vector<RuleGroup>> parse_json_rule_groups(std::string_view text);
// A text that does not parse is an error to direct callers of these two functions, whereas
// from_row replaces it with a default.
Result<PlaybackBehaviour> parse_json_playback_behaviour(std::string_view text);

} // namespace zorvi::records
