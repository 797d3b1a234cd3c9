#pragma once
// Key-wheel codes (1 to 12 with A for minor, B for major) and the harmonic next-track choice.
// Parallel keys share a number (C major 1B, C minor 1A); codes are taken as written.
#include "records/playlist_entry.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zorvi::studio {

struct KeyCode {
    std::uint8_t number = 0; // 1..12
    char letter = 'A';       // 'A' minor, 'B' major
    bool operator==(const KeyCode &) const = default;
};

// On the text trimmed of white space: "8A", "8a", "+08B", or a key name ("Am", "F# major").
std::optional<KeyCode> parse_key_code(std::string_view text);

// A copy of a pool entry whose key is on the current number or a neighbour (12 and 1 touch),
// drawn uniformly; any pool entry when none fits or the current key does not parse; none for
// an empty pool.
std::optional<records::PlaylistEntry>
pick_harmonic_next(std::string_view current_key, const std::vector<records::PlaylistEntry> &pool);

} // namespace zorvi::studio
