/*
 * Turns key text into a wheel code and uses it to draw a next track that fits the current one.
 * Parsing tries the number-and-letter form first and the note-name form second. The choice gathers
 * the pool entries whose number is close to the current one and falls back to the whole pool when
 * there are none.
 */
#include "studio/content/harmonic_keys.hpp"

#include "records/text/unicode_case.hpp"

#include <utility>

namespace zorvi::studio {
namespace {

// The circle of fifths from C; a minor key takes its major namesake's number.
constexpr std::pair<std::string_view, std::uint8_t> kNotes[] = {
    {"C", 1},   {"G", 2},   {"D", 3},   {"A", 4},   {"E", 5},  {"B", 6},
    {"F#", 7},  {"Gb", 7},  {"C#", 8},  {"Db", 8},  {"G#", 9}, {"Ab", 9},
    {"D#", 10}, {"Eb", 10}, {"A#", 11}, {"Bb", 11}, {"F", 12}};

std::optional<KeyCode> parse_code_form(std::string_view t) {
    if (t.size() < 2)
        return std::nullopt;
    const unsigned char last = static_cast<unsigned char>(t.back());
    if (last >= 0x80)
        return std::nullopt;
    // Lower case is folded by offset: 'b' is 'a' + 1, so it becomes 'A' + 1, which is 'B'.
    const char letter = static_cast<char>(last == 'a' || last == 'b' ? last - 'a' + 'A' : last);
    if (letter != 'A' && letter != 'B')
        return std::nullopt;
    std::string_view digits = t.substr(0, t.size() - 1);
    // One plus sign is dropped; a second one fails the digit test below.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing after each digit keeps the value at 129 or less (12 * 10 + 9), so a long run of
        // digits cannot overflow. Leading zeros pass: "008A" gives 8.
        if (value > 12)
            return std::nullopt;
    }
    if (value < 1)
        return std::nullopt;
    return KeyCode{static_cast<std::uint8_t>(value), letter};
}

std::optional<KeyCode> parse_name_form(std::string_view t) {
    for (const auto &[note, number] : kNotes) {
        if (!t.starts_with(note))
            continue;
        // The rest must match a mode exactly, so the table's order does not matter: "F# major"
        // tried against "F" leaves "# major", which fits nothing, and the loop goes on to "F#".
        const std::string_view mode = t.substr(note.size());
        if (mode.empty() || mode == " major")
            return KeyCode{number, 'B'};
        if (mode == "m" || mode == " minor")
            return KeyCode{number, 'A'};
    }
    return std::nullopt;
}

bool neighbours(std::uint8_t a, std::uint8_t b) {
    const int d = a > b ? a - b : b - a;
    // A distance of 11 occurs only between 12 and 1, where the wheel closes. The letter plays no
    // part, so 8A and 7B are neighbours.
    return d == 0 || d == 1 || d == 11;
}

} // namespace

std::optional<KeyCode> parse_key_code(std::string_view text) {
    const std::string_view t = records::text::trim_white_space(text);
    // A note name can end like a code: "Bb" ends in b, but the "B" before it is no digit, so it
    // falls through to the name form and gives 11B.
    if (auto code = parse_code_form(t))
        return code;
    return parse_name_form(t);
}

std::optional<records::PlaylistEntry>
pick_harmonic_next(std::string_view current_key, const std::vector<records::PlaylistEntry> &pool) {
    if (pool.empty())
        return std::nullopt;
    // The pointers refer into the caller's pool; only the drawn entry is copied.
    std::vector<const records::PlaylistEntry *> fitting;
    if (auto current = parse_key_code(current_key)) {
        for (const auto &entry : pool) {
            if (!entry.musical_key)
                continue;
            auto key = parse_key_code(*entry.musical_key);
            if (key && neighbours(key->number, current->number))
                fitting.push_back(&entry);
        }
    }
    // The random bound is inclusive, hence size - 1, which cannot wrap because the list is not
    // empty here.
    if (!fitting.empty())
        return *fitting[records::random_index_inclusive(fitting.size() - 1)];
    return pool[records::random_index_inclusive(pool.size() - 1)];
}

} // namespace zorvi::studio
