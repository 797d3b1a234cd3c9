/*
 * Free functions on the engine that manage stored playlists, step a deck through its playlist and
 * choose the standby source. Playlists are named by id and decks by the store's index, which
 * playlist_deck_index derives from a letter. The standby source is a pair of station settings, not
 * part of a playlist: set_standby_source writes them, read_standby_source returns them as stored,
 * and get_standby_source adds the playlist's name.
 */
#pragma once
// The engine's playlist and standby-source operations. Each store call holds the playlist slot;
// the loading operations release it before the deck loads the chosen entry (paused).
#include "audio/engine/audio_engine.hpp"
#include "audio/playlist/playlist_store.hpp"
#include "platform/error.hpp"
#include "records/playlist_records.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorvi::audio {

inline constexpr const char *kPlaylistEngineNotReady = "Playlist engine not ready";
// The two keys are written and deleted together; one without the other reads as no standby source.
inline constexpr const char *kStandbyIdKey = "standby.source.id";
inline constexpr const char *kStandbyKindKey = "standby.source.kind";

// A resolved standby source, with the name looked up at the time of the call.
struct SourceRef {
    std::string id;
    std::string kind;
    std::string name;

    static constexpr auto json_record() {
        namespace j = records::json;
        // The quoted names are the JSON keys, separate from the members: renaming a member is
        // harmless to readers of the JSON, changing a string is not.
        return j::record<SourceRef>("struct SourceRef", j::field("id", &SourceRef::id),
                                    j::field("kind", &SourceRef::kind),
                                    j::field("name", &SourceRef::name));
    }
};

// "A" is deck A; any other text is deck B.
constexpr std::size_t playlist_deck_index(std::string_view deck) {
    return deck == "A" ? PlaylistStore::kDeckA : PlaylistStore::kDeckB;
}

// In results of this call and list_playlists, is_standby comes from the station settings at the
// time of the call.
std::optional<records::PlaylistDetail> get_playlist(AudioEngine &engine, std::string_view id);
std::vector<records::PlaylistSummary> list_playlists(AudioEngine &engine);
Result<records::PlaylistDetail> create_playlist(AudioEngine &engine, std::string name,
                                                std::string description,
                                                records::PlaylistScope scope);
void delete_playlist(AudioEngine &engine, std::string_view id);
// For this and the other bool playlist edits below, false also covers a missing playlist store, so
// it does not prove that the id is unknown.
bool update_playlist_meta(AudioEngine &engine, std::string_view id, std::string name,
                          std::string description);
bool set_playlist_mode(AudioEngine &engine, std::string_view id, records::PlaybackMode mode);
bool set_playlist_loop_mode(AudioEngine &engine, std::string_view id, records::LoopMode mode);
bool set_playlist_scope(AudioEngine &engine, std::string_view id, records::PlaylistScope scope);
bool add_tracks_to_playlist(AudioEngine &engine, std::string_view id,
                            std::vector<records::PlaylistEntry> entries);
bool set_playlist_tracks(AudioEngine &engine, std::string_view id,
                         std::vector<records::PlaylistEntry> entries);
bool remove_track_from_playlist(AudioEngine &engine, std::string_view id, std::uint64_t index);
bool reorder_playlist_tracks(AudioEngine &engine, std::string_view id, std::uint64_t from,
                             std::uint64_t to);
bool set_playlist_entry_crossfade(AudioEngine &engine, std::string_view id, std::uint64_t index,
                                  std::optional<records::CrossfadeEntryConfig> config);
void set_playlist_track_cover_art(AudioEngine &engine, std::string_view id, std::string_view path,
                                  std::optional<std::string> cover_art);

// This and the next three load the chosen entry paused, and leave the deck alone when the store
// gives no path.
void playlist_next(AudioEngine &engine, std::size_t deck);
void playlist_prev(AudioEngine &engine, std::size_t deck);
void playlist_seek_to(AudioEngine &engine, std::size_t deck, std::uint64_t index);
void load_playlist_to_deck(AudioEngine &engine, std::size_t deck, std::string_view id,
                           std::uint64_t start);
void unload_playlist_from_deck(AudioEngine &engine, std::size_t deck);
// Combines the store's state with the deck's pre-decode flags; empty when there is no playlist
// store.
std::optional<records::DeckPlaylistState> get_active_playlist_state(AudioEngine &engine,
                                                                    std::size_t deck);

// (id, kind) when both keys hold non-empty texts.
std::optional<std::pair<std::string, std::string>> read_standby_source(AudioEngine &engine);
// Resolves only the kind "playlist"; another stored kind gives nothing here although
// read_standby_source returns it.
std::optional<SourceRef> get_standby_source(AudioEngine &engine);
// Both keys in one transaction; false for another kind, an unknown item or a failed write.
bool set_standby_source(AudioEngine &engine, std::string_view id, std::string_view kind);
bool clear_standby_source(AudioEngine &engine);

} // namespace zorvi::audio
