/*
 * Chooses the deck that counts as on air from the two playing flags and the crossfader, and
 * derives a title that can be shown from a tag or a file path.
 */
#include "audio/engine/on_air.hpp"

#include "platform/text/utf8.hpp"

#include <filesystem>

namespace zorvi::audio {

std::optional<int> dominant_deck(bool a_playing, bool b_playing, float crossfader) {
    if (a_playing && b_playing)
        return crossfader <= 0.5f ? 0 : 1;
    if (a_playing)
        return 0;
    if (b_playing)
        return 1;
    return std::nullopt;
}

std::string now_playing_title(const std::string &title, const std::string &path) {
    if (!title.empty())
        return title;
    std::filesystem::path p(path);
    if (p.has_filename()) {
        std::string stem = p.stem().string();
        // A stem that is not valid UTF-8 falls through to the fixed title.
        if (platform::text::is_valid_utf8(stem))
            return stem;
    }
    return "Unknown Title";
}

} // namespace zorvi::audio
