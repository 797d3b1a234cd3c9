/*
 * Converts playlist entries and their crossfade settings to and from JSON and table rows, and
 * draws shuffle orders. An entry's crossfade override is stored in its row as a JSON text, so the
 * row conversions go through the crossfade writer and parser. A shuffle order starts as the
 * positions 0 to n-1, which shuffle_tracks_random swaps using draws from random_index_inclusive.
 * Those draws come from one generator per thread, so they need no lock.
 */
#include "records/playlist_entry.hpp"

#include "platform/ids.hpp"

#include <limits>
#include <numeric>
#include <random>

namespace zorvi::records {

void CrossfadeEntryConfig::serialize_json(json::JsonWriter &w) const {
    json::JsonCodec<CrossfadeEntryConfig>::write(w, *this);
}

std::string CrossfadeEntryConfig::to_json_text() const {
    json::JsonWriter w;
    serialize_json(w);
    return std::move(w.buffer());
}

Result<CrossfadeEntryConfig> CrossfadeEntryConfig::from_json_value(const json::JsonValue &v) {
    return json::read_json_value<CrossfadeEntryConfig>(v);
}

Result<CrossfadeEntryConfig> CrossfadeEntryConfig::from_json_text(json::TextReader &r) {
    return json::read_json_text<CrossfadeEntryConfig>(r);
}

Result<CrossfadeEntryConfig> parse_json_crossfade_entry_config(std::string_view text) {
    return json::parse_json<CrossfadeEntryConfig>(text);
}

Result<std::optional<CrossfadeEntryConfig>>
value_to_option_crossfade_entry_config(const json::JsonValue &v) {
    if (v.is_null())
        return std::optional<CrossfadeEntryConfig>{};
    auto c = CrossfadeEntryConfig::from_json_value(v);
    if (!c)
        return std::unexpected(c.error());
    return std::optional<CrossfadeEntryConfig>(*c);
}

void GaplessConfig::serialize_json(json::JsonWriter &w) const {
    json::JsonCodec<GaplessConfig>::write(w, *this);
}

Result<GaplessConfig> GaplessConfig::from_json_value(const json::JsonValue &v) {
    return json::read_json_value<GaplessConfig>(v);
}

void PlaylistEntry::serialize_json(json::JsonWriter &w) const {
    json::JsonCodec<PlaylistEntry>::write(w, *this);
}

std::string PlaylistEntry::to_json_text() const {
    json::JsonWriter w;
    serialize_json(w);
    return std::move(w.buffer());
}

Result<PlaylistEntry> PlaylistEntry::from_json_value(const json::JsonValue &v) {
    return json::read_json_value<PlaylistEntry>(v);
}

PlaylistTrackRow PlaylistEntry::to_track_row(std::string_view playlist_id,
                                             std::int64_t position) const {
    // rowid is not set here and stays 0.
    PlaylistTrackRow row;
    row.playlist_id = std::string(playlist_id);
    row.path = path;
    row.title = title;
    row.artist = artist;
    row.album = album;
    row.duration_secs = duration_secs;
    row.bpm = bpm;
    row.cue_in_secs = cue_in_secs;
    row.cue_out_secs = cue_out_secs;
    // Without an override the column stays none, which from_track_row reads back as no override.
    if (crossfade_override)
        row.crossfade_json = crossfade_override->to_json_text();
    row.sort_order = position;
    row.cover_art = cover_art;
    return row;
}

PlaylistEntry PlaylistEntry::from_track_row(const PlaylistTrackRow &row) {
    PlaylistEntry e;
    e.path = row.path;
    e.title = row.title;
    e.artist = row.artist;
    e.album = row.album;
    e.duration_secs = row.duration_secs;
    e.bpm = row.bpm;
    e.cue_in_secs = row.cue_in_secs;
    e.cue_out_secs = row.cue_out_secs;
    if (row.crossfade_json)
        if (auto c = parse_json_crossfade_entry_config(*row.crossfade_json))
            e.crossfade_override = *c;
    e.cover_art = row.cover_art;
    e.soft_score = 0.0;
    return e;
}

namespace {

std::mt19937_64 &thread_generator() {
    // Seeded once, at the thread's first draw; later calls carry on the same sequence.
    thread_local std::mt19937_64 gen = [] {
        std::uint64_t seed[4] = {};
        // Ordering is no secret: when the kernel's generator fails, the device source serves.
        if (!platform::fill_random(seed, sizeof seed)) {
            std::random_device dev;
            for (auto &s : seed)
                s = (static_cast<std::uint64_t>(dev()) << 32) | dev();
        }
        std::seed_seq seq{seed[0], seed[1], seed[2], seed[3]};
        return std::mt19937_64(seq);
    }();
    return gen;
}

} // namespace

std::uint64_t random_index_inclusive(std::uint64_t max) {
    auto &gen = thread_generator();
    // Here max + 1 would wrap to 0 and the remainder below would divide by zero. A raw draw
    // already covers this full range evenly.
    if (max == std::numeric_limits<std::uint64_t>::max())
        return gen();
    const std::uint64_t range = max + 1;
    // Draws at or above the largest multiple of `range` are refused, so every value is equally
    // likely.
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() -
                                std::numeric_limits<std::uint64_t>::max() % range;
    // At least half of the possible draws lie below the limit for any range, so the loop seldom
    // runs long.
    for (;;) {
        const std::uint64_t x = gen();
        if (x < limit)
            return x % range;
    }
}

std::vector<std::uint64_t> new_shuffle_order(const std::vector<PlaylistEntry> &entries,
                                             std::string_view current_path) {
    std::vector<std::uint64_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::uint64_t{0});
    shuffle_tracks_random(order);
    // k is a place in the order and order[k] a position in entries; the two must not be mixed up.
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (entries[order[k]].path != current_path)
            continue;
        // With the current entry at position 2, the order 2, 0, 1 becomes 0, 2, 1. A match at a
        // later place needs no change, and a lone entry has nothing to swap with.
        if (k == 0 && order.size() > 1)
            std::swap(order[0], order[1]);
        break;
    }
    return order;
}

} // namespace zorvi::records
