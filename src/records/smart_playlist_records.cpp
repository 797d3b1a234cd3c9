/*
 * Converts smart playlists between database rows, in-memory objects and summaries. Reading a row
 * parses its two JSON columns and falls back to defaults where a text does not parse, so from_row
 * itself never reports an error. Writing a row serialises the same two values back to text. The
 * standby flag has no column, so from_row leaves it false and the reader sets it afterwards.
 */
#include "records/smart_playlist_records.hpp"

namespace zorvi::records {
namespace {

// Row times are signed and playlist times unsigned. A plain cast would turn -1 into
// 18446744073709551615, so negatives become 0.
std::uint64_t stored_time(std::int64_t v) {
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
}

template <class T> std::string text_or_empty(const T &v) {
    auto text = json::to_json_string(v);
    return text ? std::move(*text) : std::string();
}

} // namespace

Result<std::vector<RuleGroup>> parse_json_rule_groups(std::string_view text) {
    return json::parse_json<std::vector<RuleGroup>>(text);
}

Result<PlaybackBehaviour> parse_json_playback_behaviour(std::string_view text) {
    return json::parse_json<PlaybackBehaviour>(text);
}

SmartPlaylist SmartPlaylist::from_row(const SmartPlaylistRow &row) {
    SmartPlaylist p;
    p.id = row.id;
    p.name = row.name;
    p.description = row.description;
    p.rule_mode = row.rule_mode == "script" ? RuleMode::Script : RuleMode::Rules;
    // On a parse error the groups stay empty and the error is dropped.
    if (auto groups = parse_json_rule_groups(row.rules_json))
        p.rule_groups = std::move(*groups);
    p.script_id = row.script_id;
    if (auto behaviour = parse_json_playback_behaviour(row.behaviour_json))
        p.behaviour = *behaviour;
    p.fallback_id = row.fallback_id;
    p.created_at = stored_time(row.created_at);
    p.updated_at = stored_time(row.updated_at);
    return p;
}

SmartPlaylistRow SmartPlaylist::to_row() const {
    // Values go in by position and must follow the member order of SmartPlaylistRow.
    return SmartPlaylistRow{id,
                            name,
                            description,
                            text_or_empty(rule_groups),
                            rule_mode == RuleMode::Script ? "script" : "rules",
                            script_id,
                            text_or_empty(behaviour),
                            fallback_id,
                            static_cast<std::int64_t>(created_at),
                            static_cast<std::int64_t>(updated_at)};
}

SmartPlaylistSummary SmartPlaylistSummary::from_smart_playlist(const SmartPlaylist &p) {
    // Also positional: is_standby is copied as it stands, so it has to be set on p first.
    return SmartPlaylistSummary{p.id,          p.name,       p.description,
                                p.is_standby,  p.rule_mode,  p.script_id,
                                p.fallback_id, p.created_at, p.updated_at};
}

} // namespace zorvi::records
