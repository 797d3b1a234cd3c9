#pragma once
// Shared rules of the command frame: the path check, the input-slot id rule and the deck rule.
#include "platform/error.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvi::app {

// Absolute ("/" first) and free of ".." components and NUL bytes; the path is returned as it
// was given (nothing is normalised and the file system is not asked).
Result<std::string> validate_file_path(std::string_view path);

// "mic2" .. "mic8" select slots 2..8 (indexes 1..7); every other text selects slot 1.
std::size_t mic_slot_index(std::string_view slot_id) noexcept;

enum class Deck { A, B };
// Exactly "A" is deck A; every other text is deck B.
constexpr Deck deck_of(std::string_view deck) noexcept {
    return deck == "A" ? Deck::A : Deck::B;
}
constexpr std::string_view deck_name(Deck d) noexcept {
    return d == Deck::A ? "A" : "B";
}

// The frame's text when the engine is not in the managed state.
std::string state_not_managed_text(std::string_view command);

} // namespace zorvi::app
