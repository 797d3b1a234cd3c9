#pragma once
// Script values. They behave as copies, but nothing ever changes a value in place, so copies
// share their texts, lists and entries; each live list is metered.
#include "records/playlist_entry.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zorvi::script {

// One entry of a track list, with the library genres that `filter_genre` reads.
struct ScriptTrack {
    records::PlaylistEntry entry;
    std::vector<std::string> genres;
};

// Entries never change once made, so lists share them; only the lists are metered.
using TrackRef = std::shared_ptr<const ScriptTrack>;

// The bytes that live list payloads hold (one run, one thread).
struct ScriptMemoryMeter {
    std::size_t live_bytes = 0;
};

class TrackPayload {
public:
    TrackPayload(std::vector<TrackRef> tracks, std::shared_ptr<ScriptMemoryMeter> meter);
    ~TrackPayload();
    TrackPayload(const TrackPayload &) = delete;
    TrackPayload &operator=(const TrackPayload &) = delete;

    const std::vector<TrackRef> &tracks() const { return tracks_; }
    // 128 per entry plus its path, title, artist, album and genre bytes, for every list that
    // holds the entry.
    static std::size_t cost(const ScriptTrack &t);

private:
    std::vector<TrackRef> tracks_;
    std::size_t bytes_ = 0;
    std::shared_ptr<ScriptMemoryMeter> meter_;
};

using TrackListRef = std::shared_ptr<const TrackPayload>;

enum class Builtin : std::uint8_t { Library, Playlist, Queue };

struct ScriptValue {
    using Text = std::shared_ptr<const std::string>;
    std::variant<std::monostate, bool, std::int64_t, double, Text, TrackListRef, Builtin> v;

    bool is_list() const { return std::holds_alternative<TrackListRef>(v); }
    const TrackListRef &list() const { return std::get<TrackListRef>(v); }
    // null, bool, int, float, string, TrackList, or the built-in's name.
    std::string_view type_name() const;
};

} // namespace zorvi::script
